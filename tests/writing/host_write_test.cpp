// host_write_test.cpp - writing PNG files through the driver's table as a
// host does: every image of the conformance suite that PNG's writer here
// can hold, decoded by libpng, written by the driver and decoded again by
// libpng; the structure of each written file; the same image cut in
// different pieces; and every write and seek of a session failing in turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "writing/host.h"
#include "writing/pngfile.h"
#include "writing/suite.h"

namespace {

using suite::FromDecoded;
using suite::ReadFile;
using suite::SuiteFiles;

// Checks a written file's layout: signature, IHDR, PLTE only for palettes,
// pHYs, one IDAT, IEND last with its fixed bytes, every CRC right.
void ExpectStructure(const std::vector<uint8_t> &file, bool palette, bool phys) {
    pngfile::Walk w = pngfile::WalkChunks(file);
    EXPECT_TRUE(w.signatureOk);
    EXPECT_TRUE(w.complete);
    EXPECT_TRUE(w.AllCrcOk());
    std::string order = std::string("IHDR") + (palette ? " PLTE" : "") + (phys ? " pHYs" : "") +
                        " IDAT IEND";
    EXPECT_EQ(order, w.Order());
    const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(0, std::memcmp(iend, file.data() + file.size() - 12, 12));
}

TEST(HostWrite, SuiteImagesRoundTripThroughLibpng) {
    std::vector<std::string> names;
    ASSERT_TRUE(SuiteFiles(&names));
    int written = 0;
    for (const std::string &name : names) {
        pngfile::Image src = pngfile::Decode(ReadFile(testdata::SuitePath(name)));
        if (!src.ok || src.colorType == 4) continue;  // grey with alpha cannot be written
        SCOPED_TRACE(name);
        host::Image img = FromDecoded(src);
        host::Session s = host::WriteFile(img);
        ASSERT_EQ(0, s.pageOpen);
        ASSERT_EQ(1u, s.writes.size());
        EXPECT_GE(s.writes[0], 0);
        EXPECT_EQ(0, s.writes[0] % 8192);
        EXPECT_EQ(0, s.close);
        ExpectStructure(s.file, src.colorType == 3, true);

        pngfile::Image back = pngfile::Decode(s.file);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(src.width, back.width);
        EXPECT_EQ(src.height, back.height);
        EXPECT_EQ(src.bitDepth, back.bitDepth);
        EXPECT_EQ(src.colorType, back.colorType);
        EXPECT_EQ(PNG_INTERLACE_NONE, back.interlace);
        EXPECT_TRUE(src.rows == back.rows);
        if (src.colorType == 3) {
            ASSERT_EQ(3u << src.bitDepth, back.palette.size());
            EXPECT_TRUE(std::equal(src.palette.begin(), src.palette.end(), back.palette.begin()));
            EXPECT_TRUE(std::all_of(back.palette.begin() + src.palette.size(), back.palette.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
        EXPECT_TRUE(back.hasPhys);
        EXPECT_EQ(2834u, back.physX);
        EXPECT_EQ(2834u, back.physY);
        EXPECT_EQ(1, back.physUnit);
        ++written;
    }
    EXPECT_GT(written, 120);
}

// A noisy image whose stream fills several output buffers during the write.
host::Image NoisyPalette(uint32_t width, uint32_t height) {
    host::Image img;
    img.width = width;
    img.height = height;
    img.bits = 8;
    img.samples = 1;
    img.photometric = QORPNG_PHOTOMETRIC_PALETTE;
    img.colorMap.resize(768);
    for (uint32_t i = 0; i < 768; ++i) img.colorMap[i] = static_cast<uint16_t>(i * 85);
    img.resolution = true;
    img.xRes[0] = 300, img.xRes[1] = 1, img.yRes[0] = 300, img.yRes[1] = 1;
    uint32_t x = 12345;
    img.rows.resize(size_t(width) * height);
    for (auto &b : img.rows) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return img;
}

TEST(HostWrite, SameFileWhateverThePieces) {
    host::Image img = NoisyPalette(61, 47);  // rows of 61 bytes, cut at odd places
    host::Session whole = host::WriteFile(img);
    ASSERT_EQ(0, whole.close);
    for (size_t piece : {size_t(61), size_t(1), size_t(100), size_t(7)}) {
        host::Session s = host::WriteFile(img, piece);
        EXPECT_EQ(0, s.close) << piece;
        EXPECT_TRUE(whole.file == s.file) << piece;
        EXPECT_TRUE(std::all_of(s.writes.begin(), s.writes.end(), [](int32_t r) { return r >= 0; }));
    }
}

// Counts of a clean session of the noisy image, to aim failures at each step.
struct CleanCounts {
    long headerWrites;  // signature, IHDR, PLTE, pHYs
    long duringWrite;   // writes until QorPngPageWrite returned (IDAT opening included)
    long total;         // every write up to the IDAT length patch
    long seeks;
    std::vector<uint8_t> file;
};

CleanCounts Clean(const host::Image &img) {
    CleanCounts c{};
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("out.png");
    host::Session s = host::WritePage(doc, img, 0, "out.png", [] { memio::S().Arm(0, 0); });
    c.total = memio::S().writes;
    c.seeks = memio::S().seeks;
    c.file = s.file;
    host::T().DocClose(doc);
    host::T().Free(doc);
    c.headerWrites = 1 + 3 + (2 + 256) + 3;
    return c;
}

TEST(HostWrite, EveryWriteFailingInTurn) {
    host::Image img = NoisyPalette(256, 256);  // 64 KiB: two blocks before the close
    CleanCounts clean = Clean(img);
    ExpectStructure(clean.file, true, true);

    // How many writes happen before the close: count them once.
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("out.png");
    QorPngPage *page = nullptr;
    ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
    host::SetPageTags(page, img);
    memio::S().Arm(0, 0);
    int32_t appended = host::T().PageWrite(page, img.rows.data(), static_cast<uint32_t>(img.rows.size()));
    const long duringWrite = memio::S().writes;
    ASSERT_EQ(0, host::T().PageClose(page));
    host::T().DocClose(doc);
    host::T().Free(doc);
    ASSERT_GE(appended, 2 * 8192);  // compressed data reached the file during the write
    ASSERT_EQ(clean.headerWrites + 1 + appended / 8192, duringWrite);

    const long idatOpening = clean.headerWrites + 1;
    for (long n = 1; n <= clean.total; ++n) {
        SCOPED_TRACE(n);
        memio::S().Reset();
        QorPngDoc *d = host::NewWriteDoc("out.png");
        host::Session s = host::WritePage(d, img, 0, "out.png", [n] { memio::S().Arm(n, 0); });
        host::T().DocClose(d);
        host::T().Free(d);
        ASSERT_EQ(1u, s.writes.size());
        if (n < idatOpening) {  // a header chunk: reported, kept, and nothing is ended
            EXPECT_EQ(-1, s.writes[0]);
            EXPECT_EQ(-4512, s.errors[0]);
            EXPECT_EQ(-1, s.close);
            EXPECT_EQ(-4512, s.closeError);
        } else if (n == idatOpening) {  // returned, not recorded; the close reports it
            EXPECT_EQ(-4512, s.writes[0]);
            EXPECT_EQ(0, s.errors[0]);
            EXPECT_EQ(-1, s.close);
            EXPECT_EQ(-4512, s.closeError);
        } else if (n <= duringWrite) {  // compressed data during the write
            EXPECT_EQ(-1, s.writes[0]);
            EXPECT_EQ(-4512, s.errors[0]);
            EXPECT_EQ(-1, s.close);
            EXPECT_EQ(-4512, s.closeError);
        } else if (n <= clean.total - 4) {  // the final flush at the close
            EXPECT_EQ(appended, s.writes[0]);
            EXPECT_EQ(-1, s.close);
            EXPECT_EQ(-4512, s.closeError);
        } else {  // IDAT CRC, IEND, the length patch
            EXPECT_EQ(appended, s.writes[0]);
            EXPECT_EQ(-4512, s.close);
            EXPECT_EQ(0, s.closeError);
        }
        EXPECT_FALSE(s.file == clean.file);
    }
}

TEST(HostWrite, EverySeekFailingInTurn) {
    host::Image img = NoisyPalette(20, 20);
    CleanCounts clean = Clean(img);
    // header start, IDAT opening, the page write's own, the patch
    ASSERT_EQ(4, clean.seeks);
    // A failure is kept: the close reports it again.
    struct { int32_t write, writeError, close, closeError; } expected[4] = {
        {-1, QORPNG_ERR_SEEK, -1, QORPNG_ERR_SEEK},  // WriteFileHeader: the seek's own code
        {-4512, 0, -1, -4512},                       // BeginImageData: returned, not recorded
        {-1, QORPNG_ERR_SEEK, -1, QORPNG_ERR_SEEK},  // the write's seek: the position is then unknown
        {0, 0, -4512, 0},                  // the seek back to the IDAT length
    };
    for (long n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        memio::S().Reset();
        QorPngDoc *d = host::NewWriteDoc("out.png");
        host::Session s = host::WritePage(d, img, 0, "out.png", [n] { memio::S().Arm(0, n); });
        host::T().DocClose(d);
        host::T().Free(d);
        EXPECT_EQ(expected[n - 1].write, s.writes[0]);
        EXPECT_EQ(expected[n - 1].writeError, s.errors[0]);
        EXPECT_EQ(expected[n - 1].close, s.close);
        EXPECT_EQ(expected[n - 1].closeError, s.closeError);
    }
}

TEST(HostWrite, EveryAllocationFailingInTurn) {
    host::Image img = NoisyPalette(256, 130);  // two blocks: the encoder allocates again
    long total = 0;
    {
        memio::S().Reset();
        QorPngDoc *d = host::NewWriteDoc("out.png");
        host::Session s = host::WritePage(d, img, 0, "out.png", [] { PlatAllocFailAt(0); });
        total = PlatAllocCount();
        ASSERT_EQ(0, s.close);
        host::T().DocClose(d);
        host::T().Free(d);
    }
    ASSERT_GT(total, 1);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        memio::S().Reset();
        QorPngDoc *d = host::NewWriteDoc("out.png");
        host::Session s = host::WritePage(d, img, 0, "out.png", [n] { PlatAllocFailAt(n); });
        PlatAllocFailAt(0);
        host::T().DocClose(d);
        host::T().Free(d);
        if (n == 1) {  // the row buffer
            EXPECT_EQ(-1, s.writes[0]);
            EXPECT_EQ(-4500, s.errors[0]);
        } else {  // the encoder's: a failed page write, or a failed close
            EXPECT_TRUE(s.writes[0] == -1 || s.close == -1);
            EXPECT_EQ(-1, s.writes[0] == -1 ? s.errors[0] : s.closeError);
        }
        EXPECT_NE(0, s.close);
    }
}

TEST(HostWrite, PageClosedWithoutWritesLeavesTheTargetEmpty) {
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("out.png");
    QorPngPage *page = nullptr;
    ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
    host::SetPageTags(page, NoisyPalette(4, 4));
    EXPECT_EQ(-1, host::T().PageClose(page));
    EXPECT_EQ(-1, host::T().Error(doc));
    EXPECT_EQ(0, memio::S().writes);
    EXPECT_TRUE(memio::S().files[u"out.png"].bytes.empty());
    host::T().DocClose(doc);
    host::T().Free(doc);
}

TEST(HostWrite, RefusedImagesWriteNothing) {
    struct { uint32_t width, bits, samples, photometric; } cases[] = {
        {4, 16, 1, QORPNG_PHOTOMETRIC_PALETTE},  // a palette of 65536 entries
        {0, 8, 3, QORPNG_PHOTOMETRIC_RGB},       // rows of 0 bytes
        {4, 0, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
        {4, 8, 2, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},  // grey with alpha
    };
    for (auto &c : cases) {
        host::Image img;
        img.width = c.width;
        img.height = 4;
        img.bits = c.bits;
        img.samples = c.samples;
        img.photometric = c.photometric;
        img.rows.assign(64, 1);
        host::Session s = host::WriteFile(img, 16);
        EXPECT_EQ(-1, s.writes[0]) << c.width << " " << c.bits << " " << c.samples;
        EXPECT_EQ(-4453, s.errors[0]);
        EXPECT_EQ(-1, s.close);
        EXPECT_TRUE(s.file.empty());
    }
}

}  // namespace

namespace {

TEST(HostWrite, LocalFileThroughTheDefaultIOSet) {
    // The same session on a real file: the length patch is a seek back on disk.
    std::string path = std::string(QORPNG_BUILD_DIR) + "/writing-local-" +
                       std::to_string(::getpid()) + ".png";
    std::remove(path.c_str());
    host::Image img = NoisyPalette(300, 200);
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(0, host::T().New(&doc));
    TagList *tags = host::T().DocTags(doc);
    QortTagSetData(host::Need(tags, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII), 0, QORT_TYPE_ASCII,
                   static_cast<uint32_t>(path.size() + 1), path.c_str());
    QortTagSetValue(host::Need(tags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG), QORPNG_OPEN_ALLOW_CREATE);
    QortTagSetValue(host::Need(tags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG), QORPNG_FORMAT_ID);
    QortTagSetValue(host::Need(tags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG), 0);
    QortTagSetValue(host::Need(tags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG), 0);
    ASSERT_EQ(0, host::T().DocOpen(doc));
    host::Session s = host::WritePage(doc, img, img.RowBytes(), "", [] {});
    EXPECT_EQ(0, s.close);
    host::T().DocClose(doc);
    host::T().Free(doc);

    std::vector<uint8_t> file = ReadFile(path);
    std::remove(path.c_str());
    ExpectStructure(file, true, true);
    pngfile::Image back = pngfile::Decode(file);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(300u, back.width);
    EXPECT_TRUE(img.rows == back.rows);
    EXPECT_EQ(11811u, back.physX);  // 300 dpi
}

}  // namespace

namespace {

// Peak heap of one whole session, above what was in use before it.
size_t SessionPeak(const host::Image &img) {
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("out.png");
    const size_t before = PlatHeapBytesInUse();
    PlatHeapResetPeak();
    host::Session s = host::WritePage(doc, img, img.RowBytes(), "out.png", [] {});
    const size_t peak = PlatHeapPeakBytes() - before;
    EXPECT_EQ(0, s.close);
    host::T().DocClose(doc);
    host::T().Free(doc);
    return peak;
}

TEST(HostWrite, MemoryDoesNotGrowWithTheImage) {
    // Rows of the same size, 2 blocks of data against 32: the encoder's
    // tables are per block, so the peak is the same.
    size_t small = SessionPeak(NoisyPalette(256, 260));
    size_t large = SessionPeak(NoisyPalette(256, 4160));
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, small + small / 20);
}

}  // namespace

namespace {

// A reset between rows of a write page drops nothing that is already in the
// file: the IDAT length patched at the close still counts every byte
// appended, so the file is the same as one written without the reset.
TEST(HostWrite, ResetBetweenRowsKeepsTheFileWhole) {
    host::Image img = NoisyPalette(600, 128);  // noise: several 8192-byte appends
    host::Session plain = host::WriteFile(img);
    ASSERT_EQ(0, plain.close);

    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("reset.png");
    QorPngPage *page = nullptr;
    ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
    host::SetPageTags(page, img);
    const size_t half = img.RowBytes() * 64;  // more than one 32 KiB block
    int32_t first = host::T().PageWrite(page, img.rows.data(), static_cast<uint32_t>(half));
    ASSERT_GT(first, 0);  // bytes already appended to the IDAT chunk
    EXPECT_EQ(0, host::T().PageReset(page));
    ASSERT_GE(host::T().PageWrite(page, img.rows.data() + half,
                                  static_cast<uint32_t>(img.rows.size() - half)),
              0);
    EXPECT_EQ(0, host::T().PageClose(page));
    std::vector<uint8_t> file = memio::S().files[u"reset.png"].bytes;
    host::T().DocClose(doc);
    host::T().Free(doc);
    ExpectStructure(file, true, true);
    EXPECT_TRUE(file == plain.file);
}

}  // namespace
