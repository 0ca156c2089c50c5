// deflate.h - the resumable deflate encoder that turns a page's filtered
// rows into the zlib stream (RFC 1950) of its IDAT chunk, with DEFLATE
// blocks (RFC 1951) of its own, byte for byte defined design.
#ifndef QORPNG_ENCODE_DEFLATE_H
#define QORPNG_ENCODE_DEFLATE_H

#include <cstdint>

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

#endif
