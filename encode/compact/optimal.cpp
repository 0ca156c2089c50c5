// optimal.cpp - the near-optimal parse of the compact encoder's thorough
// levels.
//
// The matches of every position are gathered once: walking the chain from
// the nearest candidate outwards, each candidate longer than all before it
// is kept, so a position holds a short list of lengths, each with the
// nearest distance that reaches it (and every shorter length is reached by
// the first entry that covers it). Inside a match of at least niceLength,
// positions get no list: in a long run the long match is the answer.
//
// A lazy parse comes first; its blocks and their statistics give the bit
// cost of every literal, length and distance. Each pass then finds, block by block, the cheapest path through the
// positions under those costs (a shortest-path sweep, every length of every
// listed match tried), and the statistics of the new parse price the next
// pass, as long as the passes make the segment smaller.
#include <algorithm>
#include <cmath>

#include "encode/compact/match_finder.h"

namespace compact {

namespace {

constexpr uint32_t kMaxListed = 8;     // matches kept per position: the longest ones
constexpr uint32_t kCostScale = 16;    // costs in 1/16 bit
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct Listed {
    uint16_t len;
    uint16_t dist;
};

// Matches per position of the segment (position 0 = the segment's first byte).
struct MatchCache {
    uint32_t *first = nullptr;  // bytes + 1 offsets into `entries`
    Listed *entries = nullptr;
    uint32_t count = 0, capacity = 0;
    void Release() {
        if (first) GlobalBlockFree(first);
        if (entries) GlobalBlockFree(entries);
        first = nullptr;
        entries = nullptr;
    }
};

bool Gather(const uint8_t *window, uint32_t dictBytes, uint32_t bytes, const LevelParams &p,
            MatchCache &cache) {
    MatchFinder mf;
    bool ok = mf.Init(window, dictBytes + bytes);
    cache.capacity = bytes * 2 + 1024;
    cache.first = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * (bytes + 1), 0));
    cache.entries = static_cast<Listed *>(GlobalBlockAlloc(sizeof(Listed) * cache.capacity, 0));
    if (!ok || !cache.first || !cache.entries) {
        mf.Release();
        return false;
    }
    for (uint32_t q = 0; q < dictBytes; ++q) mf.Insert(q);
    const uint32_t end = dictBytes + bytes;
    uint32_t skipUntil = 0;
    Listed found[kMaxMatch];
    for (uint32_t pos = dictBytes; pos < end; ++pos) {
        cache.first[pos - dictBytes] = cache.count;
        if (pos < skipUntil || pos + 4 > end) {
            mf.Insert(pos);
            continue;
        }
        const uint8_t *cur = window + pos;
        const uint32_t limit = std::min<uint32_t>(kMaxMatch, end - pos);
        const uint32_t floor = pos > kCompactWindow ? pos - kCompactWindow : 0;
        uint32_t n = 0, bestLen = 0;
        uint32_t c3 = mf.heads3[MatchFinder::Hash3(cur)];
        if (c3 && c3 - 1 >= floor && pos - (c3 - 1) <= kFar3) {
            const uint8_t *m = window + c3 - 1;
            if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
                bestLen = MatchLength(cur, m, 3, limit);
                found[n++] = {static_cast<uint16_t>(bestLen), static_cast<uint16_t>(pos - (c3 - 1))};
            }
        }
        uint32_t c = mf.heads[MatchFinder::Hash4(cur)], depth = p.chainDepth;
        while (c && depth-- && bestLen < limit) {
            uint32_t cand = c - 1;
            if (cand < floor || cand >= pos) break;
            const uint8_t *m = window + cand;
            if (m[bestLen] == cur[bestLen] && Load32(m) == Load32(cur)) {
                uint32_t len = MatchLength(cur, m, 4, limit);
                if (len > bestLen) {
                    bestLen = len;
                    found[n++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(pos - cand)};
                    if (len >= p.niceLength) break;
                }
            }
            c = mf.prev[cand % kCompactWindow];
        }
        mf.Insert(pos);
        uint32_t keep = std::min(n, kMaxListed);
        if (cache.count + keep > cache.capacity) keep = std::min<uint32_t>(n, 1);
        if (cache.count + keep > cache.capacity) keep = 0;
        std::copy(found + n - keep, found + n, cache.entries + cache.count);
        cache.count += keep;
        if (bestLen >= p.niceLength) skipUntil = pos + bestLen;
    }
    cache.first[bytes] = cache.count;
    mf.Release();
    return true;
}

// Bit costs of the symbols under the statistics of a parse.
struct Costs {
    uint32_t lit[256];
    uint32_t len[kMaxMatch + 1];  // length symbol and extra bits, by length
    uint32_t dist[kDistCodes];    // distance symbol and extra bits, by code

    void From(const Freqs &f) {
        uint64_t litTotal = 1, distTotal = 0;
        for (uint32_t s = 0; s < kLitLenCodes; ++s) litTotal += f.lit[s];
        for (uint32_t s = 0; s < kDistCodes; ++s) distTotal += f.dist[s];
        auto cost = [](uint64_t count, uint64_t total) -> uint32_t {
            // An unseen symbol is priced as if it were a little rarer than the rarest.
            double c = count ? double(count) : 0.4;
            double bits = std::log2(double(total ? total : 1) / c);
            bits = std::min(std::max(bits, 1.0), 18.0);
            return static_cast<uint32_t>(bits * kCostScale + 0.5);
        };
        uint32_t sym[kLitLenCodes];
        for (uint32_t s = 0; s < kLitLenCodes; ++s) sym[s] = cost(f.lit[s], litTotal);
        for (uint32_t s = 0; s < 256; ++s) lit[s] = sym[s];
        for (uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
            uint32_t i = kLengthIndex.v[l];
            len[l] = sym[257 + i] + kLengthBase[i].extraBits * kCostScale;
        }
        for (uint32_t s = 0; s < kDistCodes; ++s)
            dist[s] = cost(f.dist[s], distTotal) + kDistanceBase[s].extraBits * kCostScale;
    }
};

// Work arrays of one pass, as long as the segment.
struct PassWork {
    uint32_t *cost = nullptr;  // cheapest cost to reach each position of the block
    Item *via = nullptr;       // the step that reaches it: a literal (dist 0) or a match
    bool Init(uint32_t bytes) {
        cost = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) * (bytes + 1), 0));
        via = static_cast<Item *>(GlobalBlockAlloc(sizeof(Item) * (bytes + 1), 0));
        return cost && via;
    }
    void Release() {
        if (cost) GlobalBlockFree(cost);
        if (via) GlobalBlockFree(via);
    }
};

// The cheapest parse of segment bytes [from, to) under `costs`, appended at
// items[n]; returns the new n.
int64_t ParseSpan(const uint8_t *input, const MatchCache &cache, uint32_t from, uint32_t to,
                  const Costs &costs, PassWork &work, Item *items, int64_t n) {
    const uint32_t len = to - from;
    uint32_t *cost = work.cost;
    Item *via = work.via;
    cost[0] = 0;
    for (uint32_t i = 1; i <= len; ++i) cost[i] = kInfinite;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t here = cost[i];
        const uint32_t pos = from + i;
        uint32_t lit = here + costs.lit[input[pos]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            via[i + 1] = {input[pos], 0};
        }
        uint32_t shortest = kMinMatch;
        const uint32_t room = len - i;
        for (uint32_t k = cache.first[pos]; k < cache.first[pos + 1]; ++k) {
            Listed m = cache.entries[k];
            const uint32_t dcost = here + costs.dist[DistanceSlot(m.dist)];
            const uint32_t top = std::min<uint32_t>(m.len, room);
            for (uint32_t l = shortest; l <= top; ++l) {
                uint32_t c = dcost + costs.len[l];
                if (c < cost[i + l]) {
                    cost[i + l] = c;
                    via[i + l] = {static_cast<uint16_t>(l), m.dist};
                }
            }
            shortest = std::max<uint32_t>(shortest, top + 1);
            if (top == room) break;
        }
    }
    // Walk back from the end, then put the steps in order.
    int64_t start = n;
    for (uint32_t i = len; i > 0;) {
        Item it = via[i];
        items[n++] = it;
        i -= it.dist ? it.len : 1;
    }
    std::reverse(items + start, items + n);
    return n;
}

// Bits of a parse as the blocks of its split.
uint64_t ParseBits(const Item *items, int64_t n, const LevelParams &p, BlockSpan *spans, size_t maxSpans) {
    size_t blocks = SplitBlocks(items, n, p, spans, maxSpans);
    uint64_t bits = 0;
    for (size_t b = 0; b < blocks; ++b) bits += ExactBlockBits(spans[b].freqs, spans[b].byteEnd - spans[b].byteBegin);
    return bits;
}

}  // namespace

int64_t ParseOptimal(const uint8_t *window, uint32_t dictBytes, uint32_t bytes, const LevelParams &p,
                     Item *items) {
    MatchCache cache;
    PassWork work;
    Item *next = static_cast<Item *>(GlobalBlockAlloc(sizeof(Item) * (bytes + 1), 0));
    const size_t maxSpans = MaxSpans(bytes, p);
    auto *spans = static_cast<BlockSpan *>(GlobalBlockAlloc(sizeof(BlockSpan) * maxSpans, 0));
    auto release = [&]() {
        cache.Release();
        work.Release();
        if (next) GlobalBlockFree(next);
        if (spans) GlobalBlockFree(spans);
    };
    if (!next || !spans || !work.Init(bytes) || !Gather(window, dictBytes, bytes, p, cache)) {
        release();
        return QORPNG_ERR_NO_MEMORY;
    }
    const uint8_t *input = window + dictBytes;

    // The first prices come from a lazy parse. Starting from statistics of
    // literals alone prices matches too high (text then keeps most of its
    // letters as literals); starting from a parse that takes every match
    // prices them too low (noisy rows keep matches that do not pay). Each
    // pass settles nearer to its start, so the start must be sound.
    LevelParams lazy = p;
    lazy.parse = ParseKind::kLazy2;
    int64_t n = ParseLazy(window, dictBytes, bytes, lazy, items);
    if (n < 0) {
        release();
        return n;
    }
    // The parse whose blocks cost least is kept: a pass may lose a little.
    uint64_t bestBits = ParseBits(items, n, p, spans, maxSpans);
    for (uint32_t pass = 0; pass < p.passes; ++pass) {
        size_t blocks = SplitBlocks(items, n, p, spans, maxSpans);
        int64_t m = 0;
        for (size_t b = 0; b < blocks; ++b) {
            Costs costs;
            costs.From(spans[b].freqs);
            m = ParseSpan(input, cache, spans[b].byteBegin, spans[b].byteEnd, costs, work, next, m);
        }
        uint64_t bits = ParseBits(next, m, p, spans, maxSpans);
        if (bits >= bestBits) break;
        bestBits = bits;
        std::copy(next, next + m, items);
        n = m;
    }
    release();
    return n;
}

}  // namespace compact
