// inflate_fast.cpp - the inflater's fast path. Lookup tables of 2^N entries
// are filled by walking a code list's own multi-level table, so every entry
// says exactly what CodeDecode says for those N bits. The decode loop keeps
// a 64-bit bit buffer refilled with word loads and writes literals and
// copies straight into the window, using the same flush rule as the
// step-by-step machine. It runs only while the input holds a whole word for
// the next refill and stops at the first symbol that reaches the flush
// point or the window's end (a copy across the end goes byte by byte and
// ends the loop), so its body needs few checks of its own. Copies move
// whole words at every distance: 16 or 8 bytes a step from 8 bytes on,
// and below 8 a word of the repeating pattern. When editing this, make the
// matching change to inflate.cpp.
#include "decode/inflate_fast.h"

#include <cstring>

#include "base/heap.h"
#include "decode/inflate.h"
#include "decode/inflate_state.h"
#include "decode/inflate_tables.h"

namespace {

// One iteration reads at most 15 + 5 + 15 + 13 = 48 bits, and a refill
// leaves at least 56 bits in the buffer, so one refill per iteration is
// enough. A refill loads 8 bytes and keeps up to 7 of them.
constexpr uint32_t kRefillBits = 56;
constexpr uint32_t kFastPairBits = 15 + 5 + 15 + 13;  // longest length code, extra, distance code, extra
static_assert(kFastPairBits <= kRefillBits, "one refill must cover a whole length-distance pair");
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
// Input bytes that must remain for an iteration: the 8-byte load.
constexpr uint32_t kFastInputMargin = 8;
// A copy's stores may reach this many bytes past its end, less one (a
// 16-byte step); the bytes there are written again before they count.
constexpr uint32_t kFastCopyOvershoot = 16;
// The loop stops while this many bytes are pending, so that a copy of 258
// bytes plus the overshoot never reaches undelivered bytes (the oldest
// pending byte is pending bytes back; the overshoot lands at least
// windowSize - 16 back from the new write position, beyond the longest
// distance).
constexpr uint32_t kFastPendingMax = kInflateHistoryLimit - 32;
static_assert(kFastPendingMax + 258 + kFastCopyOvershoot < kInflateWindowSize,
              "overshoot must miss pending bytes");
static_assert(kInflateWindowSize - kFastCopyOvershoot >= 32768, "overshoot must miss the history in use");
// Copies stop kFastCopyOvershoot bytes before the window's end; a single
// literal is stored as two bytes, the second of which may land just past
// the window.
static_assert(kInflateWindowSlack >= 1, "a literal's two-byte store may touch the byte after the window");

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
uint32_t LeafEntry(uint32_t symbol, uint32_t bits, FastMeaning meaning) {
    if (meaning == kFastMeansDistance) return DistSymbolEntry(symbol) | bits;
    if (meaning == kFastMeansSymbol) return FastEntry(kFastLiteral, symbol, 0, bits);
    uint32_t entry = LitLenSymbolEntry(symbol) | bits;
    if (FastIsLiteral(entry)) entry |= bits << 8;  // a single literal's first length (both kinds)
    return entry;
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
    uint32_t kraft = 0;  // in units of 2^-15 of the code space
    for (int32_t i = 0; i < count; ++i) kraft += 1u << (kCodeMaxLength - entries[i].length);
    if (count == 0 || kraft != (1u << kCodeMaxLength)) return false;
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

void InflateClearUnwritten(InflateState *s, uint32_t at) {
    if (s->windowWrapped) return;
    std::memset(s->window + at, 0, s->windowSize - at);
    s->windowWrapped = 1;
}

bool InflateFastReady(const InflateState *s) {
    if (s->inLeft < kFastInputMargin) return false;
    if (s->litLenCodes == nullptr || s->litLenCodes->fast == nullptr) return false;
    if (s->blockType == 2 && (s->distCodes == nullptr || s->distCodes->fast == nullptr)) return false;
    const int32_t limit = s->outLeft < s->historyLimit ? s->outLeft : s->historyLimit;
    return s->pending < limit && s->pending <= kFastPendingMax;
}

// Drops n bits.
#define FAST_CONSUME(n)     \
    do {                    \
        bitbuf >>= (n);     \
        bitcnt -= (n);      \
    } while (0)

namespace {

// The loop for a literal/length table of kLitBits index bits.
template <uint32_t kLitBits>
int32_t FastLoop(InflateState *s) {
    const uint8_t *in = s->inNext;
    const uint8_t *const inStart = in;
    const uint8_t *const inEnd = in + s->inLeft;
    const uint8_t *const inLimit = inEnd - kFastInputMargin;  // loads stay before inEnd
    uint64_t bitbuf = s->bitBuffer;
    uint32_t bitcnt = s->bitCount;

    uint8_t *const window = s->window;
    const uint32_t size = s->windowSize;
    uint8_t *op = window + s->windowWrite;
    uint8_t *const opStart = op;
    const uint32_t pending = s->pending;
    const uint32_t limit = static_cast<uint32_t>(s->outLeft < s->historyLimit ? s->outLeft : s->historyLimit);
    uint8_t *const winEnd = window + size;
    // The loop stops at the first symbol that ends at or past opEnd: the
    // flush point (pending reaching the limit), the pending bound of the
    // overshoot rule, or the window's end. Only a copy can pass the window's
    // end; it wraps byte by byte and ends the loop.
    uint32_t room = limit - pending;
    if (room > kFastPendingMax + 1 - pending) room = kFastPendingMax + 1 - pending;
    if (room > size - s->windowWrite) room = size - s->windowWrite;
    uint8_t *const opEnd = op + room;
    uint32_t made = 0;           // bytes written, once the write position wrapped
    bool wrappedAround = false;  // a copy took the write position past the window's end

    CodeList *litLen = s->litLenCodes;
    const uint32_t *litFast = litLen->fast;
    constexpr uint32_t litMask = (1u << kLitBits) - 1;  // litLen->fastBits is kLitBits
    const bool fixed = s->blockType == 1;
    CodeList *dist = s->distCodes;
    const uint32_t *distFast = fixed ? kFixedDist.entry : dist->fast;
    const uint32_t distMask = fixed ? 31u : (1u << dist->fastBits) - 1;

    int32_t result = 0;
    int32_t mode = kModeSymbols;

    while (in <= inLimit && op < opEnd) {
        // Refill to 56..63 bits; the bytes beyond the count are the stream's
        // own next bits, loaded again by the next refill.
        bitbuf |= Load64(in) << bitcnt;
        in += (63 - bitcnt) >> 3;
        bitcnt |= kRefillBits;

        uint32_t entry = litFast[bitbuf & litMask];
        if (FastIsLiteral(entry) && opEnd - op > 2 * kFastLiteralLookups<kLitBits>) {
            // Room for the most the lookups of one refill can write (two bytes
            // each), so no lookup checks the bound; the compiler unrolls this.
            for (int lookup = 0; lookup < kFastLiteralLookups<kLitBits>; ++lookup) {
                const uint16_t bytes = static_cast<uint16_t>(FastValue(entry));
                std::memcpy(op, &bytes, 2);
                op += 1 + ((entry >> 7) & 1);
                FAST_CONSUME(FastCodeLength(entry));
                entry = litFast[bitbuf & litMask];
                if (!FastIsLiteral(entry)) break;
            }
            if (FastIsLiteral(entry) || bitcnt < kFastPairBits) continue;  // refill first
        } else if (FastIsLiteral(entry)) {
            // Up to four lookups (three in a wide table) of one or two
            // literals each per refill. Both literals of a pair go out unless
            // only one byte is left before opEnd; the byte stored after a
            // single literal lies ahead of the write position and is written
            // over.
            int lookups = 0;
            for (;;) {
                if (op + 1 == opEnd) {
                    *op++ = static_cast<uint8_t>(FastValue(entry));
                    FAST_CONSUME(FastFirstLength(entry));
                    goto stop;
                }
                const uint16_t bytes = static_cast<uint16_t>(FastValue(entry));
                std::memcpy(op, &bytes, 2);
                op += 1 + ((entry >> 7) & 1);
                FAST_CONSUME(FastCodeLength(entry));
                if (op >= opEnd) goto stop;
                entry = litFast[bitbuf & litMask];
                if (!FastIsLiteral(entry) || ++lookups == kFastLiteralLookups<kLitBits>) break;
            }
            if (FastIsLiteral(entry) || bitcnt < kFastPairBits) continue;  // refill first
        }
        if (FastKindOf(entry) == kFastSlow) {
            uint32_t sym, bits;
            if (CodeTableNeeded(litLen) != 0) {
                result = QORPNG_ERR_NO_MEMORY;  // nothing of this symbol taken yet
                break;
            }
            if (CodeDecode(litLen, static_cast<uint32_t>(bitbuf), 32, &sym, &bits) != 0) {
                result = kInflateBadCode;
                break;
            }
            entry = LitLenSymbolEntry(sym) | bits;
            if (FastKindOf(entry) == kFastLiteral) {
                FAST_CONSUME(bits);
                *op++ = static_cast<uint8_t>(sym);
                continue;
            }
        }
        if (FastKindOf(entry) != kFastLength) {
            if (FastKindOf(entry) == kFastEndBlock) {
                FAST_CONSUME(FastCodeLength(entry));
                mode = kModeFlushBlockEnd;
            } else {
                result = kInflateBadCode;  // unused code, or symbol 286/287
            }
            break;
        }

        // A length: its code, its extra bits, then the distance.
        FAST_CONSUME(FastCodeLength(entry));
        uint32_t extra = FastExtra(entry);
        const uint32_t length = FastValue(entry) + static_cast<uint32_t>(bitbuf & kBitMask[extra]);
        FAST_CONSUME(extra);

        uint32_t dentry = distFast[bitbuf & distMask];
        if (FastKindOf(dentry) == kFastSlow) {
            uint32_t sym, bits;
            if (CodeTableNeeded(dist) != 0) {
                // Left as after a bad distance code, for the next call.
                s->length = static_cast<uint16_t>(length);
                mode = kModeDistanceSymbol;
                result = QORPNG_ERR_NO_MEMORY;
                break;
            }
            if (CodeDecode(dist, static_cast<uint32_t>(bitbuf), 32, &sym, &bits) != 0) {
                dentry = FastEntry(kFastInvalid, 0, 0, 0);
            } else {
                dentry = DistSymbolEntry(sym) | bits;
            }
        }
        if (FastKindOf(dentry) != kFastDistance) {
            // Left as the step-by-step machine leaves it: the length known,
            // the distance code not yet taken.
            s->length = static_cast<uint16_t>(length);
            mode = kModeDistanceSymbol;
            result = kInflateBadCode;
            break;
        }
        FAST_CONSUME(FastCodeLength(dentry));
        extra = FastExtra(dentry);
        const uint32_t distance = FastValue(dentry) + static_cast<uint32_t>(bitbuf & kBitMask[extra]);
        FAST_CONSUME(extra);

        const uint8_t *src = op - distance;
        if (src < window) {
            InflateClearUnwritten(s, static_cast<uint32_t>(op - window));
            src += size;
        }
        if (op + length + kFastCopyOvershoot <= winEnd && src + length + kFastCopyOvershoot <= winEnd) {
            // Every step stores a whole word, of which the last may reach
            // up to kFastCopyOvershoot - 1 bytes past the copy, into bytes
            // not yet written (see kFastPendingMax).
            uint8_t *const end = op + length;
            if (distance >= 16) {
                // Each 16-byte step reads only bytes already in place.
                do {
                    std::memcpy(op, src, 16);
                    op += 16;
                    src += 16;
                } while (op < end);
            } else if (distance >= 8) {
                do {
                    std::memcpy(op, src, 8);
                    op += 8;
                    src += 8;
                } while (op < end);
            } else {
                // Distances 1-7 repeat the last `distance` bytes: a word of
                // that period, stored at steps of whole periods.
                const uint64_t pattern = (Load64(src) & kPeriodMask[distance]) * kPeriodSpread[distance];
                const uint32_t step = kPeriodStep[distance];
                do {
                    std::memcpy(op, &pattern, 8);
                    op += step;
                } while (op < end);
            }
            op = end;
        } else {
            // Near the window's end: byte by byte, both sides wrapping.
            uint32_t from = static_cast<uint32_t>(src - window);
            uint32_t to = static_cast<uint32_t>(op - window);
            for (uint32_t i = 0; i < length; ++i) {
                window[to] = window[from];
                if (++to == size) to = 0;
                if (++from == size) from = 0;
            }
            if (to < static_cast<uint32_t>(op - window)) {
                // Wrapped: account for the bytes so far and end the loop, so
                // that the bounds are set afresh for the new position.
                made = static_cast<uint32_t>(winEnd - opStart) + to;
                op = window + to;
                wrappedAround = true;
                s->windowWrapped = 1;
                goto stop;
            }
            op += length;
        }
    }

stop:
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
    if (!wrappedAround) {
        made = static_cast<uint32_t>(op - opStart);
        if (op == winEnd) {
            op = window;
            s->windowWrapped = 1;
        }
    }
    if (mode == kModeSymbols && pending + made >= limit) mode = kModeFlush;
    s->windowWrite = static_cast<uint16_t>(op - window);
    s->pending = static_cast<uint16_t>(pending + made);
    s->mode = mode;
    return result;
}

}  // namespace

int32_t InflateFastSymbols(InflateState *state) {
    switch (state->litLenCodes->fastBits) {
        case kFastLitLenWideBits: return FastLoop<kFastLitLenWideBits>(state);
        case kFastLitLenShortBits: return FastLoop<kFastLitLenShortBits>(state);
        default: return FastLoop<kFastLitLenBits>(state);
    }
}
