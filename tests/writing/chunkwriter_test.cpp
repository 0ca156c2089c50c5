// chunkwriter_test.cpp - the chunk writer on a hand-made write page: the
// CRC against zlib, the header chunks from the tags, the IDAT chunk opened,
// appended to and patched, and the failures of writes and seeks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "io/target.h"
#include "png/chunkwriter.h"
#include "png/format.h"
#include "writing/fixture.h"
#include "writing/pngfile.h"

namespace {

const uint8_t *Bytes(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

// The CRC register goes in and comes out without the final inversion, so callers start it at all
// ones and apply ~ themselves. The IEND value is the same AE 42 60 82 that ends the iend arrays
// further down.
TEST(Crc32, ChunkTypesAlone) {
    EXPECT_EQ(0xAE426082u, ~Crc32Update(0xFFFFFFFFu, Bytes("IEND"), 4));
    EXPECT_EQ(0x35AF061Eu, ~Crc32Update(0xFFFFFFFFu, Bytes("IDAT"), 4));
}

// The register returned for one piece is the start value for the next, so the cuts must not show
// in the result. The pieces add up to the whole buffer: 0 + 1 + 3 + 4096 + 7 + 95893 = 100000.
TEST(Crc32, MatchesZlibInPiecesAndIgnoresEmptyCounts) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(100000);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t piece : {0, 1, 3, 4096, 7, 95893}) {
        crc = Crc32Update(crc, data.data() + at, static_cast<int32_t>(piece));
        at += piece;
    }
    ASSERT_EQ(data.size(), at);
    EXPECT_EQ(crc32(0L, data.data(), static_cast<uInt>(data.size())), ~crc);
    // A negative count must give the register back untouched, as the zero count in the loop does,
    // rather than be taken as a huge unsigned length.
    EXPECT_EQ(0x12345678u, Crc32Update(0x12345678u, data.data(), -5));
}

// ---- Header chunks ------------------------------------------------------

struct ColourCase {
    uint32_t samples, photometric, bits;
    // 0 means the chunk is written; otherwise this is the error code, and the target must stay
    // empty.
    int32_t result;      // of WriteIHDR
    uint8_t colourType;  // in the IHDR data when result is 0
};

TEST(WriteIHDR, ColourTypeFromSamplesAndPhotometric) {
    const ColourCase cases[] = {
        {1, 0, 8, 0, 0},    {1, 1, 16, 0, 0},  {1, 2, 8, 0, 0},  // grey whatever else
        {1, 3, 8, 0, 3},    {1, 3, 1, 0, 3},                     // palette
        {3, 2, 8, 0, 2},    {3, 3, 8, 0, 2},                     // truecolour
        {4, 64, 16, 0, 6},                                       // with alpha
        {2, 1, 8, -4453, 0}, {0, 1, 8, -4453, 0}, {5, 2, 8, -4453, 0},
        {1, 3, 16, -4453, 0},  // palette beyond 256 entries
        {3, 3, 16, -4453, 0},  // a PLTE would follow photometric 3 here too
    };
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "samples " << c.samples << " photometric "
                                        << c.photometric << " bits " << c.bits);
        HandPage h;
        h.SetImage(17, 9, c.bits, c.samples, c.photometric);
        EXPECT_EQ(c.result, WriteIHDR(&h.doc, &h.page));
        if (c.result != 0) {
            EXPECT_TRUE(h.File().empty());
            continue;
        }
        const std::vector<uint8_t> &f = h.File();
        ASSERT_EQ(25u, f.size());
        // All but the CRC: 4 bytes of length, 4 of type and the 13 data bytes the length
        // announces. With the 4 CRC bytes that makes 25.
        const uint8_t expected[21] = {0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0, 17, 0, 0, 0, 9,  // width, height
                                      static_cast<uint8_t>(c.bits), c.colourType,
                                      0, 0, 0};                  // compression, filter, interlace
        EXPECT_EQ(0, std::memcmp(expected, f.data(), 21));
        // A PNG chunk's CRC covers type and data but not the length field, hence the start at
        // offset 4 and the 17 bytes (4 + 13).
        EXPECT_EQ(crc32(0L, f.data() + 4, 17), pngfile::U32BE(&f[21]));
        // Besides writing, WriteIHDR leaves the colour type in the document and the sample count
        // in the page, and moves both position and end past the chunk.
        EXPECT_EQ(c.colourType, h.doc.colorType);
        EXPECT_EQ(c.samples, h.page.samplesPerPixel);
        EXPECT_EQ(25, h.doc.position);
        EXPECT_EQ(25, h.doc.end);
    }
}

TEST(WriteIHDR, AbsentSamplesAndPhotometricTagsMeanOneGreySample) {
    HandPage h;
    h.SetImage(4, 4, 8, 1, 0);
    QortTagListFree(h.page.tags);  // a list holding only what IHDR must have
    QortTagListNew(&h.page.tags);
    // Each slot is a pointer field of the page, which has to refer to the new tag that goes into
    // the fresh list, since the previous list has been freed.
    struct { uint32_t n, v; Tag **slot; } tags[] = {{256, 4, &h.page.tagWidth},
        {257, 4, &h.page.tagHeight}, {258, 8, &h.page.tagBitsPerSample}};
    for (auto &t : tags) {
        *t.slot = QortTagNew(t.n, QORT_TYPE_LONG, 0);
        QortTagSetValue(*t.slot, t.v);
        QortTagListAdd(h.page.tags, *t.slot);
    }
    ASSERT_EQ(0, WriteIHDR(&h.doc, &h.page));
    EXPECT_EQ(0, h.doc.colorType);
    // The default of one sample is also stored in the page, so it holds a usable count although no
    // tag gave one.
    EXPECT_EQ(1u, h.page.samplesPerPixel);
}

TEST(WriteIHDR, RowsOfNoBytesAreRefused) {
    // width 0, bits 0, and bits 256 whose low byte (what IHDR records) is 0
    const uint32_t cases[][2] = {{0, 8}, {5, 0}, {5, 256}};
    for (auto &c : cases) {
        HandPage h;
        h.SetImage(c[0], 3, c[1], 1, 1);
        EXPECT_EQ(-4453, WriteIHDR(&h.doc, &h.page)) << c[0] << " x " << c[1];
        EXPECT_TRUE(h.File().empty());
    }
}

// The tag's own error code has to reach the caller unchanged, not be turned into the -4453 used
// for refused formats, and it must come before the first byte is written.
TEST(WriteIHDR, TagWithoutValueIsPassedOn) {
    HandPage h;
    h.SetImage(4, 4, 8, 1, 0);
    QortTagListFree(h.page.tags);
    QortTagListNew(&h.page.tags);
    h.page.tagWidth = QortTagNew(256, QORT_TYPE_LONG, 0);  // no value
    QortTagListAdd(h.page.tags, h.page.tagWidth);
    EXPECT_EQ(QORT_ERR_NO_VALUE, WriteIHDR(&h.doc, &h.page));
    EXPECT_TRUE(h.File().empty());
}

// The colour map holds all reds, then all greens, then all blues, while PLTE interleaves them per
// entry. The three expected ramps differ, so swapped channels would show: entry 1 must be 1, 254,
// 0x54.
TEST(WritePLTE, TwoToTheBitsEntriesFromTheHighBytesInTiffOrder) {
    for (uint32_t bits : {1u, 2u, 4u, 8u}) {
        HandPage h;
        h.SetImage(3, 3, bits, 1, QORPNG_PHOTOMETRIC_PALETTE);
        ASSERT_EQ(0, WritePLTE(&h.doc, &h.page));
        const std::vector<uint8_t> &f = h.File();
        uint32_t n = 1u << bits;
        // 12 bytes of length, type and CRC surround three bytes per entry: for 4 bits n is 16 and
        // the chunk takes 12 + 48 = 60 bytes.
        ASSERT_EQ(12 + 3 * n, f.size()) << bits;  // 48 data bytes for 4 bits, 768 for 8
        EXPECT_EQ(3 * n, pngfile::U32BE(&f[0]));
        EXPECT_EQ(0, std::memcmp("PLTE", &f[4], 4));
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(i, f[8 + 3 * i]);
            EXPECT_EQ(255 - i, f[8 + 3 * i + 1]);
            EXPECT_EQ((i ^ 0x55) & 0xFF, f[8 + 3 * i + 2]);
        }
        EXPECT_EQ(crc32(0L, &f[4], 4 + 3 * n), pngfile::U32BE(&f[8 + 3 * n]));
        // the data go out one entry per write: length+type, n entries, CRC
        EXPECT_EQ(static_cast<size_t>(n + 2), memio::S().writeSizes.size());
    }
}

// With n = 2 entries, entry k comes from map[k], map[n + k] and map[2n + k]. The low byte is
// dropped without rounding: 0x00FF gives 0x00 and 0x1234 gives 0x12.
TEST(WritePLTE, HighByteOfEachMapValue) {
    HandPage h;
    h.SetImage(3, 3, 1, 1, QORPNG_PHOTOMETRIC_PALETTE);
    const uint16_t map[6] = {0xABCD, 0x00FF, 0xFF00, 0x1234, 0x0100, 0xFFFF};  // r0 r1 g0 g1 b0 b1
    QortTagSetData(h.page.tagColorMap, 0, QORT_TYPE_SHORT, 6, map);
    ASSERT_EQ(0, WritePLTE(&h.doc, &h.page));
    const uint8_t expected[6] = {0xAB, 0xFF, 0x01,   // entry 0: red, green, blue
                                 0x00, 0x12, 0xFF};  // entry 1
    EXPECT_EQ(0, std::memcmp(expected, &h.File()[8], 6));
}

// No palette to write counts as success, so a caller can call WritePLTE for any photometric value.
// A map too short for the bit depth is an error instead.
TEST(WritePLTE, NoneWithoutPhotometricThreeAndShortMapsFail) {
    HandPage h;
    h.SetImage(3, 3, 8, 3, QORPNG_PHOTOMETRIC_RGB);
    EXPECT_EQ(0, WritePLTE(&h.doc, &h.page));
    EXPECT_TRUE(h.File().empty());

    HandPage s;
    s.SetImage(3, 3, 2, 1, QORPNG_PHOTOMETRIC_PALETTE);
    const uint16_t shortMap[6] = {0};  // 2 entries where 4 are needed
    // Emptying the tag first makes the six values below the whole map. Two bits need 3 * 4 = 12
    // values, and any left from SetImage would hide the shortage.
    QortTagSetCount(s.page.tagColorMap, 0);
    QortTagSetData(s.page.tagColorMap, 0, QORT_TYPE_SHORT, 6, shortMap);
    EXPECT_EQ(QORT_ERR_RANGE, WritePLTE(&s.doc, &s.page));
}

struct ResolutionCase {
    uint32_t num, den, perMetre;
};

// Division and conversion both drop their fractions. 300 dpi is 300 / 0.0254 = 11811.02, written
// as 11811; 150/2 is 75 dpi, 2952.75, written as 2952; 144/0 becomes 144 / 72 = 2 dpi, 78.7,
// written as 78.
TEST(WritePHYs, DotsPerInchToPixelsPerMetre) {
    const ResolutionCase cases[] = {
        {300, 1, 11811}, {72, 1, 2834}, {150, 2, 2952},
        {144, 0, 78},     // a zero denominator divides by 72
        {145, 2, 2834},   // 72.5 dpi: the fraction is dropped first
        {0, 1, 0},        // written as it is
    };
    for (const ResolutionCase &c : cases) {
        HandPage h;
        // The vertical resolution stays at 96 dpi while the horizontal one varies, so exchanged
        // axes would be noticed.
        h.SetResolution(c.num, c.den, 96, 1);
        ASSERT_EQ(0, WritePHYs(&h.doc, &h.page));
        const std::vector<uint8_t> &f = h.File();
        ASSERT_EQ(21u, f.size());
        EXPECT_EQ(9u, pngfile::U32BE(&f[0]));
        EXPECT_EQ(0, std::memcmp("pHYs", &f[4], 4));
        EXPECT_EQ(c.perMetre, pngfile::U32BE(&f[8])) << c.num << "/" << c.den;
        EXPECT_EQ(3779u, pngfile::U32BE(&f[12]));  // 96 dpi
        EXPECT_EQ(1, f[16]);                       // the metre
        EXPECT_EQ(crc32(0L, &f[4], 13), pngfile::U32BE(&f[17]));
    }
}

// pHYs is optional, so a missing resolution is no error: the call returns 0 and writes nothing.
// One axis alone is not enough, since the chunk carries both.
TEST(WritePHYs, LeftOutWhenEitherTagHoldsNoValue) {
    HandPage none;
    EXPECT_EQ(0, WritePHYs(&none.doc, &none.page));
    EXPECT_TRUE(none.File().empty());

    HandPage onlyX;
    uint32_t x[2] = {300, 1};
    QortTagSetData(onlyX.page.tagXResolution, 0, QORT_TYPE_RATIONAL, 1, x);
    EXPECT_EQ(0, WritePHYs(&onlyX.doc, &onlyX.page));
    EXPECT_TRUE(onlyX.File().empty());
}

TEST(WriteFileHeader, SignatureAndChunksInOrder) {
    HandPage h;
    h.SetImage(10, 2, 4, 1, QORPNG_PHOTOMETRIC_PALETTE);
    h.SetResolution(72, 1, 72, 1);
    h.doc.position = 999;  // wherever the target was: the header starts at 0
    ASSERT_EQ(0, WriteFileHeader(&h.doc, &h.page));
    const std::vector<uint8_t> &f = h.File();
    // Signature 8, IHDR 25, PLTE 60 for the 16 entries of a 4-bit palette, pHYs 21: 114 bytes in
    // all.
    ASSERT_EQ(8u + 25 + 60 + 21, f.size());
    EXPECT_EQ(static_cast<int64_t>(f.size()), h.doc.position);
    // WriteFileHeader writes no IEND, so one is added to a copy to let the walker find a complete
    // chunk sequence.
    std::vector<uint8_t> closed(f);
    const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    closed.insert(closed.end(), iend, iend + 12);
    pngfile::Walk w = pngfile::WalkChunks(closed);
    EXPECT_TRUE(w.signatureOk);
    EXPECT_TRUE(w.complete);
    EXPECT_TRUE(w.AllCrcOk());
    EXPECT_EQ("IHDR PLTE pHYs IEND", w.Order());
}

TEST(WriteFileHeader, PaletteFollowsPhotometricThreeWhateverTheSamples) {
    // PLTE is keyed on the photometric value, not on the colour type.
    struct { uint32_t samples, photometric; uint8_t colourType; const char *order; } cases[] = {
        {1, QORPNG_PHOTOMETRIC_PALETTE, 3, "IHDR PLTE pHYs IEND"},
        {3, QORPNG_PHOTOMETRIC_PALETTE, 2, "IHDR PLTE pHYs IEND"},
        {4, QORPNG_PHOTOMETRIC_PALETTE, 6, "IHDR PLTE pHYs IEND"},
        {3, QORPNG_PHOTOMETRIC_RGB, 2, "IHDR pHYs IEND"},
        {1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0, "IHDR pHYs IEND"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, photometric " << c.photometric);
        HandPage h;
        h.SetImage(5, 2, 8, c.samples, c.photometric);
        h.SetResolution(72, 1, 72, 1);
        ASSERT_EQ(0, WriteFileHeader(&h.doc, &h.page));
        std::vector<uint8_t> closed(h.File());
        const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        closed.insert(closed.end(), iend, iend + 12);
        pngfile::Walk w = pngfile::WalkChunks(closed);
        EXPECT_TRUE(w.complete);
        EXPECT_TRUE(w.AllCrcOk());
        EXPECT_EQ(c.order, w.Order());
        ASSERT_NE(nullptr, w.Find("IHDR"));
        // Colour type is byte 9 of the IHDR data, behind the width (4), the height (4) and the bit
        // depth (1).
        EXPECT_EQ(c.colourType, w.Find("IHDR")->data[9]);
        if (const pngfile::ChunkRecord *plte = w.Find("PLTE")) {
            EXPECT_EQ(768u, plte->data.size());
        }
    }
}

TEST(WriteFileHeader, FirstFailingWriteEndsTheHeader) {
    // A 1-bit palette image with a resolution: signature (1 write), IHDR (3),
    // PLTE (length and type, 2 entries, CRC: 4), pHYs (3).
    const long kWrites = 1 + 3 + 4 + 3;
    for (long n = 1; n <= kWrites; ++n) {
        SCOPED_TRACE(n);
        HandPage h;
        h.SetImage(10, 2, 1, 1, QORPNG_PHOTOMETRIC_PALETTE);
        h.SetResolution(72, 1, 72, 1);
        // The first argument of Arm picks the write that fails, counted from this call, and the
        // second the seek; 0 leaves that kind alone.
        memio::S().Arm(n, 0);
        EXPECT_EQ(-4512, WriteFileHeader(&h.doc, &h.page));
        EXPECT_EQ(-1, h.doc.position);
        // The error travels in the return value alone; lastError stays 0 at this level.
        EXPECT_EQ(0, h.doc.lastError);
        EXPECT_EQ(n, memio::S().writes);  // nothing was tried after the failing write
    }
}

TEST(WriteFileHeader, RefusalsWriteNothingAtAll) {
    HandPage h;
    h.SetImage(10, 2, 16, 1, QORPNG_PHOTOMETRIC_PALETTE);  // 65536 palette entries
    EXPECT_EQ(-4453, WriteFileHeader(&h.doc, &h.page));
    EXPECT_TRUE(h.File().empty());
    // The format is checked before the seek to the start, so a refused page does not even move the
    // target.
    EXPECT_EQ(0, memio::S().writes + memio::S().seeks);

    HandPage g;
    g.SetImage(10, 2, 8, 2, 1);  // grey with alpha
    EXPECT_EQ(-4453, WriteFileHeader(&g.doc, &g.page));
    EXPECT_TRUE(g.File().empty());
}

TEST(WriteFileHeader, FailedSeekToTheStartWritesNothing) {
    HandPage h;
    h.SetImage(10, 2, 8, 1, 1);
    memio::S().Arm(0, 1);
    EXPECT_EQ(QORPNG_ERR_SEEK, WriteFileHeader(&h.doc, &h.page));
    EXPECT_TRUE(h.File().empty());
}

TEST(TargetWrite, FailedWriteLeavesPositionUnknown) {
    HandPage h;
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(0, TargetWrite(&h.doc, bytes, 5));
    EXPECT_EQ(5, h.doc.position);
    memio::S().Arm(1, 0);
    EXPECT_EQ(-4512, TargetWrite(&h.doc, bytes, 5));
    EXPECT_EQ(-1, h.doc.position);
    // The end advances by successful writes alone, so it keeps the 5 bytes of the first one while
    // the position becomes unknown (-1).
    EXPECT_EQ(5, h.doc.end);
    EXPECT_EQ(0, h.doc.lastError);
}

// ---- The IDAT chunk -------------------------------------------------------

TEST(ImageData, LengthPatchedCrcOverAllPiecesAndIendAtTheEnd) {
    HandPage h;
    h.SetImage(10, 2, 8, 1, 1);
    ASSERT_EQ(0, WriteFileHeader(&h.doc, &h.page));
    // No PLTE or pHYs here, so this is 8 + 25 = 33. The length field lies at 33 and the data begin
    // at 41, behind length and type.
    const int64_t idatAt = h.doc.position;
    ASSERT_EQ(0, BeginImageData(&h.doc, &h.page));
    EXPECT_EQ(1u, h.doc.headerWritten);
    EXPECT_EQ(idatAt, h.page.idatLengthPos);
    EXPECT_EQ(idatAt + 8, h.page.imageStart);
    std::vector<uint8_t> data(20000);
    std::mt19937 rng(3);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(0, AppendImageData(&h.page, data.data(), 8192));
    ASSERT_EQ(0, AppendImageData(&h.page, data.data() + 8192, 11808));
    EXPECT_EQ(20000u, h.page.idatLength);
    ASSERT_EQ(0, EndImageData(&h.page));
    EXPECT_EQ(1u, h.doc.pageWritten);
    // EndImageData goes back to rewrite the 8 bytes of length and type, leaving the position at 41
    // while the end stays at the file size. Code that writes afterwards cannot take the position
    // for the end.
    EXPECT_EQ(idatAt + 8, h.doc.position);  // behind the patched type, not at the end
    const std::vector<uint8_t> &f = h.File();
    EXPECT_EQ(static_cast<int64_t>(f.size()), h.doc.end);
    pngfile::Walk w = pngfile::WalkChunks(f);
    EXPECT_TRUE(w.complete);
    EXPECT_TRUE(w.AllCrcOk());
    EXPECT_EQ("IHDR IDAT IEND", w.Order());
    EXPECT_EQ(data, w.idat);
    const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(0, std::memcmp(iend, f.data() + f.size() - 12, 12));
}

TEST(ImageData, EmptyChunkStillCarriesTheCrcOfItsType) {
    HandPage h;
    ASSERT_EQ(0, BeginImageData(&h.doc, &h.page));
    ASSERT_EQ(0, EndImageData(&h.page));
    const std::vector<uint8_t> &f = h.File();
    // Without a file header the IDAT chunk starts at offset 0: 12 bytes for it, with its CRC at
    // offset 8, and 12 for IEND.
    ASSERT_EQ(24u, f.size());
    EXPECT_EQ(0x35AF061Eu, pngfile::U32BE(&f[8]));
}

TEST(ImageData, ChunkNeverPassesTheFormatLimit) {
    HandPage h;
    ASSERT_EQ(0, BeginImageData(&h.doc, &h.page));
    const size_t before = h.File().size();
    const uint8_t bytes[16] = {0};
    // Setting the counter spares writing 2 GiB. 16 more bytes would make 2^31, one past the limit,
    // and must be refused before anything is written or counted; 15 land exactly on it.
    h.page.idatLength = kMaxChunkData - 15;  // as if 2^31 - 16 bytes were in
    EXPECT_EQ(-4453, AppendImageData(&h.page, bytes, 16));
    EXPECT_EQ(before, h.File().size());
    EXPECT_EQ(kMaxChunkData - 15, h.page.idatLength);
    EXPECT_EQ(0, AppendImageData(&h.page, bytes, 15));  // exactly to the limit
    EXPECT_EQ(kMaxChunkData, h.page.idatLength);
}

TEST(ImageData, FailedAppendLeavesThePositionUnknown) {
    HandPage h;
    ASSERT_EQ(0, BeginImageData(&h.doc, &h.page));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    memio::S().Arm(1, 0);
    EXPECT_EQ(-4512, AppendImageData(&h.page, bytes, 4));
    EXPECT_EQ(-1, h.doc.position);
    // Bytes are counted after a successful write, so the length never includes data that failed to
    // go out.
    EXPECT_EQ(0u, h.page.idatLength);
}

TEST(ImageData, FailedOpeningIsReturnedNotRecorded) {
    HandPage h;
    memio::S().Arm(1, 0);
    EXPECT_EQ(-4512, BeginImageData(&h.doc, &h.page));
    EXPECT_EQ(0, h.doc.lastError);
    // headerWritten is set once the chunk is open, so a failed opening leaves it 0.
    EXPECT_EQ(0u, h.doc.headerWritten);
}

TEST(ImageData, EndStopsAtEachFailingStep) {
    // writes of EndImageData: CRC, IEND head, IEND CRC, patch; then its seek
    for (long n = 1; n <= 5; ++n) {
        HandPage h;
        ASSERT_EQ(0, BeginImageData(&h.doc, &h.page));
        const uint8_t bytes[3] = {7, 8, 9};
        ASSERT_EQ(0, AppendImageData(&h.page, bytes, 3));
        // Armed after the append, so n counts the writes of EndImageData alone.
        if (n <= 4) memio::S().Arm(n, 0);
        else memio::S().Arm(0, 1);
        EXPECT_EQ(-4512, EndImageData(&h.page)) << n;
        // The seek back comes after the third write and before the patch, so when it fails the
        // count stands at 3.
        EXPECT_EQ(n <= 4 ? n : 3, memio::S().writes);  // nothing after the failing step
        EXPECT_EQ(-1, h.doc.position);
        EXPECT_EQ(0u, h.doc.pageWritten);
        EXPECT_EQ(0, h.doc.lastError);
        // the length field is patched only by the last write
        EXPECT_EQ(0u, pngfile::U32BE(&h.File()[0]));
    }
}

}  // namespace
