// suite_test.cpp - every file of the PNG conformance suite opened through the
// driver table as a host does, one test per file: it opens and its page tags
// are what the file's header says (read independently with libpng), or it
// is refused with the code of its fault, at the stage where the fault is
// met. Also the switch of a written document back to reading. Every
// instance is freed at the end of its case and the driver's heaps must be
// back where they were.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

#include "host/qort.h"
#include "platform/platform.h"
#include "support/driver_table.h"
#include "support/hosttags.h"
#include "support/pngsuite.h"
#include "support/testdata.h"

namespace {

// The driver table as a host obtains it, filled afresh by each test.
struct Table : support::DriverTable {
    Table() { EXPECT_EQ(setup, 0); }
};

using support::SetLong;

// A host tag list naming `path`, with every open tag.
TagList *HostTags(const std::string &path, uint32_t mode, uint32_t format) {
    TagList *tags = nullptr;
    QortTagListNew(&tags);
    Tag *name = QortTagNew(QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, 0);
    QortTagSetData(name, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(path.size() + 1), path.c_str());
    QortTagListAdd(tags, name);
    SetLong(tags, QORPNG_TAG_FORMAT, format);
    SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0);
    SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0);
    SetLong(tags, QORPNG_TAG_OPEN_MODE, mode);
    return tags;
}

std::optional<uint32_t> Value(TagList *list, uint32_t number) {
    Tag *tag = QortTagListFind(list, number);
    uint32_t v = 0;
    if (!tag || QortTagGetValue(tag, &v) != 0) return std::nullopt;
    return v;
}

std::vector<uint32_t> Items(TagList *list, uint32_t number, uint32_t type, uint32_t perItem) {
    Tag *tag = QortTagListFind(list, number);
    uint32_t count = 0;
    if (!tag || QortTagGetCount(tag, &count) != 0) return {};
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t item[2] = {0, 0};
        if (type == QORT_TYPE_SHORT) {
            uint16_t s = 0;
            QortTagGetData(tag, i, type, 1, &s);
            item[0] = s;
        } else {
            QortTagGetData(tag, i, type, 1, item);
        }
        out.insert(out.end(), item, item + perItem);
    }
    return out;
}

// What libpng reads from a file's header.
struct LibpngHeader {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    std::vector<png_color> palette;  // empty without PLTE
    bool phys = false;
    png_uint_32 xppu = 0, yppu = 0;
    int unit = 0;
};

LibpngHeader ReadWithLibpng(const std::string &path) {
    LibpngHeader h;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) return h;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        h.ok = false;
        return h;
    }
    // The driver never checks CRCs; neither does the reference here.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_init_io(png, fp);
    png_read_info(png, info);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, &interlace, &compression,
                 &filter);
    png_colorp colors;
    int count = 0;
    if (png_get_PLTE(png, info, &colors, &count)) h.palette.assign(colors, colors + count);
    h.phys = png_get_pHYs(png, info, &h.xppu, &h.yppu, &h.unit) != 0;
    h.ok = true;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return h;
}

TEST(Suite, IsThereWithEveryListedRefusal) {
    std::vector<std::string> files;
    ASSERT_TRUE(testdata::SuiteNames(&files));
    for (const pngsuite::Refusal &r : pngsuite::kRefused)
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(r.file))) << r.file;
}

// Each file of the suite opens and its page tags are what libpng reads from
// its header, or it is refused with the code of its fault at the stage
// where the fault is met (support/pngsuite.h).
class SuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteFile, OpensWithItsHeaderOrIsRefusedWithItsCode) {
    const Table t;
    const std::string &name = GetParam();
    const std::string path = testdata::SuitePath(name);
    const size_t heap = PlatHeapBytesInUse();
    TagList *tags = HostTags(path, QORPNG_OPEN_DEFAULT, 0);
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(t.New2(&doc, tags), 0);

    int32_t rc = t.DocOpen(doc);
    QorPngPage *page = nullptr;
    if (rc == 0) rc = t.PageOpen(doc, &page, 0, 0);
    if (const pngsuite::Refusal *refusal = pngsuite::RefusalFor(name)) {
        EXPECT_EQ(rc, refusal->code) << refusal->why;
        EXPECT_EQ(t.Error(doc), refusal->code);
        // Refused by the page open, the document itself is open.
        if (refusal->stage == pngsuite::Stage::kPageOpen) {
            EXPECT_EQ(t.DocPageCount(doc), 1);
        }
    } else {
        const LibpngHeader ref = ReadWithLibpng(path);
        ASSERT_TRUE(ref.ok) << "libpng cannot read it and no refusal is listed";
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Value(tags, QORPNG_TAG_FORMAT), QORPNG_FORMAT_ID);
        TagList *pt = t.PageTags(page);
        EXPECT_EQ(Value(pt, 256), ref.width);
        EXPECT_EQ(Value(pt, 257), ref.height);
        EXPECT_EQ(Value(pt, 258), uint32_t(ref.depth));
        const uint32_t photometric[] = {1, 0, 2, 3, 1, 0, 64};
        const uint32_t samples[] = {1, 0, 3, 1, 1, 0, 4};
        EXPECT_EQ(Value(pt, 262), photometric[ref.colorType]);
        EXPECT_EQ(Value(pt, 277), samples[ref.colorType]);
        EXPECT_EQ(Value(pt, 259), 1u);
        EXPECT_EQ(Value(pt, 274), 1u);
        EXPECT_EQ(Value(pt, 2319), 0u);

        std::vector<uint32_t> map;
        for (const png_color &c : ref.palette) map.push_back(c.red * 257u);
        for (const png_color &c : ref.palette) map.push_back(c.green * 257u);
        for (const png_color &c : ref.palette) map.push_back(c.blue * 257u);
        EXPECT_EQ(Items(pt, 320, QORT_TYPE_SHORT, 1), map);

        std::vector<uint32_t> x, y;
        if (ref.phys) {
            auto inch = [&](png_uint_32 v) {
                return uint32_t(uint16_t(ref.unit == 1 ? (v * 100u + 1967u) / 3937u : v));
            };
            if (inch(ref.xppu) && inch(ref.yppu)) {
                x = {inch(ref.xppu), 1};
                y = {inch(ref.yppu), 1};
            }
        }
        EXPECT_EQ(Items(pt, 282, QORT_TYPE_RATIONAL, 2), x);
        EXPECT_EQ(Items(pt, 283, QORT_TYPE_RATIONAL, 2), y);
        EXPECT_EQ(t.PageClose(page), 0);
    }
    EXPECT_EQ(t.Free(doc), 0);
    QortTagListFree(tags);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
}

INSTANTIATE_TEST_SUITE_P(Suite, SuiteFile, ::testing::ValuesIn(pngsuite::Files()),
                         pngsuite::TestName);

// A handful of files whose headers differ in every field the tags carry,
// against the values their headers hold.
TEST(Suite, HandfulOfHeadersMatchTheirKnownValues) {
    struct Case {
        const char *file;
        uint32_t width, height, depth, photometric, samples;
        size_t mapValues;
        uint32_t xRes;  // 0: no 282/283
    } cases[] = {
        {"basn0g08.png", 32, 32, 8, 1, 1, 0, 0},
        {"basn6a16.png", 32, 32, 16, 64, 4, 0, 0},
        {"basn4a08.png", 32, 32, 8, 1, 1, 0, 0},
        {"basn3p04.png", 32, 32, 4, 3, 1, 3 * 15, 0},
        {"s01i3p01.png", 1, 1, 1, 3, 1, 3, 0},
        {"cdun2c08.png", 32, 32, 8, 2, 3, 0, 25},  // 1000 per metre
        {"cdfn2c08.png", 8, 32, 8, 2, 3, 0, 1},    // 1 x 4, no unit
    };
    const Table t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = testdata::SuitePath(c.file);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(testdata::Read(path, &bytes));
        TagList *tags = HostTags(path, QORPNG_OPEN_DEFAULT, 0);
        QorPngDoc *doc = nullptr;
        ASSERT_EQ(t.New2(&doc, tags), 0);
        ASSERT_EQ(t.DocOpen(doc), 0);
        QorPngPage *page = nullptr;
        ASSERT_EQ(t.PageOpen(doc, &page, 0, 0), 0);
        TagList *pt = t.PageTags(page);
        EXPECT_EQ(Value(pt, 256), c.width);
        EXPECT_EQ(Value(pt, 257), c.height);
        EXPECT_EQ(Value(pt, 258), c.depth);
        EXPECT_EQ(Value(pt, 262), c.photometric);
        EXPECT_EQ(Value(pt, 277), c.samples);
        EXPECT_EQ(Items(pt, 320, QORT_TYPE_SHORT, 1).size(), c.mapValues);
        auto x = Items(pt, 282, QORT_TYPE_RATIONAL, 2);
        if (c.xRes) {
            EXPECT_EQ(x, (std::vector<uint32_t>{c.xRes, 1}));
        } else {
            EXPECT_TRUE(x.empty());
        }
        t.DocClose(doc);  // closes the page too
        t.Free(doc);
        QortTagListFree(tags);
    }
}

// Writing a page, closing it, then opening page 0 reads the file just
// written.
TEST(Suite, WrittenDocumentIsReadBack) {
    const Table t;
    char dir[] = "/tmp/qorpng-reading-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/written.png";
    const size_t heap = PlatHeapBytesInUse();
    TagList *tags = HostTags(path, QORPNG_OPEN_ALLOW_CREATE, QORPNG_FORMAT_ID);
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(t.New2(&doc, tags), 0);
    ASSERT_EQ(t.DocOpen(doc), 0);
    EXPECT_EQ(t.DocPageCount(doc), 0);
    QorPngPage *page = nullptr;
    ASSERT_EQ(t.PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
    TagList *wt = t.PageTags(page);
    SetLong(wt, 256, 5);
    SetLong(wt, 257, 3);
    SetLong(wt, 258, 8);
    SetLong(wt, 262, QORPNG_PHOTOMETRIC_RGB);
    SetLong(wt, 277, 3);
    std::vector<uint8_t> rows(5 * 3 * 3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
    ASSERT_GE(t.PageWrite(page, rows.data(), static_cast<uint32_t>(rows.size())), 0);
    ASSERT_EQ(t.PageClose(page), 0);
    EXPECT_EQ(t.DocPageCount(doc), 1);

    page = nullptr;
    ASSERT_EQ(t.PageOpen(doc, &page, 0, 0), 0);
    TagList *rt = t.PageTags(page);
    EXPECT_EQ(Value(rt, 256), 5u);
    EXPECT_EQ(Value(rt, 257), 3u);
    EXPECT_EQ(Value(rt, 262), uint32_t{QORPNG_PHOTOMETRIC_RGB});
    EXPECT_EQ(Value(rt, 277), 3u);
    EXPECT_EQ(t.DocPageCount(doc), 1);
    EXPECT_EQ(t.DocClose(doc), 0);
    const LibpngHeader ref = ReadWithLibpng(path);
    EXPECT_TRUE(ref.ok);
    EXPECT_EQ(ref.width, 5u);
    t.Free(doc);
    QortTagListFree(tags);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
