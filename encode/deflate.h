// deflate.h - the resumable deflate encoder that turns a page's filtered
// rows into the zlib stream (RFC 1950) of its IDAT chunk, with DEFLATE
// blocks (RFC 1951) of its own, byte for byte defined design.
#ifndef QORPNG_ENCODE_DEFLATE_H
#define QORPNG_ENCODE_DEFLATE_H

#include <cstdint>

// The Adler-32 that ends every stream, for the encoders that join streams
// of their own (Adler32Update, Adler32Combine).
#include "base/adler32.h"

// Results of DeflateStep.
constexpr int32_t kDeflateNeedInput = 1;  // all input taken (or waiting for more)
constexpr int32_t kDeflateOutputFull = 2; // outSpace reached 0
constexpr int32_t kDeflateDone = 3;       // the stream is complete

// The record is defined in deflate_state.h; a page allocates
// kDeflateStateSize zero-filled bytes (at most 200).
struct DeflateState;
extern const uint32_t kDeflateStateSize;

// The bytes still to be compressed (count 0: ask for the end of the stream,
// or resume after a result 2 once the input has been taken).
void DeflateSetInput(DeflateState *state, const uint8_t *in, uint32_t count);
// Free output space for the next calls.
void DeflateSetOutput(DeflateState *state, uint8_t *out, uint32_t space);
// Where the next output byte goes: the end of what has been produced.
uint8_t *DeflateOutputNext(const DeflateState *state);

// One call of the encoder: 1 all input taken (call again with more, or with
// none to end the stream); 2 the output space is full (empty it and call
// again, input left as it is); 3 the stream is complete (and stays so);
// -4500 memory could not be had (the same call may be repeated); -4700 a
// step the record can never hold.
int32_t DeflateStep(DeflateState *state);

// Frees what the state owns besides the record (the block buffer, the
// symbol buffer, block tables still held).
void DeflateRelease(DeflateState *state);

// ---- One block on its own (the parallel page write) ------------------------
// Every block of the stream covers the next 32768 input bytes (the last one
// what is left), is parsed with chains of its own and carries its own codes,
// so its bits depend on its own bytes alone; only its position in the
// stream and its BFINAL bit, the first it sends, depend on the rest.

// Input bytes of a block, and what a block's bits can take: at most 16 bits
// per input byte (a match of 3 bytes sends at most 48) plus the header.
constexpr uint32_t kDeflateBlockInput = 32768;
constexpr uint32_t kDeflateBlockOutputMax = 2 * kDeflateBlockInput + 1024;
// Readable bytes a block's input needs behind its end (their values do not
// matter: the match compare loads words past the end and cuts them off).
constexpr uint32_t kDeflateInputSlack = 16;

// The bits of one block: `bytes` whole bytes at the output, then
// `tailCount` (0..7) more in the low bits of `tail`, least significant first.
struct DeflateBlockBits {
    uint32_t bytes;
    uint32_t tail;
    uint32_t tailCount;
};

// Compresses `length` (1..32768) bytes at `input` as one block with BFINAL 0,
// exactly the bits the stream encoder would send for them, into `out`
// (kDeflateBlockOutputMax bytes). `scratch` is a zero-filled state used for
// nothing else; it keeps its symbol buffer between calls (DeflateRelease
// frees it). 0, or -4500 without memory.
int32_t DeflateBlockAlone(DeflateState *scratch, const uint8_t *input, uint32_t length, uint8_t *out,
                          DeflateBlockBits *bits);

#endif
