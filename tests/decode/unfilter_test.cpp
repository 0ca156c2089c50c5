// unfilter_test.cpp - the row unfilters against the PNG standard's
// definitions written out plainly here: every filter type at every byte
// distance the driver uses (and odd ones), rows shorter than a pixel
// included; the Paeth predictor over every (a, b, c); and every vector set
// the processor allows, forced in turn through the feature mask, against
// the generic set on rows of 1 to 67 pixels that end at and around every
// vector edge, each row in a block of its own size so that the sanitizer
// build catches a read or write past either row.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/unfilter.h"
#include "platform/cpu.h"

namespace {

using Row = std::vector<uint8_t>;

int Predictor(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The reconstruction exactly as the standard states it, byte by byte.
Row Reference(int type, const Row &prev, const Row &filtered, size_t bpp) {
    Row out(filtered.size());
    for (size_t i = 0; i < out.size(); ++i) {
        int a = i >= bpp ? out[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? Predictor(a, b, c) : 0;
        out[i] = static_cast<uint8_t>(filtered[i] + pred);
    }
    return out;
}

Row Random(size_t n, uint32_t &s) {
    Row r(n);
    for (auto &b : r) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return r;
}

TEST(Unfilter, EveryTypeAtEveryDistanceAndLength) {
    uint32_t seed = 1;
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u}) {
        for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{15},
                         size_t{16}, size_t{17}, size_t{31}, size_t{64}, size_t{100}, size_t{4099}}) {
            for (int type = 0; type <= 4; ++type) {
                SCOPED_TRACE("bpp " + std::to_string(bpp) + " length " + std::to_string(n) +
                             " type " + std::to_string(type));
                Row prev = Random(n, seed), cur = Random(n, seed);
                // Extreme bytes too, where sums overflow 8 bits.
                if (n > 2) prev[n / 2] = cur[n / 2] = 255;
                Row expected = Reference(type, prev, cur, bpp);
                Row apart(n);
                RowUnfilterFrom(static_cast<uint8_t>(type), prev.data(), cur.data(), apart.data(),
                                static_cast<uint32_t>(n), bpp);
                ASSERT_EQ(apart, expected);
                RowUnfilter(static_cast<uint8_t>(type), prev.data(), cur.data(),
                            static_cast<uint32_t>(n), bpp);
                ASSERT_EQ(cur, expected);
            }
        }
    }
}

// The feature masks that select each set, narrowest first.
struct Level {
    const char *name;  // the set the mask must select
    uint32_t mask;
};
constexpr Level kLevels[] = {
    {"generic", 0},
    {"sse2", PLAT_CPU_SSE2},
    {"sse4.1", PLAT_CPU_SSE2 | PLAT_CPU_SSSE3 | PLAT_CPU_SSE41},
};

// Restores every feature when a test ends, whatever it forced.
struct MaskGuard {
    ~MaskGuard() { PlatCpuSetMask(PLAT_CPU_ALL); }
};

// The levels this build and this processor can run.
std::vector<Level> RunnableLevels() {
    std::vector<Level> levels;
    MaskGuard guard;
    for (const Level &l : kLevels) {
        PlatCpuSetMask(l.mask);
        if (std::string(UnfilterCurrent().name) == l.name) levels.push_back(l);
    }
    return levels;
}

TEST(Unfilter, FeatureMaskChoosesTheSet) {
    MaskGuard guard;
    PlatCpuSetMask(0);
    EXPECT_STREQ(UnfilterCurrent().name, "generic");
    EXPECT_EQ(&UnfilterChoose(0), &UnfilterGeneric());
#if defined(__x86_64__)
    // SSE2 is the baseline of x86-64: with the vector paths built it is the
    // least that runs; SSSE3 without SSE4.1 stays at SSE2.
    PlatCpuSetMask(PLAT_CPU_SSE2 | PLAT_CPU_SSSE3);
    const std::string sse2 = UnfilterCurrent().name;
    EXPECT_TRUE(sse2 == "sse2" || sse2 == "generic") << sse2;
#endif
    // Every set fills every entry.
    for (const Level &l : kLevels) {
        const UnfilterSet &set = UnfilterChoose(l.mask & PlatCpuFeatures());
        for (int type = 1; type <= 4; ++type)
            for (uint32_t bpp = 1; bpp <= kUnfilterMaxBpp; ++bpp) EXPECT_NE(set.rows[type][bpp], nullptr);
    }
}

// Every set against the generic one, byte for byte, at every level this
// machine runs: rows of 1 to 67 pixels of every distance, and lengths that
// are not whole pixels; random bytes, and runs of 0 and 255 where sums
// wrap; in place and into a row apart. Each row lives in a block of
// exactly its own length.
TEST(Unfilter, EveryVectorSetGivesTheGenericBytes) {
    MaskGuard guard;
    const std::vector<Level> levels = RunnableLevels();
    ASSERT_FALSE(levels.empty());
#if defined(QORPNG_EXPECT_VECTOR_SETS)
    EXPECT_GT(levels.size(), 1u) << "no vector set runs";
#endif
    uint32_t seed = 7;
    std::vector<uint32_t> lengths;
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u})
        for (uint32_t w = 1; w <= 67; ++w) lengths.push_back(w * bpp);
    for (uint32_t n = 1; n <= 70; ++n) lengths.push_back(n);  // partial pixels too
    for (const Level &l : levels) {
        PlatCpuSetMask(l.mask);
        const UnfilterSet &set = UnfilterCurrent();
        for (uint32_t bpp = 1; bpp <= kUnfilterMaxBpp; ++bpp) {
            for (uint32_t n : lengths) {
                for (int pattern = 0; pattern < 2; ++pattern) {
                    Row prev = Random(n, seed), cur = Random(n, seed);
                    if (pattern == 1)
                        for (uint32_t i = 0; i < n; ++i) {
                            prev[i] = (i / 5) % 2 ? 255 : 0;
                            cur[i] = (i / 3) % 2 ? 255 : cur[i];
                        }
                    for (int type = 1; type <= 4; ++type) {
                        Row expected = cur;
                        UnfilterGeneric().rows[type][bpp](prev.data(), expected.data(), expected.data(), n);
                        // In place, and from the filtered bytes into a row
                        // apart from them.
                        std::unique_ptr<uint8_t[]> p(new uint8_t[n]), r(new uint8_t[n]), d(new uint8_t[n]);
                        std::copy(prev.begin(), prev.end(), p.get());
                        std::copy(cur.begin(), cur.end(), r.get());
                        set.rows[type][bpp](p.get(), r.get(), r.get(), n);
                        if (!std::equal(expected.begin(), expected.end(), r.get()))
                            FAIL() << set.name << " type " << type << " bpp " << bpp << " length " << n;
                        std::copy(cur.begin(), cur.end(), r.get());
                        set.rows[type][bpp](p.get(), r.get(), d.get(), n);
                        if (!std::equal(expected.begin(), expected.end(), d.get()))
                            FAIL() << set.name << " apart, type " << type << " bpp " << bpp << " length " << n;
                        EXPECT_TRUE(std::equal(cur.begin(), cur.end(), r.get()))
                            << set.name << " wrote to the filtered row it read";
                        EXPECT_TRUE(std::equal(prev.begin(), prev.end(), p.get()))
                            << set.name << " wrote to the previous row";
                    }
                }
            }
        }
    }
}

// The generic set is the reference of the others: it follows the
// definitions at every distance and length, like the current set above.
TEST(Unfilter, GenericSetFollowsTheDefinitions) {
    uint32_t seed = 3;
    for (uint32_t bpp = 1; bpp <= kUnfilterMaxBpp; ++bpp)
        for (uint32_t n = 1; n <= 40; ++n)
            for (int type = 1; type <= 4; ++type) {
                Row prev = Random(n, seed), cur = Random(n, seed);
                Row expected = Reference(type, prev, cur, bpp);
                UnfilterGeneric().rows[type][bpp](prev.data(), cur.data(), cur.data(), n);
                ASSERT_EQ(cur, expected) << "type " << type << " bpp " << bpp << " length " << n;
            }
}

// The Paeth predictor of every (a, b, c), ties included, at every level:
// one row at distance 1 in which the even bytes set up a (the byte itself
// reconstructs to a, above it lies c) and each odd byte then meets a, b
// above it and c above-left.
TEST(Unfilter, PaethPredictorForEveryTripleAtEveryLevel) {
    MaskGuard guard;
    const size_t n = size_t{2} << 24;
    Row prev(n), cur(n), expected(n);
    int left = 0, leftAbove = 0;  // the reconstructed byte and the byte above it, to the left
    size_t i = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 256; ++c, i += 2) {
                prev[i] = static_cast<uint8_t>(c);
                cur[i] = static_cast<uint8_t>(a - Predictor(left, c, leftAbove));
                expected[i] = static_cast<uint8_t>(a);
                prev[i + 1] = static_cast<uint8_t>(b);
                cur[i + 1] = 0;
                expected[i + 1] = static_cast<uint8_t>(Predictor(a, b, c));
                left = expected[i + 1];
                leftAbove = b;
            }
    for (const Level &l : RunnableLevels()) {
        PlatCpuSetMask(l.mask);
        Row row = cur;
        PaethUnfilter(prev.data(), row.data(), static_cast<uint32_t>(n), 1);
        for (size_t k = 0; k < n; ++k)
            if (row[k] != expected[k]) {
                const size_t t = k / 2;
                FAIL() << l.name << ": a " << t / 65536 << " b " << t / 256 % 256 << " c " << t % 256
                       << " gave " << int{row[k]} << " at byte " << k;
            }
    }
}

TEST(Unfilter, SwapBytePairsExchangesEachPair) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 16u, 17u, 33u, 64u}) {
        Row bytes(n), expected(n);
        for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
        expected = bytes;
        for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(expected[i], expected[i + 1]);
        SwapBytePairs(bytes.data(), n);
        EXPECT_EQ(bytes, expected) << n;  // an odd last byte stays
    }
}

}  // namespace
