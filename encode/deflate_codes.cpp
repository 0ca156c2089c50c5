// deflate_codes.cpp - the Huffman side of the deflate encoder: the
// frequency tables of a block, the code lengths from the encoder's own
// merge procedure (with its 7-bit limited variant for the code-length
// alphabet and its fall-backs), the code list that gives each symbol its
// canonical code, and the run-length coding of code lengths.
//
// The merge is defined pick by pick: each pick takes the lightest live node,
// where an unmerged leaf beats a merged node of the same weight, the last
// such leaf in symbol order wins, and among merged nodes of that weight the
// one held at the lowest symbol wins. MergeCodeLengthsReference runs that
// rule literally, one scan of the alphabet per pick; MergeCodeLengthsFast
// gets the same picks from a heap whose keys order nodes the same way, so
// that the 287-symbol alphabet does not cost a scan per pick.
#include <algorithm>
#include <cstring>

#include "base/heap.h"
#include "encode/deflate_state.h"

const uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

constexpr uint32_t kLimitedMaxLength = 7;   // code-length code lengths are sent in 3 bits
constexpr uint32_t kLitLenSendable = 286;   // literal/length symbols a block can send (0..285)
constexpr uint32_t kDistSendable = 30;      // distance codes a block can send (0..29)

uint32_t BitLength(uint32_t value) { return value ? 32 - static_cast<uint32_t>(__builtin_clz(value)) : 0; }

// Gives the `count` symbols listed in `symbols` (ascending) a complete code
// of two neighbouring lengths: with k = floor(log2 count), the last
// 2 * (count - 2^k) symbols get k + 1 bits, the others k. This is the shape
// of every fall-back, so that each of them stays a code that a decoder
// (zlib's included) accepts: no unused code space, no code longer than
// needed.
void AssignBalancedLengths(FreqEntry *entries, const uint16_t *symbols, uint32_t count) {
    uint32_t k = BitLength(count) - 1;
    uint32_t longCodes = 2 * (count - (1u << k));
    for (uint32_t i = 0; i < count; ++i)
        entries[symbols[i]].length = static_cast<uint8_t>(i < count - longCodes ? k : k + 1);
}

// Used symbols in ascending order; returns how many.
uint32_t UsedSymbols(const FreqTable *table, uint16_t *symbols) {
    uint32_t used = 0;
    for (uint16_t s = 0; s < table->size; ++s)
        if (table->entries[s].count) symbols[used++] = s;
    return used;
}

void ClearLengths(FreqTable *table) {
    for (uint16_t s = 0; s < table->size; ++s) {
        FreqEntry &e = table->entries[s];
        e.weight = 0;
        e.group = 0;
        e.height = 0;
        e.length = 0;
        e.code = 0;
    }
}

// Overflow of the limited variant: every used symbol gets a short code of
// (nearly) one length. A plain 4 (or 5 from 17 symbols on) for all would
// leave code space unused for any other number of symbols than 16, and
// zlib refuses a code-length code that is not complete.
void LimitedOverflow(FreqTable *table) {
    uint16_t symbols[kLitLenSymbols];
    uint32_t used = UsedSymbols(table, symbols);
    for (uint16_t s = 0; s < table->size; ++s) table->entries[s].length = 0;
    AssignBalancedLengths(table->entries, symbols, used);
}

// A code longer than 15 bits: fixed lengths instead, given to the symbols a
// block can send as one complete code (literal/length 0-225 8 bits and
// 226-285 9 bits; distance 0-1 4 bits and 2-29 5 bits). The symbols that are
// never sent (286; 30-32) get no code: with them the literal/length set
// would be over-subscribed and the distance set would need 32 lengths.
void LongCodeFallBack(FreqTable *table) {
    uint32_t sendable = table->size == kLitLenSymbols ? kLitLenSendable
                      : table->size == kDistSymbols   ? kDistSendable
                                                      : table->size;
    uint16_t symbols[kLitLenSymbols];
    for (uint32_t s = 0; s < sendable; ++s) symbols[s] = static_cast<uint16_t>(s);
    for (uint16_t s = 0; s < table->size; ++s) table->entries[s].length = 0;
    AssignBalancedLengths(table->entries, symbols, sendable);
}

bool AnyLongerThan15(const FreqTable *table) {
    for (uint16_t s = 0; s < table->size; ++s)
        if (table->entries[s].length > kCodeMaxLength) return true;
    return false;
}

// The lightest eligible live node other than `exclude`, by the pick rule;
// -1 when there is none.
int Pick(const FreqTable *table, int exclude, uint32_t firstMerged, bool limited, uint32_t bound) {
    int pick = -1;
    uint32_t pickWeight = 0;
    for (int s = 0; s < table->size; ++s) {
        const FreqEntry &e = table->entries[s];
        if (e.weight == 0 || s == exclude) continue;
        if (limited && e.height > bound) continue;
        if (pick < 0 || e.weight < pickWeight || (e.weight == pickWeight && e.group < firstMerged)) {
            pick = s;
            pickWeight = e.weight;
        }
    }
    return pick;
}

}  // namespace

void MergeCodeLengthsReference(FreqTable *table, bool limited) {
    ClearLengths(table);
    if (table->total == 0) return;
    FreqEntry *entries = table->entries;
    uint32_t used = 0;
    int only = -1;
    for (uint16_t s = 0; s < table->size; ++s) {
        if (!entries[s].count) continue;
        entries[s].weight = entries[s].count;
        entries[s].group = static_cast<uint16_t>(++used);
        only = s;
    }
    if (used == 1) {
        entries[only].length = 1;
        return;
    }
    const uint32_t firstMerged = used + 1;
    uint32_t nextGroup = firstMerged;
    for (uint32_t live = used; live > 1; --live) {
        uint32_t bound = static_cast<uint32_t>(
            std::max<int32_t>(4, 7 - static_cast<int32_t>(BitLength(live - 1))));
        int a = Pick(table, -1, firstMerged, limited, bound);
        int b = a < 0 ? -1 : Pick(table, a, firstMerged, limited, bound);
        if (b < 0) {  // only the limited variant can run out of eligible nodes
            LimitedOverflow(table);
            return;
        }
        uint16_t groupA = entries[a].group, groupB = entries[b].group;
        uint16_t merged = static_cast<uint16_t>(nextGroup++);
        bool overflow = false;
        for (uint16_t s = 0; s < table->size; ++s) {
            if (entries[s].group != groupA && entries[s].group != groupB) continue;
            entries[s].group = merged;
            if (++entries[s].length > kLimitedMaxLength && limited) overflow = true;
        }
        if (overflow) {
            LimitedOverflow(table);
            return;
        }
        entries[a].weight += entries[b].weight;
        entries[b].weight = 0;
        entries[a].height = static_cast<uint16_t>(1 + std::max(entries[a].height, entries[b].height));
    }
    if (!limited && AnyLongerThan15(table)) LongCodeFallBack(table);
}

void MergeCodeLengthsFast(FreqTable *table) {
    ClearLengths(table);
    if (table->total == 0) return;
    FreqEntry *entries = table->entries;
    uint16_t symbols[kLitLenSymbols];
    uint32_t used = UsedSymbols(table, symbols);
    if (used == 1) {
        entries[symbols[0]].length = 1;
        return;
    }
    // Heap key: weight, then 0 for an unmerged leaf / 1 for a merged node,
    // then for a leaf 0x7FFF - symbol (the last leaf first), for a merged
    // node its symbol (the first first); the node number rides in the low
    // 16 bits. The smallest key is the node that the pick rule takes.
    constexpr uint32_t kMaxNodes = 2 * kLitLenSymbols;
    uint64_t heap[kLitLenSymbols];
    uint16_t parent[kMaxNodes];
    uint8_t depth[kMaxNodes];
    uint32_t heapSize = 0;
    auto push = [&](uint64_t key) {
        uint32_t i = heapSize++;
        while (i > 0) {
            uint32_t up = (i - 1) / 2;
            if (heap[up] <= key) break;
            heap[i] = heap[up];
            i = up;
        }
        heap[i] = key;
    };
    auto pop = [&]() {
        uint64_t top = heap[0];
        uint64_t last = heap[--heapSize];
        uint32_t i = 0;
        for (;;) {
            uint32_t child = 2 * i + 1;
            if (child >= heapSize) break;
            if (child + 1 < heapSize && heap[child + 1] < heap[child]) ++child;
            if (heap[child] >= last) break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = last;
        return top;
    };
    auto leafKey = [](uint64_t weight, uint32_t symbol, uint32_t node) {
        return weight << 32 | static_cast<uint64_t>(0x7FFF - symbol) << 16 | node;
    };
    auto mergedKey = [](uint64_t weight, uint32_t symbol, uint32_t node) {
        return weight << 32 | 1ull << 31 | static_cast<uint64_t>(symbol) << 16 | node;
    };
    auto keySymbol = [](uint64_t key) {
        uint32_t tie = static_cast<uint32_t>(key >> 16) & 0x7FFF;
        return (key >> 31 & 1) ? tie : 0x7FFF - tie;
    };
    for (uint32_t i = 0; i < used; ++i) push(leafKey(entries[symbols[i]].count, symbols[i], i));
    uint32_t nodes = used;
    while (heapSize > 1) {
        uint64_t a = pop(), b = pop();
        uint32_t node = nodes++;
        parent[a & 0xFFFF] = static_cast<uint16_t>(node);
        parent[b & 0xFFFF] = static_cast<uint16_t>(node);
        push(mergedKey((a >> 32) + (b >> 32), keySymbol(a), node));
    }
    // Every merge adds one bit to the codes of all symbols below it: a
    // symbol's length is its depth in the tree of merges.
    uint32_t root = nodes - 1;
    depth[root] = 0;
    bool tooLong = false;
    for (uint32_t n = root; n-- > 0;) {
        uint32_t d = depth[parent[n]] + 1u;
        depth[n] = static_cast<uint8_t>(std::min<uint32_t>(d, 255));
    }
    for (uint32_t i = 0; i < used; ++i) {
        entries[symbols[i]].length = depth[i];
        if (depth[i] > kCodeMaxLength) tooLong = true;
    }
    if (tooLong) LongCodeFallBack(table);
}

namespace {

// The canonical code of the lengths (RFC 1951, 3.2.2): codes of one length
// are consecutive in symbol order, and each length's first code follows the
// last of the length below, shifted; each stored bit-reversed, as the bit
// writer sends it least significant bit first.
struct ReverseTable {
    uint8_t r[256];
    constexpr ReverseTable() : r() {
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t i = 0; i < 8; ++i) r[v] |= static_cast<uint8_t>((v >> i & 1) << (7 - i));
    }
};
constexpr ReverseTable kReverse;

void AssignCanonicalCodes(FreqTable *table) {
    uint32_t lengthCount[kCodeMaxLength + 1] = {};
    for (uint16_t s = 0; s < table->size; ++s) ++lengthCount[table->entries[s].length];
    lengthCount[0] = 0;
    uint32_t nextCode[kCodeMaxLength + 1] = {};
    for (uint32_t b = 1; b <= kCodeMaxLength; ++b) nextCode[b] = (nextCode[b - 1] + lengthCount[b - 1]) << 1;
    for (uint16_t s = 0; s < table->size; ++s) {
        FreqEntry &e = table->entries[s];
        if (e.length == 0) continue;
        const uint32_t code = nextCode[e.length]++;
        const uint32_t reversed16 = static_cast<uint32_t>(kReverse.r[code & 0xFF]) << 8 | kReverse.r[code >> 8];
        e.code = static_cast<uint16_t>(reversed16 >> (16 - e.length));
    }
}

}  // namespace

int32_t BuildCodeLengths(FreqTable *table, bool limited) {
    if (limited)
        MergeCodeLengthsReference(table, true);
    else
        MergeCodeLengthsFast(table);
    if (table->total != 0) AssignCanonicalCodes(table);  // else every length stays 0
    return 0;
}

FreqTable *FreqTableCreate(uint16_t size) {
    size_t bytes = sizeof(FreqTable) + size * sizeof(FreqEntry);
    auto *table = static_cast<FreqTable *>(GlobalBlockAlloc(bytes, kMemZero));
    if (!table) return nullptr;
    table->entries = reinterpret_cast<FreqEntry *>(table + 1);
    table->size = size;
    return table;
}

void FreqTableClear(FreqTable *table) {
    std::memset(table->entries, 0, table->size * sizeof(FreqEntry));
    table->total = 0;
}

void FreqTableFree(FreqTable *table) {
    if (table) GlobalBlockFree(table);
}

LengthRun NextLengthRun(const FreqEntry *entries, uint32_t i, uint32_t n) {
    uint32_t length = entries[i].length;
    if (length == 0) {
        uint32_t z = 1;
        while (z < 138 && i + z < n && entries[i + z].length == 0) ++z;
        if (z >= 11) return {18, z - 11, z};
        if (z >= 3) return {17, z - 3, z};
        return {0, 0, 1};
    }
    if (i > 0 && entries[i - 1].length == length) {
        uint32_t r = 1;
        while (r < 6 && i + r < n && entries[i + r].length == length) ++r;
        if (r >= 3) return {16, r - 3, r};
    }
    return {length, 0, 1};
}
