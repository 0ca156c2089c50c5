// inflate_fast_test.cpp - the fast path's lookup tables: whichever way a
// table is filled (from the lengths of a complete code, or by walking the
// code list's table for any other set), each entry must say what
// CodeDecode says for the same index bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/codelist.h"
#include "decode/inflate_fast.h"
#include "decode/inflate_tables.h"
#include "inflate_helpers.h"
#include "platform/cpu.h"

namespace {

CodeList *BuildList(const std::vector<uint8_t> &len) {
    CodeList *list = CodeListCreate(static_cast<int32_t>(len.size()));
    EXPECT_NE(list, nullptr);
    for (uint32_t s = 0; s < len.size(); ++s) EXPECT_EQ(CodeListInsert(list, s, len[s]), 0);
    EXPECT_EQ(CodeTableBuild(list), 0);
    return list;
}

std::vector<uint8_t> FixedLengths() {
    std::vector<uint8_t> len(288);
    for (uint32_t s = 0; s < 288; ++s) len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return len;
}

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
        EXPECT_EQ(FastExtra(entry), 0u);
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
        EXPECT_EQ(FastExtra(entry), 0u);
    } else if (sym == 256) {
        EXPECT_EQ(FastKindOf(entry), kFastEndBlock);
        EXPECT_EQ(FastExtra(entry), 0u);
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
            EXPECT_EQ(FastCodeLength(entry), len);
            uint32_t sym2 = 0, len2 = 0;
            ASSERT_EQ(CodeDecode(list, i >> len, bits - len, &sym2, &len2), 0);
            EXPECT_LT(sym2, 256u);
            EXPECT_EQ(FastValue(entry) >> 8, sym2);
            EXPECT_EQ(FastTotalBits(entry), len + len2);
        } else {
            EXPECT_EQ(FastCodeLength(entry), len);
            ExpectSymbol(entry, sym, meaning);
            if (meaning == kFastMeansLitLenSingle) {
                EXPECT_EQ(entry & kFastPair, 0u);  // a short stream's table joins no pairs
            }
            if (meaning == kFastMeansLitLen && sym < 256) {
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
        {"literal/length, wide", kFastMeansLitLen, kFastLitLenWideBits, 288},
        {"literal/length, short stream", kFastMeansLitLenSingle, kFastLitLenShortBits, 288},
        {"distance, short stream", kFastMeansDistance, kFastDistShortBits, 32},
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
            CodeList *list = BuildList(len);
            ASSERT_EQ(FastTableBuild(list, c.bits, c.meaning), 0);
            ASSERT_EQ(list->fastBits, c.bits);
            ExpectTableMatchesDecode(list, c.meaning);
            CodeListFree(list);
        }
    }
}

// The fixed literal/length code is complete: its table must agree too.
TEST(InflateFastTables, FixedLiteralLengthCode) {
    CodeList *list = BuildList(FixedLengths());
    ASSERT_EQ(FastTableBuild(list, kFastLitLenBits, kFastMeansLitLen), 0);
    ExpectTableMatchesDecode(list, kFastMeansLitLen);
    CodeListFree(list);
}

// The shared fixed code of short and of long streams: the list, canonical
// codes and lookup table that building the fixed code for a block gives.
TEST(InflateFastTables, SharedFixedCodeIsTheBuiltOne) {
    for (bool shortStream : {true, false}) {
        SCOPED_TRACE(shortStream ? "short stream" : "long stream");
        CodeList *built = BuildList(FixedLengths());
        const uint8_t bits = shortStream ? kFastLitLenShortBits : FastLitLenBits(built);
        ASSERT_EQ(FastTableBuild(built, bits, shortStream ? kFastMeansLitLenSingle : kFastMeansLitLen), 0);
        const CodeList *shared = InflateFixedLitLenCode(shortStream);
        ASSERT_EQ(shared, InflateFixedLitLenCode(shortStream));  // made once
        ASSERT_EQ(shared->count, built->count);
        EXPECT_EQ(shared->complete, 1);
        for (int32_t i = 0; i < built->count; ++i) {
            EXPECT_EQ(shared->entries[i].symbol, built->entries[i].symbol);
            EXPECT_EQ(shared->entries[i].code, built->entries[i].code);
            EXPECT_EQ(shared->entries[i].length, built->entries[i].length);
        }
        ASSERT_EQ(shared->fastBits, built->fastBits);
        EXPECT_TRUE(std::equal(built->fast, built->fast + (size_t{1} << bits), shared->fast));
        CodeListFree(built);
    }
}

// The wide table is taken where pairs of a short and a long literal code
// are common, and only there.
TEST(InflateFastTables, WidthFollowsTheLiteralCodes) {
    struct Case {
        const char *name;
        std::vector<uint8_t> lengths;  // literal/length code lengths by symbol
        uint8_t bits;                  // the width expected
    };
    // 16-bit samples: 6 high bytes of 3 bits (3/4 of the literals), the
    // other literals and the end of block 10 bits: 3 + 10 fits 13 bits only.
    std::vector<uint8_t> wide(257, 10);
    for (int i = 0; i < 6; ++i) wide[i] = 3;
    // Noise: every literal and the end of block 9 bits.
    std::vector<uint8_t> flat(257, 9);
    // Short codes: 16 literals of 4 bits pair within 11 bits already.
    std::vector<uint8_t> shortCodes(257, 0);
    for (int i = 0; i < 15; ++i) shortCodes[i] = 4;
    shortCodes[256] = 4;
    const Case cases[] = {
        {"16-bit samples", wide, kFastLitLenWideBits},
        {"8-bit literals", flat, kFastLitLenBits},
        {"short codes", shortCodes, kFastLitLenBits},
        {"fixed code", FixedLengths(), kFastLitLenBits},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CodeList *list = BuildList(c.lengths);
        EXPECT_EQ(FastLitLenBits(list), c.bits);
        CodeListFree(list);
    }
}

// Data like 16-bit samples (a high byte of few values, a noisy low byte)
// decode through the wide table, with the same results call by call as the
// step-by-step path, whole and in small pieces.
TEST(InflateFastTables, WideTableDecodesAsTheStepPathDoes) {
    std::mt19937 rng(16);
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); i += 2) {
        data[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 16 : rng() % 3);
        data[i + 1] = static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t> z = ZlibCompress(data, 6);

    // The wide table is in use at some call.
    InflateBox box;
    std::vector<uint8_t> out(data.size() + 8192);
    InflateSetInput(box.state, z.data(), static_cast<uint32_t>(z.size()));
    bool sawWide = false;
    int32_t r = kInflateOutputFull;
    for (size_t at = 0; r == kInflateOutputFull && at < data.size();
         at = static_cast<size_t>(InflateOutputNext(box.state) - out.data())) {
        InflateSetOutput(box.state, out.data() + at, 8192);
        r = Inflate(box.state);
        if (box.state->litLenCodes != nullptr && box.state->litLenCodes->fastBits == kFastLitLenWideBits)
            sawWide = true;
    }
    EXPECT_EQ(r, kInflateDone);
    EXPECT_TRUE(sawWide);
    EXPECT_EQ(InflateOutputNext(box.state) - out.data(), static_cast<ptrdiff_t>(data.size()));
    out.resize(data.size());
    EXPECT_TRUE(out == data);

    struct Pieces {
        uint32_t in, out;  // bytes of input and of output space per call
    };
    const Pieces pieces[] = {{static_cast<uint32_t>(z.size()), static_cast<uint32_t>(data.size())},
                             {8192, 8192}, {9, 8192}, {8192, 3}, {1, 1}};
    for (const Pieces &p : pieces) {
        SCOPED_TRACE(testing::Message() << "in " << p.in << " out " << p.out);
        InflateRun fast = RunInflate(z, Fixed(p.in), Fixed(p.out), true);
        InflateRun slow = RunInflate(z, Fixed(p.in), Fixed(p.out), false);
        EXPECT_EQ(fast.result, kInflateDone);
        EXPECT_TRUE(fast.out == data);
        EXPECT_TRUE(fast.trace == slow.trace);
    }
}

// The step path takes symbols from the lookup tables too; every entry
// kind gives back its own symbol.
TEST(InflateFastTables, EntriesGiveBackTheirSymbols) {
    for (uint32_t sym = 0; sym <= 285; ++sym) EXPECT_EQ(FastSymbolOf(LitLenSymbolEntry(sym) | 9), sym) << sym;
    for (uint32_t sym = 0; sym < 30; ++sym) EXPECT_EQ(FastSymbolOf(DistSymbolEntry(sym) | 5), sym) << sym;
}

// Complete codes decode without the code lists' multi-level tables, also
// where codes are longer than the lookup index (those are decoded from the
// canonical counts); the bytes are the step path's.
TEST(InflateFastTables, CompleteCodesNeedNoMultiLevelTables) {
    std::mt19937 rng(3);
    std::vector<uint8_t> text(60000);
    for (auto &b : text) b = static_cast<uint8_t>("abcdefgh"[rng() % 8]);  // short codes only
    std::vector<uint8_t> skewed(200000);
    for (auto &b : skewed) b = static_cast<uint8_t>(rng() % 64 == 0 ? rng() : rng() % 4);  // long codes too
    struct Case {
        const char *name;
        const std::vector<uint8_t> &data;
        bool longCodes;
    };
    const Case cases[] = {{"short codes", text, false}, {"long codes", skewed, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> z = ZlibCompress(c.data, 9);
        InflateBox box;
        std::vector<uint8_t> out(c.data.size());
        InflateSetInput(box.state, z.data(), static_cast<uint32_t>(z.size()));
        InflateSetOutput(box.state, out.data(), 4096);  // stops inside the first block
        ASSERT_EQ(Inflate(box.state), kInflateOutputFull);
        ASSERT_NE(box.state->litLenCodes, nullptr);
        const CodeList *litLen = box.state->litLenCodes;
        uint32_t longest = 0;
        for (int32_t i = 0; i < litLen->count; ++i) longest = std::max<uint32_t>(longest, litLen->entries[i].length);
        EXPECT_EQ(longest > litLen->fastBits, c.longCodes) << "longest code " << longest;
        EXPECT_EQ(litLen->complete, 1);
        EXPECT_EQ(litLen->table, nullptr);
        InflateRun fast = RunInflate(z, Fixed(8192), Fixed(8192), true);
        InflateRun slow = RunInflate(z, Fixed(8192), Fixed(8192), false);
        EXPECT_EQ(fast.result, kInflateDone);
        EXPECT_TRUE(fast.out == c.data);
        EXPECT_TRUE(slow.out == c.data);
    }
}

// The fast loop is built for the baseline and for BMI2, chosen by the
// processor's features: each build, forced through the feature mask,
// gives the step path's results call by call on data that reach every
// kind of entry (literal pairs in narrow and wide tables, codes longer
// than the index, short and far copies, runs), taking the output into
// output space and straight from the window.
TEST(InflateFastLoop, EveryProcessorLevelDecodesAlike) {
    std::mt19937 rng(77);
    std::vector<std::vector<uint8_t>> data(4, std::vector<uint8_t>(150000));
    for (size_t i = 0; i < data[0].size(); i += 2) {  // 16-bit-like samples: the wide table
        data[0][i] = static_cast<uint8_t>(rng() % 3);
        data[0][i + 1] = static_cast<uint8_t>(rng());
    }
    for (auto &b : data[1]) b = static_cast<uint8_t>(rng() % 64 == 0 ? rng() : rng() % 4);  // long codes
    for (size_t i = 0; i < data[2].size(); ++i)  // rows repeated from far back, and runs
        data[2][i] = i >= 3000 && rng() % 8 != 0 ? data[2][i - 3000] : static_cast<uint8_t>((i / 500) * 29);
    for (size_t i = 0; i < data[3].size(); ++i)  // short periods: distances 1 to 20
        data[3][i] = i >= 20 && rng() % 16 != 0 ? data[3][i - 1 - (i / 997) % 20] : static_cast<uint8_t>(rng());
    const uint32_t masks[] = {PLAT_CPU_ALL, 0};
    for (uint32_t mask : masks) {
        const uint32_t before = PlatCpuSetMask(mask);
        for (size_t k = 0; k < data.size(); ++k) {
            for (int level : {1, 9}) {
                const std::vector<uint8_t> z = ZlibCompress(data[k], level);
                for (bool direct : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "mask " << mask << " data " << k << " level " << level
                                                    << (direct ? " direct" : ""));
                    RunWay way;
                    way.direct = direct;
                    way.hint = direct ? static_cast<uint32_t>(data[k].size()) : 0;
                    InflateRun fast = RunInflate(z, Fixed(8192), Fixed(8192), way);
                    way.fast = false;
                    InflateRun slow = RunInflate(z, Fixed(8192), Fixed(8192), way);
                    EXPECT_EQ(fast.result, kInflateDone);
                    EXPECT_TRUE(fast.out == data[k]);
                    EXPECT_TRUE(fast.trace == slow.trace);
                }
            }
        }
        PlatCpuSetMask(before);
    }
}

}  // namespace
