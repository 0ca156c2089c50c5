// bitjoin.h - joining the separately made bit strings of deflate blocks
// into one stream: each block's bits start at the bit where the previous
// block's ended, so a block made on its own (starting at bit 0 of its first
// byte) is moved up by the 0..7 bits the stream holds in its last, partly
// filled byte. The joined bytes go into an output buffer that is handed on
// whenever it is full, as the stream encoder hands on its output space.
#ifndef QORPNG_ENCODE_BITJOIN_H
#define QORPNG_ENCODE_BITJOIN_H

#include <cstddef>
#include <cstdint>

#include "encode/deflate.h"

// Takes a full output buffer: 0, or a code that ends the join.
using BitJoinFull = int32_t (*)(void *context, const uint8_t *bytes, uint32_t count);

struct BitJoin {
    uint8_t *out;          // the output buffer
    uint32_t outSize;      // its size
    uint32_t outFill;      // bytes of it in use
    uint32_t pending;      // bits of the stream not yet a whole byte, least significant first
    uint32_t pendingBits;  // how many: 0..7
    BitJoinFull full;      // called with the whole buffer each time it fills
    void *context;         // passed to `full`
};

// Appends one block's bits: `bits.bytes` bytes at `bytes`, then its tail.
// With `final` the block's first bit (BFINAL) is set. 0 or full's code.
int32_t BitJoinBlock(BitJoin *join, uint8_t *bytes, const DeflateBlockBits &bits, bool final);
// Appends whole bytes; the stream must stand at a byte boundary.
int32_t BitJoinBytes(BitJoin *join, const uint8_t *bytes, uint32_t count);
// Fills the last byte with zero bits, ending the bit stream at a byte.
int32_t BitJoinPad(BitJoin *join);

// The kernel: writes `count` bytes to dst, those of src moved up by `shift`
// (1..7) bits, with the `shift` low bits of *carry below the first one;
// *carry becomes the top `shift` bits of the last source byte.
void BitJoinShifted(uint8_t *dst, const uint8_t *src, size_t count, uint32_t shift, uint32_t *carry);

#endif
