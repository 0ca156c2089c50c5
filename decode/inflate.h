// inflate.h - the resumable inflate decoder of the zlib stream (RFC 1950)
// that a PNG file's IDAT chunks carry, decoding DEFLATE (RFC 1951) itself.
// The caller hands it input and output space and calls Inflate until it
// reports the end; every step keeps its progress in the record, so input
// and output may end at any bit of the stream.
#ifndef QORPNG_DECODE_INFLATE_H
#define QORPNG_DECODE_INFLATE_H

#include <cstdint>

#include "base/codelist.h"

// Results of Inflate.
constexpr int32_t kInflateNeedInput = 1;  // input used up before the step could finish
constexpr int32_t kInflateOutputFull = 2; // outLeft is 0
constexpr int32_t kInflateDone = 3;       // final block ended, every byte delivered

// Failures of Inflate: the stream faults,
constexpr int32_t kInflateBadHeaderCheck = -30;  // CMF*256 + FLG not a multiple of 31
constexpr int32_t kInflateBadMethod = -29;       // compression method other than 8
constexpr int32_t kInflateDictionary = -28;      // FDICT set
constexpr int32_t kInflateBadBlockType = -26;    // BTYPE 3
constexpr int32_t kInflateBadStoredLength = -23; // NLEN is not the complement of LEN
constexpr int32_t kInflateBadCode = kCodeInvalid;  // unused code, refused symbol or set, overlong run
// and the public codes: -4500 a code list could not be allocated; -4700 a
// step the record can never hold.

// The record (decode/inflate_state.h); a page allocates kInflateStateSize
// bytes, zero-filled, which is the start of a stream.
struct InflateState;

// Size of the zero-filled record a page allocates: sizeof(InflateState).
extern const uint32_t kInflateStateSize;

// A record at the start of a stream from the global heap, or null: every
// field zero, as a zero-filled record has them. Its window is made by the
// first Inflate call, sized by the output hint; its bytes are left as they
// come (a copy that reaches before the stream's first byte reads zeros, as
// from a zero-filled window). Released with InflateRelease, then freed
// with GlobalBlockFree.
InflateState *InflateStateCreate();
// Puts a record back at the start of a stream, its code lists released
// (the output hint, the way output is taken and the window stay).
void InflateStateReset(InflateState *state);
// Frees what the record holds: its code lists and its window.
void InflateRelease(InflateState *state);
// Tells the decoder how many bytes the whole stream is expected to give (0:
// unknown). A short stream gets lookup tables sized to it, which take less
// time to make than they would save; the results are the same.
void InflateSetOutputHint(InflateState *state, uint32_t bytes);

// Bytes of the window a stream expected to give `outputHint` bytes starts
// with (the window of a longer stream may grow to the largest size).
uint32_t InflateWindowBytes(uint32_t outputHint);

// Hands the decoder the input not yet given (inNext/inLeft) and free output
// space (outNext/outLeft).
void InflateSetInput(InflateState *state, const uint8_t *next, uint32_t left);
void InflateSetOutput(InflateState *state, uint8_t *next, int32_t left);
// Where the next output byte would go (callers measure progress by it),
// the output space left, and the input not yet used.
uint8_t *InflateOutputNext(const InflateState *state);
int32_t InflateOutputLeft(const InflateState *state);
const uint8_t *InflateInputNext(const InflateState *state);
uint32_t InflateInputLeft(const InflateState *state);

// One call of the decoder: 1, 2, 3 or a negative code. After a negative
// result the stream cannot be recovered.
int32_t Inflate(InflateState *state);

// Direct taking: the caller takes decoded bytes straight from the window
// and gives no output space. Inflate then decodes until the window holds
// as many untaken bytes as it can (result 2, as output space full), the
// input is used up (1) or the stream ends (3); after a failure too the
// bytes decoded before it can be taken. Set before the first call.
void InflateSetDirect(InflateState *state);
// The bytes decoded and not yet taken (or delivered): where they are and
// how many; they stay until taken, though an Inflate call may move them
// (ask again after one).
const uint8_t *InflatePeek(const InflateState *state, uint32_t *count);
// Takes the first n of them (n at most the count InflatePeek gives).
void InflateTake(InflateState *state, uint32_t n);

// The input has ended for good: delivers the bytes decoded so far that
// the window still holds into the output space. kInflateOutputFull when
// some are left for the next call, else kInflateNeedInput. The stream
// cannot go on afterwards.
int32_t InflateDrain(InflateState *state);

// After kInflateDone: the whole bytes the decoder took in beyond the end of
// the deflate data (the bits left of the last byte are dropped), at most 4,
// into `out`, and their count; what it holds is then empty. The input not
// yet used (InflateInputNext) follows them: together they begin the zlib
// trailer, the Adler-32.
uint32_t InflateTakeHeldBytes(InflateState *state, uint8_t out[4]);

// Frees the code lists the state still holds and clears them (the record
// itself is the page's to free).
void InflateReleaseCodes(InflateState *state);

#endif
