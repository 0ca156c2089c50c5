// match_finder.h - the hash chains of the compact encoder over the whole
// 32 KiB window (match.cpp), shared by the lazy and the optimal parse.
#ifndef QORPNG_ENCODE_COMPACT_MATCH_FINDER_H
#define QORPNG_ENCODE_COMPACT_MATCH_FINDER_H

#include <cstdint>
#include <cstring>

#include "encode/compact/compact_internal.h"
#include "base/heap.h"

namespace compact {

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

// Bytes that agree at a and b from `from` on, at most `limit`; reads
// nothing at or past a + limit (b lies before a).
inline uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t from, uint32_t limit) {
    uint32_t k = from;
    while (k + 8 <= limit) {
        uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff) return k + (static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3);
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

struct Match {
    uint32_t len;   // 0: none
    uint32_t dist;
};

struct MatchFinder {
    static constexpr uint32_t kHash4Bits = 16;
    static constexpr uint32_t kHash4Size = 1u << kHash4Bits;
    static constexpr uint32_t kHash3Bits = 14;
    static constexpr uint32_t kHash3Size = 1u << kHash3Bits;

    const uint8_t *data = nullptr;  // the window: dictionary, then the segment
    uint32_t end = 0;               // bytes at data
    uint32_t *heads = nullptr;      // newest position + 1 per 4-byte hash; 0 none
    uint32_t *heads3 = nullptr;     // newest position + 1 per 3-byte hash; 0 none
    uint32_t *prev = nullptr;       // by position mod 32768: older position + 1 with the same chain hash
    uint32_t chainBytes = 4;        // bytes the chains hash: 4, or 5 to 8 (then heads4 holds the
                                    // newest position of each 4-byte hash alone)
    uint32_t *heads4 = nullptr;     // with chainBytes above 4: newest position + 1 per 4-byte hash

    // Tables from the global heap, zero-filled; false without memory (call
    // Release in any case).
    bool Init(const uint8_t *window, uint32_t totalBytes, uint32_t chainHashBytes = 4);
    void Release();

    static uint32_t Hash4(const uint8_t *p) { return (Load32(p) * 2654435761u) >> (32 - kHash4Bits); }
    static uint32_t HashLong(const uint8_t *p, uint32_t n) {
        return static_cast<uint32_t>(((Load64(p) << (64 - 8 * n)) * 0x9E3779B97F4A7C15ull) >> (64 - kHash4Bits));
    }
    static uint32_t Hash3(const uint8_t *p) {
        return ((Load32(p) & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits);
    }

    // Enters pos in the chains (positions whose four bytes do not all lie
    // in the window are left out: nothing after them could use them).
    void Insert(uint32_t pos) {
        if (pos + 4 > end) return;
        const uint8_t *p = data + pos;
        heads3[Hash3(p)] = pos + 1;
        if (chainBytes == 4) {
            uint32_t h = Hash4(p);
            prev[pos % kCompactWindow] = heads[h];
            heads[h] = pos + 1;
            return;
        }
        heads4[Hash4(p)] = pos + 1;
        if (pos + 8 > end) return;
        uint32_t h = HashLong(p, chainBytes);
        prev[pos % kCompactWindow] = heads[h];
        heads[h] = pos + 1;
    }
    void InsertRange(uint32_t from, uint32_t to) {
        for (uint32_t q = from; q < to; ++q) Insert(q);
    }
    // Enters the positions a match covers. Their first 3 and 4 bytes
    // repeat those of the match's source, except at its last positions,
    // so the short tables take only those (with chains of longer hashes).
    void InsertCovered(uint32_t from, uint32_t to) {
        if (chainBytes == 4 || to - from <= 4 || to + 8 > end) {
            InsertRange(from, to);
            return;
        }
        for (uint32_t q = from; q < to - 4; ++q) {
            uint32_t h = HashLong(data + q, chainBytes);
            prev[q % kCompactWindow] = heads[h];
            heads[h] = q + 1;
        }
        InsertRange(to - 4, to);
    }

    // The longest match at pos longer than minBetter (0: any, from 3 bytes),
    // walking at most `depth` chain nodes and stopping at `nice`; among
    // equal lengths the nearest. Len 0 when there is none.
    Match Find(uint32_t pos, uint32_t depth, uint32_t nice, uint32_t minBetter) const;
};

}  // namespace compact

#endif
