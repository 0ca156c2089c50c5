// codes_test.cpp - the encoder's code lengths: the pick rule of the merge
// on small hand-traced tables, the heap form against the stated scan form,
// the 7-bit limited variant, the fall-backs, and the run-length coding of
// the lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/codelist.h"
#include "deflate/stream.h"
#include "encode/deflate_state.h"

namespace {

struct Table {
    FreqTable *t;
    explicit Table(uint16_t size, const std::vector<uint32_t> &counts = {}) : t(FreqTableCreate(size)) {
        for (size_t s = 0; s < counts.size(); ++s) Set(static_cast<uint16_t>(s), counts[s]);
    }
    ~Table() { FreqTableFree(t); }
    void Set(uint16_t symbol, uint32_t count) {
        t->total += count - t->entries[symbol].count;
        t->entries[symbol].count = static_cast<uint16_t>(count);
    }
    std::vector<uint8_t> Lengths() const {
        std::vector<uint8_t> l;
        for (uint16_t s = 0; s < t->size; ++s) l.push_back(t->entries[s].length);
        return l;
    }
};

std::vector<uint8_t> Prefix(const std::vector<uint8_t> &v, size_t n) { return {v.begin(), v.begin() + n}; }

// Hand-traced merges (unlimited, so the fast form is the one used).
TEST(CodeLengths, PickRuleOnTracedTables) {
    struct Case {
        const char *why;
        std::vector<uint32_t> counts;
        std::vector<uint8_t> lengths;
    } cases[] = {
        // 1+1 -> node (2) at symbol 1; then the leaf 2 beats that node, and the
        // leaf 3 comes next: {3} and {2, 2} are picked, all at length 2.
        {"a leaf beats a merged node of equal weight", {1, 1, 2, 2}, {2, 2, 2, 2}},
        {"plain chain", {1, 1, 2, 3}, {3, 3, 2, 1}},
        // Merges: {3,2} (last leaves of 1), {4,1} (last leaves of 2), {0, node@3},
        // then leaf 5 with the node at 0 (first of the merged nodes of weight
        // 4, before the one at 4), last the node at 4 with the node at 5.
        {"the first merged node of equal weight wins", {2, 2, 1, 1, 2, 4}, {3, 2, 4, 4, 2, 2}},
        {"one symbol gets length 1", {0, 0, 5}, {0, 0, 1}},
        {"two symbols", {0, 9, 0, 1}, {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Table t(kDistSymbols, c.counts);
        ASSERT_EQ(BuildCodeLengths(t.t, false), 0);
        EXPECT_EQ(Prefix(t.Lengths(), c.lengths.size()), c.lengths);
        Table ref(kDistSymbols, c.counts);
        MergeCodeLengthsReference(ref.t, false);
        EXPECT_EQ(ref.Lengths(), t.Lengths());
    }
}

TEST(CodeLengths, NothingCountedBuildsNoCode) {
    Table t(kDistSymbols);
    ASSERT_EQ(BuildCodeLengths(t.t, false), 0);
    for (uint16_t s = 0; s < t.t->size; ++s) EXPECT_EQ(0, t.t->entries[s].code);
    EXPECT_EQ(KraftSum(t.Lengths()), 0u);
}

// The heap form takes the same picks as the scan of the alphabet, on tables
// full of ties, sparse tables, skewed ones and ones that need the fall-back.
TEST(CodeLengths, HeapFormEqualsScanForm) {
    TestRandom r(3);
    for (int i = 0; i < 3000; ++i) {
        uint16_t size = i % 3 == 0 ? kLitLenSymbols : i % 3 == 1 ? kDistSymbols : kCodeLenSymbols;
        std::vector<uint32_t> counts(size);
        int kind = (i / 3) % 4;
        uint32_t a = 1, b = 1;
        for (auto &c : counts) {
            switch (kind) {
                case 0: c = r.Below(4); break;                               // many ties
                case 1: c = r.Below(8) == 0 ? 1 + r.Below(1000) : 0; break;  // sparse
                case 2: c = 1u << r.Below(12); break;                        // skewed
                default:                                                     // Fibonacci runs
                    c = r.Below(3) ? 0 : a;
                    if (c) { uint32_t n = a + b; a = b; b = n > 20000 ? 1 : n; }
            }
        }
        Table fast(size, counts), ref(size, counts);
        MergeCodeLengthsFast(fast.t);
        MergeCodeLengthsReference(ref.t, false);
        ASSERT_EQ(fast.Lengths(), ref.Lengths()) << "table " << i;
        uint32_t kraft = KraftSum(fast.Lengths());
        uint32_t used = 0;
        for (uint32_t c : counts) used += c != 0;
        if (used >= 2) {
            ASSERT_EQ(kraft, 1u << 15) << "table " << i;
        }
    }
}

// The encoder's canonical codes against those of the decoder's code list
// (base/codelist), built from the same lengths by its own procedure: for
// every used symbol the same bits, over many shapes of code.
TEST(CodeLengths, CanonicalCodesAreTheCodeListsCodes) {
    TestRandom r(17);
    for (int i = 0; i < 600; ++i) {
        const uint16_t size = i % 3 == 0 ? kLitLenSymbols : i % 3 == 1 ? kDistSymbols : kCodeLenSymbols;
        std::vector<uint32_t> counts(size);
        for (auto &c : counts) c = r.Below(3) == 0 ? 0 : 1 + (i % 2 ? r.Below(4) : 1u << r.Below(14));
        Table t(size, counts);
        ASSERT_EQ(0, BuildCodeLengths(t.t, size == kCodeLenSymbols));
        CodeList *list = CodeListCreate(size);
        ASSERT_NE(nullptr, list);
        for (uint16_t s = 0; s < size; ++s) ASSERT_EQ(0, CodeListInsert(list, s, t.t->entries[s].length));
        ASSERT_EQ(0, CodeTableBuild(list));
        for (int32_t k = 0; k < list->count; ++k) {
            const CodeEntry &e = list->entries[k];
            ASSERT_EQ(e.code, t.t->entries[e.symbol].code) << "table " << i << ", symbol " << e.symbol;
        }
        CodeListFree(list);
    }
}

// Seventeen symbols with Fibonacci counts make a chain 16 deep.
std::vector<uint32_t> FibonacciCounts(uint16_t size, uint32_t first) {
    std::vector<uint32_t> counts(size);
    uint32_t a = 1, b = 1;
    for (uint32_t s = first; s < first + 17; ++s) {
        counts[s] = a;
        uint32_t n = a + b;
        a = b;
        b = n;
    }
    return counts;
}

TEST(CodeLengths, LongCodeFallBackIsCompleteOverTheSendableSymbols) {
    {
        Table t(kLitLenSymbols, FibonacciCounts(kLitLenSymbols, 40));
        ASSERT_EQ(BuildCodeLengths(t.t, false), 0);
        std::vector<uint8_t> expected(kLitLenSymbols, 9);
        for (int s = 0; s <= 225; ++s) expected[s] = 8;
        expected[286] = 0;
        EXPECT_EQ(t.Lengths(), expected);
        EXPECT_EQ(KraftSum(t.Lengths()), 1u << 15);
        const std::vector<uint8_t> lengths = t.Lengths();
        EXPECT_EQ(286, std::count_if(lengths.begin(), lengths.end(), [](uint8_t l) { return l != 0; }));
    }
    {
        Table t(kDistSymbols, FibonacciCounts(kDistSymbols, 2));
        ASSERT_EQ(BuildCodeLengths(t.t, false), 0);
        std::vector<uint8_t> expected(kDistSymbols, 5);
        expected[0] = expected[1] = 4;
        expected[30] = expected[31] = expected[32] = 0;
        EXPECT_EQ(t.Lengths(), expected);
        EXPECT_EQ(KraftSum(t.Lengths()), 1u << 15);
    }
    {
        // Sixteen symbols give a chain of 15: no fall-back.
        std::vector<uint32_t> counts = FibonacciCounts(kDistSymbols, 2);
        counts[18] = 0;
        Table t(kDistSymbols, counts);
        ASSERT_EQ(BuildCodeLengths(t.t, false), 0);
        EXPECT_EQ(t.t->entries[2].length, 15);
        EXPECT_EQ(t.t->entries[17].length, 1);
        EXPECT_EQ(t.t->entries[0].length, 0);
    }
}

// The limited variant keeps every length within 7 bits and the code
// complete, fall-back included.
TEST(CodeLengths, LimitedVariantStaysWithinSevenBitsAndComplete) {
    TestRandom r(8);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint32_t> counts(kCodeLenSymbols);
        uint32_t a = 1, b = 1;
        for (auto &c : counts) {
            if (i % 2) {
                c = r.Below(2) ? a : 0;
                if (c) { uint32_t n = a + b; a = b; b = n; }
            } else {
                c = r.Below(3) ? 1u << r.Below(9) : 0;
            }
        }
        Table t(kCodeLenSymbols, counts);
        ASSERT_EQ(BuildCodeLengths(t.t, true), 0);
        uint32_t used = 0;
        for (uint32_t c : counts) used += c != 0;
        for (uint8_t l : t.Lengths()) ASSERT_LE(l, 7);
        if (used >= 2) {
            ASSERT_EQ(KraftSum(t.Lengths()), 1u << 15) << "table " << i;
        }
    }
}

// Nine Fibonacci counts would make a chain 8 deep; the depth bound lets the
// 13 join the chain at height 5 (bound 5 with four live nodes), and the 21
// and 34 merge first once the chain (height 6) is above it.
TEST(CodeLengths, LimitedVariantTracedChain) {
    Table t(kCodeLenSymbols, {1, 1, 2, 3, 5, 8, 13, 21, 34});
    ASSERT_EQ(BuildCodeLengths(t.t, true), 0);
    EXPECT_EQ(Prefix(t.Lengths(), 9), (std::vector<uint8_t>{7, 7, 6, 5, 4, 3, 2, 2, 2}));
}

// With 19 symbols the limited variant cannot run out of eligible nodes (a
// node above the bound needs more leaves than there are), but the procedure
// can on a larger alphabet: four chains of six leaves, each chain's leaves
// heavier than the nodes of the one before so that each is built on its own
// (1 1 2 3 5 8, 13 13 26 39 65 104, ...), end as four nodes of height 5;
// with the heavy leaf five nodes live, the bound is 4, and only the leaf is
// eligible. The 25 used symbols then share a complete code of two
// neighbouring lengths: 2^4 = 16, so the last 2 * (25 - 16) = 18 get 5 bits
// and the first 7 get 4.
TEST(CodeLengths, LimitedOverflowGivesACompleteCode) {
    std::vector<uint32_t> counts = {1,    1,    2,    3,    5,    8,   13,  13,  26,
                                    39,   65,   104,  157,  157,  314, 471, 785, 1256,
                                    1900, 1900, 3800, 5700, 9500, 15200, 60000};
    Table t(kDistSymbols, counts);
    MergeCodeLengthsReference(t.t, true);
    std::vector<uint8_t> expected(kDistSymbols, 0);
    for (int s = 0; s < 25; ++s) expected[s] = s < 7 ? 4 : 5;
    EXPECT_EQ(t.Lengths(), expected);
    EXPECT_EQ(KraftSum(t.Lengths()), 1u << 15);
}

TEST(CodeLengths, RunLengthCodingOfLengths) {
    struct Case {
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> symbols;  // symbol, extra for 16/17/18
    } cases[] = {
        {{0}, {0}},
        {{0, 0}, {0, 0}},
        {{0, 0, 0}, {17, 0}},
        {std::vector<uint8_t>(10, 0), {17, 7}},
        {std::vector<uint8_t>(11, 0), {18, 0}},
        {std::vector<uint8_t>(138, 0), {18, 127}},
        {std::vector<uint8_t>(139, 0), {18, 127, 0}},
        {std::vector<uint8_t>(150, 0), {18, 127, 18, 1}},
        {{5, 5, 5}, {5, 5, 5}},                   // a run of 2 after the first: no repeat
        {{5, 5, 5, 5}, {5, 16, 0}},
        {{5, 5, 5, 5, 5, 5, 5}, {5, 16, 3}},
        {{5, 5, 5, 5, 5, 5, 5, 5}, {5, 16, 3, 5}},  // seven after the first: 6, then 1
        {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {5, 16, 3, 16, 0}},
        {{3, 0, 0, 0, 3, 3}, {3, 17, 0, 3, 3}},    // zeros end a run; 16 never repeats 0
    };
    for (const Case &c : cases) {
        std::vector<FreqEntry> e(c.lengths.size());
        for (size_t i = 0; i < e.size(); ++i) e[i].length = c.lengths[i];
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < e.size();) {
            LengthRun run = NextLengthRun(e.data(), i, static_cast<uint32_t>(e.size()));
            got.push_back(run.symbol);
            if (run.symbol >= 16) got.push_back(run.extra);
            ASSERT_GE(run.advance, 1u);
            i += run.advance;
        }
        EXPECT_EQ(got, c.symbols) << c.lengths.size() << " lengths";
    }
}

TEST(ChainHashes, WordFormEqualsByteForm) {
    TestRandom r(4);
    for (int i = 0; i < 100000; ++i) {
        uint8_t key[4] = {static_cast<uint8_t>(r.Next()), static_cast<uint8_t>(r.Next()),
                          static_cast<uint8_t>(r.Next()), static_cast<uint8_t>(r.Next())};
        ASSERT_EQ(ChainHashWord(key), ChainHash(key));
        ASSERT_LT(ChainHash(key), 32768u);
    }
}

TEST(DistanceCodes, CodesExtraBitsAndValues) {
    struct Case {
        uint32_t distance, code, extraBits, extraValue;
    } cases[] = {
        {1, 0, 0, 0},     {3, 2, 0, 0},     {4, 3, 0, 0},       {5, 4, 1, 0},      {6, 4, 1, 1},
        {7, 5, 1, 0},     {256, 15, 6, 63}, {257, 16, 7, 0},    {384, 16, 7, 127}, {385, 17, 7, 0},
        {24576, 28, 13, 8191}, {24577, 29, 13, 0}, {32768, 29, 13, 8191},
    };
    for (const Case &c : cases) {
        DistanceCodeResult d = DistanceCode(c.distance);
        EXPECT_EQ(d.code, c.code) << c.distance;
        EXPECT_EQ(d.extraBits, c.extraBits) << c.distance;
        EXPECT_EQ(d.extraValue, c.extraValue) << c.distance;
    }
}

}  // namespace
