// writing_test.cpp - what a write page leaves when its host's calls go
// wrong: after a failed write nothing may go on to make a file that looks
// good, and the rows in the file are exactly `height`, or the host is told.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "writing/host.h"

namespace {

using host::Image;
using host::T;

Image Grey(uint32_t w, uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rows.resize(size_t{w} * h);
    for (size_t i = 0; i < img.rows.size(); ++i) img.rows[i] = static_cast<uint8_t>(i * 7);
    return img;
}

// What libpng makes of a file: whether it reads all rows without an error,
// and whether it warned.
struct LibpngView {
    bool read = false;
    bool warned = false;
    std::vector<uint8_t> rows;
};
struct Cursor {
    const std::vector<uint8_t> *bytes;
    size_t at;
    bool warned;
};
LibpngView ReadWithLibpng(const std::vector<uint8_t> &file) {
    LibpngView v;
    Cursor c{&file, 0, false};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &c, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp p, png_const_charp) { static_cast<Cursor *>(png_get_error_ptr(p))->warned = true; });
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        v.warned = c.warned;
        return v;
    }
    png_set_read_fn(png, &c, [](png_structp p, png_bytep out, png_size_t n) {
        auto *cur = static_cast<Cursor *>(png_get_io_ptr(p));
        if (cur->at + n > cur->bytes->size()) png_error(p, "end of file");
        std::memcpy(out, cur->bytes->data() + cur->at, n);
        cur->at += n;
    });
    png_read_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    v.rows.resize(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) pointers.push_back(v.rows.data() + y * rowBytes);
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    v.read = true;
    v.warned = c.warned;
    return v;
}

// ---- Mend 3: a failed write is final for the page --------------------------

// Every write the target gets fails in turn (disk full). Whatever the host
// does next (it ignores the failure, pushes the remaining rows, then
// closes), every later call fails with the same code and the file is not
// one a reader takes for the image.
TEST(WriteFailure, LaterWritesAndTheCloseReportIt) {
    const Image img = Grey(300, 40);  // rows in pieces, a few output buffers
    const host::Session clean = host::WriteFile(img, 300);
    ASSERT_EQ(clean.close, 0);
    const long writes = static_cast<long>(memio::S().writeSizes.size());
    ASSERT_GT(writes, 6);
    for (long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("fail.png");
        QorPngPage *page = nullptr;
        ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
        host::SetPageTags(page, img);
        memio::S().Arm(n, 0);
        int32_t code = 0;  // the code every call reports once one has failed
        for (size_t at = 0; at < img.rows.size(); at += 300) {
            int32_t r = T().PageWrite(page, img.rows.data() + at, 300);
            if (code != 0) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(T().Error(doc), code);
            } else if (r < 0) {
                code = T().Error(doc);
                if (code == 0) code = QORPNG_ERR_WRITE;  // a failed IDAT opening is returned, not recorded
            }
        }
        const int32_t close = T().PageClose(page);
        if (code == 0) {
            // The last writes of the stream come with the close.
            EXPECT_NE(close, 0);
        } else {
            EXPECT_EQ(close, -1);
            EXPECT_EQ(T().Error(doc), code);
        }
        EXPECT_FALSE(ReadWithLibpng(memio::S().files[u"fail.png"].bytes).read);
        T().DocClose(doc);
        T().Free(doc);
    }
}

// ---- Mend 4: exactly `height` rows -----------------------------------------

TEST(WriteRowCount, BytesBeyondTheLastRowAreRefused) {
    const Image img = Grey(5, 3);
    std::vector<uint8_t> more = img.rows;
    more.insert(more.end(), {1, 2, 3, 4, 5, 6, 7});  // a row and a bit too many
    for (size_t piece : {size_t{0}, size_t{5}, size_t{4}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("more.png");
        QorPngPage *page = nullptr;
        ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
        host::SetPageTags(page, img);
        bool refused = false;
        const size_t step = piece ? piece : more.size();
        for (size_t at = 0; at < more.size() && !refused; at += step) {
            uint32_t n = static_cast<uint32_t>(std::min(step, more.size() - at));
            int32_t r = T().PageWrite(page, more.data() + at, n);
            if (r < 0) {
                refused = true;
                EXPECT_EQ(T().Error(doc), QORPNG_ERR_ROW_COUNT);
                // Only bytes beyond the last row are refused.
                EXPECT_GT(at + n, img.rows.size());
            }
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(T().PageClose(page), 0);  // every row is there
        LibpngView v = ReadWithLibpng(memio::S().files[u"more.png"].bytes);
        EXPECT_TRUE(v.read);
        EXPECT_FALSE(v.warned);
        EXPECT_EQ(v.rows, img.rows);
        T().Free(doc);
    }
}

TEST(WriteRowCount, AClosedPageWithRowsMissingFails) {
    const Image img = Grey(5, 3);
    for (size_t written : {size_t{5}, size_t{12}, size_t{14}}) {  // 1 row, 2 rows and a bit
        SCOPED_TRACE(std::to_string(written) + " bytes of 15");
        Image part = img;
        part.rows.resize(written);
        host::Session s = host::WriteFile(part);
        ASSERT_EQ(s.writes.size(), 1u);
        EXPECT_EQ(s.writes[0], 0);
        EXPECT_EQ(s.close, -1);
        EXPECT_EQ(s.closeError, QORPNG_ERR_ROW_COUNT);
    }
}

// ---- The write page's own position ----------------------------------------

// A read page may be opened on the document while a write page is still
// writing it; the read page's seeks move the target's position. The write
// page's later rows and its close must go where its own writing left off:
// the file is the one written without the read page.
TEST(WritePosition, AReadPageOpenedMidWriteMovesNothingOfTheFile) {
    Image img = Grey(1000, 200);
    uint32_t x = 12345;
    for (uint8_t &b : img.rows) {  // noise, so that output buffers reach the file mid-write
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const std::vector<uint8_t> expected = host::WriteFile(img).file;
    const size_t half = img.RowBytes() * 100;
    for (bool readRows : {false, true}) {
        SCOPED_TRACE(readRows ? "the read page reads" : "the read page only opens");
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("mid.png");
        QorPngPage *page = nullptr;
        ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
        host::SetPageTags(page, img);
        ASSERT_GT(T().PageWrite(page, img.rows.data(), static_cast<uint32_t>(half)), 0);
        QorPngPage *reader = nullptr;
        if (T().PageOpen(doc, &reader, 0, QORPNG_PAGE_READ) == 0) {
            std::vector<uint8_t> row(img.RowBytes());
            if (readRows) T().PageRead(reader, row.data(), static_cast<uint32_t>(row.size()));
            T().PageClose(reader);
        }
        ASSERT_GE(T().PageWrite(page, img.rows.data() + half, static_cast<uint32_t>(img.rows.size() - half)), 0);
        EXPECT_EQ(T().PageClose(page), 0);
        const std::vector<uint8_t> &file = memio::S().files[u"mid.png"].bytes;
        EXPECT_TRUE(file == expected) << file.size() << " bytes, " << expected.size() << " expected";
        EXPECT_TRUE(ReadWithLibpng(file).rows == img.rows);
        T().Free(doc);
    }
}

// Two write pages on one document share the instance's image header: the
// second one's header changes the height and the row size under the first.
// With compact writing (whose buffers are sized for the image as it was
// begun) the first page's later rows are refused, never stored past them.
TEST(WritePosition, ASecondWritePageChangesNothingTheFirstHolds) {
    const Image small = Grey(4, 4), tall = Grey(1, 100);
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("two.png");
    QortTagSetValue(host::Need(T().DocTags(doc), QORPNG_TAG_COMPACT_LEVEL, QORT_TYPE_LONG), 6);
    QorPngPage *first = nullptr, *second = nullptr;
    ASSERT_EQ(T().PageOpen(doc, &first, 0, QORPNG_PAGE_WRITE), 0);
    host::SetPageTags(first, small);
    ASSERT_GE(T().PageWrite(first, small.rows.data(), 8), 0);  // two rows of four
    ASSERT_EQ(T().PageOpen(doc, &second, 0, QORPNG_PAGE_WRITE), 0);
    host::SetPageTags(second, tall);
    ASSERT_GE(T().PageWrite(second, tall.rows.data(), 1), 0);
    // Rows of the first page, more than it was begun for: refused, in
    // whatever row size the instance now says.
    const std::vector<uint8_t> more(400, 7);
    bool refused = false;
    for (size_t at = 0; at < more.size() && !refused; at += 4) refused = T().PageWrite(first, more.data() + at, 4) < 0;
    EXPECT_TRUE(refused);
    T().PageClose(second);
    T().PageClose(first);
    T().Free(doc);
}

// The page memory limit holds for write pages too: a row the page may not
// allocate is refused at the first write, before anything is written, and
// the host may write a smaller image on the same page.
TEST(WriteMemory, ARowBeyondTheLimitIsRefusedBeforeTheFile) {
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("wide.png");
    TagList *tags = T().DocTags(doc);
    QortTagSetValue(host::Need(tags, QORPNG_TAG_PAGE_MEMORY_LIMIT, QORT_TYPE_LONG), 1);  // 1 MiB
    QorPngPage *page = nullptr;
    ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
    Image wide = Grey(2u << 20, 1);  // a 2 MiB row
    host::SetPageTags(page, wide);
    EXPECT_EQ(T().PageWrite(page, wide.rows.data(), 16), -1);
    EXPECT_EQ(T().Error(doc), QORPNG_ERR_PAGE_MEMORY);
    EXPECT_TRUE(memio::S().files[u"wide.png"].bytes.empty());
    const Image small = Grey(4, 2);
    host::SetPageTags(page, small);
    EXPECT_EQ(T().PageWrite(page, small.rows.data(), 8), 0);
    EXPECT_EQ(T().PageClose(page), 0);
    EXPECT_EQ(ReadWithLibpng(memio::S().files[u"wide.png"].bytes).rows, small.rows);
    T().Free(doc);
}

// PNG limits width and height to 2^31 - 1 and has no empty image.
TEST(WriteHeader, DimensionsPngCannotHoldAreRefused) {
    const struct {
        uint32_t w, h;
    } cases[] = {{0x80000000u, 1}, {1, 0x80000000u}, {1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        Image img = Grey(1, 1);
        img.width = c.w;
        img.height = c.h;
        host::Session s = host::WriteFile(img);
        ASSERT_FALSE(s.writes.empty());
        EXPECT_EQ(s.writes[0], -1);
        EXPECT_EQ(s.errors[0], QORPNG_ERR_BAD_FORMAT);
        EXPECT_TRUE(s.file.empty());
    }
}

}  // namespace
