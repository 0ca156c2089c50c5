// inflate_fast_test.cpp - the fast path's lookup tables: whichever way a
// table is filled (from the lengths of a complete code, or by walking the
// code list's table for any other set), each entry must say what
// CodeDecode says for the same index bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/codelist.h"
#include "decode/inflate_fast.h"
#include "decode/inflate_tables.h"

namespace {

// Leaves of a binary tree split at random, at most 15 deep, given to
// random symbols below `symbols`; with `drop`, one leaf is left unused,
// which makes the set incomplete.
std::vector<uint8_t> RandomLengths(std::mt19937 &rng, size_t symbols, size_t leaves, bool drop) {
    std::vector<uint8_t> depths = {0};
    while (depths.size() < leaves) {
        size_t i = rng() % depths.size();
        if (depths[i] >= 15) continue;
        uint8_t d = ++depths[i];
        depths.push_back(d);
    }
    if (drop) depths.erase(depths.begin() + static_cast<long>(rng() % depths.size()));
    std::vector<uint8_t> len(symbols, 0);
    std::vector<uint32_t> order(symbols);
    for (uint32_t i = 0; i < symbols; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < depths.size(); ++i) len[order[i]] = depths[i];
    return len;
}

// What a decoded symbol must look like in an entry of the given meaning.
void ExpectSymbol(uint32_t entry, uint32_t sym, FastMeaning meaning) {
    if (meaning == kFastMeansSymbol) {
        EXPECT_EQ(FastKindOf(entry), kFastLiteral);
        EXPECT_EQ(FastValue(entry), sym);
    } else if (meaning == kFastMeansDistance) {
        if (sym >= 30) {
            EXPECT_EQ(FastKindOf(entry), kFastInvalid);
            return;
        }
        EXPECT_EQ(FastKindOf(entry), kFastDistance);
        EXPECT_EQ(FastValue(entry), kDistanceRows[sym].base);
        EXPECT_EQ(FastExtra(entry), kDistanceRows[sym].extra);
    } else if (sym < 256) {
        EXPECT_EQ(FastKindOf(entry), kFastLiteral);
        EXPECT_EQ(FastValue(entry), sym);
    } else if (sym == 256) {
        EXPECT_EQ(FastKindOf(entry), kFastEndBlock);
    } else if (sym <= 285) {
        EXPECT_EQ(FastKindOf(entry), kFastLength);
        EXPECT_EQ(FastValue(entry), kLengthRows[sym - 257].base);
        EXPECT_EQ(FastExtra(entry), kLengthRows[sym - 257].extra);
    } else {
        EXPECT_EQ(FastKindOf(entry), kFastInvalid);
    }
}

// Every index of the lookup table against CodeDecode on the same bits.
void ExpectTableMatchesDecode(const CodeList *list, FastMeaning meaning) {
    const uint32_t bits = list->fastBits;
    for (uint32_t i = 0; i < (1u << bits); ++i) {
        SCOPED_TRACE(i);
        const uint32_t entry = list->fast[i];
        uint32_t sym = 0, len = 0;
        const int32_t r = CodeDecode(list, i, bits, &sym, &len);
        if (r == kCodeNeedBits) {
            EXPECT_EQ(FastKindOf(entry), kFastSlow);
        } else if (r == kCodeInvalid) {
            EXPECT_EQ(FastKindOf(entry), kFastInvalid);
        } else if (meaning == kFastMeansLitLen && (entry & kFastPair) != 0) {
            // Two literals: the first code, then a whole second one.
            ASSERT_LT(sym, 256u);
            EXPECT_EQ(FastValue(entry) & 0xFF, sym);
            EXPECT_EQ(FastFirstLength(entry), len);
            uint32_t sym2 = 0, len2 = 0;
            ASSERT_EQ(CodeDecode(list, i >> len, bits - len, &sym2, &len2), 0);
            EXPECT_LT(sym2, 256u);
            EXPECT_EQ(FastValue(entry) >> 8, sym2);
            EXPECT_EQ(FastCodeLength(entry), len + len2);
        } else {
            EXPECT_EQ(FastCodeLength(entry), len);
            ExpectSymbol(entry, sym, meaning);
            if (meaning == kFastMeansLitLen && sym < 256) {
                EXPECT_EQ(FastFirstLength(entry), len);
                // No pair was missed: what follows the code within the
                // index is not a whole literal code.
                uint32_t sym2 = 0, len2 = 0;
                if (len < bits && CodeDecode(list, i >> len, bits - len, &sym2, &len2) == 0) {
                    EXPECT_GE(sym2, 256u);
                }
            }
        }
    }
}

TEST(InflateFastTables, EveryEntrySaysWhatCodeDecodeSays) {
    struct Case {
        const char *name;
        FastMeaning meaning;
        uint8_t bits;      // lookup index width
        size_t symbols;    // alphabet size
    };
    const Case cases[] = {
        {"literal/length", kFastMeansLitLen, kFastLitLenBits, 288},
        {"distance", kFastMeansDistance, kFastDistBits, 32},
        {"code-length", kFastMeansSymbol, kFastCodeLengthBits, 19},
    };
    std::mt19937 rng(20261222);
    for (const Case &c : cases) {
        for (int round = 0; round < 60; ++round) {
            // Complete and incomplete sets, from two codes to the whole
            // alphabet, so that some codes are longer than the index.
            const bool incomplete = round % 2 == 1;
            const size_t leaves = 2 + rng() % (c.symbols - 1);
            std::vector<uint8_t> len = RandomLengths(rng, c.symbols, leaves, incomplete);
            SCOPED_TRACE(testing::Message() << c.name << " round " << round);
            CodeList *list = CodeListCreate(static_cast<int32_t>(c.symbols));
            ASSERT_NE(list, nullptr);
            for (uint32_t s = 0; s < c.symbols; ++s) ASSERT_EQ(CodeListInsert(list, s, len[s]), 0);
            ASSERT_EQ(CodeTableBuild(list), 0);
            ASSERT_EQ(FastTableBuild(list, c.bits, c.meaning), 0);
            ASSERT_EQ(list->fastBits, c.bits);
            ExpectTableMatchesDecode(list, c.meaning);
            CodeListFree(list);
        }
    }
}

// The fixed literal/length code is complete: its table must agree too.
TEST(InflateFastTables, FixedLiteralLengthCode) {
    CodeList *list = CodeListCreate(288);
    ASSERT_NE(list, nullptr);
    for (uint32_t s = 0; s < 288; ++s) {
        const uint8_t len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        ASSERT_EQ(CodeListInsert(list, s, len), 0);
    }
    ASSERT_EQ(CodeTableBuild(list), 0);
    ASSERT_EQ(FastTableBuild(list, kFastLitLenBits, kFastMeansLitLen), 0);
    ExpectTableMatchesDecode(list, kFastMeansLitLen);
    CodeListFree(list);
}

}  // namespace
