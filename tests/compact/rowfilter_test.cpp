// rowfilter_test.cpp - the adaptive row filters: files made of filtered
// rows and compact streams decode in libpng to the image for every colour
// type and depth, at every heuristic and at the fast, default and thorough
// levels; an image built so that each filter type is the best for some
// rows gets every one of them; the vector form of the filters gives the
// bytes of the generic loops.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "compact/inputs.h"
#include "encode/compact/rowfilter.h"
#include "platform/cpu.h"
#include "writing/pngfile.h"

using namespace compacttest;

namespace {

uint32_t Channels(uint8_t colorType) {
    return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

struct Format {
    uint8_t colorType, depth;
};

struct TestImage {
    uint32_t width, height;
    Format format;
    Bytes rows;
    uint32_t RowBytes() const { return (width * format.depth * Channels(format.colorType) + 7) / 8; }
    uint32_t Bpp() const {
        uint32_t bits = format.depth * Channels(format.colorType);
        return bits < 8 ? 1 : bits / 8;
    }
};

// Rows of gradients, noise, flat stretches and repeated rows, kept to the
// palette's range for palette images.
TestImage MakeImage(Format f, uint32_t width, uint32_t height, uint64_t seed) {
    TestImage im{width, height, f, {}};
    const uint32_t rb = im.RowBytes();
    Rng r(seed);
    im.rows.resize(size_t(rb) * height);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = im.rows.data() + size_t(y) * rb;
        uint32_t kind = y % 5;
        for (uint32_t i = 0; i < rb; ++i) {
            switch (kind) {
            case 0: row[i] = static_cast<uint8_t>(i * 3 + y); break;
            case 1: row[i] = static_cast<uint8_t>(r.Below(256)); break;
            case 2: row[i] = static_cast<uint8_t>(i / 7 * 20); break;
            case 3: row[i] = y ? (row - rb)[i] : 0; break;
            default: row[i] = static_cast<uint8_t>((i * y) / 5 + r.Below(4)); break;
            }
        }
    }
    if (f.colorType == 3 && f.depth == 8)
        for (uint8_t &b : im.rows) b %= 16;  // the palette has 16 entries
    // libpng gives the bits past a row's last pixel as zero.
    uint32_t usedBits = (width * f.depth * Channels(f.colorType)) % 8;
    if (usedBits)
        for (uint32_t y = 0; y < height; ++y) im.rows[size_t(y) * rb + rb - 1] &= static_cast<uint8_t>(0xFF00 >> usedBits);
    return im;
}

Bytes File(const TestImage &im, const Bytes &stream) {
    Bytes plte;
    if (im.format.colorType == 3) {
        for (uint32_t i = 0; i < 16; ++i) plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)});
        plte = pngfile::Chunk("PLTE", plte);
    }
    return pngfile::BuildPng(pngfile::Ihdr(im.width, im.height, im.format.depth, im.format.colorType), plte,
                             stream);
}

// Filtered rows of the image; the counts of each filter type chosen.
// `fullCounts`: short rows counted over all 256 byte values too.
Bytes Filter(const TestImage &im, RowFilterHeuristic h, uint32_t chosen[kPngFilterTypes], bool fullCounts = false) {
    RowFilterer f;
    EXPECT_EQ(RowFiltererInit(&f, im.RowBytes(), im.Bpp(), h), 0);
    if (fullCounts) f.shortRows = false;
    const uint32_t rb = im.RowBytes();
    Bytes out(size_t(rb + 1) * im.height);
    for (uint32_t y = 0; y < im.height; ++y) {
        uint8_t type = RowFiltererNext(&f, im.rows.data() + size_t(y) * rb, out.data() + size_t(y) * (rb + 1));
        EXPECT_EQ(out[size_t(y) * (rb + 1)], type);
        EXPECT_LT(type, kPngFilterTypes);
    }
    std::copy(f.chosen, f.chosen + kPngFilterTypes, chosen);
    RowFiltererRelease(&f);
    return out;
}

const char *Name(RowFilterHeuristic h) {
    switch (h) {
    case RowFilterHeuristic::kNone: return "none";
    case RowFilterHeuristic::kMinSum: return "minsum";
    case RowFilterHeuristic::kEntropy: return "entropy";
    default: return "adaptive";
    }
}

TEST(CompactFiles, EveryColourTypeAndDepthDecodesInLibpng) {
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const RowFilterHeuristic heuristics[] = {RowFilterHeuristic::kNone, RowFilterHeuristic::kMinSum,
                                             RowFilterHeuristic::kEntropy, RowFilterHeuristic::kAdaptive};
    uint64_t seed = 1;
    for (Format f : formats) {
        // Odd widths: rows that end inside a byte, and pixels that straddle nothing.
        TestImage im = MakeImage(f, 37, 23, seed++);
        for (RowFilterHeuristic h : heuristics) {
            for (int level : {1, kCompactLevelDefault, kCompactLevelMax}) {
                SCOPED_TRACE("type " + std::to_string(f.colorType) + " depth " + std::to_string(f.depth) + ", " +
                             Name(h) + ", level " + std::to_string(level));
                uint32_t chosen[kPngFilterTypes];
                Bytes filtered = Filter(im, h, chosen);
                pngfile::Image back = pngfile::Decode(File(im, Compress(filtered, level)));
                ASSERT_TRUE(back.ok);
                EXPECT_TRUE(back.rows == im.rows);
                if (h == RowFilterHeuristic::kNone) {
                    EXPECT_EQ(chosen[0], im.height);
                }
            }
        }
    }
}

// Rows built so that one filter type leaves a constant residue and the
// others do not: Sub on a ramp, Up on a copy of the row above, Average on
// the mean of the left and upper neighbours, Paeth on its own predictor,
// None on small random values under a row of noise. Every type must be
// chosen for the rows made for it.
TEST(CompactFiles, EachFilterChosenWhereItIsBest) {
    const uint32_t width = 64, bpp = 3, rb = width * bpp;
    TestImage im{width, 0, {2, 8}, {}};
    Rng r(5);
    auto noise = [&]() {
        for (uint32_t i = 0; i < rb; ++i) im.rows.push_back(static_cast<uint8_t>(r.Below(256)));
    };
    auto row = [&](uint32_t i) -> uint8_t & { return im.rows[im.rows.size() - rb + i]; };
    auto above = [&](uint32_t i) { return im.rows[im.rows.size() - 2 * rb + i]; };
    std::vector<uint8_t> expected;
    for (int round = 0; round < 3; ++round) {
        noise();
        expected.push_back(255);  // any
        // None: bytes of 0 and 1 at random after noise (their differences
        // spread over -1, 0 and 1, and the row above is far from them).
        for (uint32_t i = 0; i < rb; ++i) im.rows.push_back(static_cast<uint8_t>(r.Below(2)));
        expected.push_back(kPngFilterNone);
        noise();
        expected.push_back(255);
        // Sub: a ramp.
        for (uint32_t i = 0; i < rb; ++i) im.rows.push_back(static_cast<uint8_t>(i * 5));
        expected.push_back(kPngFilterSub);
        noise();
        expected.push_back(255);
        // Up: the row above again.
        for (uint32_t i = 0; i < rb; ++i) im.rows.push_back(im.rows[im.rows.size() - rb]);
        expected.push_back(kPngFilterUp);
        noise();
        expected.push_back(255);
        // Average: the mean of left and above, plus 9.
        im.rows.resize(im.rows.size() + rb);
        for (uint32_t i = 0; i < rb; ++i) {
            uint32_t left = i >= bpp ? row(i - bpp) : 0;
            row(i) = static_cast<uint8_t>(((left + above(i)) >> 1) + 9);
        }
        expected.push_back(kPngFilterAverage);
        noise();
        expected.push_back(255);
        // Paeth: its predictor, plus 9.
        im.rows.resize(im.rows.size() + rb);
        for (uint32_t i = 0; i < rb; ++i) {
            int a = i >= bpp ? row(i - bpp) : 0, b = above(i), c = i >= bpp ? above(i - bpp) : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row(i) = static_cast<uint8_t>(pred + 9);
        }
        expected.push_back(kPngFilterPaeth);
    }
    im.height = static_cast<uint32_t>(expected.size());
    for (RowFilterHeuristic h : {RowFilterHeuristic::kMinSum, RowFilterHeuristic::kEntropy,
                                 RowFilterHeuristic::kAdaptive}) {
        SCOPED_TRACE(Name(h));
        uint32_t chosen[kPngFilterTypes];
        Bytes filtered = Filter(im, h, chosen);
        for (uint32_t y = 0; y < im.height; ++y)
            if (expected[y] != 255) {
                EXPECT_EQ(filtered[size_t(y) * (rb + 1)], expected[y]) << "row " << y;
            }
        for (uint32_t t = 0; t < kPngFilterTypes; ++t) EXPECT_GE(chosen[t], 3u) << "filter " << t;
        pngfile::Image back = pngfile::Decode(File(im, Compress(filtered, kCompactLevelDefault)));
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.rows == im.rows);
    }
}

}  // namespace

// ---- The vector form of the filters -----------------------------------------------

// Every form of the four filters against the filters one by one, byte for
// byte: every pixel distance, rows shorter than a pixel, than a vector and
// longer, bytes at random and runs of 0 and 255 where the sums and the
// predictor's differences wrap. Each row lives in a block of exactly its
// own length, so that a read past it is caught by the sanitizers.
TEST(RowFilterForms, EveryFormGivesTheBytesOfEachFilter) {
    std::vector<std::pair<const char *, FilterFourFn>> forms = {{"generic", FilterFourGeneric}};
    if (FilterFourChoose(PlatCpuFeatures()) != FilterFourGeneric)
        forms.push_back({"vector", FilterFourChoose(PlatCpuFeatures())});
#if defined(QORPNG_EXPECT_VECTOR_SETS)
    EXPECT_EQ(forms.size(), 2u) << "no vector form runs";
#endif
    Rng r(17);
    for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
        for (uint32_t n : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 257u, 4099u}) {
            for (int fill = 0; fill < 3; ++fill) {
                SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(n) + " bytes, fill " +
                             std::to_string(fill));
                Bytes row(n), prev(n);
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t a = static_cast<uint8_t>(r.Below(256)), b = static_cast<uint8_t>(r.Below(256));
                    if (fill == 1) a = b = (i / 5) % 2 ? 255 : 0;
                    if (fill == 2) b = static_cast<uint8_t>(255 - a);
                    row[i] = a;
                    prev[i] = b;
                }
                Bytes want(4 * size_t(n));
                for (uint8_t t = 1; t < kPngFilterTypes; ++t)
                    PngFilterRow(t, row.data(), prev.data(), n, bpp, want.data() + size_t(t - 1) * n);
                for (const auto &form : forms) {
                    Bytes got(4 * size_t(n), 0xA5);
                    form.second(row.data(), prev.data(), n, bpp, got.data());
                    EXPECT_TRUE(got == want) << form.first;
                }
            }
        }
    }
}

// The filterer picks its form by the processor's features; with every
// feature masked off it runs the generic loops, and the rows come out the
// same.
TEST(RowFilterForms, SameRowsWithAndWithoutVectorFilters) {
    TestImage im = MakeImage({6, 8}, 301, 60, 3);
    uint32_t chosenAll[kPngFilterTypes], chosenNone[kPngFilterTypes];
    Bytes all = Filter(im, RowFilterHeuristic::kAdaptive, chosenAll);
    const uint32_t before = PlatCpuSetMask(0);
    Bytes none = Filter(im, RowFilterHeuristic::kAdaptive, chosenNone);
    PlatCpuSetMask(before);
    EXPECT_TRUE(all == none);
}

namespace {

// Short rows (below 64 bytes) count their few byte values sparsely; every
// row's choice, and so every filtered byte, is the one of the full count
// over 256 values.
TEST(RowFilterForms, ShortRowsChooseAsTheFullCountDoes) {
    const struct {
        Format format;
        uint32_t width;
    } cases[] = {{{0, 8}, 1}, {{0, 16}, 3}, {{2, 8}, 7}, {{6, 8}, 15}, {{2, 16}, 10}, {{0, 8}, 63}};
    for (const auto &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        TestImage im = MakeImage(c.format, c.width, 400, c.width);
        uint32_t sparse[kPngFilterTypes], full[kPngFilterTypes];
        Bytes a = Filter(im, RowFilterHeuristic::kAdaptive, sparse);
        Bytes b = Filter(im, RowFilterHeuristic::kAdaptive, full, true);
        EXPECT_TRUE(a == b);
        // The rows are varied enough for more than one filter to win.
        EXPECT_LT(*std::max_element(full, full + kPngFilterTypes), im.height);
    }
}

}  // namespace
