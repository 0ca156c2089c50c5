// inflate_fast.h - the inflater's fast path: direct lookup tables of a
// code's first bits, built from a code list's own table so that they give
// exactly what CodeDecode gives, and the decode loop that uses them while
// plenty of input and window room is at hand. The step-by-step machine of
// inflate.cpp handles every edge; both must decode alike (the tests in
// tests/inflate compare them), so a change to one needs the same change
// to the other.
#ifndef QORPNG_DECODE_INFLATE_FAST_H
#define QORPNG_DECODE_INFLATE_FAST_H

#include <cstdint>

#include "base/codelist.h"

struct InflateState;

// Index widths of the lookup tables: literal/length codes of up to 11 bits
// (13 in a wide table) and distance codes of up to 10 bits are found in one
// step; longer ones go through CodeDecode.
constexpr uint8_t kFastLitLenBits = 11;
constexpr uint8_t kFastDistBits = 10;
// The wide literal/length table pairs a short literal code with one of 8
// or 9 bits, as in 16-bit samples whose high bytes vary little and whose
// low bytes are noise; it costs four times the entries to fill.
constexpr uint8_t kFastLitLenWideBits = 13;
// A stream expected to give at most kFastShortStream bytes (a small image)
// gets 9-bit literal/length tables without literal pairs and 8-bit
// distance tables: joining pairs into a 2048-entry table costs more than
// the pairs save on a few thousand literals.
constexpr uint32_t kFastShortStream = 32768;
constexpr uint8_t kFastLitLenShortBits = 9;
constexpr uint8_t kFastDistShortBits = 8;

// A lookup entry: bits 0-7 the bits it takes in all (its code; with a
// length's or distance's extra bits after the code, those too; with two
// literals, both codes), bits 8-11 the length of its (first) code, bits
// 12-14 the kind, bits 16-31 the value. A length or distance thus comes
// from one lookup and one shift: the bit buffer drops bits 0-7's count,
// and the extra bits are what lies between the code and that count. Bits
// 0-7 hold nothing else, so that a bit count can drop a whole entry and
// keep the right count in its low byte. A literal entry of the
// literal/length table may hold two literals whose codes both lie within
// the index: then bit 15 is set and the value is the first byte plus 256
// times the second.
enum FastKind : uint32_t {
    kFastLiteral = 0,   // value: the byte
    kFastLength = 1,    // value: the base length (3..258)
    kFastEndBlock = 2,  // symbol 256
    kFastInvalid = 3,   // no code leads here, or a symbol DEFLATE never uses
    kFastSlow = 4,      // the code is longer than the table's index: use CodeDecode
    kFastDistance = 5,  // value: the base distance (1..32768)
};
// An entry of `kind` with `value` for a code of `codeLength` bits followed
// by `extra` extra bits.
constexpr uint32_t FastEntry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t codeLength) {
    return (codeLength + extra) | (codeLength << 8) | (kind << 12) | (value << 16);
}
// An entry made without its code's length (codeLength 0), given one.
constexpr uint32_t FastWithCodeLength(uint32_t e, uint32_t codeLength) { return e + codeLength + (codeLength << 8); }
constexpr uint32_t FastTotalBits(uint32_t e) { return e & 0xFF; }
constexpr uint32_t FastCodeLength(uint32_t e) { return (e >> 8) & 0xF; }
constexpr uint32_t FastExtra(uint32_t e) { return FastTotalBits(e) - FastCodeLength(e); }
constexpr uint32_t FastKindOf(uint32_t e) { return (e >> 12) & 0x7; }
constexpr uint32_t FastValue(uint32_t e) { return e >> 16; }
constexpr bool FastIsLiteral(uint32_t e) { return (e & 0x7000) == 0; }
constexpr uint32_t kFastPair = 0x8000;  // two literals in one entry
static_assert(FastTotalBits(FastEntry(kFastDistance, 24577, 13, 15)) == 28 &&
                  FastCodeLength(FastEntry(kFastDistance, 24577, 13, 15)) == 15,
              "the longest code with the most extra bits must fit an entry");

// What a literal/length symbol (0..287) or a distance symbol (0..31)
// stands for, as an entry without its code length (FastWithCodeLength
// adds it).
uint32_t LitLenSymbolEntry(uint32_t symbol);
uint32_t DistSymbolEntry(uint32_t symbol);

// What the symbols of a lookup table stand for.
enum FastMeaning {
    kFastMeansLitLen,    // literal/length symbols: literals (paired), lengths, end of block
    kFastMeansLitLenSingle,  // the same without literal pairs
    kFastMeansDistance,  // distance symbols
    kFastMeansSymbol,    // the bare symbol, as kFastLiteral entries (the code-length code)
};
constexpr uint8_t kFastCodeLengthBits = 7;  // code-length codes have at most 7 bits

// The index width for a literal/length code's lookup table:
// kFastLitLenWideBits when the wide table would join markedly more pairs of
// literals than the narrow one, judged from the code lengths (a code of n
// bits stands for a share of about 2^-n of the symbols), else
// kFastLitLenBits. Decoding gives the same results at either width.
uint8_t FastLitLenBits(const CodeList *list);

// Builds list->fast (2^bits entries) from the list's canonical codes
// (CodeListAssign), replacing any older one: straight from the codes for a
// complete code, else from list->table, which it builds when missing.
// 0, -4500, or -22.
int32_t FastTableBuild(CodeList *list, uint8_t bits, FastMeaning meaning);

// The fixed blocks' literal/length code with its lookup table, made once
// for the process in static storage (no heap) and shared by every
// inflater: the narrow table of short streams (kFastLitLenShortBits,
// single literals) or the one a long stream's code gets (the width
// FastLitLenBits gives, literal pairs joined). The same list and table as
// building the code for each fixed block gives; callers never change or
// free it.
CodeList *InflateFixedLitLenCode(bool shortStream);

// Builds the list's multi-level table if it has none: the decoders look
// codes up in their lookup tables and need CodeDecode only for codes longer
// than the index, unused codes and the last bits of a stream. 0, -4500.
int32_t CodeTableNeeded(CodeList *list);

// Decodes a code that the lookup table leaves to the list (longer than the
// index, unused, or with fewer bits held than it has): as CodeDecode does
// (0, kCodeNeedBits or kCodeInvalid), from the canonical counts for a
// complete code, else through the list's table, built when missing (then
// also -4500).
// `shortest` as for CodeDecodeCanonical.
int32_t CodeDecodeLong(CodeList *list, uint32_t bitBuffer, uint32_t bitCount, uint32_t *symbol,
                       uint32_t *bits, uint32_t shortest = 1);

// The symbol whose code an entry of a lookup table starts with: a literal
// (the first of a pair), 256, a length symbol or a distance symbol. Only
// for entries of those kinds.
uint32_t FastSymbolOf(uint32_t entry);

// The fast loop. Entered in Symbols with the current block's tables built;
// returns 0 having left the state at a step boundary (Symbols, Flush,
// FlushBlockEnd, or DistanceSymbol on a bad distance), or -22.
int32_t InflateFastSymbols(InflateState *state);

// True when the fast loop may run now.
bool InflateFastReady(const InflateState *state);

// Copies `length` bytes to `to`, each `distance` bytes back, where `to`
// is `at` bytes into a window holding the stream from its first byte and
// the copy reaches before that byte: the bytes before it are zeros.
void InflateCopyFromBeforeStart(uint8_t *to, uint32_t at, uint32_t distance, uint32_t length);

#endif
