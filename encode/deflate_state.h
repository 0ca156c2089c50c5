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
constexpr uint32_t kDeflateHashSize = 32768;           // 15-bit hash of a three-byte key
constexpr int kDeflateMaxChainWalk = 128;              // chain nodes walked per position
constexpr uint32_t kDeflateNiceLength = 256;           // a match this long ends the walk
constexpr uint32_t kDeflateMaxMatch = 258;
constexpr uint32_t kDeflateMinMatch = 3;

constexpr uint16_t kLitLenSymbols = 287;   // 0-255 literals, 256 end of block, 257-285 lengths, 286 unused
constexpr uint16_t kDistSymbols = 33;      // 0-29 distances sent; 30-32 never used
constexpr uint16_t kCodeLenSymbols = 19;   // code-length alphabet
constexpr uint32_t kEndOfBlock = 256;

// Symbol buffer entries: the top two bits tell the kind.
constexpr uint16_t kSymLenExtra = 0x8000;   // + extra-bits value of the preceding length code
constexpr uint16_t kSymDist = 0x4000;       // + distance code 0..29
constexpr uint16_t kSymDistExtra = 0xC000;  // + extra-bits value of the preceding distance code
constexpr uint16_t kSymKindMask = 0xC000;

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
    int64_t cursor;         // header: next index of the item being written; body: next symbol entry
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
    uint16_t *symbols;      // symbol buffer, kDeflateSymbolCapacity entries; lives until release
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
// Extra bits of a length code 257..285 and of a distance code 0..29.
uint32_t LengthExtraBits(uint32_t symbol);
uint32_t DistanceExtraBits(uint32_t code);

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
