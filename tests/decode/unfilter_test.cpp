// unfilter_test.cpp - the row unfilters against the PNG standard's
// definitions written out plainly here: every filter type at every byte
// distance the driver uses (and odd ones), rows shorter than a pixel
// included; the Paeth predictor over every (a, b, c).
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "decode/imagedata.h"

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
                RowUnfilter(static_cast<uint8_t>(type), prev.data(), cur.data(),
                            static_cast<uint32_t>(n), bpp);
                ASSERT_EQ(cur, expected);
            }
        }
    }
}

TEST(Unfilter, PaethPredictorForEveryTriple) {
    // Row of two bytes at distance 1: prev = c b, cur = (a - c) 0, so the
    // first byte reconstructs to a and the second to the predictor itself.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 256; ++c) {
                uint8_t prev[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(b)};
                uint8_t cur[2] = {static_cast<uint8_t>(a - c), 0};
                PaethUnfilter(prev, cur, 2, 1);
                if (cur[0] != a || cur[1] != Predictor(a, b, c))
                    FAIL() << "a " << a << " b " << b << " c " << c << " gave "
                           << int{cur[1]};
            }
}

}  // namespace
