// memory_test.cpp - what tiny files can make a read page allocate. A file
// of a few dozen bytes can claim an image of gigabytes; what the page
// allocates must follow the data its stream actually delivers, and a limit
// per instance (tag 0xF400) refuses, before anything is allocated, a page
// whose image would need more. Bytes are counted at the platform's
// allocation seam (both heaps, as allocated).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/harness.h"
#include "host/qort.h"
#include "platform/platform.h"
#include "support/driver_table.h"
#include "support/hosttags.h"
#include "support/smallbombs.h"

namespace {

using dt::Bytes;

const support::DriverTable &T() { return support::Driver(); }

constexpr size_t kMiB = size_t{1} << 20;
// What a decode of a file under 1 KB may allocate.
constexpr size_t kSmallFileBudget = 64 * kMiB;

using support::SetLong;

// Everything a host learns reading a page of `file`, with the peak of the
// bytes allocated meanwhile (above what was in use before).
struct Outcome {
    int32_t pageCode = 0;
    int32_t lastRead = 0;
    int32_t lastError = 0;
    size_t rowBytesRead = 0;
    size_t peak = 0;
};

// Opens page 0 of `file` (from memory) with the instance's page memory
// limit `limitMiB` (0: the tag left out) and reads it in pieces of `piece`
// bytes until a read fails.
Outcome ReadAll(const Bytes &file, uint32_t limitMiB, uint32_t piece = 4096) {
    static int n = 0;
    std::string name = "bomb-" + std::to_string(++n) + ".png";
    dt::PutMemFile(name, file);
    Outcome o;
    QorPngDoc *doc = nullptr;
    EXPECT_EQ(T().New(&doc), 0);
    EXPECT_EQ(T().SetIOFns(doc, dt::MemIOSet()), 0);
    TagList *tags = T().DocTags(doc);
    Tag *target = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    QortTagSetData(target, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1), name.c_str());
    SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0);
    SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0);
    SetLong(tags, QORPNG_TAG_OPEN_MODE, 0);
    if (limitMiB) SetLong(tags, QORPNG_TAG_PAGE_MEMORY_LIMIT, limitMiB);
    EXPECT_EQ(T().DocOpen(doc), 0);
    Bytes buf(piece);
    const size_t before = PlatHeapBytesInUse();
    PlatHeapResetPeak();
    QorPngPage *page = nullptr;
    o.pageCode = T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ);
    if (o.pageCode == 0) {
        // Until a read fails (the one after a short read does).
        for (int calls = 0; calls < 100000; ++calls) {
            o.lastRead = T().PageRead(page, buf.data(), piece);
            if (o.lastRead < 0) break;
            o.rowBytesRead += static_cast<size_t>(o.lastRead);
        }
    }
    o.lastError = T().Error(doc);
    o.peak = PlatHeapPeakBytes() - before;
    T().Free(doc);
    return o;
}

using smallbombs::Tiny;

// Files under 1 KB that claim huge images. No limit is set (the largest the
// tag can say), so what is shown is that allocation follows the data.
TEST(SmallFiles, AllocateWhatTheirDataFillNotWhatTheHeaderClaims) {
    for (const smallbombs::File &c : smallbombs::Files()) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.bytes.size(), 1024u);
        Outcome o = ReadAll(c.bytes, 0xFFFFFFFFu);
        ASSERT_EQ(o.pageCode, 0);
        EXPECT_EQ(o.lastRead, -1);
        EXPECT_EQ(o.lastError, QORPNG_ERR_NO_MORE_DATA);
        EXPECT_LE(o.peak, kSmallFileBudget) << o.peak / kMiB << " MiB";
    }
}

// The page memory limit: a page whose image needs more is refused at its
// open with -4701, allocating next to nothing; with the limit raised the
// same file reads.
TEST(PageMemoryLimit, RefusesAtOpenWhatTheImageWouldNeed) {
    dt::Header h;
    h.width = 1024;
    h.height = 1024;
    h.bitDepth = 8;
    h.colorType = 6;
    for (uint8_t interlace : {0, 1}) {
        SCOPED_TRACE(interlace ? "interlaced" : "plain");
        h.interlace = interlace;
        Bytes pixels = dt::Noise(size_t{4} * 1024 * 1024, 5);
        Bytes file = dt::LibpngWrite(h, pixels);
        // Plain: two rows of 4 KB fit 1 MiB; interlaced: the whole 4 MiB
        // image does not.
        Outcome tight = ReadAll(file, 1, 4096);
        if (interlace) {
            EXPECT_EQ(tight.pageCode, QORPNG_ERR_PAGE_MEMORY);
            EXPECT_EQ(tight.lastError, QORPNG_ERR_PAGE_MEMORY);
            EXPECT_LT(tight.peak, 64 * 1024u);
        } else {
            EXPECT_EQ(tight.pageCode, 0);
            EXPECT_EQ(tight.rowBytesRead, pixels.size());
        }
        Outcome roomy = ReadAll(file, 8, 4096);
        EXPECT_EQ(roomy.pageCode, 0);
        EXPECT_EQ(roomy.rowBytesRead, pixels.size());
    }
}

// Without the tag the default holds: an image of more than a gigabyte is
// refused at its open; an image at the 64 MiB the budget above allows is not.
TEST(PageMemoryLimit, TheDefault) {
    Outcome big = ReadAll(Tiny(16384, 16384, 16, 6, 1, {0}), 0);  // 2 GiB interlaced
    EXPECT_EQ(big.pageCode, QORPNG_ERR_PAGE_MEMORY);
    EXPECT_LT(big.peak, 64 * 1024u);
    Outcome wide = ReadAll(Tiny(0x7FFFFFFF, 1, 8, 0, 0, {0}), 0);  // two 2 GiB rows
    EXPECT_EQ(wide.pageCode, QORPNG_ERR_PAGE_MEMORY);
    Outcome fits = ReadAll(Tiny(4096, 4096, 8, 6, 1, {0}), 0);  // 64 MiB interlaced
    EXPECT_EQ(fits.pageCode, 0);
    EXPECT_EQ(fits.lastError, QORPNG_ERR_NO_MORE_DATA);
}

// PNG limits width and height to 2^31 - 1.
TEST(Header, DimensionsBeyondPngsLimitAreRefused) {
    const struct {
        uint32_t w, h;
        int32_t code;
    } cases[] = {
        {0x7FFFFFFF, 1, 0},
        {1, 0x7FFFFFFF, 0},
        {0x80000000, 1, QORPNG_ERR_BAD_FORMAT},
        {1, 0x80000000, QORPNG_ERR_BAD_FORMAT},
        {0xFFFFFFFF, 0xFFFFFFFF, QORPNG_ERR_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        Outcome o = ReadAll(Tiny(c.w, c.h, 1, 0, 0, {0}), 0xFFFFFFFFu);
        EXPECT_EQ(o.pageCode, c.code);
    }
}

}  // namespace
