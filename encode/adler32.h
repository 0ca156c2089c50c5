// adler32.h - the forms of the zlib stream's Adler-32 (deflate.h declares
// Adler32Update, which picks one, and Adler32Combine), exposed so that the
// tests hold each against zlib. Each takes the running value and returns it
// after `count` more bytes.
#ifndef QORPNG_ENCODE_ADLER32_H
#define QORPNG_ENCODE_ADLER32_H

#include <cstdint>

uint32_t Adler32Scalar(uint32_t adler, const uint8_t *bytes, uint32_t count);
// Only where PlatCpuFeatures() reports PLAT_CPU_SSSE3 (elsewhere the scalar form).
uint32_t Adler32Ssse3(uint32_t adler, const uint8_t *bytes, uint32_t count);

#endif
