// crc32.h - the CRC-32 of PNG chunks (the reflected polynomial 0xEDB88320 of
// ISO 3309) in three forms that give the same value: one table byte at a
// time (the definition), eight bytes at a time from eight tables
// (slice-by-8), and folding by carry-less multiplication on processors that
// have it. Crc32Update (chunkwriter.h) picks the fastest the processor
// offers at each call; the forms are exposed here so that tests can hold
// each one against the definition.
#ifndef QORPNG_PNG_CRC32_H
#define QORPNG_PNG_CRC32_H

#include <cstddef>
#include <cstdint>

// Each takes the running CRC as it stands (not complemented) and returns it
// after `count` bytes. Thread-safe: their tables are built once per process.
uint32_t Crc32Bytewise(uint32_t crc, const uint8_t *bytes, size_t count);
uint32_t Crc32Slice8(uint32_t crc, const uint8_t *bytes, size_t count);
// Only where PlatCpuFeatures() reports PLAT_CPU_PCLMUL and PLAT_CPU_SSE41.
uint32_t Crc32Clmul(uint32_t crc, const uint8_t *bytes, size_t count);

#endif
