// codelist.cpp - canonical Huffman code lists: sorted insertion, the
// canonical code assignment, the multi-level decoding table and the table
// walk that decodes one code. Shared by the inflater and the deflate
// encoder; the inflater's faster lookup (inflate_fast.cpp) is built from
// the table made here and gives the same results.
#include "base/codelist.h"

#include <cstring>

#include "base/heap.h"

namespace {

// Byte n with its bits in reverse order.
struct ReversedBytes {
    uint8_t byte[256];
    constexpr ReversedBytes() : byte() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            byte[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBytes kReversed;

// Bits 0..n-1 of `value` (n <= 16) in reverse order.
inline uint32_t ReverseBits(uint32_t value, int n) {
    uint32_t r16 = (static_cast<uint32_t>(kReversed.byte[value & 0xFF]) << 8) | kReversed.byte[(value >> 8) & 0xFF];
    return r16 >> (16 - n);
}

// The first `n` stream bits of two entries are equal. Codes are stored
// bit-reversed, so a code's first stream bits are its low bits.
bool SamePrefix(const CodeEntry &a, const CodeEntry &b, int n) {
    uint32_t mask = (1u << n) - 1;
    return ((a.code ^ b.code) & mask) == 0;
}

// One walk over the entries that share a P-bit prefix, for the table of
// width B that decodes them. With `slots` null it only counts (the table's
// own 2^(B-P) slots plus all its sub-tables); otherwise it also fills them.
// `entry` is the first entry of the walk and is advanced past it; `freeSlot`
// is the next unallocated slot and grows by what this walk allocates.
// Returns the slots counted.
uint32_t TableWalk(const CodeList *list, CodeSlot *slots, int parentWidth, int width,
                   int32_t *entry, uint32_t *freeSlot) {
    const CodeEntry *entries = list->entries;
    const uint32_t size = 1u << (width - parentWidth);
    const uint32_t base = *freeSlot;
    *freeSlot += size;
    uint32_t total = size;
    if (slots != nullptr) {
        for (uint32_t i = 0; i < size; ++i) slots[base + i].bits = -1;
    }

    // Slots are taken in code order: canonical codes fill the code space from
    // its start without gaps, so the k-th leaf or group of this table is the
    // k-th prefix of `width` bits under the parent's prefix.
    uint32_t slot = base;
    const int32_t first = *entry;
    while (*entry < list->count &&
           (parentWidth == 0 || SamePrefix(entries[*entry], entries[first], parentWidth))) {
        const int32_t e = *entry;
        if (e == list->count - 1) {
            // The last entry has no successor to share a prefix with.
            if (slot < base + size) {
                if (slots != nullptr) {
                    slots[slot].symbol = entries[e].symbol;
                    slots[slot].bits = static_cast<int8_t>(entries[e].length);
                }
                ++slot;
            }
            ++*entry;
            break;
        }
        if (SamePrefix(entries[e], entries[e + 1], width)) {
            // A group of longer codes: its sub-table is indexed by the bits its
            // shortest (first) code has beyond `width`.
            const int groupWidth = entries[e].length;
            if (slots != nullptr) {
                slots[slot].next = static_cast<uint16_t>(*freeSlot);
                slots[slot].bits = static_cast<int8_t>(groupWidth - width);
            }
            ++slot;
            total += TableWalk(list, slots, width, groupWidth, entry, freeSlot);
        } else {
            if (slots != nullptr) {
                slots[slot].symbol = entries[e].symbol;
                slots[slot].bits = static_cast<int8_t>(entries[e].length);
            }
            ++slot;
            ++*entry;
        }
    }

    if (slots != nullptr) {
        // Placed in code order; the stream delivers a code's first bit as
        // bit 0 of the index, so exchange each slot with the one at its
        // bit-reversed index.
        const int n = width - parentWidth;
        for (uint32_t i = 0; i < size; ++i) {
            uint32_t r = ReverseBits(i, n);
            if (slots[base + i].moved) continue;
            CodeSlot tmp = slots[base + i];
            slots[base + i] = slots[base + r];
            slots[base + r] = tmp;
            slots[base + i].moved = 1;
            slots[base + r].moved = 1;
        }
    }
    return total;
}

}  // namespace

CodeList *CodeListCreate(int32_t capacity) {
    if (capacity < 0) return nullptr;
    auto *list = static_cast<CodeList *>(GlobalBlockAlloc(sizeof(CodeList), kMemZero));
    if (list == nullptr) return nullptr;
    // At least one entry, so that a zero capacity is still a valid block.
    size_t bytes = sizeof(CodeEntry) * static_cast<size_t>(capacity > 0 ? capacity : 1);
    list->entries = static_cast<CodeEntry *>(GlobalBlockAlloc(bytes, kMemZero));
    if (list->entries == nullptr) {
        GlobalBlockFree(list);
        return nullptr;
    }
    list->capacity = capacity;
    return list;
}

void CodeListFree(CodeList *list) {
    if (list == nullptr) return;
    if (list->entries != nullptr) GlobalBlockFree(list->entries);
    if (list->table != nullptr) GlobalBlockFree(list->table);
    if (list->fast != nullptr) GlobalBlockFree(list->fast);
    GlobalBlockFree(list);
}

int32_t CodeListInsert(CodeList *list, uint32_t symbol, uint8_t length) {
    if (list == nullptr || list->count >= list->capacity) return QORPNG_ERR_INVALID_ARG;
    if (length == 0) return 0;
    // The first entry that sorts after (length, symbol), found by bisection;
    // it and those after it move up by one.
    CodeEntry *entries = list->entries;
    int32_t lo = 0, hi = list->count;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (entries[mid].length < length || (entries[mid].length == length && entries[mid].symbol <= symbol)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const int32_t at = lo;
    std::memmove(entries + at + 1, entries + at, sizeof(CodeEntry) * static_cast<size_t>(list->count - at));
    entries[at].symbol = symbol;
    entries[at].code = 0;
    entries[at].length = length;
    ++list->count;
    return 0;
}

int32_t CodeListAppend(CodeList *list, uint32_t symbol, uint8_t length) {
    if (list == nullptr || list->count >= list->capacity) return QORPNG_ERR_INVALID_ARG;
    if (length == 0) return 0;
    CodeEntry &e = list->entries[list->count++];
    e.symbol = symbol;
    e.code = 0;
    e.length = length;
    return 0;
}

void CodeListSortAppended(CodeList *list) {
    // A counting sort by length; entries of one length keep their order,
    // which is that of their symbols. Lists longer than the sort's own
    // buffer (none of DEFLATE's codes is) and lengths beyond 16 (which no
    // code may have: the table build refuses them) are sorted one insertion
    // at a time.
    constexpr int32_t kSortMax = 320;
    constexpr int kCounted = kCodeMaxLength + 1;  // lengths 0..16 are counted
    const int32_t count = list->count;
    CodeEntry *entries = list->entries;
    int32_t start[kCounted + 1] = {};
    uint8_t longest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t len = entries[i].length;
        if (len > longest) longest = len;
        if (len <= kCounted) ++start[len];
    }
    if (count > kSortMax || longest > kCounted) {
        for (int32_t i = 1; i < count; ++i) {
            CodeEntry e = entries[i];
            int32_t j = i;
            while (j > 0 && entries[j - 1].length > e.length) {
                entries[j] = entries[j - 1];
                --j;
            }
            entries[j] = e;
        }
        return;
    }
    CodeEntry sorted[kSortMax];
    int32_t at = 0;
    for (int len = 0; len <= longest; ++len) {
        int32_t n = start[len];
        start[len] = at;
        at += n;
    }
    for (int32_t i = 0; i < count; ++i) sorted[start[entries[i].length]++] = entries[i];
    std::memcpy(entries, sorted, sizeof(CodeEntry) * static_cast<size_t>(count));
}

int32_t CodeListAssign(CodeList *list) {
    const int32_t count = list->count;
    CodeEntry *entries = list->entries;
    const int longest = count > 0 ? entries[count - 1].length : 0;

    // Refuse what no prefix code can be, before anything is assigned: a
    // length beyond 15 bits, or lengths whose codes would need more than the
    // whole code space (Kraft sum above 1). Only such sets could make the
    // table walk place more leaves than a table has slots.
    if (longest > kCodeMaxLength) return kCodeInvalid;
    uint32_t lengthCount[kCodeMaxLength + 1] = {};
    uint32_t kraft = 0;  // in units of 2^-15 of the code space
    for (int32_t i = 0; i < count; ++i) {
        ++lengthCount[entries[i].length];
        kraft += 1u << (kCodeMaxLength - entries[i].length);
    }
    if (kraft > (1u << kCodeMaxLength)) return kCodeInvalid;

    // First codes of each length (RFC 1951, 3.2.2), then the codes in list
    // order, stored bit-reversed.
    uint32_t nextCode[kCodeMaxLength + 2] = {};
    for (int b = 1; b <= longest; ++b) nextCode[b] = (nextCode[b - 1] + lengthCount[b - 1]) << 1;
    list->complete = kraft == (1u << kCodeMaxLength) ? 1 : 0;
    uint32_t first = 0;
    for (int b = 0; b < kCodeMaxLengthSlots; ++b) {
        list->lengthCount[b] = static_cast<uint16_t>(b > 0 ? lengthCount[b] : 0);
        list->lengthFirst[b] = static_cast<uint16_t>(first);
        list->firstCode[b] = static_cast<uint16_t>(b <= longest ? nextCode[b] : 0);
        if (b > 0) first += lengthCount[b];
    }
    for (int32_t i = 0; i < count; ++i) {
        entries[i].code = ReverseBits(nextCode[entries[i].length]++, entries[i].length);
    }
    return 0;
}

int32_t CodeTableBuild(CodeList *list) {
    const int32_t count = list->count;
    CodeEntry *entries = list->entries;
    const int32_t r = CodeListAssign(list);
    if (r != 0) return r;
    uint32_t kraft = 0;
    for (int32_t i = 0; i < count; ++i) kraft += 1u << (kCodeMaxLength - entries[i].length);

    const int root = count > 0 ? entries[0].length : 0;
    int32_t entry = 0;
    uint32_t freeSlot = 0;
    // A complete code's tables hold every code as a leaf and one slot for
    // each sub-table, each of which has at least two slots: fewer than
    // 2 * count slots in all. Only other sets are counted first.
    uint32_t room = kraft == (1u << kCodeMaxLength) ? 2u * static_cast<uint32_t>(count)
                                                     : TableWalk(list, nullptr, 0, root, &entry, &freeSlot);

    if (list->table != nullptr) GlobalBlockFree(list->table);
    list->tableSize = 0;
    list->table = static_cast<CodeSlot *>(GlobalBlockAlloc(sizeof(CodeSlot) * (room + 1), kMemZero));
    if (list->table == nullptr) return QORPNG_ERR_NO_MEMORY;
    entry = 0;
    freeSlot = 0;
    const uint32_t size = TableWalk(list, list->table, 0, root, &entry, &freeSlot);
    list->tableSize = static_cast<uint16_t>(size);
    list->table[size].next = 0;
    list->table[size].bits = static_cast<int8_t>(root);
    return 0;
}

int32_t CodeDecode(const CodeList *list, uint32_t bitBuffer, uint32_t bitCount,
                   uint32_t *symbol, uint32_t *bits) {
    const CodeSlot *table = list->table;
    const CodeSlot *slot = &table[list->tableSize];
    uint32_t need = static_cast<uint32_t>(slot->bits);
    uint32_t total = need;
    uint32_t buffer = bitBuffer;
    while (total <= bitCount) {
        uint16_t index = static_cast<uint16_t>((buffer & ((1u << need) - 1)) + slot->next);
        slot = &table[index];
        if (slot->next == 0) {
            if (slot->bits < 0) return kCodeInvalid;
            // A lone last code of an incomplete set is a leaf reached with
            // fewer bits than it has: it is only taken once all are there.
            if (static_cast<uint32_t>(slot->bits) > bitCount) return kCodeNeedBits;
            *symbol = slot->symbol;
            *bits = static_cast<uint32_t>(slot->bits);
            return 0;
        }
        buffer >>= need;
        need = static_cast<uint32_t>(slot->bits);
        total += need;
    }
    return kCodeNeedBits;
}

int32_t CodeDecodeCanonical(const CodeList *list, uint32_t bitBuffer, uint32_t bitCount,
                            uint32_t *symbol, uint32_t *bits, uint32_t shortest) {
    // The code read so far, its first stream bit highest, as the canonical
    // codes are counted: the bits before `shortest` at once.
    if (shortest < 1) shortest = 1;
    const int skipped = static_cast<int>(shortest) - 1;
    uint32_t code = skipped > 0 ? ReverseBits(bitBuffer & ((1u << skipped) - 1), skipped) << 1 : 0;
    for (uint32_t len = shortest; len <= static_cast<uint32_t>(kCodeMaxLength); ++len) {
        if (len > bitCount) return kCodeNeedBits;
        code |= (bitBuffer >> (len - 1)) & 1;
        const uint32_t index = code - list->firstCode[len];
        if (index < list->lengthCount[len]) {
            *symbol = list->entries[list->lengthFirst[len] + index].symbol;
            *bits = len;
            return 0;
        }
        code <<= 1;
    }
    return kCodeInvalid;  // not reached in a complete code
}
