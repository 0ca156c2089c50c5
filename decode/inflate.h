// inflate.h - the resumable inflate decoder of the zlib stream (RFC 1950)
// that a PNG file's IDAT chunks carry, decoding DEFLATE (RFC 1951) itself.
#ifndef QORPNG_DECODE_INFLATE_H
#define QORPNG_DECODE_INFLATE_H

#include <cstdint>

struct CodeList;

// Results of Inflate.
constexpr int32_t kInflateNeedInput = 1;  // input used up before the step could finish
constexpr int32_t kInflateOutputFull = 2; // outLeft is 0
constexpr int32_t kInflateDone = 3;       // final block ended, every byte delivered

// The full record (every field of the decoder's state) is defined in
// inflate.cpp's companion header inflate_state.h; a page allocates
// sizeof(InflateState), zero-filled, which is at most 33,184 bytes.
struct InflateState;

// Size of the zero-filled record a page allocates.
extern const uint32_t kInflateStateSize;

// Hands the decoder input and output space: the input not yet given and
// free output space. Sets inNext/inLeft and outNext/outLeft.
void InflateSetInput(InflateState *state, const uint8_t *next, uint32_t left);
void InflateSetOutput(InflateState *state, uint8_t *next, int32_t left);
// Where the next output byte would go (callers measure progress by it).
uint8_t *InflateOutputNext(const InflateState *state);

// One call of the decoder: 1, 2, 3 or a negative code.
int32_t Inflate(InflateState *state);

// Frees the code lists the state still holds (the record itself is the
// page's to free).
void InflateReleaseCodes(InflateState *state);

#endif
