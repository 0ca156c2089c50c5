// conformance_test.cpp - the PNG suite through the driver's table, against
// libpng, one test per file (named after it). Every file either decodes to
// exactly the bytes libpng gives in the host's row layout (16-bit samples
// swapped, grey-with-alpha alpha stripped, palette and two-colour images as
// their stored indices), or is refused with the code listed in
// support/pngsuite.h. Each decodable file is then read in pieces of every
// kind and with its image data re-cut into many IDAT chunks (zero-length
// ones included), which must not change a byte. A difference names the
// first row and byte where it is.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/pngsuite.h"
#include "support/testdata.h"

namespace {

using dt::Bytes;
using pngsuite::RowsMatch;

// A decodable file of the suite: its bytes, header and libpng's rows.
struct SuiteImage {
    Bytes file;
    dt::Header header;
    Bytes expected;
    size_t rowBytes = 0;  // of a row in the host's layout
};

::testing::AssertionResult LoadImage(const std::string &name, SuiteImage *im) {
    ::testing::AssertionResult read = testdata::Read(testdata::SuitePath(name), &im->file);
    if (!read) return read;
    if (!dt::ParseHeader(im->file, &im->header))
        return ::testing::AssertionFailure() << "no IHDR chunk first";
    std::string why;
    if (!dt::LibpngDecode(im->file, &im->expected, &why))
        return ::testing::AssertionFailure() << "libpng cannot read it (" << why
                                             << ") and no refusal is listed";
    im->rowBytes = dt::HostRowBytes(im->header);
    return ::testing::AssertionSuccess();
}

// The suite's files that are not refused.
std::vector<std::string> DecodableFiles() {
    std::vector<std::string> names = pngsuite::Files();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) { return pngsuite::RefusalFor(n) != nullptr; }),
                names.end());
    return names;
}

// The piece size suitable for an image: 16-bit reads stay on sample pairs.
uint32_t Even(const dt::Header &h, uint32_t n) { return h.bitDepth == 16 ? 2 * n : n; }

TEST(PngSuite, IsThere) {
    std::vector<std::string> names;
    ASSERT_TRUE(testdata::SuiteNames(&names));
}

// Every file: decoded like libpng, or refused where and with what the table says.
class SuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteFile, DecodesLikeLibpngOrIsRefusedWithItsCode) {
    const std::string &name = GetParam();
    dt::Decoded d = dt::DecodePath(testdata::SuitePath(name));
    if (const pngsuite::Refusal *r = pngsuite::RefusalFor(name)) {
        if (r->stage == pngsuite::Stage::kDocOpen) {
            EXPECT_EQ(d.docCode, r->code) << r->why;
        } else {
            EXPECT_EQ(d.docCode, 0);
            EXPECT_EQ(d.pageCode, r->code) << r->why;
        }
        return;
    }
    SuiteImage im;
    ASSERT_TRUE(LoadImage(name, &im));
    ASSERT_EQ(d.docCode, 0);
    ASSERT_EQ(d.pageCode, 0);
    ASSERT_EQ(d.readCode, 0) << "after " << d.rows.size() << " bytes";
    ASSERT_EQ(d.shortBy, 0u);
    EXPECT_TRUE(RowsMatch(d.rows, im.expected, im.rowBytes));
    // Nothing more after the last row, interlaced or not.
    EXPECT_EQ(d.afterEnd, -1);
    EXPECT_EQ(d.afterEndError, QORPNG_ERR_NO_MORE_DATA);
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SuiteFile, ::testing::ValuesIn(pngsuite::Files()),
                         pngsuite::TestName);

// Every decodable file, read in other ways.
class SuiteImageFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteImageFile, PiecesOfAnySizeGiveTheSameBytes) {
    SuiteImage im;
    ASSERT_TRUE(LoadImage(GetParam(), &im));
    const uint32_t row = static_cast<uint32_t>(im.rowBytes);
    // One sample at a time; odd sizes that cut rows anywhere; a row and a
    // bit; sizes that change from call to call.
    std::vector<std::pair<const char *, dt::Pieces>> cases = {
        {"1 sample", dt::Fixed(Even(im.header, 1))},
        {"7 samples", dt::Fixed(Even(im.header, 7))},
        {"row + 3", dt::Fixed(Even(im.header, row / (im.header.bitDepth == 16 ? 2 : 1) + 3))},
        {"varying", [&](size_t at) { return Even(im.header, static_cast<uint32_t>(1 + at % 13)); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        dt::Decoded d = dt::DecodeMem(im.file, c.second);
        ASSERT_EQ(d.readCode, 0) << "after " << d.rows.size() << " bytes";
        EXPECT_TRUE(RowsMatch(d.rows, im.expected, im.rowBytes));
    }
}

TEST_P(SuiteImageFile, ImageDataCutIntoManyChunksGivesTheSameBytes) {
    SuiteImage im;
    ASSERT_TRUE(LoadImage(GetParam(), &im));
    size_t n = dt::IdatOf(im.file).size();
    std::vector<std::pair<const char *, std::vector<size_t>>> cases;
    // Every byte its own chunk: every place in the zlib header, inside
    // every code, between every filter byte and its row.
    std::vector<size_t> each;
    for (size_t i = 1; i < n; ++i) each.push_back(i);
    cases.push_back({"one byte per chunk", each});
    // Zero-length chunks first, between pieces and last.
    std::vector<size_t> zeros = {0, 0, 1, 1, 1, 2};
    for (size_t i = 3; i < n; i += 5) {
        zeros.push_back(i);
        zeros.push_back(i);
    }
    zeros.push_back(n);
    zeros.push_back(n);
    cases.push_back({"zero-length chunks", zeros});
    // Pieces around the 8192-byte reads, where a refill meets a chunk end.
    cases.push_back({"uneven", {1, 8191, 8193, 16385}});
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        dt::Decoded d = dt::DecodeMem(dt::Resplit(im.file, c.second), dt::Fixed(Even(im.header, 5)));
        ASSERT_EQ(d.readCode, 0) << "after " << d.rows.size() << " bytes";
        EXPECT_TRUE(RowsMatch(d.rows, im.expected, im.rowBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SuiteImageFile, ::testing::ValuesIn(DecodableFiles()),
                         pngsuite::TestName);

TEST(PngSuite, TwoColourPalettesDeliverTheirStoredBits) {
    // A 1-bit palette of black and white is read as grey, white first as
    // photometric 0: either way the stored bits come unchanged, the same as
    // libpng's raw indices. Other two-colour palettes stay palettes.
    struct Case {
        const char *what;
        Bytes palette;
        uint32_t photometric;
    };
    const Case cases[] = {
        {"black, white", {0, 0, 0, 255, 255, 255}, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
        {"white, black", {255, 255, 255, 0, 0, 0}, QORPNG_PHOTOMETRIC_WHITE_IS_ZERO},
        {"white alone", {255, 255, 255}, QORPNG_PHOTOMETRIC_WHITE_IS_ZERO},
        {"two colours", {0xEE, 0xFF, 0x22, 0x22, 0x66, 0xFF}, QORPNG_PHOTOMETRIC_PALETTE},
    };
    dt::Header h;
    h.width = 13;
    h.height = 5;
    h.bitDepth = 1;
    h.colorType = 3;
    Bytes bits = dt::ClearPadding(h, dt::Noise(dt::StoredRowBytes(h) * h.height, 3));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = dt::EncodePng(h, bits, c.palette, {0});
        Bytes expected;
        ASSERT_TRUE(dt::LibpngDecode(file, &expected));
        dt::Decoded d = dt::DecodeMem(file);
        ASSERT_EQ(d.readCode, 0);
        EXPECT_EQ(d.photometric, c.photometric);
        EXPECT_EQ(d.rows, expected);
        EXPECT_EQ(d.rows, bits);
    }
}

}  // namespace
