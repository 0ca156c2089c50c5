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
#include "platform/cpu.h"

#if defined(QORPNG_SIMD_X86)
#include <immintrin.h>
#endif

namespace {

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Enter(uint16_t *heads, uint16_t *older, uint32_t h, uint32_t node) {
    older[node] = heads[h];
    heads[h] = static_cast<uint16_t>(node);
}

// Eight hashes at a time from two 64-bit loads: the bytes at even and odd
// offsets spread into 16-bit lanes, where (b2 << 7) ^ (b1 << 4) ^ b0 stays
// within each lane (its 15 bits). Bytes q .. q + 9 are read, all inside
// the block while q + 8 <= keys (= length - 2).
void BuildChainsGeneric(ChainTable *table, const uint8_t *buffer, uint32_t keys) {
    uint16_t *heads = table->heads;
    uint16_t *older = table->older;
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    uint32_t q = 0;
    for (; q + 8 <= keys; q += 8) {
        const uint64_t w = Load64(buffer + q), v = Load64(buffer + q + 2);
        const uint64_t even = w & kLanes, odd = (w >> 8) & kLanes;     // bytes q, q+2.. and q+1, q+3..
        const uint64_t even2 = v & kLanes, odd2 = (v >> 8) & kLanes;  // bytes q+2, q+4.. and q+3, q+5..
        const uint64_t atEven = even ^ (odd << 4) ^ (even2 << 7);    // hashes of q, q+2, q+4, q+6
        const uint64_t atOdd = odd ^ (even2 << 4) ^ (odd2 << 7);     // hashes of q+1, q+3, q+5, q+7
        for (uint32_t i = 0; i < 4; ++i) {
            Enter(heads, older, static_cast<uint32_t>(atEven >> (16 * i)) & 0xFFFF, q + 2 * i + 1);
            Enter(heads, older, static_cast<uint32_t>(atOdd >> (16 * i)) & 0xFFFF, q + 2 * i + 2);
        }
    }
    for (; q < keys; ++q) Enter(heads, older, ChainHashWord(buffer + q), q + 1);
}

#if defined(QORPNG_SIMD_X86)
// The hashes of 64 positions at a time in SSE2 registers (16 per step, the
// key bytes widened to 16-bit lanes), entered from a small table. Bytes
// q .. q + 65 are read, inside the block while q + 64 <= keys.
__attribute__((target("sse2"))) void BuildChainsSse2(ChainTable *table, const uint8_t *buffer, uint32_t keys) {
    uint16_t *heads = table->heads;
    uint16_t *older = table->older;
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint16_t hashes[64];
    uint32_t q = 0;
    for (; q + 64 <= keys; q += 64) {
        for (uint32_t j = 0; j < 64; j += 16) {
            const uint8_t *at = buffer + q + j;
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
            const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 2));
            const __m128i low = _mm_xor_si128(
                _mm_xor_si128(_mm_unpacklo_epi8(b0, zero), _mm_slli_epi16(_mm_unpacklo_epi8(b1, zero), 4)),
                _mm_slli_epi16(_mm_unpacklo_epi8(b2, zero), 7));
            const __m128i high = _mm_xor_si128(
                _mm_xor_si128(_mm_unpackhi_epi8(b0, zero), _mm_slli_epi16(_mm_unpackhi_epi8(b1, zero), 4)),
                _mm_slli_epi16(_mm_unpackhi_epi8(b2, zero), 7));
            _mm_store_si128(reinterpret_cast<__m128i *>(hashes + j), low);
            _mm_store_si128(reinterpret_cast<__m128i *>(hashes + j + 8), high);
        }
        for (uint32_t i = 0; i < 64; ++i) Enter(heads, older, hashes[i], q + i + 1);
    }
    for (; q < keys; ++q) Enter(heads, older, ChainHashWord(buffer + q), q + 1);
}
#endif

// The chains of the whole block, made before its parse. The parse enters a
// position once its three key bytes are taken, so at the search of p the
// chain of p's hash holds exactly the positions up to p - 3 with that hash,
// newest first, whatever was parsed before p: the chain that starts at p
// itself, without p, p - 1 and p - 2. So each position q with a whole key
// gets, in one pass that depends on the bytes alone, the newest position
// before it with its hash; the parse then enters nothing.
void BuildChains(ChainTable *table, const uint8_t *buffer, uint32_t keys) {
    table->older[0] = 0;
#if defined(QORPNG_SIMD_X86)
    if (PlatCpuFeatures() & PLAT_CPU_SSE2) {
        BuildChainsSse2(table, buffer, keys);
        return;
    }
#endif
    BuildChainsGeneric(table, buffer, keys);
}

// Bytes that agree at a and b from offset `from` on, up to `limit` (a and b
// lie inside a buffer with at least 16 readable bytes past a + limit):
// eight, then sixteen at a time (most matches of noisy data end in their
// first eight bytes).
inline uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t from, uint32_t limit) {
    uint32_t k = from;
    const uint64_t first = Load64(a + k) ^ Load64(b + k);
    if (first) {
        k += static_cast<uint32_t>(__builtin_ctzll(first)) >> 3;
        return k < limit ? k : limit;
    }
    k += 8;
    while (k < limit) {
        const uint64_t low = Load64(a + k) ^ Load64(b + k);
        const uint64_t high = Load64(a + k + 8) ^ Load64(b + k + 8);
        if (low | high) {
            k += low ? static_cast<uint32_t>(__builtin_ctzll(low)) >> 3
                     : 8 + (static_cast<uint32_t>(__builtin_ctzll(high)) >> 3);
            return k < limit ? k : limit;
        }
        k += 16;
    }
    return limit;
}

// What a candidate must agree with to be longer than `best` found so far:
// the key, and the eight bytes that end at byte `best` (all bytes up to it
// while best is below 7), in one 64-bit compare each. Any longer match
// agrees on bytes 0 .. best, so no candidate that could win is turned away.
struct LongerFilter {
    uint32_t offset;  // where the eight bytes start
    uint64_t mask;    // which of them count
    uint64_t bytes;   // their values at the position searched

    void Set(const uint8_t *here, uint32_t best) {
        offset = best >= 7 ? best - 7 : 0;
        mask = best >= 7 ? ~0ull : (1ull << (8 * (best + 1))) - 1;
        bytes = Load64(here + offset) & mask;
    }
    bool Passes(const uint8_t *there, uint32_t key) const {
        return (((Load64(there + offset) & mask) ^ bytes) | ((Load32(there) & 0xFFFFFF) ^ key)) == 0;
    }
};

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
        // The walk: up to the first node with the key, any match is the
        // longest so far; after it only one that passes the filter can be.
        uint32_t best = 2, bestPosition = 0;
        uint32_t walked = 0;
        for (; node != 0; node = older[node]) {
            const uint32_t q = node - 1;
            if ((Load32(buffer + q) & 0xFFFFFF) == key) {
                best = MatchLength(here, buffer + q, 3, maxLength);
                bestPosition = q;
                break;
            }
            if (++walked == kDeflateMaxChainWalk) break;
        }
        if (best >= 3 && best < kDeflateNiceLength && best < maxLength && ++walked < kDeflateMaxChainWalk) {
            LongerFilter filter;
            filter.Set(here, best);
            for (node = older[node]; node != 0; node = older[node]) {
                const uint32_t q = node - 1;
                const uint8_t *there = buffer + q;
                if (filter.Passes(there, key)) {
                    const uint32_t n = MatchLength(here, there, 3, maxLength);
                    if (n > best) {
                        best = n;
                        bestPosition = q;
                        if (best >= kDeflateNiceLength || best == maxLength) break;
                        filter.Set(here, best);
                    }
                }
                if (++walked == kDeflateMaxChainWalk) break;
            }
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
