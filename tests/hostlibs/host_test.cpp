// host_test.cpp - the RAM-file module and the format operations as a host
// reaches them: through the table QorIFSetupEx fills and the driver's
// default I/O set, which routes "mem:" names to libdudired.so. The module
// is linked here too, so the host's put/get functions and the driver's
// opens meet in the same store.
#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/qort.h"
#include "hostlibs/dudired/dudired.h"
#include "support/driver_table.h"
#include "support/testdata.h"
#include <qorpng/qorpng.h>

namespace {

const support::DriverTable &T() { return support::Driver(); }

Tag *Need(TagList *list, uint32_t number, uint32_t type) {
    Tag *tag = QortTagListFind(list, number);
    if (tag) return tag;
    tag = QortTagNew(number, type, 0);
    EXPECT_EQ(0, QortTagListAdd(list, tag));
    return tag;
}

uint32_t Value(TagList *list, uint32_t number) {
    uint32_t v = 0;
    EXPECT_EQ(QortTagGetValue(QortTagListFind(list, number), &v), 0) << number;
    return v;
}

// An instance on the default I/O set with its target named.
QorPngDoc *OpenDoc(const char *name, uint32_t mode, int32_t *openResult) {
    QorPngDoc *doc = nullptr;
    EXPECT_EQ(T().New(&doc), 0);
    TagList *tags = T().DocTags(doc);
    QortTagSetData(Need(tags, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII), 0, QORT_TYPE_ASCII,
                   static_cast<uint32_t>(std::strlen(name) + 1), name);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG), mode);
    QortTagSetValue(Need(tags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG), QORPNG_FORMAT_ID);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG), 0);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG), 0);
    *openResult = T().DocOpen(doc);
    return doc;
}

void CloseDoc(QorPngDoc *doc) {
    T().DocClose(doc);
    T().Free(doc);
}

// libpng's reading of an 8-bit RGB file's bytes: its rows as stored, no
// gamma or other transform.
struct MemoryReader {
    const std::vector<uint8_t> *file;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *r = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (r->at + n > r->file->size()) png_error(png, "past the end");
    std::memcpy(out, r->file->data() + r->at, n);
    r->at += n;
}

std::vector<uint8_t> DecodeRgb(const std::vector<uint8_t> &file, uint32_t *w, uint32_t *h) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    std::vector<uint8_t> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    *w = png_get_image_width(png, info);
    *h = png_get_image_height(png, info);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
        png_bytepp lines = png_get_rows(png, info);
        for (uint32_t y = 0; y < *h; ++y) rows.insert(rows.end(), lines[y], lines[y] + *w * 3);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return rows;
}

// A file put into the module opens through the driver, which reads its
// header there and publishes the image's attributes; the document's close
// closes the module's handle.
TEST(HostRamFiles, OpenAPngPutIntoTheModule) {
    ASSERT_EQ(T().setup, 0);
    std::vector<uint8_t> file;
    ASSERT_TRUE(testdata::Read(testdata::SuitePath("basn2c08.png"), &file));
    ASSERT_EQ(DudiPut("mem:suite/basn2c08.png", file.data(), file.size()), 0);
    int32_t before = DudiOpenCount();

    int32_t open = 0;
    QorPngDoc *doc = OpenDoc("mem:suite/basn2c08.png", QORPNG_OPEN_DEFAULT, &open);
    ASSERT_EQ(open, 0);
    EXPECT_EQ(DudiOpenCount(), before + 1) << "the driver's open reached the module";
    QorPngPage *page = nullptr;
    ASSERT_EQ(T().PageOpen(doc, &page, 0, 0), 0);
    TagList *tags = T().PageTags(page);
    uint32_t w = 0, h = 0;
    ASSERT_FALSE(DecodeRgb(file, &w, &h).empty());
    EXPECT_EQ(Value(tags, QORPNG_TAG_IMAGE_WIDTH), w);
    EXPECT_EQ(Value(tags, QORPNG_TAG_IMAGE_HEIGHT), h);
    EXPECT_EQ(Value(tags, QORPNG_TAG_SAMPLES_PER_PIXEL), 3u);
    EXPECT_EQ(Value(tags, QORPNG_TAG_PHOTOMETRIC), QORPNG_PHOTOMETRIC_RGB);
    T().PageClose(page);
    CloseDoc(doc);
    EXPECT_EQ(DudiOpenCount(), before) << "the document's close reached the module";
    DudiRemove("mem:suite/basn2c08.png");
}

// A document created on a "mem:" name: the file appears in the module, and
// libpng reads back the rows the host wrote.
TEST(HostRamFiles, WriteAPngIntoTheModule) {
    ASSERT_EQ(T().setup, 0);
    DudiRemove("mem:out/rgb.png");
    int32_t open = 0;
    QorPngDoc *doc = OpenDoc("mem:out/rgb.png", QORPNG_OPEN_ALLOW_CREATE, &open);
    ASSERT_EQ(open, 0);
    EXPECT_EQ(DudiExists("mem:out/rgb.png"), 1);
    QorPngPage *page = nullptr;
    ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
    const uint32_t width = 7, height = 5;
    TagList *tags = T().PageTags(page);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_WIDTH), width);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_HEIGHT), height);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_BITS_PER_SAMPLE), 8);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_SAMPLES_PER_PIXEL), 3);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_PHOTOMETRIC), QORPNG_PHOTOMETRIC_RGB);
    std::vector<uint8_t> rows(width * height * 3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(T().PageWrite(
                  page, rows.data(), static_cast<uint32_t>(rows.size())),
              0);
    EXPECT_EQ(T().PageClose(page), 0);
    CloseDoc(doc);

    size_t total = 0;
    ASSERT_EQ(DudiGet("mem:out/rgb.png", nullptr, 0, &total), 0);
    std::vector<uint8_t> file(total);
    ASSERT_EQ(DudiGet("mem:out/rgb.png", file.data(), file.size(), nullptr),
              static_cast<int32_t>(total));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(DecodeRgb(file, &w, &h), rows);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    DudiRemove("mem:out/rgb.png");
}

// The table's name and format slots are the driver's operations.
TEST(HostFormats, ThroughTheTable) {
    ASSERT_EQ(T().setup, 0);
    char name[64] = {};
    EXPECT_EQ(T().GetName(name), 0);
    EXPECT_STREQ(name, "Portable Network Graphics Format (*.PNG)");
    uint16_t count = 0;
    EXPECT_EQ(T().GetFormatCount(0, 0, &count), 0);
    EXPECT_EQ(count, 7);
    char format[32] = {};
    QortFormatAttributes attributes{};
    EXPECT_EQ(T().GetFormatName(
                  reinterpret_cast<uintptr_t>(format), sizeof format, 6, 0,
                  reinterpret_cast<uintptr_t>(&attributes)),
              12);
    EXPECT_STREQ(format, "32 bit Color");
    EXPECT_EQ(attributes.count, 7u);
    EXPECT_EQ(attributes.pairs[5].value, 64u);  // tag 262: RGB with alpha
    char16_t wide[32] = {};
    EXPECT_EQ(T().GetFormatNameW(
                  reinterpret_cast<uintptr_t>(wide), 32, 3, 0, 0),
              13);
    EXPECT_EQ(std::u16string(wide), u"4 bit Palette");
}

}  // namespace
