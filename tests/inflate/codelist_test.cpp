// codelist_test.cpp - the canonical code assignment, the multi-level table
// and the table walk of the Huffman code lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/codelist.h"
#include "platform/platform.h"

namespace {

// A built list for lengths[symbol], inserted in the order given.
CodeList *Build(const std::vector<uint8_t> &lengths, const std::vector<uint32_t> *order = nullptr) {
    CodeList *list = CodeListCreate(static_cast<int32_t>(lengths.size()));
    EXPECT_NE(list, nullptr);
    for (size_t i = 0; i < lengths.size(); ++i) {
        uint32_t s = order ? (*order)[i] : static_cast<uint32_t>(i);
        EXPECT_EQ(CodeListInsert(list, s, lengths[s]), 0);
    }
    EXPECT_EQ(CodeTableBuild(list), 0);
    return list;
}

uint32_t Reverse(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r = (r << 1) | ((v >> i) & 1);
    return r;
}

std::vector<uint8_t> FixedLitLen() {
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

// Canonical codes by the RFC 1951 rule, independently of the builder:
// symbols in order of (length, symbol), each the previous code plus one,
// shifted left whenever the length grows.
std::vector<uint32_t> RfcCodes(const std::vector<uint8_t> &lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) codes[s] = code++;
        }
        code <<= 1;
    }
    return codes;
}

// Random complete code lengths for about 3/4 of `symbols` symbols (at
// least 2): leaves of a binary tree split at random, at most 15 deep.
std::vector<uint8_t> RandomComplete(std::mt19937 &rng, size_t symbols) {
    size_t want = std::max<size_t>(2, symbols * 3 / 4);
    std::vector<uint8_t> depths = {0};
    while (depths.size() < want) {
        size_t i = rng() % depths.size();
        if (depths[i] >= 15) continue;
        uint8_t d = ++depths[i];
        depths.push_back(d);
    }
    std::vector<uint8_t> len(symbols, 0);
    std::vector<uint32_t> order(symbols);
    for (uint32_t i = 0; i < symbols; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < depths.size(); ++i) len[order[i]] = depths[i];
    return len;
}

TEST(CodeList, InsertKeepsOrderAndIsOrderIndependent) {
    std::mt19937 rng(7);
    std::vector<uint8_t> lengths = RandomComplete(rng, 60);
    CodeList *sorted = Build(lengths);
    std::vector<uint32_t> order(lengths.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < 5; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        CodeList *other = Build(lengths, &order);
        ASSERT_EQ(other->count, sorted->count);
        for (int i = 0; i < sorted->count; ++i) {
            EXPECT_EQ(other->entries[i].symbol, sorted->entries[i].symbol);
            EXPECT_EQ(other->entries[i].length, sorted->entries[i].length);
            EXPECT_EQ(other->entries[i].code, sorted->entries[i].code);
            if (i > 0) {
                const CodeEntry &p = sorted->entries[i - 1], &c = sorted->entries[i];
                EXPECT_TRUE(p.length < c.length || (p.length == c.length && p.symbol < c.symbol));
            }
        }
        CodeListFree(other);
    }
    CodeListFree(sorted);
}

// Appending in symbol order and sorting once gives the list that inserting
// one by one gives.
TEST(CodeList, AppendThenSortEqualsInsert) {
    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round) {
        size_t n = 1 + rng() % 320;
        std::vector<uint8_t> lengths = RandomComplete(rng, n);
        if (round % 3 == 0) for (auto &l : lengths) l = static_cast<uint8_t>(rng() % 16);  // any lengths
        // Lengths no code may have (16, and beyond) still sort as inserts do.
        if (round % 5 == 1) lengths[rng() % n] = 16;
        if (round % 5 == 2) for (auto &l : lengths) l = static_cast<uint8_t>(rng() % 40);
        CodeList *inserted = CodeListCreate(static_cast<int32_t>(n));
        CodeList *appended = CodeListCreate(static_cast<int32_t>(n));
        for (uint32_t sym = 0; sym < n; ++sym) {
            ASSERT_EQ(CodeListInsert(inserted, sym, lengths[sym]), 0);
            ASSERT_EQ(CodeListAppend(appended, sym, lengths[sym]), 0);
        }
        CodeListSortAppended(appended);
        ASSERT_EQ(appended->count, inserted->count);
        for (int i = 0; i < inserted->count; ++i) {
            EXPECT_EQ(appended->entries[i].symbol, inserted->entries[i].symbol);
            EXPECT_EQ(appended->entries[i].length, inserted->entries[i].length);
        }
        CodeListFree(inserted);
        CodeListFree(appended);
    }
    EXPECT_EQ(CodeListAppend(nullptr, 0, 1), -4501);
}

TEST(CodeList, InsertRefusesNullAndFullListsAndSkipsZeroLengths) {
    EXPECT_EQ(CodeListInsert(nullptr, 1, 3), -4501);
    CodeList *list = CodeListCreate(2);
    EXPECT_EQ(CodeListInsert(list, 5, 0), 0);  // not stored
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(CodeListInsert(list, 5, 2), 0);
    EXPECT_EQ(CodeListInsert(list, 3, 2), 0);
    EXPECT_EQ(CodeListInsert(list, 4, 2), -4501);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list->entries[0].symbol, 3u);
    EXPECT_EQ(list->entries[1].symbol, 5u);
    CodeListFree(list);
}

// Every code of complete codes decodes to its own symbol and length,
// whatever bits follow it; the codes are RFC 1951's canonical ones.
TEST(CodeList, CompleteCodesDecodeThemselvesWhateverFollows) {
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> sets = {FixedLitLen(), {1, 1}, {2, 1, 3, 3}};
    for (int i = 0; i < 40; ++i) sets.push_back(RandomComplete(rng, 2 + rng() % 300));
    for (const auto &lengths : sets) {
        CodeList *list = Build(lengths);
        std::vector<uint32_t> rfc = RfcCodes(lengths);
        for (int i = 0; i < list->count; ++i) {
            const CodeEntry &e = list->entries[i];
            ASSERT_EQ(e.code, Reverse(rfc[e.symbol], e.length));
            for (int trial = 0; trial < 8; ++trial) {
                uint32_t follow = static_cast<uint32_t>(rng()) << e.length;
                uint32_t sym = 999, bits = 0;
                ASSERT_EQ(CodeDecode(list, e.code | follow, 32, &sym, &bits), 0);
                EXPECT_EQ(sym, e.symbol);
                EXPECT_EQ(bits, e.length);
                // Exactly the code's bits valid is enough; one fewer is not.
                ASSERT_EQ(CodeDecode(list, e.code | follow, e.length, &sym, &bits), 0);
                EXPECT_EQ(sym, e.symbol);
                EXPECT_EQ(CodeDecode(list, e.code | follow, e.length - 1, &sym, &bits),
                          kCodeNeedBits);
            }
        }
        // A complete code gets fewer than twice as many slots as symbols.
        EXPECT_LT(list->tableSize, 2 * list->count);
        CodeListFree(list);
    }
}

// The decode from the canonical counts alone gives what the table walk
// gives for every complete code, on every 15-bit pattern and every count of
// valid bits (the symbol and length, or more bits needed), also when it
// starts at a length where the code is known to be no shorter; incomplete
// sets are marked so and left to the table.
TEST(CodeList, CanonicalDecodeEqualsTheTableWalk) {
    std::mt19937 rng(23);
    std::vector<std::vector<uint8_t>> sets = {FixedLitLen(), {1, 1}, {2, 1, 3, 3}, {0, 1, 0, 1}};
    // Deep codes: one of every length 1..14 and two of 15.
    std::vector<uint8_t> deep;
    for (uint8_t len = 1; len <= 15; ++len) deep.push_back(len);
    deep.push_back(15);
    sets.push_back(deep);
    for (int i = 0; i < 30; ++i) sets.push_back(RandomComplete(rng, 2 + rng() % 300));
    for (const auto &lengths : sets) {
        CodeList *list = Build(lengths);
        ASSERT_EQ(list->complete, 1);
        for (uint32_t pattern = 0; pattern < (1u << 15); pattern += 1 + (rng() % 3)) {
            const uint32_t follow = static_cast<uint32_t>(rng()) << 15;
            for (uint32_t valid : {0u, 1u, 3u, 7u, 9u, 11u, 14u, 15u, 32u}) {
                uint32_t s1 = 999, b1 = 0, s2 = 999, b2 = 0;
                const int32_t r1 = CodeDecode(list, pattern | follow, valid, &s1, &b1);
                const int32_t r2 = CodeDecodeCanonical(list, pattern | follow, valid, &s2, &b2);
                ASSERT_EQ(r2, r1) << "pattern " << pattern << " valid " << valid;
                if (r1 == 0) {
                    ASSERT_EQ(s2, s1);
                    ASSERT_EQ(b2, b1);
                    // Told that no shorter code begins with these bits, at
                    // any length up to the code's own.
                    for (uint32_t shortest = 2; shortest <= b1; ++shortest) {
                        ASSERT_EQ(CodeDecodeCanonical(list, pattern | follow, valid, &s2, &b2, shortest), 0);
                        ASSERT_EQ(s2, s1);
                        ASSERT_EQ(b2, b1);
                    }
                }
            }
        }
        CodeListFree(list);
    }
    for (const std::vector<uint8_t> &lengths : {std::vector<uint8_t>{1}, {0, 2, 1}, {}}) {
        CodeList *list = Build(lengths);
        EXPECT_EQ(list->complete, 0);
        CodeListFree(list);
    }
}

TEST(CodeList, FixedLiteralLengthTableShape) {
    CodeList *list = Build(FixedLitLen());
    EXPECT_EQ(list->tableSize, 392);
    EXPECT_EQ(list->table[392].bits, 7);
    EXPECT_EQ(list->table[392].next, 0);
    // Symbol 0 has code 00110000 (8 bits): root slot of its first 7 stream
    // bits leads to a 1-bit sub-table.
    uint32_t sym, bits;
    ASSERT_EQ(CodeDecode(list, Reverse(0x30, 8), 8, &sym, &bits), 0);
    EXPECT_EQ(sym, 0u);
    EXPECT_EQ(bits, 8u);
    // 256 is 0000000 (7 bits), 287 is 11000111 (8 bits), 255 is 111111111.
    ASSERT_EQ(CodeDecode(list, 0, 7, &sym, &bits), 0);
    EXPECT_EQ(sym, 256u);
    ASSERT_EQ(CodeDecode(list, Reverse(0xC7, 8), 8, &sym, &bits), 0);
    EXPECT_EQ(sym, 287u);
    ASSERT_EQ(CodeDecode(list, Reverse(0x1FF, 9), 9, &sym, &bits), 0);
    EXPECT_EQ(sym, 255u);
    EXPECT_EQ(bits, 9u);
    CodeListFree(list);
}

TEST(CodeList, SingleCodeOfLengthOne) {
    CodeList *list = CodeListCreate(30);
    ASSERT_EQ(CodeListInsert(list, 17, 1), 0);
    ASSERT_EQ(CodeTableBuild(list), 0);
    EXPECT_EQ(list->tableSize, 2);
    uint32_t sym = 0, bits = 0;
    ASSERT_EQ(CodeDecode(list, 0xFFFFFFFE, 32, &sym, &bits), 0);  // a 0 bit first
    EXPECT_EQ(sym, 17u);
    EXPECT_EQ(bits, 1u);
    EXPECT_EQ(CodeDecode(list, 1, 1, &sym, &bits), kCodeInvalid);  // a 1 bit
    EXPECT_EQ(CodeDecode(list, 0, 0, &sym, &bits), kCodeNeedBits);
    CodeListFree(list);
}

TEST(CodeList, EmptyListDecodesNothing) {
    CodeList *list = CodeListCreate(0);
    ASSERT_EQ(CodeTableBuild(list), 0);
    EXPECT_EQ(list->tableSize, 1);
    EXPECT_EQ(list->table[0].bits, -1);
    EXPECT_EQ(list->table[1].bits, 0);
    uint32_t sym, bits;
    for (uint32_t valid : {0u, 1u, 15u, 32u}) {
        EXPECT_EQ(CodeDecode(list, 0x12345678, valid, &sym, &bits), kCodeInvalid);
    }
    CodeListFree(list);
}

// Too few valid bits asks for more; with the rest of the code's bits added
// the same symbol comes out.
TEST(CodeList, NeedMoreBitsThenSameSymbol) {
    CodeList *list = Build(FixedLitLen());
    for (int i = 0; i < list->count; ++i) {
        const CodeEntry &e = list->entries[i];
        uint32_t sym, bits;
        for (uint32_t valid = 0; valid < e.length; ++valid) {
            uint32_t partial = e.code & ((1u << valid) - 1);
            ASSERT_EQ(CodeDecode(list, partial, valid, &sym, &bits), kCodeNeedBits);
        }
        ASSERT_EQ(CodeDecode(list, e.code, e.length, &sym, &bits), 0);
        EXPECT_EQ(sym, e.symbol);
    }
    CodeListFree(list);
}

// Incomplete sets are built; codes never assigned lead to -22, and a lone
// long last code is taken only when all its bits are valid.
TEST(CodeList, IncompleteSets) {
    // Lengths 1 (symbol 0, code 0) and 3 (symbol 1, code 100): the root of
    // width 1 holds symbol 1 as a leaf in its second slot.
    CodeList *list = Build({1, 3});
    uint32_t sym, bits;
    EXPECT_EQ(CodeDecode(list, 0b1, 1, &sym, &bits), kCodeNeedBits);
    EXPECT_EQ(CodeDecode(list, 0b1, 2, &sym, &bits), kCodeNeedBits);
    ASSERT_EQ(CodeDecode(list, 0b001, 3, &sym, &bits), 0);
    EXPECT_EQ(sym, 1u);
    EXPECT_EQ(bits, 3u);
    CodeListFree(list);

    // Lengths 2, 2, 3: codes 00, 01, 100. The lone last code is a leaf of
    // the root (prefix 10), so 101 decodes as it too; prefix 11 is unused.
    list = Build({2, 2, 3});
    for (uint32_t code : {0b100u, 0b101u}) {
        ASSERT_EQ(CodeDecode(list, Reverse(code, 3), 3, &sym, &bits), 0);
        EXPECT_EQ(sym, 2u);
        EXPECT_EQ(bits, 3u);
    }
    EXPECT_EQ(CodeDecode(list, Reverse(0b11, 2), 3, &sym, &bits), kCodeInvalid);
    CodeListFree(list);
}

// Lengths that over-subscribe the code space are refused before anything
// is allocated; so are lengths above 15.
TEST(CodeList, OverSubscribedAndOverlongSetsAreRefused) {
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 1, 1}, {1, 2, 2, 2}, {2, 2, 2, 2, 3}, {15, 15, 15, 1, 1}, {16, 16}};
    for (const auto &lengths : bad) {
        CodeList *list = CodeListCreate(static_cast<int32_t>(lengths.size()));
        for (size_t s = 0; s < lengths.size(); ++s)
            ASSERT_EQ(CodeListInsert(list, static_cast<uint32_t>(s), lengths[s]), 0);
        EXPECT_EQ(CodeTableBuild(list), kCodeInvalid);
        EXPECT_EQ(list->table, nullptr);
        EXPECT_EQ(list->tableSize, 0);
        CodeListFree(list);
    }
}

TEST(CodeList, AllocationFailures) {
    PlatAllocFailAt(1);  // the list header
    EXPECT_EQ(CodeListCreate(4), nullptr);
    PlatAllocFailAt(2);  // its entries: the header is released again
    EXPECT_EQ(CodeListCreate(4), nullptr);
    PlatAllocFailAt(0);
    CodeList *list = CodeListCreate(4);
    ASSERT_EQ(CodeListInsert(list, 0, 1), 0);
    ASSERT_EQ(CodeListInsert(list, 1, 1), 0);
    PlatAllocFailAt(1);  // the table
    EXPECT_EQ(CodeTableBuild(list), -4500);
    PlatAllocFailAt(0);
    EXPECT_EQ(list->table, nullptr);
    EXPECT_EQ(list->tableSize, 0);
    CodeListFree(list);
}

}  // namespace
