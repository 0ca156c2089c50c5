// decode_test.cpp - the image-data stream and the row output through the
// driver's table: interlaced images of every size class, colour type and
// depth against the pixels they were made from (libpng writing them, and
// this test's own encoder for filters chosen row by row), the sample layout
// changes, bad filter
// bytes, the end of the data, short and failing reads of the target, reset,
// and every allocation failure of an interlaced read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "harness.h"
#include "platform/platform.h"

namespace {

using dt::Bytes;
using dt::Hdr;
using dt::Header;

// Random pixels with clean padding, and a palette for colour type 3.
Bytes Pixels(const Header &h, uint32_t seed) {
    return dt::ClearPadding(h, dt::Noise(dt::StoredRowBytes(h) * h.height, seed));
}
Bytes PaletteFor(const Header &h, uint32_t seed) {
    if (h.colorType != 3) return {};
    size_t entries = h.bitDepth >= 8 ? 256 : (size_t{1} << h.bitDepth);
    Bytes p = dt::Noise(3 * entries, seed + 99);
    p[0] = 17;  // never the black-and-white pair that turns 1-bit palettes into grey
    return p;
}

struct Combo {
    uint8_t colorType, bitDepth;
};
// Every combination PNG allows, bit depth 2 aside (refused at page open, as
// are the combinations PNG does not allow).
const Combo kValid[] = {{0, 1}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                        {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

std::string Name(const Header &h) {
    return "type " + std::to_string(h.colorType) + " depth " + std::to_string(h.bitDepth) + " " +
           std::to_string(h.width) + "x" + std::to_string(h.height) +
           (h.interlace ? " interlaced" : "");
}

void ExpectDecodes(const Bytes &file, const Header &h, const Bytes &pixels,
                   const dt::Pieces &pieces = dt::WholeImage()) {
    dt::Decoded d = dt::DecodeMem(file, pieces);
    ASSERT_EQ(d.pageCode, 0);
    ASSERT_EQ(d.readCode, 0);
    ASSERT_EQ(d.shortBy, 0u);
    EXPECT_TRUE(d.rows == dt::ToHostLayout(h, pixels));
    EXPECT_EQ(d.afterEnd, -1);
    EXPECT_EQ(d.afterEndError, QORPNG_ERR_NO_MORE_DATA);
}

TEST(Interlaced, EveryWidthColourTypeAndDepthAsLibpngWritesThem) {
    for (const Combo &c : kValid) {
        for (uint32_t w = 1; w <= 17; ++w) {
            // Square images 1x1 to 5x5 (passes without pixels or rows), and
            // a height that holds rows of every pass.
            std::vector<uint32_t> heights = {11};
            if (w <= 5) heights.push_back(w);
            for (uint32_t hgt : heights) {
                Header h = Hdr(w, hgt, c.bitDepth, c.colorType, 1);
                SCOPED_TRACE(Name(h));
                Bytes px = Pixels(h, w * 31 + hgt);
                Bytes pal = PaletteFor(h, w);
                Bytes file = dt::LibpngWrite(h, px, pal);
                ASSERT_FALSE(file.empty());
                ExpectDecodes(file, h, px);
                // The same image stored without interlace gives the same bytes.
                Header plain = h;
                plain.interlace = 0;
                ExpectDecodes(dt::LibpngWrite(plain, px, pal), plain, px);
            }
        }
    }
}

TEST(Interlaced, ReadInOneCallRowByRowAndSampleBySample) {
    for (const Combo &c : kValid) {
        Header h = Hdr(13, 9, c.bitDepth, c.colorType, 1);
        SCOPED_TRACE(Name(h));
        Bytes px = Pixels(h, 5);
        Bytes file = dt::LibpngWrite(h, px, PaletteFor(h, 5));
        uint32_t sample = c.bitDepth == 16 ? 2 : 1;
        ExpectDecodes(file, h, px, dt::WholeImage());
        ExpectDecodes(file, h, px, dt::Fixed(static_cast<uint32_t>(dt::HostRowBytes(h))));
        ExpectDecodes(file, h, px, dt::Fixed(sample));
        ExpectDecodes(file, h, px, dt::Fixed(5 * sample));
    }
}

TEST(Filters, EachTypeOnEveryRowOfSixteenBitImages) {
    const int types[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                         PNG_FILTER_PAETH};
    for (uint8_t colorType : {0, 2, 4, 6}) {
        for (uint8_t interlace : {0, 1}) {
            Header h = Hdr(19, 7, 16, colorType, interlace);
            Bytes px = Pixels(h, colorType + 3);
            for (int f : types) {
                SCOPED_TRACE(Name(h) + " filter mask " + std::to_string(f));
                ExpectDecodes(dt::LibpngWrite(h, px, {}, f), h, px);
            }
        }
    }
}

TEST(Filters, RandomFilterPerRowAtEveryCombination) {
    // This test's own encoder picks the filter of every row (every pass row
    // when interlaced), so all five meet every pixel size, first rows of
    // passes included.
    for (const Combo &c : kValid) {
        for (uint8_t interlace : {0, 1}) {
            for (uint32_t w : {1u, 2u, 3u, 7u, 9u, 17u}) {
                Header h = Hdr(w, 10, c.bitDepth, c.colorType, interlace);
                SCOPED_TRACE(Name(h));
                Bytes px = Pixels(h, w + c.bitDepth);
                Bytes file = dt::EncodePng(h, px, PaletteFor(h, w), {-1}, w);
                ExpectDecodes(file, h, px);
                ExpectDecodes(file, h, px, dt::Fixed(c.bitDepth == 16 ? 2 : 1));
            }
        }
    }
}

// Hand-built streams: IHDR fields, then the inflated image data byte by
// byte (filter type, row bytes), and the bytes the host must receive.
struct HandCase {
    const char *what;
    uint32_t width, height;
    uint8_t depth, colorType;
    Bytes raw;       // filter byte + row, per row, before compression
    Bytes expected;  // host layout
};

TEST(RowLayout, HandBuiltRows) {
    const HandCase cases[] = {
        {"grey with alpha at 8 bits drops the alpha", 2, 1, 8, 4,
         {0, /*G0*/ 0x11, /*A0*/ 0xA1, /*G1*/ 0x22, /*A1*/ 0xA2}, {0x11, 0x22}},
        {"grey with alpha at 16 bits: grey samples swapped", 2, 1, 16, 4,
         {0, 0x12, 0x34, /*A0*/ 0xAA, 0xBB, 0xAB, 0xCD, /*A1*/ 0xCC, 0xDD},
         {0x34, 0x12, 0xCD, 0xAB}},
        {"16-bit grey 0x1234 0xABCD", 2, 1, 16, 0, {0, 0x12, 0x34, 0xAB, 0xCD},
         {0x34, 0x12, 0xCD, 0xAB}},
        {"Up on the first row adds zeros", 3, 1, 8, 0, {2, 5, 6, 7}, {5, 6, 7}},
        {"Average on the first row: half the left byte", 3, 1, 8, 0, {3, 10, 10, 10},
         {10, 15, 17}},
        {"Paeth on the first row predicts the left byte", 3, 1, 8, 0, {4, 10, 10, 10},
         {10, 20, 30}},
        {"Sub reaches one RGB pixel back", 2, 1, 8, 2, {1, 1, 2, 3, 10, 20, 30},
         {1, 2, 3, 11, 22, 33}},
        // Row 1: 200 200. Row 2 with Average: 0 + (0 + 200) / 2 = 100, then
        // 0 + (100 + 200) / 2 = 150; an 8-bit sum would give 22.
        {"Average sums without overflow", 2, 2, 8, 0, {0, 200, 200, 3, 0, 0},
         {200, 200, 100, 150}},
        // Row 1: 10 20 30. Row 2 Paeth, bytes 0: b = 10 -> 10; then a = 10,
        // b = 20, c = 10: p = 20, pa = 10, pb = 0, pc = 10 -> b = 20, +1;
        // then a = 21, b = 30, c = 20: p = 31, pa = 10, pb = 1, pc = 11 -> b.
        {"Paeth on a second row", 3, 2, 8, 0, {0, 10, 20, 30, 4, 0, 1, 0}, {10, 20, 30, 10, 21, 30}},
    };
    for (const HandCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = dt::BuildPng(dt::Ihdr(c.width, c.height, c.depth, c.colorType, 0), {},
                                  dt::ZlibCompress(c.raw));
        dt::Decoded d = dt::DecodeMem(file);
        ASSERT_EQ(d.readCode, 0);
        EXPECT_EQ(d.rows, c.expected);
    }
}

TEST(RowLayout, FilterTypeFiveFailsAfterTheRowsBeforeIt) {
    // 2x2 grey: row 0 filter 0, row 1 filter 5.
    Bytes file = dt::BuildPng(dt::Ihdr(2, 2, 8, 0, 0), {},
                              dt::ZlibCompress({0, 10, 20, /*filter*/ 5, 1, 2}));
    for (uint8_t interlace : {0, 1}) {
        SCOPED_TRACE(interlace ? "interlaced" : "plain");
        Bytes f = file;
        if (interlace) {
            // Passes of a 2x2 image: 0 (1 pixel), 5 (1 pixel), 6 (2 pixels);
            // the third pass row has filter 5.
            f = dt::BuildPng(dt::Ihdr(2, 2, 8, 0, 1), {},
                             dt::ZlibCompress({0, 1, 0, 2, /*filter*/ 5, 3, 4}));
        }
        dt::PutMemFile("filter5.png", f);
        dt::Session s;
        ASSERT_TRUE(s.Open("filter5.png", true));
        // Row 0 is complete either way (interlaced: passes 0 and 5).
        uint8_t row[2];
        ASSERT_EQ(s.Read(row, 2), 2);
        EXPECT_EQ(row[0], interlace ? 1 : 10);
        EXPECT_EQ(row[1], interlace ? 2 : 20);
        EXPECT_EQ(s.Read(row, 2), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_BAD_FORMAT);
        // The stream is out of step after the bad byte: the next call fails
        // the same way rather than read on from there.
        EXPECT_EQ(s.Read(row, 2), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_BAD_FORMAT);
    }
}

TEST(EndOfData, TheCallThatReachesTheEndReturnsWhatIsLeft) {
    for (uint8_t interlace : {0, 1}) {
        Header h = Hdr(6, 5, 8, 2, interlace);
        Bytes px = Pixels(h, 8);
        dt::PutMemFile("end.png", dt::LibpngWrite(h, px));
        dt::Session s;
        ASSERT_TRUE(s.Open("end.png", true));
        Bytes got(px.size() + 10);
        ASSERT_EQ(s.Read(got.data(), 7), 7);
        EXPECT_EQ(s.Read(got.data() + 7, static_cast<uint32_t>(got.size() - 7)),
                  static_cast<int32_t>(px.size() - 7));
        got.resize(px.size());
        EXPECT_EQ(got, px);
        EXPECT_EQ(s.Read(got.data(), 1), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
        EXPECT_EQ(s.Read(got.data(), 1), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
    }
}

TEST(EndOfData, StreamLongerOrShorterThanTheChunks) {
    Header h = Hdr(40, 30, 8, 0, 0);
    Bytes px = Pixels(h, 9);
    // The IDAT data cut short: rows up to the cut, then -4522 (the target
    // ends before the stream), never a loop or made-up rows.
    for (uint8_t interlace : {0, 1}) {
        Header hi = h;
        hi.interlace = interlace;
        Bytes f = dt::EncodePng(hi, px, {}, {-1});
        Bytes id = dt::IdatOf(f);
        Bytes cut(id.begin(), id.begin() + static_cast<long>(id.size() / 2));
        Bytes truncated = dt::BuildPng(dt::Ihdr(40, 30, 8, 0, interlace), {}, cut);
        truncated.resize(truncated.size() - 12);  // no IEND either
        dt::Decoded d = dt::DecodeMem(truncated, dt::Fixed(40));
        EXPECT_EQ(d.readCode, QORPNG_ERR_NO_MORE_DATA) << (interlace ? "interlaced" : "plain");
        // The complete rows before the cut (interlaced: those whose every
        // pass row came before it).
        if (!interlace) {
            EXPECT_GT(d.rows.size(), 0u);
        }
        EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.end(), px.begin()));
    }
}

TEST(EndOfData, StreamCutShortBeforeOtherChunks) {
    // The IDAT data cut short, then chunks that are not IDAT: their bytes
    // are walked past 4 + 8 at a time (never fed to the inflater as data),
    // and the read ends in -4522 at the target's end rather than looping.
    Header h = Hdr(40, 30, 8, 0, 0);
    Bytes px = Pixels(h, 10);
    // tEXt with 5 data bytes: not a multiple of the 12-byte walk, so the
    // walk ends inside IEND with a short read.
    const Bytes text = dt::Chunk("tEXt", {'a', 0, 'b', 'c', 'd'});
    Bytes twice = text;
    twice.insert(twice.end(), text.begin(), text.end());
    const Bytes tails[] = {{}, text, twice};
    for (const Bytes &tail : tails) {
        SCOPED_TRACE("non-IDAT chunks before IEND: " + std::to_string(tail.size() / text.size()));
        for (uint8_t interlace : {0, 1}) {
            SCOPED_TRACE(interlace ? "interlaced" : "plain");
            Header hi = h;
            hi.interlace = interlace;
            Bytes id = dt::IdatOf(dt::EncodePng(hi, px, {}, {-1}));
            Bytes cut(id.begin(), id.begin() + static_cast<long>(id.size() / 2));
            // Signature, IHDR, IDAT, then the tail inserted before IEND.
            Bytes file = dt::BuildPng(dt::Ihdr(40, 30, 8, 0, interlace), {}, cut);
            file.insert(file.end() - 12, tail.begin(), tail.end());
            dt::Decoded d = dt::DecodeMem(file, dt::Fixed(40));
            EXPECT_EQ(d.readCode, QORPNG_ERR_NO_MORE_DATA);
            if (!interlace) {
                EXPECT_GT(d.rows.size(), 0u);
            }
            EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.end(), px.begin()));
        }
    }
}

TEST(TargetReads, ShortFailingAndEmptyReads) {
    Header h = Hdr(300, 40, 8, 2, 0);
    Bytes px = Pixels(h, 10);
    Bytes file = dt::EncodePng(h, px, {}, {-1});
    {
        // Every read of the target gives at most 3 bytes: the inflater gets
        // exactly what came, and the image is the same.
        dt::MemFile &f = dt::PutMemFile("short.png", file);
        dt::Session s;
        ASSERT_TRUE(s.Open("short.png", true));
        f.readLimit = 3;  // the header reader needs whole reads; the image data do not
        dt::Decoded d = dt::DecodeSession(s, h, dt::Fixed(1000));
        EXPECT_EQ(d.readCode, 0);
        EXPECT_TRUE(d.rows == px);
    }
    for (int mode = 0; mode < 2; ++mode) {
        // After the page is open, reads fail (-1) or give nothing though
        // the target is not at its end: the read fails with -4522 at once
        // instead of asking again and again.
        SCOPED_TRACE(mode == 0 ? "reads fail" : "reads give 0 bytes");
        dt::MemFile &f = dt::PutMemFile("broken.png", file);
        dt::Session s;
        ASSERT_TRUE(s.Open("broken.png", true));
        (mode == 0 ? f.failReads : f.zeroReads) = true;
        Bytes row(900);
        EXPECT_EQ(s.Read(row.data(), 900), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
        EXPECT_EQ(s.Read(row.data(), 900), -1);
    }
    {
        // A seek that does not arrive where the stream left off: reading
        // from elsewhere would feed the inflater foreign bytes.
        dt::MemFile &f = dt::PutMemFile("noseek.png", file);
        dt::Session s;
        ASSERT_TRUE(s.Open("noseek.png", true));
        Bytes row(900);
        ASSERT_EQ(s.Read(row.data(), 900), 900);
        f.failSeeks = true;
        EXPECT_EQ(s.Read(row.data(), 900), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_SEEK);
        f.failSeeks = false;
        // Once the target answers again the stream carries on where it was,
        // to the last row.
        Bytes rest(px.size() - 900);
        ASSERT_EQ(s.Read(rest.data(), static_cast<uint32_t>(rest.size())),
                  static_cast<int32_t>(rest.size()));
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), px.begin() + 900));
    }
}

TEST(Reset, ReadsTheImageAgainFromItsFirstRow) {
    for (uint8_t interlace : {0, 1}) {
        Header h = Hdr(33, 21, 16, 6, interlace);
        SCOPED_TRACE(Name(h));
        Bytes px = Pixels(h, 12);
        Bytes host = dt::ToHostLayout(h, px);
        dt::PutMemFile("reset.png", dt::LibpngWrite(h, px));
        dt::Session s;
        ASSERT_TRUE(s.Open("reset.png", true));
        // Part of the image, reset, the whole image; to the end, reset, again.
        Bytes part(1000);
        ASSERT_EQ(s.Read(part.data(), 1000), 1000);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(s.Reset(), 0);
            dt::Decoded d = dt::DecodeSession(s, h, dt::Fixed(266));
            ASSERT_EQ(d.readCode, 0);
            EXPECT_TRUE(d.rows == host);
            EXPECT_EQ(d.afterEnd, -1);
            EXPECT_EQ(d.afterEndError, QORPNG_ERR_NO_MORE_DATA);
        }
    }
}

TEST(Reset, ALostTargetFailsTheNextRead) {
    for (uint8_t interlace : {0, 1}) {
        Header h = Hdr(8, 8, 8, 0, interlace);
        Bytes px = Pixels(h, 13);
        dt::MemFile &f = dt::PutMemFile("lost.png", dt::LibpngWrite(h, px));
        dt::Session s;
        ASSERT_TRUE(s.Open("lost.png", true));
        uint8_t row[8];
        ASSERT_EQ(s.Read(row, 8), 8);
        f.failReads = true;  // the chunk length cannot be read again
        ASSERT_EQ(s.Reset(), 0);
        f.failReads = false;
        EXPECT_EQ(s.Read(row, 8), -1);
        EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MORE_DATA);
    }
}

TEST(WritePage, AReadFailsAndLeavesTheRowBeingWritten) {
    std::string path = std::string(QORPNG_BUILD_DIR) + "/decode-write-page-read.png";
    Header h = Hdr(8, 2, 8, 2, 0);
    Bytes px = Pixels(h, 15);
    {
        dt::Session s;
        ASSERT_TRUE(s.OpenWrite(path));
        ASSERT_TRUE(s.SetTag(QORPNG_TAG_IMAGE_WIDTH, 8));
        ASSERT_TRUE(s.SetTag(QORPNG_TAG_IMAGE_HEIGHT, 2));
        ASSERT_TRUE(s.SetTag(QORPNG_TAG_BITS_PER_SAMPLE, 8));
        ASSERT_TRUE(s.SetTag(QORPNG_TAG_SAMPLES_PER_PIXEL, 3));
        ASSERT_TRUE(s.SetTag(QORPNG_TAG_PHOTOMETRIC, QORPNG_PHOTOMETRIC_RGB));
        // Half a row written, then a read asked of the write page: it fails
        // and puts nothing into the half-gathered row.
        ASSERT_EQ(s.Write(px.data(), 12), 0);
        Bytes junk(48, 0xEE);
        EXPECT_EQ(s.Read(junk.data(), 48), -1);
        ASSERT_EQ(s.Write(px.data() + 12, static_cast<uint32_t>(px.size() - 12)), 0);
    }  // closing finishes the file
    dt::Decoded d = dt::DecodePath(path);
    ASSERT_EQ(d.readCode, 0);
    EXPECT_EQ(d.rows, px);
    std::remove(path.c_str());
}

TEST(Memory, EveryAllocationFailureOfAnInterlacedRead) {
    Header h = Hdr(5, 5, 8, 2, 1);
    Bytes px = Pixels(h, 14);
    Bytes host = dt::ToHostLayout(h, px);
    dt::PutMemFile("alloc.png", dt::LibpngWrite(h, px));
    // How many allocations a whole read makes.
    long count = 0;
    {
        dt::Session s;
        ASSERT_TRUE(s.Open("alloc.png", true));
        PlatAllocFailAt(0);
        Bytes all(host.size());
        ASSERT_EQ(s.Read(all.data(), static_cast<uint32_t>(all.size())), static_cast<int32_t>(all.size()));
        count = PlatAllocCount();
        ASSERT_EQ(all, host);
    }
    ASSERT_GE(count, 5);  // the record, the segment table, a segment, the row, the pass row
    for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        size_t before = PlatHeapBytesInUse();
        {
            dt::Session s;
            ASSERT_TRUE(s.Open("alloc.png", true));
            Bytes all(host.size());
            PlatAllocFailAt(n);
            EXPECT_EQ(s.Read(all.data(), static_cast<uint32_t>(all.size())), -1);
            PlatAllocFailAt(0);
            EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MEMORY);
            // A later read either gives the whole image or fails again:
            // never rows that were not assembled.
            int32_t again = s.Read(all.data(), static_cast<uint32_t>(all.size()));
            if (again >= 0) {
                EXPECT_EQ(again, static_cast<int32_t>(all.size()));
                EXPECT_EQ(all, host);
            } else {
                EXPECT_EQ(s.LastError(), QORPNG_ERR_NO_MEMORY);
            }
        }
        EXPECT_EQ(PlatHeapBytesInUse(), before) << "leaked";
    }
}

}  // namespace
