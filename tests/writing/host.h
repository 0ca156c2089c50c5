// host.h - the writing tests as a host sees the driver: the operations come
// from the table QorIFSetupEx fills, the target is a name in the in-memory
// I/O set installed with QorPngSetIOFns, and an image goes in as page tags
// and rows in PNG's own layout.
#ifndef QORPNG_TESTS_WRITING_HOST_H
#define QORPNG_TESTS_WRITING_HOST_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/qort.h"
#include "support/driver_table.h"
#include "support/memio.h"
#include <qorpng/qorpng.h>

namespace host {

using Table = support::DriverTable;
inline const Table &T() { return support::Driver(); }

// Finds a tag of a list or adds it with the given field type.
inline Tag *Need(TagList *list, uint32_t number, uint32_t type) {
    Tag *tag = QortTagListFind(list, number);
    if (tag) return tag;
    tag = QortTagNew(number, type, 0);
    EXPECT_EQ(0, QortTagListAdd(list, tag));
    return tag;
}

// An image as the host hands it over.
struct Image {
    uint32_t width = 0, height = 0, bits = 8, samples = 1, photometric = 1;
    std::vector<uint16_t> colorMap;  // TIFF order: n reds, n greens, n blues
    uint32_t xRes[2] = {0, 0}, yRes[2] = {0, 0};
    bool resolution = false;         // set tags 282 and 283
    std::vector<uint8_t> rows;       // PNG layout, no filter bytes
    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
};

// A document created for writing on a target that does not exist yet.
inline QorPngDoc *NewWriteDoc(const char *name) {
    QorPngDoc *doc = nullptr;
    EXPECT_EQ(0, T().New(&doc));
    QorIOFns set = memio::Set();
    EXPECT_EQ(0, T().SetIOFns(doc, &set));
    TagList *tags = T().DocTags(doc);
    Tag *target = Need(tags, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII);
    QortTagSetData(target, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(std::strlen(name) + 1), name);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG), QORPNG_OPEN_ALLOW_CREATE);
    QortTagSetValue(Need(tags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG), QORPNG_FORMAT_ID);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG), 0);
    QortTagSetValue(Need(tags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG), 0);
    EXPECT_EQ(0, T().DocOpen(doc));
    return doc;
}

inline void SetPageTags(QorPngPage *page, const Image &img) {
    TagList *tags = T().PageTags(page);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_WIDTH), img.width);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_HEIGHT), img.height);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_BITS_PER_SAMPLE), img.bits);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_SAMPLES_PER_PIXEL), img.samples);
    QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_PHOTOMETRIC), img.photometric);
    if (!img.colorMap.empty())
        QortTagSetData(QortTagListFind(tags, QORPNG_TAG_COLOR_MAP), 0, QORT_TYPE_SHORT,
                       static_cast<uint32_t>(img.colorMap.size()), img.colorMap.data());
    if (img.resolution) {
        QortTagSetData(QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1,
                       img.xRes);
        QortTagSetData(QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1,
                       img.yRes);
    }
}

// What one write session reported.
struct Session {
    int32_t pageOpen = 0;
    std::vector<int32_t> writes;     // result of every QorPngPageWrite
    std::vector<int32_t> errors;     // QorPngError after each of them
    int32_t close = 0, closeError = 0;
    std::vector<uint8_t> file;
};

// Opens a write page on `doc`, sets the tags, pushes the rows in pieces of
// `piece` bytes (0: the whole image in one call) and closes the page. A
// failing write ends the pushing. `arm` runs just before the first write.
template <typename Arm>
Session WritePage(QorPngDoc *doc, const Image &img, size_t piece, const char *name, Arm arm) {
    Session s;
    QorPngPage *page = nullptr;
    s.pageOpen = T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE);
    if (s.pageOpen != 0) return s;
    SetPageTags(page, img);
    arm();
    size_t size = img.rows.size(), step = piece ? piece : size;
    for (size_t at = 0; at < size || at == 0; at += step) {
        uint32_t n = static_cast<uint32_t>(std::min(step, size - at));
        s.writes.push_back(T().PageWrite(page, img.rows.data() + at, n));
        s.errors.push_back(T().Error(doc));
        if (s.writes.back() < 0 || size == 0) break;
    }
    s.close = T().PageClose(page);
    s.closeError = T().Error(doc);
    std::u16string wide(name, name + std::strlen(name));
    s.file = memio::S().files[wide].bytes;
    return s;
}

inline Session WriteFile(const Image &img, size_t piece = 0, const char *name = "out.png") {
    memio::S().Reset();
    QorPngDoc *doc = NewWriteDoc(name);
    Session s = WritePage(doc, img, piece, name, [] {});
    T().DocClose(doc);
    T().Free(doc);
    return s;
}

}  // namespace host

#endif
