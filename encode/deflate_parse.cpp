// deflate_parse.cpp - the LZ77 side of the deflate encoder: one block of
// the block buffer becomes a list of literals and matches in the symbol
// buffer, counted in the block's frequency tables.
//
// Matching is greedy over hash chains built for the block alone, so no
// match reaches into an earlier block. A position enters its chain once
// its three key bytes have all been taken (position c - 3 after byte c - 1):
// the newest candidate of position p is p - 3, and distances 1 and 2 never
// occur. The walk visits at most 128 nodes of a chain, counting those whose
// key differs, and stops at a length of 256 or more; only a strictly longer
// match replaces the best, so the newest of equal lengths wins.
#include <cstring>

#include "encode/deflate_state.h"

namespace {

struct CodeBase {
    uint16_t base;
    uint8_t extraBits;
};

// RFC 1951 3.2.5.
constexpr CodeBase kLengthCodes[29] = {
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
constexpr CodeBase kDistanceCodes[30] = {
    {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 1},     {7, 1},     {9, 2},
    {13, 2},    {17, 3},    {25, 3},    {33, 4},    {49, 4},    {65, 5},    {97, 5},
    {129, 6},   {193, 6},   {257, 7},   {385, 7},   {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},  {2049, 10}, {3073, 10}, {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}};

// Length 0..258 -> index of its length code (0 = symbol 257). Length 258 has
// a code of its own (285) although 284's extra bits could reach it.
struct LengthTable {
    uint8_t code[kDeflateMaxMatch + 1];
    constexpr LengthTable() : code() {
        for (uint32_t c = 0; c < 28; ++c)
            for (uint32_t n = kLengthCodes[c].base; n < kLengthCodes[c].base + (1u << kLengthCodes[c].extraBits) && n < 258; ++n)
                code[n] = static_cast<uint8_t>(c);
        code[258] = 28;
    }
};
constexpr LengthTable kLengthTable;

// Distance -> code, in two parts: distances 1..256 by distance - 1, larger
// ones by (distance - 1) >> 7 (their codes cover multiples of 128).
struct DistanceTable {
    uint8_t low[256];
    uint8_t high[256];
    constexpr DistanceTable() : low(), high() {
        for (uint32_t c = 0; c < 30; ++c) {
            uint32_t first = kDistanceCodes[c].base, end = first + (1u << kDistanceCodes[c].extraBits);
            for (uint32_t d = first; d < end; ++d) {
                if (d <= 256) low[d - 1] = static_cast<uint8_t>(c);
                else high[(d - 1) >> 7] = static_cast<uint8_t>(c);
            }
        }
    }
};
constexpr DistanceTable kDistanceTable;

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint16_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The chains of the whole block, made before its parse. The parse enters a
// position once its three key bytes are taken, so at the search of p the
// chain of p's hash holds exactly the positions up to p - 3 with that hash,
// newest first, whatever was parsed before p: the chain that starts at p
// itself, without p, p - 1 and p - 2. So each position q with a whole key
// gets, in one pass that depends on the bytes alone, the newest position
// before it with its hash; the parse then enters nothing.
void BuildChains(ChainTable *table, const uint8_t *buffer, uint32_t keys) {
    uint16_t *heads = table->heads;
    uint16_t *older = table->older;
    older[0] = 0;
    for (uint32_t q = 0; q < keys; ++q) {
        uint32_t h = ChainHashWord(buffer + q);
        older[q + 1] = heads[h];
        heads[h] = static_cast<uint16_t>(q + 1);
    }
}

// Bytes that agree at a and b from offset `from` on, up to `limit` (a and b
// lie inside a buffer with at least 8 readable bytes past a + limit).
inline uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t from, uint32_t limit) {
    uint32_t k = from;
    while (k < limit) {
        uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff) {
            k += static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3;
            return k < limit ? k : limit;
        }
        k += 8;
    }
    return limit;
}

// Below this many positions the heads a block will use are cleared one by
// one (a hash and a store each); from it on the whole head table is, which
// costs the same whatever the block.
constexpr uint32_t kClearHeadsOneByOne = 4096;

// Empties the chains that the block of `length` bytes will make, before
// they are made. Only heads need it: older[] is written for every node
// before anyone reads it. The chains are made of positions with whole keys
// (below length - 2) alone, so clearing their heads, whatever the table
// held before (other blocks' heads, or nothing yet), gives the chains that
// a cleared table would give.
void ClearChainHeads(ChainTable *table, const uint8_t *buffer, uint32_t length) {
    const uint32_t keys = length >= 2 ? length - 2 : 0;
    if (keys >= kClearHeadsOneByOne) {
        std::memset(table->heads, 0, sizeof table->heads);
        return;
    }
    for (uint32_t p = 0; p < keys; ++p) table->heads[ChainHashWord(buffer + p)] = 0;
}

}  // namespace

DistanceCodeResult DistanceCode(uint32_t distance) {
    uint32_t code = distance <= 256 ? kDistanceTable.low[distance - 1]
                                    : kDistanceTable.high[(distance - 1) >> 7];
    return {code, kDistanceCodes[code].extraBits, distance - kDistanceCodes[code].base};
}

void ParseBlock(DeflateState *state, uint32_t length) {
    const uint8_t *buffer = state->buffer;
    uint16_t *symbols = state->symbols;
    FreqEntry *lit = state->litLenTree->entries;
    FreqEntry *dist = state->distTree->entries;
    ChainTable *chains = state->chains;
    ClearChainHeads(chains, buffer, length);
    const uint32_t limit = length >= 2 ? length - 2 : 0;  // positions below it have a whole key
    BuildChains(chains, buffer, limit);
    const uint16_t *older = chains->older;
    uint32_t count = 0;    // symbol entries written
    uint32_t litLen = 1;   // literal/length symbols counted, end of block included
    uint32_t matches = 0;  // distance symbols counted

    lit[kEndOfBlock].count = 1;
    uint32_t p = 0;
    for (; p < 3 && p < length; ++p) {
        ++lit[buffer[p]].count;
        symbols[count++] = buffer[p];
    }
    litLen += p;

    while (p < limit) {
        const uint8_t *here = buffer + p;
        const uint32_t key = Load32(here) & 0xFFFFFF;
        // The newest node up to position p - 3: node p + 1 is p itself,
        // nodes p and p - 1 are p - 1 and p - 2, not yet entered.
        uint32_t node = older[p + 1];
        while (node >= p - 1) node = older[node];

        // Most positions of noisy data have no node with their key among
        // the first two and no third: told without a branch on either.
        const uint32_t second = older[node], third = older[second];
        // (Node 0 reads the block's first bytes and is then ruled out.)
        const uint32_t key0 = Load32(buffer + node - (node != 0)) & 0xFFFFFF;
        const uint32_t key1 = Load32(buffer + second - (second != 0)) & 0xFFFFFF;
        const uint32_t candidates = (static_cast<uint32_t>(key0 == key) & static_cast<uint32_t>(node != 0)) |
                                    (static_cast<uint32_t>(key1 == key) & static_cast<uint32_t>(second != 0)) |
                                    static_cast<uint32_t>(third != 0);
        if (candidates == 0) {
            ++lit[*here].count;
            symbols[count++] = *here;
            ++litLen;
            ++p;
            continue;
        }

        const uint32_t maxLength = length - p < kDeflateMaxMatch ? length - p : kDeflateMaxMatch;
        uint32_t best = 2, bestPosition = 0;
        for (uint32_t walked = 0; node != 0;) {
            uint32_t q = node - 1;
            const uint8_t *there = buffer + q;
            // A candidate can only be longer if it also agrees at `best` (and
            // the byte before it, which one 16-bit load takes along).
            if ((Load32(there) & 0xFFFFFF) == key && Load16(there + best - 1) == Load16(here + best - 1)) {
                uint32_t n = MatchLength(here, there, 3, maxLength);
                if (n > best) {
                    best = n;
                    bestPosition = q;
                    if (best >= kDeflateNiceLength || best == maxLength) break;
                }
            }
            if (++walked == kDeflateMaxChainWalk) break;
            node = older[node];
        }
        if (best >= kDeflateMinMatch) {
            uint32_t lc = kLengthTable.code[best];
            symbols[count++] = static_cast<uint16_t>(257 + lc);
            ++lit[257 + lc].count;
            if (kLengthCodes[lc].extraBits)
                symbols[count++] = static_cast<uint16_t>(kSymLenExtra | (best - kLengthCodes[lc].base));
            DistanceCodeResult d = DistanceCode(p - bestPosition);
            symbols[count++] = static_cast<uint16_t>(kSymDist | d.code);
            ++dist[d.code].count;
            if (d.extraBits) symbols[count++] = static_cast<uint16_t>(kSymDistExtra | d.extraValue);
            ++litLen;
            ++matches;
            p += best;
        } else {
            ++lit[*here].count;
            symbols[count++] = *here;
            ++litLen;
            ++p;
        }
    }
    for (; p < length; ++p) {
        ++lit[buffer[p]].count;
        symbols[count++] = buffer[p];
        ++litLen;
    }
    state->symbolCount = static_cast<int32_t>(count);
    state->litLenTree->total = litLen;
    state->distTree->total = matches;
}

// Extra bits of a length code 257..285 and of a distance code 0..29, for
// the writer.
uint32_t LengthExtraBits(uint32_t symbol) { return kLengthCodes[symbol - 257].extraBits; }
uint32_t DistanceExtraBits(uint32_t code) { return kDistanceCodes[code].extraBits; }
