// bitjoin.cpp - joining deflate blocks' bit strings into one stream. Bytes
// of a block go to the output buffer in runs that fit its free space; at a
// byte boundary a run is a copy, otherwise eight bytes at a time are moved
// up by the stream's pending bits with the bits shifted out carried into
// the next word.
#include "encode/bitjoin.h"

#include <cstring>

namespace {

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Hands the buffer on when it is full.
inline int32_t AfterFill(BitJoin *join) {
    if (join->outFill < join->outSize) return 0;
    join->outFill = 0;
    return join->full(join->context, join->out, join->outSize);
}

inline int32_t PutByte(BitJoin *join, uint8_t byte) {
    join->out[join->outFill++] = byte;
    return AfterFill(join);
}

}  // namespace

void BitJoinShifted(uint8_t *dst, const uint8_t *src, size_t count, uint32_t shift, uint32_t *carry) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word loop keeps the stream's byte order");
    uint64_t c = *carry;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w = Load64(src + i);
        Store64(dst + i, w << shift | c);
        c = w >> (64 - shift);
    }
    for (; i < count; ++i) {
        uint32_t b = src[i];
        dst[i] = static_cast<uint8_t>(b << shift | c);
        c = b >> (8 - shift);
    }
    *carry = static_cast<uint32_t>(c);
}

int32_t BitJoinBlock(BitJoin *join, uint8_t *bytes, const DeflateBlockBits &bits, bool final) {
    uint32_t tail = bits.tail & ((1u << bits.tailCount) - 1);
    // A block sends at least its 17 header bits, so its first bit is in
    // its first whole byte.
    if (final) bytes[0] |= 1;
    const uint8_t *src = bytes;
    uint32_t left = bits.bytes;
    while (left > 0) {
        uint32_t run = join->outSize - join->outFill;
        if (run > left) run = left;
        uint8_t *dst = join->out + join->outFill;
        if (join->pendingBits == 0) std::memcpy(dst, src, run);
        else BitJoinShifted(dst, src, run, join->pendingBits, &join->pending);
        src += run;
        left -= run;
        join->outFill += run;
        if (int32_t status = AfterFill(join)) return status;
    }
    join->pending |= tail << join->pendingBits;
    join->pendingBits += bits.tailCount;
    if (join->pendingBits >= 8) {
        uint8_t byte = static_cast<uint8_t>(join->pending);
        join->pending >>= 8;
        join->pendingBits -= 8;
        return PutByte(join, byte);
    }
    return 0;
}

int32_t BitJoinBytes(BitJoin *join, const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t status = PutByte(join, bytes[i])) return status;
    return 0;
}

int32_t BitJoinPad(BitJoin *join) {
    if (join->pendingBits == 0) return 0;
    uint8_t byte = static_cast<uint8_t>(join->pending);
    join->pending = 0;
    join->pendingBits = 0;
    return PutByte(join, byte);
}
