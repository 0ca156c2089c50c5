// compact_internal.h - what the parts of the compact encoder share: the
// parse of a segment as a list of literals and matches, the symbol
// statistics of a stretch of it, the DEFLATE code tables, the level
// settings, and the operations of the match finders, the parsers, the
// Huffman construction and the block writer. Only encode/compact/ and its
// tests include it.
#ifndef QORPNG_ENCODE_COMPACT_COMPACT_INTERNAL_H
#define QORPNG_ENCODE_COMPACT_COMPACT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode/compact/compact.h"

namespace compact {

constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kLitLenCodes = 286;  // 0-255 literals, 256 end of block, 257-285 lengths
constexpr uint32_t kDistCodes = 30;
constexpr uint32_t kCodeLenCodes = 19;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kMaxCodeLenBits = 7;  // code-length code lengths are sent in 3 bits
// 3-byte matches farther than this cost more than their three literals
// under any code the encoder builds; the match finders do not offer them.
constexpr uint32_t kFar3 = 4096;

// One item of a parse. A literal has dist 0 and its byte in len; a match
// has len 3..258 and dist 1..32768.
struct Item {
    uint16_t len;
    uint16_t dist;
};

// Symbol counts of a stretch of items (the end-of-block symbol not
// included: every block adds its own).
struct Freqs {
    uint32_t lit[kLitLenCodes];
    uint32_t dist[kDistCodes];
    void Clear() { std::memset(this, 0, sizeof *this); }
    void Add(const Freqs &o) {
        for (uint32_t i = 0; i < kLitLenCodes; ++i) lit[i] += o.lit[i];
        for (uint32_t i = 0; i < kDistCodes; ++i) dist[i] += o.dist[i];
    }
};

// ---- RFC 1951 3.2.5 code tables -----------------------------------------------
struct CodeBase {
    uint16_t base;
    uint8_t extraBits;
};
extern const CodeBase kLengthBase[29];   // length code 257 + i
extern const CodeBase kDistanceBase[30];

// Length 3..258 -> index 0..28 of its length code (symbol 257 + index).
struct LengthIndexTable {
    uint8_t v[kMaxMatch + 1];
    constexpr LengthIndexTable() : v() {
        const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        // Length 258 has a code of its own (285), though 284's extra bits reach it.
        for (uint32_t c = 0; c < 28; ++c)
            for (uint32_t n = base[c]; n < base[c + 1]; ++n) v[n] = static_cast<uint8_t>(c);
        v[258] = 28;
    }
};
// Distance -> code: distances 1..256 by distance - 1 in the first 256
// entries; larger ones by 256 + ((distance - 1) >> 7) (their codes cover
// whole multiples of 128).
struct DistanceIndexTable {
    uint8_t v[512];
    constexpr DistanceIndexTable() : v() {
        uint32_t base = 1;
        for (uint32_t c = 0; c < 30; ++c) {
            uint32_t extra = c < 4 ? 0 : c / 2 - 1;
            for (uint32_t d = base; d < base + (1u << extra); ++d) {
                if (d <= 256) v[d - 1] = static_cast<uint8_t>(c);
                else v[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(c);
            }
            base += 1u << extra;
        }
    }
};
inline constexpr LengthIndexTable kLengthIndex;
inline constexpr DistanceIndexTable kDistanceIndex;

inline uint32_t LengthSymbol(uint32_t len) { return 257 + kLengthIndex.v[len]; }
inline uint32_t DistanceSlot(uint32_t dist) {
    return dist <= 256 ? kDistanceIndex.v[dist - 1] : kDistanceIndex.v[256 + ((dist - 1) >> 7)];
}
inline uint32_t LengthExtra(uint32_t len) { return kLengthBase[kLengthIndex.v[len]].extraBits; }

inline void CountItem(Freqs &f, Item it) {
    if (it.dist == 0) {
        ++f.lit[it.len];
    } else {
        ++f.lit[LengthSymbol(it.len)];
        ++f.dist[DistanceSlot(it.dist)];
    }
}

// ---- Level settings ---------------------------------------------------------------
enum class ParseKind { kGreedy, kLazy, kLazy2, kOptimal };

struct LevelParams {
    ParseKind parse;
    uint32_t chainDepth;     // hash chain nodes walked per search
    uint32_t niceLength;     // a match this long ends the search (and the lazy look-ahead)
    uint32_t goodLength;     // lazy parses: a match this long is taken without looking ahead
                             // (and one held this long makes the next search a quarter as deep)
    uint32_t pieceBytes;     // input bytes per piece of the block split
    uint32_t passes;         // optimal parse: cost-model passes
    bool refineSplit;        // after the split by estimate, join blocks again by exact cost
    uint32_t skipAfter;      // greedy and lazy parses: after this many literals in a row, search
                             // only every step-th position (0: every position)
    uint32_t skipShift;      // the step grows by one every 2^skipShift literals past skipAfter
    bool skipInsert;         // the positions not searched do not enter the chains either
    uint32_t chainBytes;     // greedy and lazy parses: bytes hashed for the chains (4 to 8)
    uint32_t insertLimit;    // greedy and lazy parses: of a longer match only the last this many
                             // positions enter the chains (0: all)
};
const LevelParams &ParamsForLevel(int level);

// ---- Match finding and parsing ------------------------------------------------------
// Parses window[dictBytes, dictBytes + bytes) into items with the hash
// chains primed by the dictionary; returns the number of items (at most
// `bytes`), or -4500 without memory.
int64_t ParseLazy(const uint8_t *window, uint32_t dictBytes, uint32_t bytes, const LevelParams &p,
                  Item *items);

// The near-optimal parse: matches gathered once per position, then each
// block of the split parsed for least cost under the statistics of the
// previous pass. Fills items (room for `bytes`), returns their count or
// -4500 without memory.
int64_t ParseOptimal(const uint8_t *window, uint32_t dictBytes, uint32_t bytes, const LevelParams &p,
                     Item *items);

// ---- Huffman codes ---------------------------------------------------------------
// Optimal code lengths of at most `limit` bits for `n` symbols with the
// given counts (package-merge). Unused symbols get 0; when fewer than two
// symbols are used, two symbols get 1 bit (one of them unused), so that
// every code is complete.
void BuildLengths(const uint32_t *freq, uint32_t n, uint32_t limit, uint8_t *lengths);
// Canonical codes (RFC 1951 3.2.2) of the lengths, bit-reversed so that the
// first bit to send is bit 0.
void CanonicalCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes);

// ---- Blocks -------------------------------------------------------------------------
// A stretch of a segment to become one block (or, when stored, several):
// items [itemBegin, itemEnd) covering input bytes [byteBegin, byteEnd) of
// the segment, with the counts of their symbols.
struct BlockSpan {
    int64_t itemBegin, itemEnd;
    uint32_t byteBegin, byteEnd;
    Freqs freqs;
};
// Room for the spans of a split of `bytes` input bytes at these settings
// (pieces of at least pieceBytes, and the last).
inline size_t MaxSpans(uint32_t bytes, const LevelParams &p) { return bytes / p.pieceBytes + 2; }

// Estimated bits of the stretch as one dynamic block: entropy of its
// symbols, their extra bits and a header estimate. For split decisions.
double EstimateBlockBits(const Freqs &f);
// Exact bits of the stretch as the cheapest of dynamic, fixed and stored.
uint64_t ExactBlockBits(const Freqs &f, uint32_t rawBytes);

// Splits items into blocks by cost; returns the number of spans (at most
// `capacity`, which MaxSpans gives).
size_t SplitBlocks(const Item *items, int64_t count, const LevelParams &p, BlockSpan *spans,
                   size_t capacity);

// Bit writer onto a buffer large enough for what goes into it (the caller
// sizes it; 8 bytes of slack past the end). Every Put stores the whole
// 64-bit accumulator and keeps only the bits of a partial byte, so that
// no branch waits on how full it is.
struct BitWriter {
    uint8_t *start;
    uint8_t *next;
    uint64_t bits;   // bits not yet stored; the next one is bit 0
    uint32_t count;  // valid bits in `bits`, below 8 between calls
    void Put(uint32_t value, uint32_t n) {  // n <= 32
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        std::memcpy(next, &bits, 8);
        next += count >> 3;
        bits >>= count & ~7u;  // count is below 40: 7 left over and at most 32 new
        count &= 7;
    }
    // Stores the bits held, the last byte filled with zero bits.
    void AlignToByte() {
        if (count > 0) *next++ = static_cast<uint8_t>(bits);
        bits = 0;
        count = 0;
    }
    uint64_t BitPosition() const { return static_cast<uint64_t>(next - start) * 8 + count; }
};

// Writes the span as the cheapest of a dynamic, a fixed and stored blocks;
// `input` is the segment's first byte. `final` sets BFINAL on its (last)
// block.
void WriteBlock(BitWriter &w, const Item *items, const BlockSpan &span, const uint8_t *input,
                bool final);
// An empty stored block: brings a segment that is not the stream's last to
// a byte boundary.
void WriteEmptyStoredBlock(BitWriter &w);

}  // namespace compact

#endif
