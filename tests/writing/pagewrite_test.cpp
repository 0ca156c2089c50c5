// pagewrite_test.cpp - the page write on a hand-made write page with a real
// encoder: row gathering, the filter byte, how compressed data reach the
// file, the end of the stream, and the refusals of the first write.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "encode/pagewrite.h"
#include "platform/platform.h"
#include "png/chunkwriter.h"
#include "png/format.h"
#include "writing/fixture.h"
#include "writing/pngfile.h"

namespace {

// Rows that compress somewhat: a gradient with noise in the low bits.
std::vector<uint8_t> Rows(size_t rowBytes, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> rows(rowBytes * height);
    uint32_t x = seed;
    for (size_t i = 0; i < rows.size(); ++i) {
        x = x * 1103515245u + 12345u;
        rows[i] = static_cast<uint8_t>((i % rowBytes) + (x >> 29));
    }
    return rows;
}

// What the close of a write page does (driver/page.cpp), which records the
// first code: the end of the stream, then the end of the file.
int32_t Finish(QorPngPage *page) {
    int32_t rc = EndPageStream(page);
    return rc != 0 ? rc : EndImageData(page);
}

std::vector<uint8_t> WithFilterBytes(const std::vector<uint8_t> &rows, size_t rowBytes) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
        out.push_back(0);
        out.insert(out.end(), rows.begin() + at, rows.begin() + at + rowBytes);
    }
    return out;
}

// Pushes `rows` in pieces of `piece` bytes and closes; the file.
std::vector<uint8_t> WriteInPieces(const std::vector<uint8_t> &rows, size_t piece, uint32_t width,
                                   uint32_t height, uint32_t bits, uint32_t samples,
                                   uint32_t photometric, std::vector<int32_t> *results = nullptr) {
    HandPage h(true);
    h.SetImage(width, height, bits, samples, photometric);
    h.SetResolution(96, 1, 96, 1);
    uint64_t appended = 0;
    for (size_t at = 0; at < rows.size(); at += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, rows.size() - at));
        int32_t r = QorPngPageWrite(&h.page, rows.data() + at, n);
        EXPECT_GE(r, 0);
        EXPECT_EQ(0, r % 8192);
        appended += static_cast<uint64_t>(r);
        if (results) results->push_back(r);
    }
    // Each result is what that call appended to the IDAT chunk.
    EXPECT_EQ(h.page.idatLength, appended);
    EXPECT_EQ(0, Finish(&h.page));
    return h.File();
}

struct RowCase {
    uint32_t width, bits, samples, photometric, rowBytes;
};

TEST(PageWrite, FirstEmptyCallBeginsTheFileAndSizesTheRow) {
    const RowCase cases[] = {
        {10, 1, 1, 1, 2},    // 10 bits: the row ends inside its second byte
        {3, 16, 4, 64, 24},  // 16-bit RGBA
        {3, 4, 1, 3, 2},     // 4-bit palette
        {5, 8, 3, 2, 15},
        {1, 2, 1, 0, 1},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.rowBytes);
        HandPage h(true);
        h.SetImage(c.width, 2, c.bits, c.samples, c.photometric);
        h.SetResolution(72, 1, 72, 1);
        EXPECT_EQ(0, QorPngPageWrite(&h.page, nullptr, 0));
        EXPECT_EQ(c.rowBytes, h.page.rowBytes);
        ASSERT_NE(nullptr, h.page.curRow);
        EXPECT_EQ(1u, h.doc.headerWritten);
        size_t plte = c.photometric == 3 ? 12 + (3u << c.bits) : 0;
        const std::vector<uint8_t> &f = h.File();
        ASSERT_EQ(8 + 25 + plte + 21 + 8, f.size());
        EXPECT_EQ(0, std::memcmp("\0\0\0\0IDAT", &f[f.size() - 8], 8));
        EXPECT_EQ(static_cast<int64_t>(f.size()), h.page.imageStart);
    }
}

TEST(PageWrite, PiecesOfAnySizeGiveTheSameFile) {
    // 16-bit RGB, 301 pixels: rows of 1806 bytes, over 32 KiB in all so
    // that blocks are compressed and buffers appended during the writes.
    const uint32_t width = 301, height = 40;
    std::vector<uint8_t> rows = Rows(width * 6, height, 11);
    std::vector<uint8_t> one = WriteInPieces(rows, rows.size(), width, height, 16, 3, 2);
    EXPECT_TRUE(one == WriteInPieces(rows, width * 6, width, height, 16, 3, 2));  // row by row
    EXPECT_TRUE(one == WriteInPieces(rows, 1, width, height, 16, 3, 2));          // byte by byte
    EXPECT_TRUE(one == WriteInPieces(rows, 4099, width, height, 16, 3, 2));
}

TEST(PageWrite, StreamHoldsEveryRowBehindFilterByteZero) {
    const uint32_t width = 77, height = 500;  // 8-bit grey, 39 KiB of rows
    std::vector<uint8_t> rows = Rows(width, height, 5);
    std::vector<int32_t> results;
    std::vector<uint8_t> file = WriteInPieces(rows, 1000, width, height, 8, 1, 1, &results);
    pngfile::Walk w = pngfile::WalkChunks(file);
    ASSERT_TRUE(w.complete);
    EXPECT_TRUE(w.AllCrcOk());
    EXPECT_EQ("IHDR pHYs IDAT IEND", w.Order());
    std::vector<uint8_t> inflated;
    ASSERT_TRUE(pngfile::Inflate(w.idat, &inflated));  // Adler-32 checked by zlib
    EXPECT_TRUE(WithFilterBytes(rows, width) == inflated);
    EXPECT_EQ(0x78, w.idat[0]);
    EXPECT_EQ(0x9C, w.idat[1]);
    // Data reached the file during the writes, not only at the close.
    EXPECT_TRUE(std::any_of(results.begin(), results.end(), [](int32_t r) { return r > 0; }));
}

TEST(PageWrite, CompressedDataGoOutInWholeBuffers) {
    HandPage h(true);
    const uint32_t width = 1000, height = 200;  // noisy 8-bit RGB: 600 KB
    h.SetImage(width, height, 8, 3, 2);
    std::vector<uint8_t> rows(size_t(width) * 3 * height);
    uint32_t x = 99;
    for (auto &b : rows) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_EQ(0, QorPngPageWrite(&h.page, nullptr, 0));
    const size_t headerWrites = memio::S().writeSizes.size();
    int32_t appended = QorPngPageWrite(&h.page, rows.data(), static_cast<uint32_t>(rows.size()));
    EXPECT_GT(appended, 500000);
    EXPECT_EQ(h.page.idatLength, static_cast<uint32_t>(appended));
    ASSERT_EQ(0, Finish(&h.page));
    std::vector<uint32_t> sizes(memio::S().writeSizes.begin() + headerWrites,
                                memio::S().writeSizes.end() - 4);  // without CRC, IEND, patch
    ASSERT_GT(sizes.size(), 60u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(8192u, sizes[i]) << i;
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), 8192u);
    uint32_t total = 0;
    for (uint32_t s : sizes) total += s;
    EXPECT_EQ(h.page.idatLength, total);
    EXPECT_EQ(total, pngfile::U32BE(&h.File()[h.page.idatLengthPos]));
}

TEST(PageWrite, EachCallPutsTheTargetBackWhereThePageLeftOff) {
    // Someone else moved the shared handle between two writes: the next write
    // must still continue the IDAT chunk, not land where the handle stands.
    const uint32_t width = 1000, height = 60;  // noisy 8-bit RGB: buffers go out in each half
    std::vector<uint8_t> rows(size_t(width) * 3 * height);
    uint32_t x = 21;
    for (auto &b : rows) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> clean = WriteInPieces(rows, rows.size(), width, height, 8, 3, 2);

    HandPage h(true);
    h.SetImage(width, height, 8, 3, 2);
    h.SetResolution(96, 1, 96, 1);
    const uint32_t half = static_cast<uint32_t>(rows.size() / 2) + 17;  // inside a row
    ASSERT_GT(QorPngPageWrite(&h.page, rows.data(), half), 0);
    ASSERT_GT(h.doc.position, h.page.imageStart);
    memio::S().open[h.doc.handle].pos = 3;  // elsewhere, inside the header
    ASSERT_GT(QorPngPageWrite(&h.page, rows.data() + half, static_cast<uint32_t>(rows.size() - half)), 0);
    ASSERT_EQ(0, Finish(&h.page));
    EXPECT_TRUE(clean == h.File());
}

TEST(PageWrite, StreamEndingExactlyAtABufferEnd) {
    // One noisy row per image, widths tried until the compressed stream is a
    // whole number of 8192-byte buffers: the full last buffer is appended
    // once, and the end of the stream is the append of what came after it,
    // nothing.
    for (uint32_t width = 8000; width < 9000; ++width) {
        HandPage h(true);
        h.SetImage(width, 1, 8, 1, 1);
        std::vector<uint8_t> row(width);
        uint32_t x = width;
        for (auto &b : row) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        ASSERT_GE(QorPngPageWrite(&h.page, row.data(), width), 0);
        const size_t before = memio::S().writeSizes.size();
        ASSERT_EQ(0, Finish(&h.page));
        if (h.page.idatLength % 8192 != 0) continue;

        SCOPED_TRACE(width);
        const std::vector<uint32_t> &sizes = memio::S().writeSizes;
        // the close: what the write left (8192 each), the empty last append,
        // then the IDAT CRC, IEND, its CRC and the length patch
        std::vector<uint32_t> tail(sizes.begin() + static_cast<long>(before), sizes.end());
        ASSERT_GE(tail.size(), 5u);
        EXPECT_EQ(0u, tail[tail.size() - 5]);
        for (size_t i = 0; i + 5 < tail.size(); ++i) EXPECT_EQ(8192u, tail[i]);
        pngfile::Walk w = pngfile::WalkChunks(h.File());
        EXPECT_TRUE(w.complete);
        EXPECT_TRUE(w.AllCrcOk());
        EXPECT_EQ(h.page.idatLength, w.idat.size());
        std::vector<uint8_t> inflated;
        ASSERT_TRUE(pngfile::Inflate(w.idat, &inflated));
        EXPECT_TRUE(WithFilterBytes(row, width) == inflated);
        return;
    }
    FAIL() << "no width gave a stream of whole buffers";
}

TEST(PageWrite, IncompleteLastRowStaysOut) {
    const uint32_t width = 10, height = 3;
    std::vector<uint8_t> rows = Rows(width, height, 2);
    HandPage h(true);
    h.SetImage(width, height, 8, 1, 1);
    ASSERT_EQ(0, QorPngPageWrite(&h.page, rows.data(), 25));  // two rows and a half
    EXPECT_EQ(5u, h.page.rowFill);
    EXPECT_EQ(0, std::memcmp(rows.data() + 20, h.page.curRow, 5));
    ASSERT_EQ(0, Finish(&h.page));
    std::vector<uint8_t> inflated;
    ASSERT_TRUE(pngfile::Inflate(pngfile::WalkChunks(h.File()).idat, &inflated));
    EXPECT_TRUE(WithFilterBytes(std::vector<uint8_t>(rows.begin(), rows.begin() + 20), width) ==
                inflated);
}

TEST(PageWrite, PhotometricZeroAndOneWriteTheSameGreyFile) {
    std::vector<uint8_t> rows = Rows(9, 4, 8);
    EXPECT_TRUE(WriteInPieces(rows, 9, 9, 4, 8, 1, 0) == WriteInPieces(rows, 9, 9, 4, 8, 1, 1));
}

TEST(PageWrite, CloseWithoutAnyWriteWritesNothing) {
    HandPage h(true);
    h.SetImage(10, 3, 8, 1, 1);
    EXPECT_EQ(-1, Finish(&h.page));
    EXPECT_EQ(0, memio::S().writes);
    EXPECT_EQ(0u, h.doc.pageWritten);
}

TEST(PageWrite, CloseAfterHeaderButNoRowIsAFailure) {
    // The encoder never received a byte: its stream cannot be ended, and an
    // empty IDAT chunk would be no PNG file.
    HandPage h(true);
    h.SetImage(10, 3, 8, 1, 1);
    ASSERT_EQ(0, QorPngPageWrite(&h.page, nullptr, 0));
    const size_t before = h.File().size();
    EXPECT_EQ(-1, Finish(&h.page));
    EXPECT_EQ(before, h.File().size());
    EXPECT_EQ(0u, h.doc.pageWritten);
}

TEST(PageWrite, RowBufferThatCannotBeHadIsOutOfMemory) {
    std::vector<uint8_t> rows = Rows(12, 6, 4);
    std::vector<uint8_t> clean = WriteInPieces(rows, rows.size(), 12, 6, 8, 1, 1);
    HandPage h(true);
    h.SetImage(12, 6, 8, 1, 1);
    h.SetResolution(96, 1, 96, 1);
    PlatAllocFailAt(1);  // the first allocation of the write is the row buffer
    int32_t r = QorPngPageWrite(&h.page, rows.data(), static_cast<uint32_t>(rows.size()));
    PlatAllocFailAt(0);
    EXPECT_EQ(-1, r);
    EXPECT_EQ(-4500, h.doc.lastError);
    EXPECT_EQ(0u, h.doc.headerWritten);
    // Nothing is marked begun: the next write starts the file over at 0.
    ASSERT_EQ(0, QorPngPageWrite(&h.page, rows.data(), static_cast<uint32_t>(rows.size())));
    ASSERT_EQ(0, Finish(&h.page));
    EXPECT_TRUE(clean == h.File());
}

TEST(PageWrite, PageWithoutEncoderFailsAtItsFirstRow) {
    HandPage h(false);
    h.SetImage(4, 2, 8, 1, 1);
    const uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, QorPngPageWrite(&h.page, row, 3));  // no row complete: no encoder needed yet
    EXPECT_EQ(-1, QorPngPageWrite(&h.page, row + 3, 1));
    EXPECT_EQ(-1, h.doc.lastError);
    EXPECT_EQ(-1, Finish(&h.page));
}

TEST(PageWrite, ReadPageIsNotWritten) {
    HandPage h(true);
    h.SetImage(4, 2, 8, 1, 1);
    h.page.openFlags = QORPNG_PAGE_READ;
    const uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(-1, QorPngPageWrite(&h.page, row, 4));
    EXPECT_EQ(QORPNG_ERR_INVALID_ARG, h.doc.lastError);
    EXPECT_EQ(0, memio::S().writes);
}

TEST(PageWrite, ChunkLimitEndsTheStreamForGood) {
    // An IDAT about to pass 2^31 - 1 bytes: the append is refused, and the
    // close does not end a stream that lost a buffer.
    const uint32_t width = 1000, height = 100;
    std::vector<uint8_t> rows(size_t(width) * 3 * height);
    uint32_t x = 5;
    for (auto &b : rows) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    HandPage h(true);
    h.SetImage(width, height, 8, 3, 2);
    ASSERT_EQ(0, QorPngPageWrite(&h.page, nullptr, 0));
    h.page.idatLength = kMaxChunkData - 8191;  // as if the chunk were nearly full
    const size_t before = h.File().size();
    EXPECT_EQ(-1, QorPngPageWrite(&h.page, rows.data(), static_cast<uint32_t>(rows.size())));
    EXPECT_EQ(-4453, h.doc.lastError);
    EXPECT_EQ(before, h.File().size());
    // The failure is kept: the next write and the close report it again.
    EXPECT_EQ(-1, QorPngPageWrite(&h.page, rows.data(), 3000));
    EXPECT_EQ(-4453, h.doc.lastError);
    EXPECT_EQ(-4453, Finish(&h.page));
    EXPECT_EQ(0u, h.doc.pageWritten);
    EXPECT_EQ(before, h.File().size());
}

}  // namespace
