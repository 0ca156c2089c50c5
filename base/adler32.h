// adler32.h - the Adler-32 checksum of the zlib format (RFC 1950) that ends
// every zlib stream: the encoders write it, verified reading checks it.
// Adler32Update picks the fastest form the processor offers at each call;
// the forms are exposed so that the tests hold each against zlib. Each
// takes the running value and returns it after `count` more bytes.
#ifndef QORPNG_BASE_ADLER32_H
#define QORPNG_BASE_ADLER32_H

#include <cstdint>

// The value of no bytes at all, where every stream starts.
constexpr uint32_t kAdler32Start = 1;

uint32_t Adler32Update(uint32_t adler, const uint8_t *bytes, uint32_t count);
// The value of A followed by B from the values of A and B alone and B's
// length.
uint32_t Adler32Combine(uint32_t adlerA, uint32_t adlerB, uint64_t lengthB);

uint32_t Adler32Scalar(uint32_t adler, const uint8_t *bytes, uint32_t count);
// Only where PlatCpuFeatures() reports PLAT_CPU_SSSE3 (elsewhere the scalar form).
uint32_t Adler32Ssse3(uint32_t adler, const uint8_t *bytes, uint32_t count);

#endif
