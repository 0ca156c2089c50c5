// adler32.cpp - Adler-32 (RFC 1950): two sums modulo 65521, s1 of the bytes
// plus 1 and s2 of the successive values of s1.
#include "base/adler32.h"

namespace {

constexpr uint32_t kAdlerBase = 65521;  // the largest prime below 2^16
constexpr uint32_t kAdlerRun = 5552;    // bytes whose sums cannot overflow 32 bits before a reduction

}  // namespace

uint32_t Adler32Update(uint32_t adler, const uint8_t *bytes, uint32_t count) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (count) {
        uint32_t run = count < kAdlerRun ? count : kAdlerRun;
        count -= run;
        for (uint32_t i = 0; i < run; ++i) {
            s1 += bytes[i];
            s2 += s1;
        }
        bytes += run;
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return s2 << 16 | s1;
}

// With A of n bytes x and B of m bytes y: s1(AB) = s1(A) + sum(y) =
// s1(A) + s1(B) - 1, and s2(AB) = s2(A) + m * s1(A) + sum((m - j) * y_j) =
// s2(A) + m * s1(A) + s2(B) - m, all modulo 65521.
uint32_t Adler32Combine(uint32_t adlerA, uint32_t adlerB, uint64_t lengthB) {
    const uint64_t m = lengthB % kAdlerBase;
    const uint64_t a1 = adlerA & 0xFFFF, a2 = adlerA >> 16, b1 = adlerB & 0xFFFF, b2 = adlerB >> 16;
    const uint64_t s1 = (a1 + b1 + kAdlerBase - 1) % kAdlerBase;
    const uint64_t s2 = (a2 + m * a1 + b2 + kAdlerBase - m) % kAdlerBase;
    return static_cast<uint32_t>(s2 << 16 | s1);
}
