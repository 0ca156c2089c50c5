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
    auto enter = [heads, older](uint32_t h, uint32_t node) {
        older[node] = heads[h];
        heads[h] = static_cast<uint16_t>(node);
    };
    // Eight hashes at a time from two 64-bit loads: the bytes at even and
    // odd offsets spread into 16-bit lanes, where (b2 << 7) ^ (b1 << 4) ^ b0
    // stays within each lane (its 15 bits). Bytes q .. q + 9 are read, all
    // inside the block while q + 8 <= keys (= length - 2).
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    uint32_t q = 0;
    for (; q + 8 <= keys; q += 8) {
        const uint64_t w = Load64(buffer + q), v = Load64(buffer + q + 2);
        const uint64_t even = w & kLanes, odd = (w >> 8) & kLanes;        // bytes q, q+2.. and q+1, q+3..
        const uint64_t even2 = v & kLanes, odd2 = (v >> 8) & kLanes;     // bytes q+2, q+4.. and q+3, q+5..
        const uint64_t atEven = even ^ (odd << 4) ^ (even2 << 7);       // hashes of q, q+2, q+4, q+6
        const uint64_t atOdd = odd ^ (even2 << 4) ^ (odd2 << 7);        // hashes of q+1, q+3, q+5, q+7
        for (uint32_t i = 0; i < 4; ++i) {
            enter(static_cast<uint32_t>(atEven >> (16 * i)) & 0xFFFF, q + 2 * i + 1);
            enter(static_cast<uint32_t>(atOdd >> (16 * i)) & 0xFFFF, q + 2 * i + 2);
        }
    }
    for (; q < keys; ++q) enter(ChainHashWord(buffer + q), q + 1);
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
    uint32_t code = DistanceCodeOf(distance);
    return {code, kDistanceCodes[code].extraBits, distance - kDistanceCodes[code].base};
}

void ParseBlock(DeflateState *state, uint32_t length) {
    const uint8_t *buffer = state->buffer;
    uint16_t *symbols = state->symbols;
    ChainTable *chains = state->chains;
    ClearChainHeads(chains, buffer, length);
    const uint32_t limit = length >= 2 ? length - 2 : 0;  // positions below it have a whole key
    BuildChains(chains, buffer, limit);
    const uint16_t *older = chains->older;
    // Counted here, in tables of plain counters, and handed to the
    // frequency tables at the end.
    uint32_t litCount[kLitLenSymbols] = {};
    uint32_t distCount[kDistSymbols] = {};
    uint32_t count = 0;    // symbol entries written
    uint32_t matches = 0;  // distance symbols counted

    uint32_t p = 0;
    for (; p < 3 && p < length; ++p) {
        ++litCount[buffer[p]];
        symbols[count++] = buffer[p];
    }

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
            ++litCount[*here];
            symbols[count++] = *here;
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
            const uint32_t lc = kLengthTable.code[best];
            const uint32_t distance = p - bestPosition;
            symbols[count++] = static_cast<uint16_t>(kSymMatch | lc << 8 | (best - kLengthCodes[lc].base));
            symbols[count++] = static_cast<uint16_t>(distance - 1);
            ++litCount[257 + lc];
            ++distCount[DistanceCodeOf(distance)];
            ++matches;
            p += best;
        } else {
            ++litCount[*here];
            symbols[count++] = *here;
            ++p;
        }
    }
    for (; p < length; ++p) {
        ++litCount[buffer[p]];
        symbols[count++] = buffer[p];
    }
    litCount[kEndOfBlock] = 1;

    FreqEntry *lit = state->litLenTree->entries;
    FreqEntry *dist = state->distTree->entries;
    uint32_t litLen = 0;
    for (uint32_t s = 0; s < kLitLenSymbols; ++s) {
        lit[s].count = static_cast<uint16_t>(litCount[s]);
        litLen += litCount[s];
    }
    for (uint32_t s = 0; s < kDistSymbols; ++s) dist[s].count = static_cast<uint16_t>(distCount[s]);
    state->symbolCount = static_cast<int32_t>(count);
    state->litLenTree->total = litLen;
    state->distTree->total = matches;
}
