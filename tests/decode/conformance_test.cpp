// conformance_test.cpp - the whole PNG suite through the driver's table,
// against libpng. Every file either decodes to exactly the bytes libpng
// gives in the host's row layout (16-bit samples swapped, grey-with-alpha
// alpha stripped, palette and two-colour images as their stored indices),
// or is refused with the code listed below. The same files are then read
// in pieces of every kind and with their image data re-cut into many IDAT
// chunks (zero-length ones included), which must not change a byte.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/testdata.h"

namespace {

using dt::Bytes;

// Files the driver refuses, with the operation that refuses them and why.
struct Refusal {
    const char *file;
    const char *stage;  // "doc": QorPngDocOpen, "page": QorPngPageOpen
    int32_t code;
    const char *why;
};
const Refusal kRefused[] = {
    // Bit depth 2 is not supported: -15001 from the header reader.
    {"basi0g02.png", "page", -15001, "grey at 2 bits"},
    {"basn0g02.png", "page", -15001, "grey at 2 bits"},
    {"basi3p02.png", "page", -15001, "palette at 2 bits"},
    {"basn3p02.png", "page", -15001, "palette at 2 bits"},
    {"s05i3p02.png", "page", -15001, "palette at 2 bits"},
    {"s05n3p02.png", "page", -15001, "palette at 2 bits"},
    {"s06i3p02.png", "page", -15001, "palette at 2 bits"},
    {"s06n3p02.png", "page", -15001, "palette at 2 bits"},
    {"s07i3p02.png", "page", -15001, "palette at 2 bits"},
    {"s07n3p02.png", "page", -15001, "palette at 2 bits"},
    {"s08i3p02.png", "page", -15001, "palette at 2 bits"},
    {"s08n3p02.png", "page", -15001, "palette at 2 bits"},
    {"s09i3p02.png", "page", -15001, "palette at 2 bits"},
    {"s09n3p02.png", "page", -15001, "palette at 2 bits"},
    {"tm3n3p02.png", "page", -15001, "palette at 2 bits"},
    // Damaged signatures: -4453 from the signature check at document open.
    {"xs1n0g01.png", "doc", -4453, "signature byte 0 changed"},
    {"xs2n0g01.png", "doc", -4453, "signature byte 1 changed"},
    {"xs4n0g01.png", "doc", -4453, "signature byte 3 changed"},
    {"xs7n0g01.png", "doc", -4453, "signature byte 7 changed"},
    {"xcrn0g04.png", "doc", -4453, "signature with CR LF changed to LF (as by a text transfer)"},
    {"xlfn0g04.png", "doc", -4453, "signature with LF changed to CR LF"},
    // Bad IHDR fields: the header reader's codes.
    {"xc1n0g08.png", "page", -4453, "colour type 1"},
    {"xc9n2c08.png", "page", -4453, "colour type 9"},
    {"xd0n2c08.png", "page", -15001, "bit depth 0"},
    {"xd3n2c08.png", "page", -15001, "bit depth 3"},
    {"xd9n2c08.png", "page", -15001, "bit depth 99"},
    // No image data: the header reader runs off the end looking for IDAT.
    {"xdtn0g01.png", "page", -4415, "no IDAT chunk"},
    // Not refused, since CRCs are never checked: xhdn0g08 (bad IHDR CRC)
    // and xcsn0g01 (bad IDAT CRC) decode like any other file.
};

using testdata::SuiteDir;

const Refusal *RefusalFor(const std::string &name) {
    for (const Refusal &r : kRefused)
        if (name == r.file) return &r;
    return nullptr;
}

// The suite's decodable files with their bytes and libpng's rows.
struct SuiteImage {
    std::string name;
    Bytes file;
    Bytes expected;
    dt::Header header;
};
const std::vector<SuiteImage> &Decodable() {
    static const std::vector<SuiteImage> images = [] {
        std::vector<SuiteImage> out;
        std::vector<std::string> names;
        testdata::SuiteNames(&names);  // the first test reports a missing suite
        for (const std::string &n : names) {
            if (RefusalFor(n)) continue;
            SuiteImage im;
            im.name = n;
            im.file = dt::ReadFileBytes(SuiteDir() + "/" + n);
            if (!dt::ParseHeader(im.file, &im.header) || !dt::LibpngDecode(im.file, &im.expected))
                continue;  // the suite test reports these
            out.push_back(std::move(im));
        }
        return out;
    }();
    return images;
}

// The piece size suitable for an image: 16-bit reads stay on sample pairs.
uint32_t Even(const dt::Header &h, uint32_t n) { return h.bitDepth == 16 ? 2 * n : n; }

TEST(PngSuite, EveryFileDecodesLikeLibpngOrIsRefusedWithItsCode) {
    std::vector<std::string> names;
    ASSERT_TRUE(testdata::SuiteNames(&names));
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        std::string path = SuiteDir() + "/" + n;
        dt::Decoded d = dt::DecodePath(path);
        if (const Refusal *r = RefusalFor(n)) {
            if (std::strcmp(r->stage, "doc") == 0) {
                EXPECT_EQ(d.docCode, r->code) << r->why;
            } else {
                EXPECT_EQ(d.docCode, 0);
                EXPECT_EQ(d.pageCode, r->code) << r->why;
            }
            continue;
        }
        Bytes file = dt::ReadFileBytes(path);
        Bytes expected;
        std::string why;
        ASSERT_TRUE(dt::LibpngDecode(file, &expected, &why)) << "libpng: " << why;
        ASSERT_EQ(d.docCode, 0);
        ASSERT_EQ(d.pageCode, 0);
        ASSERT_EQ(d.readCode, 0);
        ASSERT_EQ(d.shortBy, 0u);
        EXPECT_TRUE(d.rows == expected) << "rows differ from libpng's";
        // Nothing more after the last row, interlaced or not.
        EXPECT_EQ(d.afterEnd, -1);
        EXPECT_EQ(d.afterEndError, QORPNG_ERR_NO_MORE_DATA);
    }
}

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

TEST(PngSuite, PiecesOfAnySizeGiveTheSameBytes) {
    ASSERT_FALSE(Decodable().empty()) << "no decodable files in " << SuiteDir();
    for (const SuiteImage &im : Decodable()) {
        SCOPED_TRACE(im.name);
        const uint32_t row = static_cast<uint32_t>(dt::HostRowBytes(im.header));
        // One sample at a time; odd sizes that cut rows anywhere; a row and
        // a bit; sizes that change from call to call.
        std::vector<std::pair<const char *, dt::Pieces>> cases = {
            {"1 sample", dt::Fixed(Even(im.header, 1))},
            {"7 samples", dt::Fixed(Even(im.header, 7))},
            {"row + 3", dt::Fixed(Even(im.header, row / (im.header.bitDepth == 16 ? 2 : 1) + 3))},
            {"varying", [&](size_t at) { return Even(im.header, static_cast<uint32_t>(1 + at % 13)); }},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(c.first);
            dt::Decoded d = dt::DecodeMem(im.file, c.second);
            ASSERT_EQ(d.readCode, 0);
            EXPECT_TRUE(d.rows == im.expected);
        }
    }
}

TEST(PngSuite, ImageDataCutIntoManyChunksGivesTheSameBytes) {
    ASSERT_FALSE(Decodable().empty()) << "no decodable files in " << SuiteDir();
    for (const SuiteImage &im : Decodable()) {
        SCOPED_TRACE(im.name);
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
            ASSERT_EQ(d.readCode, 0);
            EXPECT_TRUE(d.rows == im.expected);
        }
    }
}

}  // namespace
