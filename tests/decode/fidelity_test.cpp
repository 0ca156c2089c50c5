// fidelity_test.cpp - full-fidelity reading (instance tag 0xF404) through the
// driver's table, against libpng under the matching transformations: grey
// with alpha with its alpha, tRNS published as tags and applied as RGBA,
// 2-bit images packed as stored; the page tags that describe each layout;
// tRNS chunks PNG does not allow ignored as libpng ignores them; and every
// option off (or holding only bits it does not know) reading every file of
// the suite as without the tags.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "host/qort.h"
#include "support/driver_table.h"
#include "support/testdata.h"

namespace {

using dt::Bytes;
using dt::Hdr;

// ---- Reading a file with its tags ---------------------------------------------

// The values of the page's tags by number (absent tags are missing), read as
// LONG items (the resolutions as numerator, denominator pairs).
using TagDump = std::map<uint32_t, std::vector<uint32_t>>;
const uint32_t kTagNumbers[] = {256, 257, 258, 259, 262, 274, 277, 282, 283, 320,
                                QORPNG_TAG_EXTRA_SAMPLES, 2319, QORPNG_TAG_PALETTE_ALPHA,
                                QORPNG_TAG_TRANSPARENT_COLOR};

TagDump Tags(QorPngPage *page) {
    TagDump dump;
    TagList *list = support::Driver().PageTags(page);
    dump[0] = {static_cast<uint32_t>(QortTagListCount(list))};  // how many tags in all
    for (uint32_t number : kTagNumbers) {
        Tag *tag = QortTagListFind(list, number);
        if (!tag) continue;
        uint32_t count = 0;
        QortTagGetCount(tag, &count);
        const bool rational = number == 282 || number == 283;
        std::vector<uint32_t> values(rational ? 2 * count : count);
        if (count) QortTagGetData(tag, 0, rational ? QORT_TYPE_RATIONAL : QORT_TYPE_LONG, count, values.data());
        dump[number] = values;
    }
    return dump;
}

struct Read {
    dt::Decoded d;
    TagDump tags;
};

// Opens `file` with `options` and reads `total` bytes of rows (0: the layout
// without options) in `pieces`.
Read ReadFile(const Bytes &file, const dt::Options &options, size_t total = 0,
              const dt::Pieces &pieces = dt::WholeImage()) {
    static int counter = 0;
    const std::string name = "fidelity-" + std::to_string(++counter) + ".png";
    dt::PutMemFile(name, file);
    dt::Session s;
    s.options = options;
    Read r;
    dt::ParseHeader(file, &r.d.header);
    if (!s.Open(name, true)) {
        r.d.docCode = s.docCode;
        r.d.pageCode = s.pageCode;
        return r;
    }
    r.tags = Tags(s.page);
    r.d = dt::DecodeSession(s, r.d.header, pieces, total);
    return r;
}

uint32_t One(const TagDump &tags, uint32_t number) {
    auto it = tags.find(number);
    return it == tags.end() || it->second.size() != 1 ? ~0u : it->second[0];
}
bool Has(const TagDump &tags, uint32_t number) { return tags.count(number) != 0; }

// The tRNS tags libpng's tRNS gives: alpha * 257 per palette entry; the
// colour's samples at the image's bit depth.
std::vector<uint32_t> PaletteAlphaOf(const dt::LibpngRead &how) {
    std::vector<uint32_t> v;
    for (uint8_t a : how.trnsAlpha) v.push_back(a * 257u);
    return v;
}
std::vector<uint32_t> TransparentColorOf(const dt::LibpngRead &how, const dt::Header &h) {
    const uint32_t mask = h.bitDepth >= 16 ? 0xFFFF : (1u << h.bitDepth) - 1;
    if (h.colorType == 0) return {how.trnsColor[0] & mask};
    return {how.trnsColor[0] & mask, how.trnsColor[1] & mask, how.trnsColor[2] & mask};
}

// What a page opened with fidelity bits `bits` must deliver and say, with
// libpng's rows under the matching transformations as the reference: read
// whole, and (`small`) in pieces of 7 samples and of 1.
void ExpectLikeLibpng(const Bytes &file, uint32_t bits, const std::string &what, bool small = true) {
    SCOPED_TRACE(what + ", bits " + std::to_string(bits));
    dt::Header h;
    ASSERT_TRUE(dt::ParseHeader(file, &h));
    dt::LibpngRead how;
    how.keepGreyAlpha = (bits & QORPNG_FIDELITY_GREY_ALPHA) != 0;
    how.trnsToRgba = (bits & QORPNG_FIDELITY_TRNS_RGBA) != 0;
    Bytes expected;
    std::string why;
    ASSERT_TRUE(dt::LibpngDecode(file, &expected, &why, &how)) << why;
    const dt::Options options = {{QORPNG_TAG_FIDELITY, bits}};
    // Photometric as without the options (2-bit images are refused then:
    // what their colour type says).
    const Read today = ReadFile(file, {});
    uint32_t todayPhotometric = today.d.photometric;
    if (today.d.pageCode != 0) todayPhotometric = h.colorType == 3 ? 3 : 1;
    const uint32_t sample = h.bitDepth == 16 ? 2 : 1;
    const std::vector<std::pair<const char *, dt::Pieces>> pieces = {
        {"whole", dt::WholeImage()}, {"7 samples", dt::Fixed(7 * sample)}, {"1 sample", dt::Fixed(sample)}};
    for (const auto &[name, p] : pieces) {
        if (!small && name != pieces[0].first) break;
        SCOPED_TRACE(name);
        Read r = ReadFile(file, options, expected.size(), p);
        if (h.bitDepth == 2 && !(bits & QORPNG_FIDELITY_DEPTH2)) {
            EXPECT_EQ(r.d.pageCode, QORPNG_ERR_BIT_DEPTH);
            return;
        }
        ASSERT_EQ(r.d.docCode, 0);
        ASSERT_EQ(r.d.pageCode, 0);
        ASSERT_EQ(r.d.readCode, 0);
        ASSERT_EQ(r.d.shortBy, 0u);
        EXPECT_TRUE(r.d.rows == expected) << "rows differ from libpng's";
        EXPECT_EQ(r.d.afterEndError, QORPNG_ERR_NO_MORE_DATA);

        const bool rgba = how.trnsToRgba && how.hasTrns;
        const bool greyAlpha = how.keepGreyAlpha && h.colorType == 4;
        const bool trnsKept = how.hasTrns && (bits & (QORPNG_FIDELITY_TRNS_TAGS | QORPNG_FIDELITY_TRNS_RGBA));
        uint32_t photometric = rgba ? QORPNG_PHOTOMETRIC_RGB_ALPHA : todayPhotometric;
        if (!rgba && h.colorType == 3 && trnsKept) photometric = QORPNG_PHOTOMETRIC_PALETTE;
        const uint32_t samples = rgba ? 4 : greyAlpha ? 2 : h.colorType == 2 ? 3 : h.colorType == 6 ? 4 : 1;
        EXPECT_EQ(One(r.tags, QORPNG_TAG_PHOTOMETRIC), photometric);
        EXPECT_EQ(One(r.tags, QORPNG_TAG_SAMPLES_PER_PIXEL), samples);
        EXPECT_EQ(One(r.tags, QORPNG_TAG_BITS_PER_SAMPLE), rgba && h.bitDepth < 16 ? 8u : h.bitDepth);
        EXPECT_EQ(Has(r.tags, QORPNG_TAG_EXTRA_SAMPLES), greyAlpha);
        if (greyAlpha) {
            EXPECT_EQ(One(r.tags, QORPNG_TAG_EXTRA_SAMPLES), QORPNG_EXTRA_SAMPLES_ALPHA);
        }
        // One row's worth of bytes, as the tags describe it.
        const uint64_t rowBits = uint64_t{h.width} * samples * One(r.tags, QORPNG_TAG_BITS_PER_SAMPLE);
        EXPECT_EQ((rowBits + 7) / 8 * h.height, expected.size());

        const bool tags = how.hasTrns && (bits & QORPNG_FIDELITY_TRNS_TAGS);
        EXPECT_EQ(Has(r.tags, QORPNG_TAG_PALETTE_ALPHA), tags && h.colorType == 3);
        EXPECT_EQ(Has(r.tags, QORPNG_TAG_TRANSPARENT_COLOR), tags && h.colorType != 3);
        if (tags && h.colorType == 3) {
            EXPECT_EQ(r.tags[QORPNG_TAG_PALETTE_ALPHA], PaletteAlphaOf(how));
        } else if (tags) {
            EXPECT_EQ(r.tags[QORPNG_TAG_TRANSPARENT_COLOR], TransparentColorOf(how, h));
        }
    }
}

const uint32_t kModes[] = {QORPNG_FIDELITY_GREY_ALPHA, QORPNG_FIDELITY_TRNS_TAGS, QORPNG_FIDELITY_TRNS_RGBA,
                           QORPNG_FIDELITY_DEPTH2, QORPNG_FIDELITY_TRNS_TAGS | QORPNG_FIDELITY_TRNS_RGBA,
                           QORPNG_FIDELITY_ALL};

// The suite's files that the driver decodes (with 2-bit files, when asked).
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> names, out;
    EXPECT_TRUE(testdata::SuiteNames(&names));
    for (const std::string &n : names) {
        Bytes file;
        EXPECT_TRUE(testdata::Read(testdata::SuitePath(n), &file));
        dt::Header h;
        if (!dt::ParseHeader(file, &h)) continue;
        dt::Decoded d = dt::DecodeMem(file);
        if (d.docCode == 0 && (d.pageCode == 0 || (d.pageCode == QORPNG_ERR_BIT_DEPTH && h.bitDepth == 2)))
            out.push_back(n);
    }
    return out;
}

TEST(FullFidelity, TheSuiteReadsLikeLibpngUnderEachMode) {
    const std::vector<std::string> files = SuiteFiles();
    ASSERT_GT(files.size(), 140u);
    size_t greyAlpha = 0, transparency = 0, depth2 = 0;
    for (const std::string &n : files) {
        Bytes file;
        ASSERT_TRUE(testdata::Read(testdata::SuitePath(n), &file));
        dt::Header h;
        dt::ParseHeader(file, &h);
        dt::LibpngRead how;
        Bytes rows;
        ASSERT_TRUE(dt::LibpngDecode(file, &rows, nullptr, &how));
        greyAlpha += h.colorType == 4;
        transparency += how.hasTrns;
        depth2 += h.bitDepth == 2;
        for (uint32_t bits : kModes) ExpectLikeLibpng(file, bits, n);
    }
    // The suite has what these modes are about, interlaced and not.
    EXPECT_EQ(greyAlpha, 8u);
    EXPECT_GE(transparency, 11u);
    EXPECT_EQ(depth2, 15u);
}

// ---- Images made here -----------------------------------------------------------

// `file` with `chunk` put before its first IDAT chunk.
Bytes WithChunkBeforeIdat(const Bytes &file, const Bytes &chunk) {
    for (const pngfile::ChunkRecord &c : pngfile::WalkChunks(file).chunks) {
        if (c.type != "IDAT") continue;
        Bytes out = file;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(c.offset), chunk.begin(), chunk.end());
        return out;
    }
    ADD_FAILURE() << "no IDAT";
    return file;
}

Bytes Be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// The sample value of pixel 0, sample c, of the PNG-layout rows.
uint32_t FirstSample(const dt::Header &h, const Bytes &rows, uint32_t c) {
    if (h.bitDepth == 16) return uint32_t{rows[2 * c]} << 8 | rows[2 * c + 1];
    if (h.bitDepth == 8) return rows[c];
    return rows[0] >> (8 - h.bitDepth);
}

// An image of `h` with random pixels and a tRNS chunk that some of its
// pixels match: the colour of its first pixel (with bits above the depth
// set, which do not count), or alpha for the first palette entries.
Bytes TransparentImage(const dt::Header &h, uint32_t seed) {
    Bytes rows = dt::ClearPadding(h, dt::Noise(dt::StoredRowBytes(h) * h.height, seed));
    Bytes palette, trns;
    const uint32_t high = h.bitDepth < 16 ? 1u << h.bitDepth : 0;
    if (h.colorType == 3) {
        const size_t entries = size_t{1} << std::min<int>(h.bitDepth, 8);
        palette = dt::Noise(3 * entries, seed + 1);
        palette[0] = 77;  // not a two-colour palette
        trns = {0, 128, 255, 7};
        trns.resize(std::min<size_t>(trns.size(), entries));
    } else {
        for (uint32_t c = 0; c < (h.colorType == 2 ? 3u : 1u); ++c) {
            Bytes v = Be16(FirstSample(h, rows, c) | high);
            trns.insert(trns.end(), v.begin(), v.end());
        }
    }
    Bytes file = dt::EncodePng(h, rows, palette, {-1}, seed);
    return WithChunkBeforeIdat(file, dt::Chunk("tRNS", trns));
}

TEST(FullFidelity, TransparencyOfEveryDepthInterlacedOrNotLikeLibpng) {
    struct Combo {
        uint8_t type, depth;
    };
    const Combo combos[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},
                            {2, 16}, {3, 1}, {3, 2}, {3, 4}, {3, 8}};
    uint32_t seed = 1;
    for (const Combo &c : combos) {
        for (uint8_t interlace : {0, 1}) {
            for (uint32_t width : {1u, 5u, 13u}) {
                const dt::Header h = Hdr(width, 11, c.depth, c.type, interlace);
                const Bytes file = TransparentImage(h, ++seed);
                const std::string what = "type " + std::to_string(c.type) + " depth " +
                                         std::to_string(c.depth) + " width " + std::to_string(width) +
                                         (interlace ? " interlaced" : "");
                for (uint32_t bits : kModes) ExpectLikeLibpng(file, bits, what);
            }
        }
    }
}

TEST(FullFidelity, RowsWiderThanAPieceAreExpandedWhole) {
    // Stored rows of more than 1 MiB are read in pieces into a row whose
    // room grows as they come, then expanded.
    // (libpng reads at most 1000000 pixels a row.)
    const dt::Header headers[] = {Hdr(600001, 3, 16, 0, 0), Hdr(600001, 3, 16, 0, 1),
                                  Hdr(400001, 2, 8, 2, 0), Hdr(200001, 2, 16, 2, 1)};
    uint32_t seed = 40;
    for (const dt::Header &h : headers) {
        const Bytes file = TransparentImage(h, ++seed);
        ExpectLikeLibpng(file, QORPNG_FIDELITY_ALL, "width " + std::to_string(h.width), false);
    }
}

TEST(FullFidelity, TwoBitImagesOfEveryWidthInterlacedLikeLibpng) {
    for (uint8_t type : {0, 3}) {
        for (uint32_t width = 1; width <= 17; ++width) {
            const dt::Header h = Hdr(width, 9, 2, type, 1);
            Bytes rows = dt::ClearPadding(h, dt::Noise(dt::StoredRowBytes(h) * h.height, width));
            Bytes palette = type == 3 ? dt::Noise(12, width) : Bytes{};
            const Bytes file = dt::EncodePng(h, rows, palette, {-1}, width);
            ExpectLikeLibpng(file, QORPNG_FIDELITY_DEPTH2, "width " + std::to_string(width));
            // Packed as stored: the very bits of the rows.
            Read r = ReadFile(file, {{QORPNG_TAG_FIDELITY, QORPNG_FIDELITY_DEPTH2}}, rows.size());
            EXPECT_EQ(r.d.rows, rows);
        }
    }
}

TEST(FullFidelity, APaletteWithAlphaStaysAPaletteWhereTwoColoursWouldMakeItGrey) {
    // A 1-bit palette of black and white is read as grey; with its tRNS
    // kept it stays a palette, so that the alpha goes with its indices.
    const dt::Header h = Hdr(21, 6, 1, 3, 0);
    const Bytes rows = dt::ClearPadding(h, dt::Noise(dt::StoredRowBytes(h) * h.height, 5));
    const Bytes plain = dt::EncodePng(h, rows, {0, 0, 0, 255, 255, 255}, {0});
    const Bytes file = WithChunkBeforeIdat(plain, dt::Chunk("tRNS", {0}));
    EXPECT_EQ(ReadFile(file, {}).d.photometric, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO);
    Read tags = ReadFile(file, {{QORPNG_TAG_FIDELITY, QORPNG_FIDELITY_TRNS_TAGS}});
    EXPECT_EQ(tags.d.photometric, QORPNG_PHOTOMETRIC_PALETTE);
    EXPECT_EQ(tags.d.rows, rows);
    EXPECT_EQ(tags.tags[QORPNG_TAG_PALETTE_ALPHA], std::vector<uint32_t>{0});
    ExpectLikeLibpng(file, QORPNG_FIDELITY_TRNS_RGBA, "black and white with alpha");
    // Without a tRNS, the two colours are grey with every option.
    EXPECT_EQ(ReadFile(plain, {{QORPNG_TAG_FIDELITY, QORPNG_FIDELITY_ALL}}).d.photometric,
              QORPNG_PHOTOMETRIC_BLACK_IS_ZERO);
}

TEST(FullFidelity, TrnsChunksPngDoesNotAllowAreIgnoredAsLibpngIgnoresThem) {
    struct Case {
        const char *what;
        dt::Header h;
        Bytes palette;       // PLTE written by the encoder
        Bytes before;        // chunks put before the first IDAT, in order
        bool beforePalette;  // `before` goes before PLTE instead
        bool kept;
    };
    const Bytes pal4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 entries
    auto trns = [](const Bytes &data) { return dt::Chunk("tRNS", data); };
    auto two = [&](const Bytes &a, const Bytes &b) {
        Bytes out = trns(a), second = trns(b);
        out.insert(out.end(), second.begin(), second.end());
        return out;
    };
    const Case cases[] = {
        {"palette, as long as the palette", Hdr(9, 4, 4, 3, 0), pal4, trns({0, 50, 100, 150}), false, true},
        {"palette, longer than the palette", Hdr(9, 4, 4, 3, 0), pal4, trns({0, 50, 100, 150, 200}), false, false},
        {"palette, empty", Hdr(9, 4, 4, 3, 0), pal4, trns({}), false, false},
        {"palette, before PLTE", Hdr(9, 4, 4, 3, 0), pal4, trns({0, 50}), true, false},
        {"palette, a second one", Hdr(9, 4, 4, 3, 0), pal4, two({0, 50}, {9, 9, 9}), false, true},
        {"palette, a valid one after an invalid one", Hdr(9, 4, 4, 3, 0), pal4,
         two({1, 2, 3, 4, 5, 6, 7}, {60}), false, true},
        {"grey, 6 bytes", Hdr(9, 4, 8, 0, 0), {}, trns({0, 1, 0, 2, 0, 3}), false, false},
        {"grey, 1 byte", Hdr(9, 4, 8, 0, 0), {}, trns({1}), false, false},
        {"RGB, 2 bytes", Hdr(9, 4, 8, 2, 0), {}, trns({0, 1}), false, false},
        {"grey with alpha", Hdr(9, 4, 8, 4, 0), {}, trns({0, 1}), false, false},
        {"RGB with alpha", Hdr(9, 4, 8, 6, 0), {}, trns({0, 1, 0, 2, 0, 3}), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rows = dt::ClearPadding(c.h, dt::Noise(dt::StoredRowBytes(c.h) * c.h.height, 9));
        Bytes file = dt::EncodePng(c.h, rows, c.palette, {0});
        if (c.beforePalette) {
            // Signature and IHDR, then the chunks, then the rest.
            file.insert(file.begin() + 33, c.before.begin(), c.before.end());
        } else {
            file = WithChunkBeforeIdat(file, c.before);
        }
        dt::LibpngRead how;
        Bytes ignored;
        ASSERT_TRUE(dt::LibpngDecode(file, &ignored, nullptr, &how));
        EXPECT_EQ(how.hasTrns, c.kept) << "libpng reads it otherwise";
        Read r = ReadFile(file, {{QORPNG_TAG_FIDELITY, QORPNG_FIDELITY_TRNS_TAGS}});
        EXPECT_EQ(Has(r.tags, QORPNG_TAG_PALETTE_ALPHA) || Has(r.tags, QORPNG_TAG_TRANSPARENT_COLOR), c.kept);
        for (uint32_t bits : kModes) ExpectLikeLibpng(file, bits, c.what);
    }
}

TEST(FullFidelity, EveryOptionOffReadsTheSuiteAsWithoutTheTags) {
    std::vector<std::string> names;
    ASSERT_TRUE(testdata::SuiteNames(&names));
    // Absent is the reference; each of these must read exactly alike. Bits
    // the driver does not know change nothing, and verified reading of a
    // sound file changes no byte either.
    const std::vector<std::pair<const char *, dt::Options>> same = {
        {"both 0", {{QORPNG_TAG_VERIFY, 0}, {QORPNG_TAG_FIDELITY, 0}}},
        {"unknown fidelity bits", {{QORPNG_TAG_FIDELITY, ~QORPNG_FIDELITY_ALL}}},
        {"verified", {{QORPNG_TAG_VERIFY, 1}}},
    };
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        Bytes file;
        ASSERT_TRUE(testdata::Read(testdata::SuitePath(n), &file));
        const Read base = ReadFile(file, {}, 0, dt::Fixed(6));
        for (const auto &[what, options] : same) {
            if (std::string(what) == "verified" && (n == "xhdn0g08.png" || n == "xcsn0g01.png"))
                continue;  // the suite's damaged CRCs
            SCOPED_TRACE(what);
            const Read r = ReadFile(file, options, 0, dt::Fixed(6));
            EXPECT_EQ(r.d.docCode, base.d.docCode);
            EXPECT_EQ(r.d.pageCode, base.d.pageCode);
            EXPECT_EQ(r.d.readCode, base.d.readCode);
            EXPECT_TRUE(r.d.rows == base.d.rows);
            EXPECT_EQ(r.d.afterEndError, base.d.afterEndError);
            EXPECT_EQ(r.tags, base.tags);
        }
    }
}

}  // namespace
