// reading_test.cpp - what a read page delivers from files that break off,
// break down or say more than they should, and from two pages of one
// document read in turn: every complete row a cut stream holds, then the
// failure; a failure that stays until the page is reset; exactly `height`
// rows; each page at its own place in the file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "decode/harness.h"
#include "support/driver_table.h"

namespace {

using dt::Bytes;

// Filter-0 rows of `w` x `h` grey 8-bit pixels from `pixels`: the
// uncompressed image data.
Bytes FilterNoneRows(const Bytes &pixels, uint32_t w, uint32_t h) {
    Bytes raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
    }
    return raw;
}

// How many bytes zlib gets out of a stream cut short: everything it can
// decode from the bytes there are.
size_t ZlibRecovers(const Bytes &stream) {
    z_stream z{};
    inflateInit(&z);
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    size_t n = z.total_out;
    inflateEnd(&z);
    return n;
}

// Reads rows of `rowBytes` one call each until a call fails or comes back
// short; returns the bytes of the complete rows and the last result.
struct RowsRead {
    Bytes rows;
    int32_t lastResult = 0;
    int32_t lastError = 0;
};
RowsRead ReadRowByRow(dt::Session &s, uint32_t rowBytes, uint32_t maxRows) {
    RowsRead r;
    Bytes row(rowBytes);
    for (uint32_t y = 0; y <= maxRows; ++y) {
        r.lastResult = s.Read(row.data(), rowBytes);
        if (r.lastResult != static_cast<int32_t>(rowBytes)) break;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    r.lastError = s.LastError();
    return r;
}

// ---- Mend 1: a stream that breaks off -------------------------------------

// The image data end before the zlib stream does: every byte already
// decoded goes into rows, the host gets each complete row, then -4522.
TEST(CutStream, EveryCompleteRowIsDeliveredThenTheFailure) {
    struct Case {
        const char *what;
        uint32_t w, h;
        double keep;      // share of the zlib stream kept (1: all but `drop` bytes)
        size_t drop;      // bytes dropped from the stream's end
        bool truncate;    // the file ends inside the IDAT chunk (no CRC, no IEND)
    } cases[] = {
        {"4x4 without its last 5 stream bytes", 4, 4, 1.0, 5, false},
        {"4x4 without its Adler-32 and last block", 4, 4, 1.0, 6, true},
        {"100x100 cut at 90%", 100, 100, 0.9, 0, false},
        {"100x100 file truncated at 90% of its stream", 100, 100, 0.9, 0, true},
        {"100x100 cut at 30%", 100, 100, 0.3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pixels = dt::Noise(size_t{c.w} * c.h, c.w + c.h);
        // Noise in the low bits only, so that rows compress and the stream
        // has both literals and copies.
        for (uint8_t &p : pixels) p &= 7;
        Bytes stream = dt::ZlibCompress(FilterNoneRows(pixels, c.w, c.h), 9);
        size_t keep = static_cast<size_t>(stream.size() * c.keep) - c.drop;
        Bytes cut(stream.begin(), stream.begin() + static_cast<long>(keep));
        Bytes file = dt::BuildPng(dt::Ihdr(c.w, c.h, 8, 0, 0), {}, cut);
        if (c.truncate) file.resize(file.size() - 12 - 4);  // IEND and the IDAT CRC

        const size_t complete = ZlibRecovers(cut) / (c.w + 1);
        ASSERT_GT(complete, 0u);
        dt::PutMemFile("cut.png", file);
        dt::Session s;
        ASSERT_TRUE(s.Open("cut.png", true));
        RowsRead r = ReadRowByRow(s, c.w, c.h);
        EXPECT_EQ(r.rows.size(), complete * c.w);
        EXPECT_TRUE(std::equal(r.rows.begin(), r.rows.end(), pixels.begin()));
        EXPECT_EQ(r.lastResult, -1);
        EXPECT_EQ(r.lastError, QORPNG_ERR_NO_MORE_DATA);
    }
}

// One call for the whole image gets the complete rows (fewer bytes than
// asked); the next call gets the failure.
TEST(CutStream, OneCallGetsTheCompleteRowsTheNextTheFailure) {
    Bytes pixels = dt::Noise(16, 3);
    Bytes stream = dt::ZlibCompress(FilterNoneRows(pixels, 4, 4));
    Bytes cut(stream.begin(), stream.end() - 5);
    dt::PutMemFile("cut1.png", dt::BuildPng(dt::Ihdr(4, 4, 8, 0, 0), {}, cut));
    dt::Session s;
    ASSERT_TRUE(s.Open("cut1.png", true));
    const size_t complete = ZlibRecovers(cut) / 5;
    ASSERT_GT(complete, 0u);
    Bytes got(16);
    EXPECT_EQ(s.Read(got.data(), 16), static_cast<int32_t>(complete * 4));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + complete * 4, pixels.begin()));
    EXPECT_EQ(s.Read(got.data(), 16), -1);
    EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
}

// An interlaced image cut short: an image row is complete once every pass
// row it takes pixels from was decoded; the complete rows at the top are
// delivered, then -4522.
TEST(CutStream, InterlacedDeliversTheRowsWhosePassRowsAllCame) {
    struct Pass {
        uint32_t firstRow, rowStep, firstColumn, columnStep;
    };
    const Pass passes[7] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                            {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    dt::Header h;
    h.width = 37;
    h.height = 29;
    h.bitDepth = 8;
    h.colorType = 2;
    h.interlace = 1;
    Bytes pixels = dt::Noise(size_t{3} * h.width * h.height, 21);
    Bytes stream = dt::IdatOf(dt::LibpngWrite(h, pixels));
    for (double share : {0.1, 0.45, 0.6, 0.8, 0.97}) {
        SCOPED_TRACE("cut at " + std::to_string(share));
        Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() * share));
        // Pass rows zlib recovers from the cut stream, pass after pass.
        size_t left = ZlibRecovers(cut);
        uint32_t recovered[7] = {};
        for (int p = 0; p < 7; ++p) {
            const Pass &q = passes[p];
            if (h.width <= q.firstColumn || h.height <= q.firstRow) continue;
            uint32_t passWidth = (h.width - q.firstColumn + q.columnStep - 1) / q.columnStep;
            uint32_t rows = (h.height - q.firstRow + q.rowStep - 1) / q.rowStep;
            size_t stored = 1 + 3 * size_t{passWidth};
            recovered[p] = static_cast<uint32_t>(std::min<size_t>(rows, left / stored));
            left -= recovered[p] * stored;
            if (recovered[p] < rows) break;
        }
        uint32_t complete = 0;
        for (uint32_t y = 0; y < h.height; ++y, ++complete) {
            bool all = true;
            for (int p = 0; p < 7; ++p) {
                const Pass &q = passes[p];
                if (h.width > q.firstColumn && y % q.rowStep == q.firstRow &&
                    y / q.rowStep >= recovered[p])
                    all = false;
            }
            if (!all) break;
        }
        dt::PutMemFile("cut7.png", dt::BuildPng(dt::Ihdr(h.width, h.height, 8, 2, 1), {}, cut));
        dt::Session s;
        ASSERT_TRUE(s.Open("cut7.png", true));
        RowsRead r = ReadRowByRow(s, 3 * h.width, h.height);
        EXPECT_EQ(r.rows.size(), size_t{complete} * 3 * h.width);
        EXPECT_TRUE(std::equal(r.rows.begin(), r.rows.end(), pixels.begin()));
        EXPECT_EQ(r.lastResult, -1);
        EXPECT_EQ(r.lastError, QORPNG_ERR_NO_MORE_DATA);
    }
}

// A stream that breaks down (a block of the reserved type 3 after the rows
// of `good` rows): every row decoded before the break is delivered, also
// where they are more than one piece of inflated bytes or more than the
// inflater's window holds at once, then -1, which stays.
TEST(BrokenStream, EveryRowDecodedBeforeTheBreakIsDeliveredThenTheFailure) {
    const uint32_t w = 600, h = 700;
    Bytes pixels = dt::Noise(size_t{w} * h, 5);
    for (uint8_t &p : pixels) p &= 7;
    const Bytes raw = FilterNoneRows(pixels, w, h);
    for (uint32_t good : {1u, 20u, 500u}) {
        SCOPED_TRACE(std::to_string(good) + " rows before the break");
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 6), Z_OK);
        Bytes stream(raw.size() + 1024);
        z.next_in = const_cast<Bytef *>(raw.data());
        z.avail_in = static_cast<uInt>(size_t{good} * (w + 1));
        z.next_out = stream.data();
        z.avail_out = static_cast<uInt>(stream.size());
        ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);  // ends on a byte boundary
        stream.resize(z.total_out);
        deflateEnd(&z);
        stream.push_back(0x06);  // not the last block, type 3
        stream.insert(stream.end(), 64, 0x55);
        ASSERT_EQ(ZlibRecovers(stream), size_t{good} * (w + 1));
        dt::PutMemFile("broken.png", dt::BuildPng(dt::Ihdr(w, h, 8, 0, 0), {}, stream));
        dt::Session s;
        ASSERT_TRUE(s.Open("broken.png", true));
        RowsRead r = ReadRowByRow(s, w, h);
        EXPECT_EQ(r.rows.size(), size_t{good} * w);
        EXPECT_TRUE(std::equal(r.rows.begin(), r.rows.end(), pixels.begin()));
        EXPECT_EQ(r.lastResult, -1);
        EXPECT_EQ(r.lastError, QORPNG_ERR_FAILED);
        Bytes row(w);
        EXPECT_EQ(s.Read(row.data(), w), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_FAILED);
    }
}

// ---- Mend 3: a read error is final for the page until it is reset ----------

TEST(ReadFailure, AFilterTypeErrorStaysUntilReset) {
    // 3x3 grey: rows 0 and 2 fine, row 1 with filter type 7. After the
    // failure the bytes of row 1 must never be taken for a filter byte and
    // row 2 never delivered as if nothing had happened.
    Bytes raw = {0, 1, 2, 3, /*filter*/ 7, 4, 0, 0, /*row 2*/ 0, 0, 0, 5};
    dt::PutMemFile("filter7.png", dt::BuildPng(dt::Ihdr(3, 3, 8, 0, 0), {}, dt::ZlibCompress(raw)));
    dt::Session s;
    ASSERT_TRUE(s.Open("filter7.png", true));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first reading" : "after reset");
        uint8_t row[3] = {};
        ASSERT_EQ(s.Read(row, 3), 3);
        EXPECT_EQ(row[2], 3);
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(s.Read(row, 3), -1);
            EXPECT_EQ(s.LastError(), QORPNG_ERR_BAD_FORMAT);
        }
        EXPECT_EQ(s.Reset(), 0);
    }
}

// ---- Mend 4: exactly `height` rows ---------------------------------------

TEST(RowCount, DataBeyondTheLastRowAreNotRows) {
    // IHDR says 3x2; the stream holds 4 rows.
    Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes file = dt::BuildPng(dt::Ihdr(3, 2, 8, 0, 0), {},
                              dt::ZlibCompress(FilterNoneRows(pixels, 3, 4)));
    for (uint32_t piece : {3u, 5u, 12u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        dt::PutMemFile("extra.png", file);
        dt::Session s;
        ASSERT_TRUE(s.Open("extra.png", true));
        Bytes got;
        for (int call = 0; call < 8; ++call) {
            Bytes buf(piece);
            int32_t n = s.Read(buf.data(), piece);
            if (n < 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_EQ(got, Bytes(pixels.begin(), pixels.begin() + 6));
        EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
    }
}

// ---- Mend 5: two read pages of one document --------------------------------

TEST(TwoPages, EachReadsFromItsOwnPlace) {
    const uint32_t w = 64, h = 48;
    Bytes pixels = dt::Noise(size_t{w} * h, 11);
    dt::Header hd;
    hd.width = w;
    hd.height = h;
    hd.bitDepth = 8;
    hd.colorType = 0;
    // Several IDAT chunks, so that the pages' places differ in chunk too.
    Bytes file = dt::Resplit(dt::LibpngWrite(hd, pixels), {100, 1000, 2000, 2500});
    dt::PutMemFile("two.png", file);
    dt::Session s;
    ASSERT_TRUE(s.Open("two.png", true));
    QorPngPage *second = nullptr;
    ASSERT_EQ(support::Driver().PageOpen(s.doc, &second, 0, QORPNG_PAGE_READ), 0);
    Bytes a, b;
    Bytes row(w);
    for (uint32_t y = 0; y < h; ++y) {
        // The first page runs ahead by one row, then they alternate.
        ASSERT_EQ(s.Read(row.data(), w), static_cast<int32_t>(w)) << y;
        a.insert(a.end(), row.begin(), row.end());
        if (y == 0) continue;
        ASSERT_EQ(support::Driver().PageRead(second, row.data(), w), static_cast<int32_t>(w)) << y;
        b.insert(b.end(), row.begin(), row.end());
    }
    ASSERT_EQ(support::Driver().PageRead(second, row.data(), w), static_cast<int32_t>(w));
    b.insert(b.end(), row.begin(), row.end());
    EXPECT_EQ(a, pixels);
    EXPECT_EQ(b, pixels);
    // The second page is closed with the document.
}

}  // namespace
