// inflate_fast.cpp - the inflater's fast path. Lookup tables of 2^N entries
// are filled by walking a code list's own multi-level table, so every entry
// says exactly what CodeDecode says for those N bits; an entry carries a
// length's or distance's base and extra-bit count, so each takes one lookup
// and one shift. The decode loop keeps a 64-bit bit buffer refilled
// without branches and writes literals and copies straight into the
// window, using the same flush rule as the step-by-step machine. It runs
// only while the input holds a whole word for the next refill and stops at
// the first symbol that reaches the flush point or the write margin at the
// window's end, so its body needs few checks of its own. Copies move whole
// words at every distance: 16 bytes a step from 16 bytes on, a 16-byte
// pattern a period apart from 8, and below 8 a word of the repeating
// pattern. When editing this, make the matching change to inflate.cpp.
#include "decode/inflate_fast.h"

#include <cstddef>
#include <cstring>

#include "base/heap.h"
#include "decode/inflate.h"
#include "decode/inflate_state.h"
#include "decode/inflate_tables.h"
#include "platform/cpu.h"

// The fast loop is one body built twice, for the baseline and for BMI2
// (chosen per call from the processor's features), so it is always inlined
// into each of the two.
#if defined(__GNUC__)
#define QORPNG_ALWAYS_INLINE __attribute__((always_inline))
#else
#define QORPNG_ALWAYS_INLINE
#endif

namespace {

// A refill loads 8 bytes and keeps up to 7 of them, leaving 56 to 63 bits
// in the buffer; a match reads at most 15 + 5 + 15 + 13 = 48 bits.
constexpr uint32_t kRefillBits = 56;
constexpr uint32_t kFastLengthBits = 15 + 5;    // longest length code and its extra bits
constexpr uint32_t kFastDistanceBits = 15 + 13; // longest distance code and its extra bits
// After a length, the bits left cover the distance's lookup; the loop
// refills there when they do not cover the whole distance and the next
// literal/length lookup after it.
static_assert(kRefillBits - kFastLengthBits >= kFastDistBits, "a distance lookup must follow a length");
static_assert(kFastDistanceBits + kFastLitLenWideBits <= kRefillBits, "a refill must cover a distance and a lookup");
// The literal run takes this many lookups per refill, and looks up one
// entry more: four in a narrow table, three in a wide one.
template <uint32_t kLitBits>
constexpr int kFastLiteralLookups = static_cast<int>(kRefillBits / kLitBits) - 1;
static_assert(kFastLiteralLookups<kFastLitLenBits> == 4, "narrow table: four lookups a refill");
static_assert(kFastLiteralLookups<kFastLitLenShortBits> == 5 &&
                  (kFastLiteralLookups<kFastLitLenShortBits> + 1) * kFastLitLenShortBits <= kRefillBits,
              "short table: five lookups a refill");
static_assert(kFastLiteralLookups<kFastLitLenWideBits> == 3, "wide table: three lookups a refill");
static_assert((kFastLiteralLookups<kFastLitLenBits> + 1) * kFastLitLenBits <= kRefillBits &&
                  (kFastLiteralLookups<kFastLitLenWideBits> + 1) * kFastLitLenWideBits <= kRefillBits,
              "literal lookups must fit one refill");
// Input bytes that must remain for an iteration: an iteration refills at
// most twice (after a length that leaves too few bits for its distance,
// and at its end), and a refill loads 8 bytes and moves on by at most 7.
// The loop is entered with room for one refill more, the one made on entry.
constexpr uint32_t kFastInputMargin = 7 + 8;
constexpr uint32_t kFastInputOnEntry = kFastInputMargin + 7;
// A copy's stores stay below max(start + 64, end + 32) (its first 64
// bytes go without a test, then whole steps of at most 32 bytes), so they
// reach fewer than kInflateCopyOvershoot bytes past its end; so do its
// loads past the end of its source. The bytes there are written again
// before they count. Literal runs write at most two bytes a lookup.
static_assert(kInflateCopyOvershoot >= 64, "a copy's stores must stay within the write margin");
static_assert(kInflateWriteMargin >= 2 * 5, "a literal run must stay within the write margin");

// Copies of distance d below 8: the low d bytes of a word (mask), spread
// to every multiple of d within it (a product, whose terms never overlap),
// and stored every step bytes (the whole periods a word holds).
constexpr uint64_t kPeriodMask[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF,
                                     0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
constexpr uint64_t kPeriodSpread[8] = {0, 0x0101010101010101, 0x0001000100010001, 0x0001000001000001,
                                       0x0000000100000001, 0x0000010000000001, 0x0001000000000001,
                                       0x0100000000000001};
constexpr uint32_t kPeriodStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host
}

// The entry of a leaf: what its symbol stands for, with its code length.
QORPNG_ALWAYS_INLINE inline uint32_t LeafEntry(uint32_t symbol, uint32_t bits, FastMeaning meaning) {
    if (meaning == kFastMeansDistance) return FastWithCodeLength(DistSymbolEntry(symbol), bits);
    if (meaning == kFastMeansSymbol) return FastEntry(kFastLiteral, symbol, 0, bits);
    return FastWithCodeLength(LitLenSymbolEntry(symbol), bits);
}

// Fills the lookup entries reached through the table of `width` bits that
// starts at table[base], after `depth` bits equal to `prefix` were used.
void FillFast(const CodeList *list, uint32_t *fast, uint32_t fastBits, uint32_t base,
              uint32_t width, uint32_t depth, uint32_t prefix, FastMeaning meaning) {
    const uint32_t fastSize = 1u << fastBits;
    if (depth + width > fastBits) {
        // These codes need more bits than the lookup index holds.
        for (uint32_t i = prefix; i < fastSize; i += 1u << depth) fast[i] = FastEntry(kFastSlow, 0, 0, 0);
        return;
    }
    const uint32_t total = depth + width;
    for (uint32_t j = 0; j < (1u << width); ++j) {
        const CodeSlot &slot = list->table[static_cast<uint16_t>(base + j)];
        const uint32_t index = prefix | (j << depth);
        if (slot.next != 0) {
            FillFast(list, fast, fastBits, slot.next, static_cast<uint32_t>(slot.bits), total, index,
                     meaning);
            continue;
        }
        uint32_t entry;
        if (slot.bits < 0) {
            entry = FastEntry(kFastInvalid, 0, 0, 0);
        } else if (static_cast<uint32_t>(slot.bits) > fastBits) {
            entry = FastEntry(kFastSlow, 0, 0, 0);  // a lone long code: CodeDecode asks for its bits
        } else {
            entry = LeafEntry(slot.symbol, static_cast<uint32_t>(slot.bits), meaning);
        }
        for (uint32_t i = index; i < fastSize; i += 1u << total) fast[i] = entry;
    }
}

// Fills the lookup table of a complete code (its lengths use the whole
// code space, as every code zlib writes does) without walking the code
// list's table: in a complete code every index begins with exactly one
// code, or with the first bits of codes longer than the index (a slow
// entry), which is what the walk of FillFast finds too. The entries come
// sorted by length, so the part of the table indexed by the shortest
// lengths is made first and doubled (a block copy) each time the length
// grows: after the doubling to n bits, every index below 2^n holds the
// code of at most n bits that it begins with, or a slow entry. Returns
// false, having written nothing, for any other set.
bool FillFastComplete(const CodeList *list, uint32_t *fast, uint32_t fastBits, FastMeaning meaning) {
    const CodeEntry *entries = list->entries;
    const int32_t count = list->count;
    // The code assignment has marked the list complete or not.
    if (count == 0 || !list->complete) return false;
    fast[0] = FastEntry(kFastSlow, 0, 0, 0);
    uint32_t filled = 0;  // index width of the part made so far
    for (int32_t i = 0; i < count && entries[i].length <= fastBits; ++i) {
        for (; filled < entries[i].length; ++filled)
            std::memcpy(fast + (1u << filled), fast, sizeof(uint32_t) << filled);
        fast[entries[i].code] = LeafEntry(entries[i].symbol, entries[i].length, meaning);
    }
    for (; filled < fastBits; ++filled) std::memcpy(fast + (1u << filled), fast, sizeof(uint32_t) << filled);
    return true;
}

// Fixed blocks' distance codes: 5 bits, the first one highest.
struct FixedDistTable {
    uint32_t entry[32];
    constexpr FixedDistTable() : entry() {
        for (uint32_t i = 0; i < 32; ++i) {
            uint32_t sym = kReverse5[i];
            entry[i] = sym < 30 ? FastEntry(kFastDistance, kDistanceRows[sym].base, kDistanceRows[sym].extra, 5)
                                : FastEntry(kFastInvalid, 0, 0, 0);
        }
    }
};
constexpr FixedDistTable kFixedDist;

}  // namespace

// Puts two literals into every entry whose index starts with a literal's
// code followed by another literal's whole code. In a prefix code (the only
// kind CodeTableBuild accepts) such an index decodes exactly those two
// codes; every other entry keeps what FillFast put there. Walks the pairs
// of codes (entries are sorted by length) rather than the indices, so the
// work is one write per joined entry.
void JoinLiterals(const CodeList *list, uint32_t *fast, uint32_t bits) {
    // The literals' codes alone, still sorted by length.
    struct Literal {
        uint32_t code;    // bit-reversed code
        uint32_t length;  // its length
        uint32_t symbol;  // the byte
    };
    Literal lits[256];
    uint32_t count = 0;
    for (int32_t i = 0; i < list->count && list->entries[i].length < bits; ++i) {
        const CodeEntry &e = list->entries[i];
        if (e.symbol < 256) lits[count++] = {e.code, e.length, e.symbol};
    }
    for (uint32_t a = 0; a < count; ++a) {
        const uint32_t len1 = lits[a].length;
        const uint32_t first = kFastPair | (len1 << 8) | (lits[a].symbol << 16);
        for (uint32_t b = 0; b < count && lits[b].length <= bits - len1; ++b) {
            const uint32_t total = len1 + lits[b].length;
            const uint32_t entry = first | total | (lits[b].symbol << 24);
            uint32_t i = lits[a].code | (lits[b].code << len1);
            if (total == bits) {
                fast[i] = entry;  // the usual case in a wide table: one entry
                continue;
            }
            for (; i < (1u << bits); i += 1u << total) fast[i] = entry;
        }
    }
}

uint8_t FastLitLenBits(const CodeList *list) {
    // share[n]: the literals' share of the symbols at code length n, in
    // units of 2^-15.
    uint32_t share[kCodeMaxLength + 1] = {};
    uint32_t literals = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const CodeEntry &e = list->entries[i];
        if (e.symbol < 256) share[e.length] += 1u << (kCodeMaxLength - e.length);
    }
    // The share of literal pairs whose two codes fit 13 bits but not 11,
    // in units of 2^-30; the wide table pays when it is at least a quarter
    // of the literals' share.
    uint64_t gained = 0;
    for (uint32_t a = 1; a <= kCodeMaxLength; ++a) {
        literals += share[a];
        for (uint32_t b = 1; b <= kCodeMaxLength; ++b) {
            if (a + b > kFastLitLenBits && a + b <= kFastLitLenWideBits)
                gained += uint64_t{share[a]} * share[b];
        }
    }
    return 4 * gained >= (uint64_t{literals} << kCodeMaxLength) && literals > 0 ? kFastLitLenWideBits
                                                                                : kFastLitLenBits;
}

uint32_t LitLenSymbolEntry(uint32_t symbol) {
    if (symbol < 256) return FastEntry(kFastLiteral, symbol, 0, 0);
    if (symbol == 256) return FastEntry(kFastEndBlock, 0, 0, 0);
    if (symbol <= 285) {
        const LengthRow &row = kLengthRows[symbol - 257];
        return FastEntry(kFastLength, row.base, row.extra, 0);
    }
    return FastEntry(kFastInvalid, 0, 0, 0);  // 286, 287: no meaning
}

uint32_t DistSymbolEntry(uint32_t symbol) {
    if (symbol < 30) return FastEntry(kFastDistance, kDistanceRows[symbol].base, kDistanceRows[symbol].extra, 0);
    return FastEntry(kFastInvalid, 0, 0, 0);  // 30, 31: no meaning
}

int32_t CodeTableNeeded(CodeList *list) { return list->table != nullptr ? 0 : CodeTableBuild(list); }

int32_t CodeDecodeLong(CodeList *list, uint32_t bitBuffer, uint32_t bitCount, uint32_t *symbol,
                       uint32_t *bits, uint32_t shortest) {
    if (list->complete) return CodeDecodeCanonical(list, bitBuffer, bitCount, symbol, bits, shortest);
    if (int32_t r = CodeTableNeeded(list)) return r;
    return CodeDecode(list, bitBuffer, bitCount, symbol, bits);
}

namespace {

// Length symbol of each base length (the bases of kLengthRows).
struct LengthSymbols {
    uint16_t symbol[259];
    constexpr LengthSymbols() : symbol() {
        for (uint32_t row = 0; row < 29; ++row) symbol[kLengthRows[row].base] = static_cast<uint16_t>(257 + row);
    }
};
constexpr LengthSymbols kLengthSymbols;

}  // namespace

uint32_t FastSymbolOf(uint32_t e) {
    const uint32_t value = FastValue(e);
    switch (FastKindOf(e)) {
        case kFastLiteral: return value & 0xFF;
        case kFastEndBlock: return 256;
        case kFastLength: return kLengthSymbols.symbol[value];
        default: {
            // Distances: bases 1-4 are symbols 0-3; from 5 on two symbols
            // share each power of two, told apart by the bit below it.
            if (value <= 4) return value - 1;
            const uint32_t d = value - 1;
            const uint32_t top = 31u - static_cast<uint32_t>(__builtin_clz(d));
            return 2 * top + ((d >> (top - 1)) & 1);
        }
    }
}

int32_t FastTableBuild(CodeList *list, uint8_t bits, FastMeaning meaning) {
    if (list->fast == nullptr || list->fastBits != bits) {
        if (list->fast != nullptr) GlobalBlockFree(list->fast);
        list->fastBits = 0;
        list->fast = static_cast<uint32_t *>(GlobalBlockAlloc(sizeof(uint32_t) << bits, 0));
        if (list->fast == nullptr) return QORPNG_ERR_NO_MEMORY;
        list->fastBits = bits;
    }
    if (!FillFastComplete(list, list->fast, bits, meaning)) {
        const int32_t r = CodeTableNeeded(list);
        if (r != 0) return r;
        const CodeSlot &root = list->table[list->tableSize];
        FillFast(list, list->fast, bits, root.next, static_cast<uint32_t>(root.bits), 0, 0, meaning);
    }
    if (meaning == kFastMeansLitLen) JoinLiterals(list, list->fast, bits);
    return 0;
}

namespace {

// A list and lookup table in static storage, room for the widest table.
struct StaticCode {
    CodeEntry entries[288];
    uint32_t fast[1u << kFastLitLenWideBits];
    CodeList list;
};

void MakeFixedCode(StaticCode &c, bool shortStream) {
    c.list.capacity = 288;
    c.list.entries = c.entries;
    for (uint32_t sym = 0; sym < 288; ++sym)
        CodeListAppend(&c.list, sym, static_cast<uint8_t>(sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8));
    CodeListSortAppended(&c.list);
    CodeListAssign(&c.list);  // a complete code: nothing to refuse
    const uint8_t bits = shortStream ? kFastLitLenShortBits : FastLitLenBits(&c.list);
    const FastMeaning meaning = shortStream ? kFastMeansLitLenSingle : kFastMeansLitLen;
    c.list.fast = c.fast;
    c.list.fastBits = bits;
    FillFastComplete(&c.list, c.fast, bits, meaning);
    if (meaning == kFastMeansLitLen) JoinLiterals(&c.list, c.fast, bits);
}

}  // namespace

CodeList *InflateFixedLitLenCode(bool shortStream) {
    static StaticCode shortCode, longCode;  // zero-filled static storage
    static const bool made = (MakeFixedCode(shortCode, true), MakeFixedCode(longCode, false), true);
    (void)made;
    return shortStream ? &shortCode.list : &longCode.list;
}

void InflateCopyFromBeforeStart(uint8_t *to, uint32_t at, uint32_t distance, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        to[i] = at + i >= distance ? to[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(distance)] : 0;
}

bool InflateFastReady(const InflateState *s) {
    if (s->inLeft < kFastInputOnEntry) return false;
    if (s->litLenCodes == nullptr || s->litLenCodes->fast == nullptr) return false;
    if (s->blockType == 2 && (s->distCodes == nullptr || s->distCodes->fast == nullptr)) return false;
    if (s->windowWrite + kInflateWriteMargin >= s->windowSize) return false;
    if (s->direct) return true;
    const uint32_t limit = static_cast<uint32_t>(s->outLeft < s->historyLimit ? s->outLeft : s->historyLimit);
    return s->pending < limit;
}

// In the loop the count of bits held is the low byte of bitcnt; the bits
// above it have no meaning, so that taking an entry's bits takes the whole
// entry off it (its low byte is the count it takes).
// Drops n bits (n < 64, or an entry).
#define FAST_CONSUME(n)                          \
    do {                                         \
        bitbuf >>= static_cast<uint8_t>(n);      \
        bitcnt -= (n);                           \
    } while (0)

// Tops the bit buffer up to 56..63 bits; the bytes beyond the count are the
// stream's own next bits, loaded again by the next refill. The bits already
// held stay where they are, so an entry looked up before a refill is still
// the entry of the same bits after it.
#define FAST_REFILL()                                \
    do {                                             \
        bitbuf |= Load64(in) << (bitcnt & 63);       \
        in += 7 - ((bitcnt >> 3) & 7);               \
        bitcnt |= kRefillBits;                       \
    } while (0)

namespace {

inline void Copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 16); }
inline void Store64(uint8_t *to, uint64_t v) { std::memcpy(to, &v, 8); }

// The extra bits of a length or distance entry: those between its code
// and the count it takes, in the bits as they stood before it was taken.
inline uint32_t FastExtraValue(uint64_t before, uint32_t entry) {
    const uint64_t taken = before & ((uint64_t{1} << FastTotalBits(entry)) - 1);
    return static_cast<uint32_t>(taken >> FastCodeLength(entry));
}

// The loop for a literal/length table of kLitBits index bits. Every path
// through its body ends with a refill and the lookup of the next
// literal/length entry, so that an iteration starts with at least 56 bits
// held and its first entry at hand; a match looks up the next entry before
// its copy, so that the copy's stores and the next decode overlap.
template <uint32_t kLitBits>
QORPNG_ALWAYS_INLINE inline int32_t FastLoop(InflateState *s) {
    const uint8_t *in = s->inNext;
    const uint8_t *const inStart = in;
    const uint8_t *const inEnd = in + s->inLeft;
    const uint8_t *const inLimit = inEnd - kFastInputMargin;  // an iteration's loads stay before inEnd
    uint64_t bitbuf = s->bitBuffer;
    uint32_t bitcnt = s->bitCount;

    uint8_t *const window = s->window;
    uint8_t *op = window + s->windowWrite;
    uint8_t *const opStart = op;
    // The loop stops at the first symbol that ends at or past opEnd: where
    // the window keeps the write margin free, or, with output space, the
    // flush point (pending reaching the output space or the history limit).
    uint8_t *opEnd = window + s->windowSize - kInflateWriteMargin;
    if (!s->direct) {
        const uint32_t limit = static_cast<uint32_t>(s->outLeft < s->historyLimit ? s->outLeft : s->historyLimit);
        if (limit - s->pending < static_cast<size_t>(opEnd - op)) opEnd = op + (limit - s->pending);
    }

    CodeList *litLen = s->litLenCodes;
    const uint32_t *litFast = litLen->fast;
    constexpr uint32_t litMask = (1u << kLitBits) - 1;  // litLen->fastBits is kLitBits
    constexpr int kLookups = kFastLiteralLookups<kLitBits>;
    const bool fixed = s->blockType == 1;
    CodeList *dist = s->distCodes;
    const uint32_t *distFast = fixed ? kFixedDist.entry : dist->fast;
    const uint32_t distMask = fixed ? 31u : (1u << dist->fastBits) - 1;

    int32_t result = 0;
    int32_t mode = kModeSymbols;

    FAST_REFILL();
    uint32_t entry = litFast[bitbuf & litMask];
    while (in <= inLimit && op < opEnd) {
        if (FastIsLiteral(entry)) {
            if (opEnd - op > 2 * kLookups) {
                // Room for the most the lookups of one refill can write (two
                // bytes each), so no lookup checks the bound; the compiler
                // unrolls this.
                for (int lookup = 0; lookup < kLookups; ++lookup) {
                    const uint16_t bytes = static_cast<uint16_t>(FastValue(entry));
                    std::memcpy(op, &bytes, 2);
                    op += 1 + ((entry >> 15) & 1);
                    FAST_CONSUME(entry);
                    entry = litFast[bitbuf & litMask];
                    if (!FastIsLiteral(entry)) break;
                }
            } else {
                // Near opEnd: both literals of a pair go out unless only one
                // byte is left before it; the byte stored after a single
                // literal lies ahead of the write position and is written
                // over.
                for (int lookup = 0;;) {
                    if (op + 1 == opEnd) {
                        *op++ = static_cast<uint8_t>(FastValue(entry));
                        FAST_CONSUME(FastCodeLength(entry));
                        goto stop;
                    }
                    const uint16_t bytes = static_cast<uint16_t>(FastValue(entry));
                    std::memcpy(op, &bytes, 2);
                    op += 1 + ((entry >> 15) & 1);
                    FAST_CONSUME(entry);
                    if (op >= opEnd) goto stop;
                    entry = litFast[bitbuf & litMask];
                    if (!FastIsLiteral(entry) || ++lookup == kLookups) break;
                }
            }
            FAST_REFILL();
            continue;
        }
        if (FastKindOf(entry) != kFastLength) {
            if (FastKindOf(entry) == kFastSlow) {
                uint32_t sym, bits;
                const int32_t r = CodeDecodeLong(litLen, static_cast<uint32_t>(bitbuf), 32, &sym, &bits, kLitBits + 1);
                if (r != 0) {
                    // Out of memory for the table: nothing of this symbol
                    // taken yet.
                    result = r == QORPNG_ERR_NO_MEMORY ? r : kInflateBadCode;
                    break;
                }
                entry = FastWithCodeLength(LitLenSymbolEntry(sym), bits);
                if (FastIsLiteral(entry)) {
                    FAST_CONSUME(bits);
                    *op++ = static_cast<uint8_t>(sym);
                    FAST_REFILL();
                    entry = litFast[bitbuf & litMask];
                    continue;
                }
            }
            if (FastKindOf(entry) == kFastEndBlock) {
                FAST_CONSUME(FastTotalBits(entry));
                mode = kModeFlushBlockEnd;
                break;
            }
            if (FastKindOf(entry) != kFastLength) {
                result = kInflateBadCode;  // unused code, or symbol 286/287
                break;
            }
        }

        // A length: its code and extra bits in one step, then the distance.
        uint64_t before = bitbuf;
        FAST_CONSUME(entry);
        const uint32_t length = FastValue(entry) + FastExtraValue(before, entry);

        uint32_t dentry = distFast[bitbuf & distMask];
        // Enough bits for the whole distance and the next lookup after it
        // (most lengths leave them); a refill keeps the entry just found.
        if (static_cast<uint8_t>(bitcnt) < kFastDistanceBits + kLitBits) FAST_REFILL();
        if (FastKindOf(dentry) != kFastDistance) {
            if (FastKindOf(dentry) == kFastSlow) {
                uint32_t sym, bits;
                const int32_t r = CodeDecodeLong(dist, static_cast<uint32_t>(bitbuf), 32, &sym, &bits, dist->fastBits + 1u);
                if (r == QORPNG_ERR_NO_MEMORY) {
                    // Left as after a bad distance code, for the next call.
                    s->length = static_cast<uint16_t>(length);
                    mode = kModeDistanceSymbol;
                    result = r;
                    break;
                }
                dentry = r != 0 ? FastEntry(kFastInvalid, 0, 0, 0) : FastWithCodeLength(DistSymbolEntry(sym), bits);
            }
            if (FastKindOf(dentry) != kFastDistance) {
                // Left as the step-by-step machine leaves it: the length
                // known, the distance code not yet taken.
                s->length = static_cast<uint16_t>(length);
                mode = kModeDistanceSymbol;
                result = kInflateBadCode;
                break;
            }
        }
        before = bitbuf;
        FAST_CONSUME(dentry);
        const uint32_t distance = FastValue(dentry) + FastExtraValue(before, dentry);
        // The next entry comes from the bits held, so that its lookup need
        // not wait for the refill.
        entry = litFast[bitbuf & litMask];
        FAST_REFILL();

        if (distance > static_cast<size_t>(op - window)) {
            // Before the stream's first byte (the window has never slid).
            InflateCopyFromBeforeStart(op, static_cast<uint32_t>(op - window), distance, length);
            op += length;
            continue;
        }
        // Whole-word stores that may reach past the copy into bytes not yet
        // written, and loads past its source's end, all within the window:
        // a symbol starts at least kInflateWriteMargin bytes before its end.
        const uint8_t *const src = op - distance;
        uint8_t *const end = op + length;
        if (distance >= 16) {
            // Each 16-byte move reads only bytes already in place; the first
            // 64 bytes, as much as most copies need, go without a test, then
            // 32 a step.
            Copy16(op, src);
            Copy16(op + 16, src + 16);
            Copy16(op + 32, src + 32);
            Copy16(op + 48, src + 48);
            for (uint8_t *to = op + 64; to < end; to += 32) {
                Copy16(to, src + (to - op));
                Copy16(to + 16, src + (to - op) + 16);
            }
        } else if (distance >= 8) {
            // The first store puts one whole period in place; then the 16
            // bytes from one period back (two periods are in place) hold the
            // pattern at its phase, stored a period apart from a register.
            // The source and the store overlap: the 16 bytes are loaded
            // before they are stored.
            uint8_t pattern[16];
            std::memcpy(pattern, src, 16);
            std::memcpy(op, pattern, 16);
            std::memcpy(pattern, src, 16);
            for (uint8_t *to = op + distance; to < end; to += distance) std::memcpy(to, pattern, 16);
        } else {
            // Distances 1-7 repeat the last `distance` bytes: a word of that
            // period, stored at steps of whole periods.
            const uint64_t pattern = (Load64(src) & kPeriodMask[distance]) * kPeriodSpread[distance];
            const uint32_t step = kPeriodStep[distance];
            if (step == 8) {
                // 1, 2 and 4 divide the word: 64 bytes without a test, then
                // 32 a step, 16 bytes a store.
                const uint64_t twice[2] = {pattern, pattern};
                for (int k = 0; k < 64; k += 16) std::memcpy(op + k, twice, 16);
                for (uint8_t *to = op + 64; to < end; to += 32) {
                    std::memcpy(to, twice, 16);
                    std::memcpy(to + 16, twice, 16);
                }
            } else {
                uint8_t *to = op;
                do {
                    Store64(to, pattern);
                    to += step;
                } while (to < end);
            }
        }
        op = end;
    }

stop:
    bitcnt &= 0xFF;
    // Hand back whole bytes loaded here beyond what the 32-bit buffer keeps:
    // what remains is at most the bits held on entry, or fewer than 8.
    uint32_t back = static_cast<uint32_t>(in - inStart);
    if (back > bitcnt / 8) back = bitcnt / 8;
    in -= back;
    bitcnt -= back * 8;
    s->bitBuffer = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << bitcnt) - 1));
    s->bitCount = static_cast<uint8_t>(bitcnt);
    s->inLeft = static_cast<uint32_t>(inEnd - in);
    s->inNext = in;
    const uint32_t made = static_cast<uint32_t>(op - opStart);
    s->windowWrite += made;
    s->pending += made;
    if (mode == kModeSymbols && !s->direct &&
        (s->pending >= static_cast<uint32_t>(s->outLeft) || s->pending >= s->historyLimit))
        mode = kModeFlush;
    s->mode = mode;
    return result;
}

}  // namespace

namespace {

// The loop for each table width, as built for the build's baseline.
int32_t FastSymbolsBaseline(InflateState *state) {
    switch (state->litLenCodes->fastBits) {
        case kFastLitLenWideBits: return FastLoop<kFastLitLenWideBits>(state);
        case kFastLitLenShortBits: return FastLoop<kFastLitLenShortBits>(state);
        default: return FastLoop<kFastLitLenBits>(state);
    }
}

#if defined(QORPNG_SIMD_X86)
// The same loop built for processors with BMI2, whose shifts by a count in
// a register and masks of the low bits are one instruction each (the bit
// buffer's every step). Only this function is built so: what the loop
// calls outside itself stays at the baseline.
__attribute__((target("bmi2"))) int32_t FastSymbolsBmi2(InflateState *state) {
    switch (state->litLenCodes->fastBits) {
        case kFastLitLenWideBits: return FastLoop<kFastLitLenWideBits>(state);
        case kFastLitLenShortBits: return FastLoop<kFastLitLenShortBits>(state);
        default: return FastLoop<kFastLitLenBits>(state);
    }
}
#endif

}  // namespace

int32_t InflateFastSymbols(InflateState *state) {
#if defined(QORPNG_SIMD_X86)
    if (PlatCpuFeatures() & PLAT_CPU_BMI2) return FastSymbolsBmi2(state);
#endif
    return FastSymbolsBaseline(state);
}
