// adler32.cpp - the Adler-32 of the zlib stream (RFC 1950): the byte-by-byte
// sums, an SSSE3 form that takes 32 bytes a step, chosen at run time by the
// processor features, and the value of two pieces joined, with which the
// parallel writers combine the sums of their blocks.
#include "base/adler32.h"

#include "platform/cpu.h"

#if defined(QORPNG_SIMD_X86)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kAdlerBase = 65521;
constexpr uint32_t kAdlerRun = 5552;  // bytes whose sums cannot overflow 32 bits before a reduction
// Below this the vector form's set-up and reduction cost more than they save.
constexpr uint32_t kAdlerVectorMin = 64;

}  // namespace

uint32_t Adler32Scalar(uint32_t adler, const uint8_t *bytes, uint32_t count) {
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

#if defined(QORPNG_SIMD_X86)

// Adler-32 on SSSE3, 32 bytes a step. For a run of K steps starting from
// s1, s2: s1 grows by the sum of the bytes, and s2 by 32 times the s1 in
// front of each step plus the bytes weighted 32 down to 1 within it. The
// byte sums come from _mm_sad_epu8, the weighted ones from
// _mm_maddubs_epi16 (unsigned bytes times signed weights, in pairs) and
// _mm_madd_epi16; `before` gathers the s1 in front of each step. Runs of at
// most kAdlerRun / 32 = 173 steps keep s2's lanes, and their sum, below
// 2^32 until the reduction after each run: at most 32 * (173 * 65520 + 8160
// * 173 * 172 / 2) + 65520 + 173 * 255 * 528 = 4271020320 with every byte
// 255.
__attribute__((target("ssse3"))) uint32_t Adler32Ssse3(uint32_t adler, const uint8_t *bytes, uint32_t count) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i weightsLow = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weightsHigh = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    while (count >= 32) {
        uint32_t steps = count / 32;
        if (steps > kAdlerRun / 32) steps = kAdlerRun / 32;
        count -= steps * 32;
        __m128i before = _mm_cvtsi32_si128(static_cast<int>(s1 * steps));
        __m128i sum1 = zero, sum2 = _mm_cvtsi32_si128(static_cast<int>(s2));
        do {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16));
            before = _mm_add_epi32(before, sum1);
            sum1 = _mm_add_epi32(sum1, _mm_add_epi32(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero)));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(low, weightsLow), ones));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(high, weightsHigh), ones));
            bytes += 32;
        } while (--steps);
        sum2 = _mm_add_epi32(sum2, _mm_slli_epi32(before, 5));
        // The four lanes of each; sum1's are in lanes 0 and 2.
        sum1 = _mm_add_epi32(sum1, _mm_shuffle_epi32(sum1, _MM_SHUFFLE(1, 0, 3, 2)));
        sum2 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, _MM_SHUFFLE(1, 0, 3, 2)));
        sum2 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, _MM_SHUFFLE(2, 3, 0, 1)));
        s1 = (s1 + static_cast<uint32_t>(_mm_cvtsi128_si32(sum1))) % kAdlerBase;
        s2 = static_cast<uint32_t>(_mm_cvtsi128_si32(sum2)) % kAdlerBase;
    }
    return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif

#if !defined(QORPNG_SIMD_X86)
uint32_t Adler32Ssse3(uint32_t adler, const uint8_t *bytes, uint32_t count) { return Adler32Scalar(adler, bytes, count); }
#endif

uint32_t Adler32Update(uint32_t adler, const uint8_t *bytes, uint32_t count) {
#if defined(QORPNG_SIMD_X86)
    if (count >= kAdlerVectorMin && (PlatCpuFeatures() & PLAT_CPU_SSSE3)) return Adler32Ssse3(adler, bytes, count);
#endif
    return Adler32Scalar(adler, bytes, count);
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
