// deflate_state.h - the records of the deflate encoder: the resumable
// DeflateState of one stream, the hash chains of one block (ChainTable) and
// the statistics and code of one alphabet (FreqTable), with the internal
// operations that deflate.cpp, deflate_parse.cpp and deflate_codes.cpp
// share. Only the encoder and its tests include this header; the page sees
// DeflateState through deflate.h alone.
#ifndef QORPNG_ENCODE_DEFLATE_STATE_H
#define QORPNG_ENCODE_DEFLATE_STATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/codelist.h"
#include "encode/deflate.h"

// ---- Sizes ----------------------------------------------------------------
constexpr uint32_t kDeflateBlockMax = 32768;           // largest block (bytes of input)
constexpr uint32_t kDeflateBufferCapacity = 32769;     // one byte more: tells a last block apart
constexpr uint32_t kDeflateBufferSlack = 16;           // zero bytes behind the buffer: the
                                                       // match compare loads 8 bytes past a block's end
constexpr uint32_t kDeflateSymbolCapacity = 32768;     // one entry per input byte at most
// Behind the symbols, the block's run-length coded code lengths as the
// header sends them: the literal/length sequence, kLengthRunEnd, the
// distance sequence, kLengthRunEnd (at most 286 + 30 runs and the two
// ends). A run is its code-length symbol 0..18 + 32 * its extra-bits value.
constexpr uint32_t kDeflateLengthRunCapacity = 286 + 30 + 2;
constexpr uint16_t kLengthRunEnd = 0xFFFF;
constexpr uint32_t kDeflateHashSize = 32768;           // 15-bit hash of a three-byte key
constexpr int kDeflateMaxChainWalk = 128;              // chain nodes walked per position
constexpr uint32_t kDeflateNiceLength = 256;           // a match this long ends the walk
constexpr uint32_t kDeflateMaxMatch = 258;
constexpr uint32_t kDeflateMinMatch = 3;

constexpr uint16_t kLitLenSymbols = 287;   // 0-255 literals, 256 end of block, 257-285 lengths, 286 unused
constexpr uint16_t kDistSymbols = 33;      // 0-29 distances sent; 30-32 never used
constexpr uint16_t kCodeLenSymbols = 19;   // code-length alphabet
constexpr uint32_t kEndOfBlock = 256;

// Symbol buffer entries: a literal is its byte value (0..255); a match is
// two entries, kSymMatch + its length code (0..28, symbol 257..285) * 256 +
// the length's extra-bits value, then the distance - 1. Neither takes more
// entries than the bytes it covers (a match covers at least 3).
constexpr uint16_t kSymMatch = 0x8000;

// Block steps (blockState).
enum : int32_t {
    kBlockParse = 1,      // parse, statistics and codes; writes nothing
    kBlockType = 2,       // BFINAL and BTYPE
    kBlockHlit = 3,
    kBlockHdist = 4,
    kBlockHclen = 5,
    kBlockCodeLenLens = 6,  // 3-bit lengths of the code-length code
    kBlockLitLenLens = 7,   // run-length coded literal/length lengths
    kBlockDistLens = 8,     // run-length coded distance lengths
    kBlockBody = 9,         // symbols, then end of block
    kBlockDistRepeat = 10,  // extra bits of a pending repeat among the distance lengths
    kBlockLitRepeat = 11,   // extra bits of a pending repeat among the literal/length lengths
};

// Stream steps (streamState).
enum : int32_t {
    kStreamBegin = 0,
    kStreamCmf = 1,
    kStreamFlg = 2,
    kStreamInput = 3,
    kStreamBlock = 4,
    kStreamDone = 5,
    kStreamFlush = 12,
    kStreamAdler3 = 13,  // bits 24-31 of adler; 14, 15, 16 follow with the lower bytes
    kStreamAdler0 = 16,
};

// ---- Length and distance codes (RFC 1951 3.2.5) ----------------------------

struct DeflateCodeBase {
    uint16_t base;
    uint8_t extraBits;
};

// RFC 1951 3.2.5.
inline constexpr DeflateCodeBase kLengthCodes[29] = {
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
inline constexpr DeflateCodeBase kDistanceCodes[30] = {
    {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 1},     {7, 1},     {9, 2},
    {13, 2},    {17, 3},    {25, 3},    {33, 4},    {49, 4},    {65, 5},    {97, 5},
    {129, 6},   {193, 6},   {257, 7},   {385, 7},   {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},  {2049, 10}, {3073, 10}, {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}};

// Length 0..258 -> index of its length code (0 = symbol 257). Length 258 has
// a code of its own (285) although 284's extra bits could reach it.
struct LengthTable {
    uint8_t code[kDeflateMaxMatch + 1];
    constexpr LengthTable() : code() {
        for (uint32_t c = 0; c < 28; ++c)
            for (uint32_t n = kLengthCodes[c].base; n < kLengthCodes[c].base + (1u << kLengthCodes[c].extraBits) && n < 258; ++n)
                code[n] = static_cast<uint8_t>(c);
        code[258] = 28;
    }
};
inline constexpr LengthTable kLengthTable;

// Distance -> code, in two parts: distances 1..256 by distance - 1, larger
// ones by (distance - 1) >> 7 (their codes cover multiples of 128).
struct DistanceTable {
    uint8_t low[256];
    uint8_t high[256];
    constexpr DistanceTable() : low(), high() {
        for (uint32_t c = 0; c < 30; ++c) {
            uint32_t first = kDistanceCodes[c].base, end = first + (1u << kDistanceCodes[c].extraBits);
            for (uint32_t d = first; d < end; ++d) {
                if (d <= 256) low[d - 1] = static_cast<uint8_t>(c);
                else high[(d - 1) >> 7] = static_cast<uint8_t>(c);
            }
        }
    }
};
inline constexpr DistanceTable kDistanceTable;

// The code 0..29 of a distance 1..32768.
inline uint32_t DistanceCodeOf(uint32_t distance) {
    return distance <= 256 ? kDistanceTable.low[distance - 1] : kDistanceTable.high[(distance - 1) >> 7];
}

// ---- Records ----------------------------------------------------------------

// Hash chains of one block as flat arrays of nodes, a node being a
// position + 1 (0 ends a chain): heads[h] is the newest node with hash h,
// older[n] the next older node with the hash of node n, and older[0] = 0,
// so that a walk past a chain's end stays at its end. Made for each block
// as a whole before its parse (the parse enters nothing), in a table made
// with the first block and kept: heads are cleared where the block reads
// them, older[] is written before it is read. A node's key is not stored:
// it is read back from the block buffer at its position.
struct ChainTable {
    uint16_t heads[kDeflateHashSize];      // newest node per hash value; 0 = empty
    uint16_t older[kDeflateBlockMax + 1];  // next older node with the same hash; 0 = end
};

// One symbol of an alphabet.
struct FreqEntry {
    uint16_t count;   // occurrences in the block (at most 32768)
    uint32_t weight;  // BuildCodeLengths: weight of the live node held here; 0 when not live
    uint16_t group;   // BuildCodeLengths: 1..U an unmerged leaf, U+1.. a merged node's number
    uint16_t height;  // BuildCodeLengths: height of the node held here (limited variant)
    uint8_t length;   // code length, 0 (unused) to 15
    uint16_t code;    // the code's bits in stream order (bit-reversed), from the code list
};

// Statistics and code of one alphabet of `size` symbols. Made with the
// first block of a stream and cleared for each further one.
struct FreqTable {
    FreqEntry *entries;  // `size` entries, zero-filled at creation (in the same block)
    uint16_t size;       // N: 287, 33 or 19
    uint32_t total;      // symbols counted
};

// The encoder of one zlib stream. Zero-filled is the starting state.
struct DeflateState {
    int32_t streamState;    // stream step (kStream*); 0 = not begun
    int32_t blockState;     // block step 1..11 (kBlock*) while streamState is kStreamBlock
    uint32_t finalBlock;    // 1 while the block being written is the stream's last
    int64_t cursor;         // header: next code-length code length or length run; body: next symbol entry
    int64_t pendingRepeat;  // repeat code 16/17/18 whose extra bits are due: extra * 256 + symbol
    uint64_t bitBuffer;     // bits not yet written; the next one is bit 0
    int32_t bitCount;       // valid bits in bitBuffer, 0..63
    uint16_t hclenCount;    // code-length code lengths sent, 4..19
    uint16_t hlitCount;     // literal/length lengths sent, 257..286
    uint16_t hdistCount;    // distance lengths sent, 1..30
    uint32_t adler;         // Adler-32 of all bytes taken; 1 at the start
    uint8_t *out;           // next output byte; set by the caller, advanced here
    uint32_t outSpace;      // free bytes at out; set by the caller, counted down here
    const uint8_t *in;      // next input byte; set by the caller, advanced here
    uint32_t inCount;       // input bytes left at in
    uint32_t bufferCapacity;  // 32769 once the block buffer exists
    uint32_t buffered;      // bytes at the start of buffer not yet compressed, 0..32769
    int32_t parseLimit;     // block length - 2: positions below it have a whole key
    uint8_t *buffer;        // block buffer: bufferCapacity bytes (+ kDeflateBufferSlack zeros)
    uint32_t needInputCarry;  // 1: a block ended with bytes left, no input, and a full output;
                              // the next call without input only reports 1
    int32_t symbolCount;    // entries of symbols used by the current block
    uint16_t *symbols;      // symbol buffer, kDeflateSymbolCapacity entries, then the length runs;
                            // lives until release
    ChainTable *chains;     // hash chains of the current block
    FreqTable *litLenTree;  // literal/length statistics and code (287 symbols)
    FreqTable *distTree;    // distance statistics and code (33 symbols)
    FreqTable *codeLenTree; // code-length statistics and code (19 symbols)
};

static_assert(sizeof(DeflateState) <= 200, "the page allocates at most 200 bytes for the encoder");

// ---- Internal operations ----------------------------------------------------

// The block steps: 0 block finished, carry on; 1 block finished, report that
// input is needed; 2 output space full; -4500 no memory.
int32_t CompressBlock(DeflateState *state);

// Hash of a three-byte key: (b2 * 128) xor (b1 * 16) xor b0, 15 bits.
inline uint32_t ChainHash(const uint8_t *key) {
    return (static_cast<uint32_t>(key[2]) << 7) ^ (static_cast<uint32_t>(key[1]) << 4) ^ key[0];
}

// The same hash from one 32-bit load at `key` (the fourth byte, which must
// be readable, is ignored): what the parse uses.
inline uint32_t ChainHashWord(const uint8_t *key) {
    uint32_t w;
    std::memcpy(&w, key, sizeof w);
    return ((w >> 9) & 0x7F80) ^ ((w >> 4) & 0xFF0) ^ (w & 0xFF);
}

// Parses the block of `length` bytes at state->buffer into state->symbols and
// counts the symbols in the three tables (which exist, zero counts), with
// the chains (which exist, in any state).
void ParseBlock(DeflateState *state, uint32_t length);

// RFC 1951 3.2.5: distance 1..32768 -> code 0..29, its extra-bit count and value.
struct DistanceCodeResult {
    uint32_t code;
    uint32_t extraBits;
    uint32_t extraValue;
};
DistanceCodeResult DistanceCode(uint32_t distance);

// A zero-filled table for an alphabet of `size` symbols; null without memory.
FreqTable *FreqTableCreate(uint16_t size);
// Every count, length and code back to 0.
void FreqTableClear(FreqTable *table);
// Frees the table; null is ignored.
void FreqTableFree(FreqTable *table);

// Code lengths of the counted symbols by repeated merging, then each
// entry's canonical code: 0 (nothing can fail). `limited` bounds the
// lengths to 7 bits (the code-length alphabet).
int32_t BuildCodeLengths(FreqTable *table, bool limited);
// The merge procedure exactly as stated, one scan of the alphabet per pick;
// BuildCodeLengths uses it for the limited variant and an equivalent heap
// for the unlimited one. Sets the lengths only (no code list). Exposed for
// the differential test.
void MergeCodeLengthsReference(FreqTable *table, bool limited);
// The heap form of the unlimited merge; sets the lengths only.
void MergeCodeLengthsFast(FreqTable *table);

// Run-length coding of code lengths: the symbol at index i of the n lengths,
// with its extra bits and how far i advances.
struct LengthRun {
    uint32_t symbol;     // 0..18
    uint32_t extra;      // extra-bits value of 16, 17, 18
    uint32_t advance;    // lengths covered
};
LengthRun NextLengthRun(const FreqEntry *entries, uint32_t i, uint32_t n);

// Order in which the code-length code lengths are sent.
extern const uint8_t kCodeLenOrder[kCodeLenSymbols];

#endif
