// adler32.h - the Adler-32 checksum of the zlib format (RFC 1950) that ends
// every zlib stream: the encoder writes it, verified reading checks it.
#ifndef QORPNG_BASE_ADLER32_H
#define QORPNG_BASE_ADLER32_H

#include <cstdint>

// The value of no bytes at all, where every stream starts.
constexpr uint32_t kAdler32Start = 1;

// Adler-32 of `count` more bytes, and of two pieces joined: the value of A
// followed by B from the values of A and B alone and B's length.
uint32_t Adler32Update(uint32_t adler, const uint8_t *bytes, uint32_t count);
uint32_t Adler32Combine(uint32_t adlerA, uint32_t adlerB, uint64_t lengthB);

#endif
