// match.cpp - the hash-chain match finder of the compact encoder and the
// greedy and lazy parses built on it.
//
// Positions count from the start of the window (dictionary first). Chains
// run over the whole 32 KiB window: heads[h] holds the newest position + 1
// with the 4-byte hash h (0: none), prev[p mod 32768] the next older one
// with the same hash. An entry older than the window is never followed, so
// the ring may overwrite it. Three-byte matches come from a table of one
// position per 3-byte hash, tried first, and only near ones: a far 3-byte
// match costs more than its literals.
//
// The chains may hash more than 4 bytes (the fast levels' 5 to 8): then
// a table of one position per 4-byte hash offers 4-byte matches, and the
// chains only candidates that agree on the longer prefix.
//
// The lazy parse holds a match back while the next position offers a
// longer one (level 7 also looks two positions ahead), and emits a literal
// for each position it gives up. Both parses search every position until a
// run of literals grows long; then the positions between searches grow
// with the run (noisy rows offer nothing worth a search at every byte), and
// a match found there is extended backwards over the literals just
// emitted, so that it loses little of its length. The positions a match
// covers enter the chains, but in a run (a match a few bytes back) only
// the last ones.
#include <algorithm>
#include <cmath>

#include "encode/compact/match_finder.h"
#include "encode/compact/fastlog2.h"
#include <cstdlib>

namespace compact {

namespace {

constexpr uint32_t kRefreshItems = 4096;  // items between updates of the prices
constexpr uint32_t kSureLength = 32;      // a match this long always pays
constexpr uint32_t kMaxSkip = 7;          // positions passed over between searches, at most
constexpr uint32_t kRunPeriod = 4;        // matches this near are runs (see covered)
// Bits a match must save by the prices before it is taken. The prices see
// one match at a time; on noisy rows, short matches that break even by them
// cost more in the end (each one taken hides the positions it covers from
// the search, and spreads the distance codes), and rows of noise-like
// filtered samples come out a few per cent smaller with this margin.
constexpr float kMatchMargin = 5.0f;

// Bit prices that follow the parse: counts of the symbols it has produced,
// halved at every update so that they follow the data, turned into -log2
// of each symbol's share. A match is worth taking when its price is below
// that of the literals it replaces: on noisy image rows a short match
// often is not, and its literals are cheaper.
struct RunningPrices {
    Freqs counts;
    uint32_t since = 0;
    // Matches shorter than this cannot pay by the prices, even over
    // literals half again as dear as the average: the finder does not
    // look for them.
    uint32_t shortestUseful = kMinMatch;
    float litBits[256];
    float lenBits[kMaxMatch + 1];
    float distBits[kDistCodes];

    RunningPrices() {
        counts.Clear();
        // Before any statistics: the fixed code's lengths.
        for (uint32_t v = 0; v < 256; ++v) litBits[v] = v < 144 ? 8.0f : 9.0f;
        for (uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
            uint32_t s = LengthSymbol(l);
            lenBits[l] = (s < 280 ? 7.0f : 8.0f) + static_cast<float>(LengthExtra(l));
        }
        for (uint32_t d = 0; d < kDistCodes; ++d) distBits[d] = 5.0f + kDistanceBase[d].extraBits;
    }
    void Count(Item it) {
        CountItem(counts, it);
        if (++since == kRefreshItems) Refresh();
    }
    // Takes back the last literal counted (a match reached back over it).
    void Uncount(Item it) {
        if (counts.lit[it.len]) --counts.lit[it.len];
        if (since) --since;
    }
    void Refresh() {
        since = 0;
        float litTotal = 1, distTotal = 0;
        const uint32_t *lit = counts.lit, *dist = counts.dist;
        for (uint32_t s = 0; s < kLitLenCodes; ++s) litTotal += static_cast<float>(lit[s]) + 0.5f;
        for (uint32_t s = 0; s < kDistCodes; ++s) distTotal += static_cast<float>(dist[s]) + 0.5f;
        for (uint32_t v = 0; v < 256; ++v) litBits[v] = FastLog2(litTotal / (static_cast<float>(lit[v]) + 0.5f));
        for (uint32_t l = kMinMatch; l <= kMaxMatch; ++l)
            lenBits[l] = FastLog2(litTotal / (static_cast<float>(lit[LengthSymbol(l)]) + 0.5f)) +
                         static_cast<float>(LengthExtra(l));
        for (uint32_t d = 0; d < kDistCodes; ++d)
            distBits[d] = FastLog2(distTotal / (static_cast<float>(dist[d]) + 0.5f)) + kDistanceBase[d].extraBits;
        float literalBits = 0, literals = 0, cheapestDistance = distBits[0];
        for (uint32_t v = 0; v < 256; ++v) {
            literalBits += static_cast<float>(lit[v]) * litBits[v];
            literals += static_cast<float>(lit[v]);
        }
        for (uint32_t d = 1; d < kDistCodes; ++d) cheapestDistance = std::min(cheapestDistance, distBits[d]);
        const float dear = literals > 0 ? 1.5f * literalBits / literals : 8.0f;
        shortestUseful = kMinMatch;
        while (shortestUseful < kSureLength && static_cast<float>(shortestUseful) * dear - lenBits[shortestUseful] -
                                                       cheapestDistance - kMatchMargin <= 0)
            ++shortestUseful;
        for (uint32_t s = 0; s < kLitLenCodes; ++s) counts.lit[s] >>= 1;
        for (uint32_t s = 0; s < kDistCodes; ++s) counts.dist[s] >>= 1;
    }
    // Bits saved by the match at p against literals; above 0 when it pays.
    float Gain(const uint8_t *p, Match m) const {
        if (m.len < kMinMatch) return 0;
        if (m.len >= kSureLength) return static_cast<float>(m.len) * 4;
        float literals = 0;
        for (uint32_t k = 0; k < m.len; ++k) literals += litBits[p[k]];
        return literals - lenBits[m.len] - distBits[DistanceSlot(m.dist)] - kMatchMargin;
    }
};

}  // namespace

bool MatchFinder::Init(const uint8_t *windowData, uint32_t totalBytes, uint32_t chainHashBytes) {
    data = windowData;
    end = totalBytes;
    chainBytes = chainHashBytes;
    if (chainBytes > 4) {
        heads4 = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * kHash4Size, kMemZero));
        if (!heads4) return false;
    }
    heads = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * kHash4Size, kMemZero));
    heads3 = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * kHash3Size, kMemZero));
    prev = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * kCompactWindow, kMemZero));
    return heads && heads3 && prev;
}

void MatchFinder::Release() {
    if (heads) GlobalBlockFree(heads);
    if (heads3) GlobalBlockFree(heads3);
    if (prev) GlobalBlockFree(prev);
    if (heads4) GlobalBlockFree(heads4);
    heads = heads3 = prev = heads4 = nullptr;
}

Match MatchFinder::Find(uint32_t pos, uint32_t depth, uint32_t nice, uint32_t minBetter) const {
    Match best = {0, 0};
    const uint32_t limit = std::min<uint32_t>(kMaxMatch, end - pos);
    if (limit < kMinMatch || pos + 4 > end) return best;
    const uint8_t *cur = data + pos;
    const uint32_t floor = pos > kCompactWindow ? pos - kCompactWindow : 0;
    if (minBetter < kMinMatch) {
        uint32_t c3 = heads3[Hash3(cur)];
        if (c3 && c3 - 1 >= floor && pos - (c3 - 1) <= kFar3) {
            const uint8_t *m = data + c3 - 1;
            if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
                uint32_t len = MatchLength(cur, m, 3, limit);
                if (len > best.len) best = {len, pos - (c3 - 1)};
                if (best.len >= nice) return best;
            }
        }
    }
    uint32_t bestLen = std::max(best.len, minBetter);
    uint32_t c;
    if (chainBytes == 4) {
        c = heads[Hash4(cur)];
    } else {
        if (bestLen < chainBytes && bestLen < limit) {
            uint32_t c4 = heads4[Hash4(cur)];
            if (c4 && c4 - 1 >= floor) {
                const uint8_t *m = data + c4 - 1;
                if (m[bestLen] == cur[bestLen] && Load32(m) == Load32(cur)) {
                    uint32_t len = MatchLength(cur, m, 4, limit);
                    if (len > bestLen) {
                        bestLen = len;
                        best = {len, pos - (c4 - 1)};
                        if (len >= nice) return best;
                    }
                }
            }
        }
        if (pos + 8 > end) return best;
        c = heads[HashLong(cur, chainBytes)];
    }
    while (c && depth--) {
        uint32_t cand = c - 1;
        if (cand < floor || cand >= pos) break;
        const uint8_t *m = data + cand;
        // The byte just past the best length must agree for a longer match.
        if (bestLen < limit && m[bestLen] == cur[bestLen] && Load32(m) == Load32(cur)) {
            uint32_t len = MatchLength(cur, m, 4, limit);
            if (len > bestLen) {
                bestLen = len;
                best = {len, pos - cand};
                if (len >= nice) break;
            }
        }
        c = prev[cand % kCompactWindow];
    }
    return best;
}

int64_t ParseLazy(const uint8_t *window, uint32_t dictBytes, uint32_t bytes, const LevelParams &p,
                  Item *items) {
    MatchFinder mf;
    if (!mf.Init(window, dictBytes + bytes, p.chainBytes)) {
        mf.Release();
        return QORPNG_ERR_NO_MEMORY;
    }
    const uint32_t end = dictBytes + bytes;
    // Prime the chains with the dictionary's last 32 KiB.
    for (uint32_t q = 0; q < dictBytes; ++q) mf.Insert(q);

    int64_t n = 0;
    RunningPrices prices;
    uint32_t run = 0;         // literals emitted in a row
    uint32_t nextSearch = 0;  // in a long run of literals, the next position searched
    auto literal = [&](uint32_t pos) {
        items[n] = {window[pos], 0};
        prices.Count(items[n++]);
        ++run;
    };
    auto match = [&](Match m) {
        items[n] = {static_cast<uint16_t>(m.len), static_cast<uint16_t>(m.dist)};
        prices.Count(items[n++]);
        run = 0;
    };
    // Whether pos is searched: always, until the literals in a row reach
    // skipAfter; then the positions between searches grow with the run.
    // Every position still enters the chains.
    auto searched = [&](uint32_t pos) {
        if (p.skipAfter == 0 || run < p.skipAfter) return true;
        if (pos < nextSearch) return false;
        nextSearch = pos + 1 + std::min(kMaxSkip, (run - p.skipAfter) >> p.skipShift);
        return true;
    };
    // A match found after skipped positions may begin before them, over
    // literals just emitted: how far back it reaches (at and m moved; a
    // match that grows past the longest keeps its start and gives up its
    // end, which the next match takes; it still ends past the position
    // searched).
    auto extendBack = [&](uint32_t &at, Match &m) {
        uint32_t back = 0;
        while (back < run && back + 1 < kMaxMatch && at > m.dist && window[at - 1] == window[at - 1 - m.dist]) {
            ++back;
            --at;
        }
        m.len = std::min(kMaxMatch, m.len + back);
        return back;
    };
    // Takes back the last `back` literals, which a match now covers.
    auto takeBack = [&](uint32_t back) {
        for (; back > 0; --back) prices.Uncount(items[--n]);
        run -= back;
    };

    // The positions a match covers enter the chains; of a long one only
    // its last insertLimit do: the earlier ones repeat what its source
    // already offers, at a greater distance. In a run (a match a few bytes
    // back) every position but the last repeats the one a period before,
    // as near: only the positions whose hashed bytes reach past it enter.
    auto covered = [&](uint32_t from, uint32_t to, uint32_t dist) {
        if (p.insertLimit && to - from > p.insertLimit) from = to - p.insertLimit;
        if (dist <= kRunPeriod && to - from > kRunPeriod + 8) from = to - kRunPeriod - 8;
        mf.InsertCovered(from, to);
    };

    uint32_t pos = dictBytes;
    if (p.parse == ParseKind::kGreedy) {
        while (pos < end) {
            if (!searched(pos)) {
                if (!p.skipInsert) mf.Insert(pos);
                literal(pos++);
                continue;
            }
            Match m = mf.Find(pos, p.chainDepth, p.niceLength, prices.shortestUseful - 1);
            uint32_t at = pos;
            const uint32_t back = m.len ? extendBack(at, m) : 0;
            if (prices.Gain(window + at, m) <= 0) {
                mf.Insert(pos);
                literal(pos++);
                continue;
            }
            takeBack(back);
            match(m);
            covered(pos, at + m.len, m.dist);
            pos = at + m.len;
        }
    } else {
        const bool twoAhead = p.parse == ParseKind::kLazy2;
        Match held = {0, 0};  // a match found at pos - 1, not yet emitted
        float heldGain = 0;
        while (pos < end) {
            if (!held.len && !searched(pos)) {
                if (!p.skipInsert) mf.Insert(pos);
                literal(pos++);
                continue;
            }
            uint32_t depth = held.len >= p.goodLength ? p.chainDepth / 4 : p.chainDepth;
            Match m = held.len >= p.niceLength ? Match{0, 0}
                                               : mf.Find(pos, depth, p.niceLength,
                                                         std::max(held.len, prices.shortestUseful - 1));
            mf.Insert(pos);
            if (held.len) {
                float gain = prices.Gain(window + pos, m);
                if (gain > heldGain) {
                    literal(pos - 1);
                    held = m;
                    heldGain = gain;
                    ++pos;
                    continue;
                }
                if (twoAhead && held.len + 1 < p.niceLength && pos + 1 < end) {
                    // Two ahead: a match at pos + 1 longer by two beats
                    // the held one with two literals.
                    Match m2 = mf.Find(pos + 1, depth, p.niceLength,
                                       std::max(held.len + 1, prices.shortestUseful - 1));
                    float gain2 = prices.Gain(window + pos + 1, m2);
                    if (gain2 > heldGain) {
                        literal(pos - 1);
                        literal(pos);
                        mf.Insert(pos + 1);
                        held = m2;
                        heldGain = gain2;
                        pos += 2;
                        continue;
                    }
                }
                match(held);
                uint32_t start = pos - 1;
                covered(pos + 1, start + held.len, held.dist);
                pos = start + held.len;
                held = {0, 0};
                continue;
            }
            uint32_t at = pos;
            const uint32_t back = m.len ? extendBack(at, m) : 0;
            float gain = prices.Gain(window + at, m);
            if (gain <= 0) {
                literal(pos++);
                continue;
            }
            if (back || m.len >= p.goodLength) {
                // Taken at once: a match that reached back needs no look-ahead.
                takeBack(back);
                match(m);
                covered(pos + 1, at + m.len, m.dist);
                pos = at + m.len;
                continue;
            }
            held = m;
            heldGain = gain;
            ++pos;
        }
        if (held.len) match(held);
    }
    mf.Release();
    return n;
}

}  // namespace compact
