// fastlog2.h - log2 of a positive float from a table, for the compact
// encoder's heuristics (row filter costs, running bit prices), which take
// it for every byte value of every row or refresh: the exponent, and the
// logarithm of the mantissa interpolated between 1024 steps (within 1e-6
// of log2).
#ifndef QORPNG_ENCODE_COMPACT_FASTLOG2_H
#define QORPNG_ENCODE_COMPACT_FASTLOG2_H

#include <cstdint>
#include <cstring>

namespace compact {

struct Log2Steps {
    static constexpr uint32_t kBits = 10;
    float v[(1u << kBits) + 1];  // log2(1 + i / 1024)
    Log2Steps();
};
extern const Log2Steps kLog2Steps;

// x must be a positive normal float.
inline float FastLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>(bits >> 23) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    const uint32_t i = mantissa >> (23 - Log2Steps::kBits);
    const float frac = static_cast<float>(mantissa & ((1u << (23 - Log2Steps::kBits)) - 1)) *
                       (1.0f / (1u << (23 - Log2Steps::kBits)));
    return static_cast<float>(exponent) + kLog2Steps.v[i] + (kLog2Steps.v[i + 1] - kLog2Steps.v[i]) * frac;
}

}  // namespace compact

#endif
