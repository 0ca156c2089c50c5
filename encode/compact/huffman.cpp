// huffman.cpp - optimal length-limited Huffman code lengths for the
// compact encoder (package-merge), and the canonical codes of RFC 1951
// 3.2.2 for a set of lengths.
//
// Package-merge: with the used symbols sorted by weight, the list of the
// deepest level holds the leaves alone; each level above holds the leaves
// merged with the packages of neighbouring pairs of the level below, and
// the first 2n - 2 items of the top level are the cheapest choice. A
// package that is chosen takes both its items from the level below, and
// the chosen packages of a level are always its first ones, so the choice
// at each level is a prefix: its first k leaves. A symbol's code length is
// the number of levels whose chosen prefix holds it.
#include <algorithm>

#include "encode/compact/compact_internal.h"

namespace compact {

namespace {

constexpr uint32_t kMaxSymbols = kLitLenCodes;
constexpr uint32_t kMaxItems = 2 * kMaxSymbols;

}  // namespace

void BuildLengths(const uint32_t *freq, uint32_t n, uint32_t limit, uint8_t *lengths) {
    uint16_t order[kMaxSymbols];
    uint32_t used = 0;
    for (uint32_t s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s]) order[used++] = static_cast<uint16_t>(s);
    }
    if (used < 2) {
        // One code (or none) would leave the code incomplete, which zlib
        // refuses for the code-length code: two 1-bit codes instead.
        uint32_t first = used ? order[0] : 0;
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(order, order + used, [freq](uint16_t a, uint16_t b) {
        return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });

    const uint32_t want = 2 * used - 2;  // items chosen at the top level
    // isLeaf[level][i]: item i of that level's list is a leaf. Level 0 is
    // the top (1-bit) level, limit - 1 the deepest.
    static_assert(kMaxItems <= 65535, "item indexes fit 16 bits");
    uint8_t isLeaf[kMaxCodeBits][kMaxItems];
    uint64_t below[kMaxItems], here[kMaxItems];
    uint32_t belowCount = 0;
    uint32_t counts[kMaxCodeBits];
    for (uint32_t level = limit; level-- > 0;) {
        // Merge the leaves with the packages of the level below.
        uint32_t packages = belowCount / 2, li = 0, pi = 0, k = 0;
        while (k < want && (li < used || pi < packages)) {
            uint64_t leafWeight = li < used ? freq[order[li]] : UINT64_MAX;
            uint64_t packWeight = pi < packages ? below[2 * pi] + below[2 * pi + 1] : UINT64_MAX;
            if (leafWeight <= packWeight) {
                here[k] = leafWeight;
                isLeaf[level][k++] = 1;
                ++li;
            } else {
                here[k] = packWeight;
                isLeaf[level][k++] = 0;
                ++pi;
            }
        }
        counts[level] = k;
        std::copy(here, here + k, below);
        belowCount = k;
    }
    // Walk down from the top: count the leaves of each chosen prefix.
    uint32_t take = want;
    for (uint32_t level = 0; level < limit && take; ++level) {
        uint32_t leaves = 0;
        take = std::min(take, counts[level]);
        for (uint32_t i = 0; i < take; ++i) leaves += isLeaf[level][i];
        for (uint32_t i = 0; i < leaves; ++i) ++lengths[order[i]];
        take = 2 * (take - leaves);
    }
}

void CanonicalCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes) {
    uint32_t count[kMaxCodeBits + 1] = {};
    for (uint32_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    uint32_t code = 0;
    uint32_t first[kMaxCodeBits + 1] = {};
    for (uint32_t b = 1; b <= kMaxCodeBits; ++b) {
        code = (code + count[b - 1]) << 1;
        first[b] = code;
    }
    for (uint32_t s = 0; s < n; ++s) {
        uint32_t len = lengths[s];
        if (!len) {
            codes[s] = 0;
            continue;
        }
        uint32_t c = first[len]++, rev = 0;
        for (uint32_t i = 0; i < len; ++i) rev |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = static_cast<uint16_t>(rev);
    }
}

}  // namespace compact
