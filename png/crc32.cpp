// crc32.cpp - the CRC-32 of PNG chunks: the table-driven definition, a
// slice-by-8 form for every processor, and a carry-less multiplication form
// that folds 64 bytes a step, chosen at run time.
//
// The tables are constants built by the compiler, so that no thread can
// ever see them partly filled. The folding form follows the usual scheme for
// a reflected CRC: four 128-bit lanes are folded forward over the input by
// multiplying with x^(512+32) and x^512 modulo P (in their reflected form),
// the lanes are folded into one, that one is reduced to 64 and then 32 bits,
// and a Barrett reduction gives the remainder. Lengths below 64 bytes and
// the tail that is not a whole 16 bytes go through slice-by-8.
#include "png/chunkwriter.h"
#include "png/crc32.h"

#include <cstring>

#include "platform/cpu.h"

#if defined(QORPNG_SIMD_X86)
#include <immintrin.h>
#define QORPNG_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected 0x04C11DB7

// tables[0][n] is what the byte n becomes after eight steps of the
// definition; tables[k][n] is tables[k - 1][n] carried through one more
// zero byte, which is what lets eight bytes go in one step.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPolynomial ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t k = 1; k < 8; ++k)
            for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};
constexpr CrcTables kCrc;

// Below this many bytes the folding form's set-up costs more than it saves.
constexpr size_t kClmulMinBytes = 64;

inline uint32_t Load32LE(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

}  // namespace

uint32_t Crc32Bytewise(uint32_t crc, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = kCrc.t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32Slice8(uint32_t crc, const uint8_t *bytes, size_t count) {
    const auto &t = kCrc.t;
    while (count >= 8) {
        uint32_t lo = Load32LE(bytes) ^ crc, hi = Load32LE(bytes + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        bytes += 8;
        count -= 8;
    }
    return Crc32Bytewise(crc, bytes, count);
}

#ifdef QORPNG_CRC_CLMUL

namespace {

// Folding constants, each x^n modulo P bit-reflected and shifted left by
// one: x^544 and x^480 for the four-lane step (512 bits ahead), x^160 and
// x^96 for the one-lane step (128 bits ahead) and the fold to 64 bits, x^64
// for the fold to 32 bits, and P itself with floor(x^64 / P) for the
// Barrett step (both reflected over 33 bits).
constexpr uint64_t kFold4Low = 0x154442BD4ull, kFold4High = 0x1C6E41596ull;
constexpr uint64_t kFold1Low = 0x1751997D0ull, kFold1High = 0x0CCAA009Eull;
constexpr uint64_t kFold64 = 0x163CD6124ull;
constexpr uint64_t kPoly = 0x1DB710641ull, kBarrettMu = 0x1F7011641ull;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const uint8_t *bytes,
                                                             size_t count) {
    if (count < kClmulMinBytes) return Crc32Slice8(crc, bytes, count);
    __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load128(bytes + 16), x2 = Load128(bytes + 32), x3 = Load128(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4High), static_cast<long long>(kFold4Low));
    while (count >= 64) {
        x0 = Fold(x0, k4, Load128(bytes));
        x1 = Fold(x1, k4, Load128(bytes + 16));
        x2 = Fold(x2, k4, Load128(bytes + 32));
        x3 = Fold(x3, k4, Load128(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1High), static_cast<long long>(kFold1Low));
    x0 = Fold(x0, k1, x1);
    x0 = Fold(x0, k1, x2);
    x0 = Fold(x0, k1, x3);
    while (count >= 16) {
        x0 = Fold(x0, k1, Load128(bytes));
        bytes += 16;
        count -= 16;
    }
    // 128 -> 64 bits (with the 32 zero bits the remainder needs), then 32.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(k1, x0, 0x01), _mm_srli_si128(x0, 8));
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k64, 0x00));
    // Barrett reduction to the 32-bit remainder.
    const __m128i pm = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPoly));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), pm, 0x10), mask32);
    t = _mm_clmulepi64_si128(t, pm, 0x00);
    crc = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
    return Crc32Slice8(crc, bytes, count);
}

#else

uint32_t Crc32Clmul(uint32_t crc, const uint8_t *bytes, size_t count) { return Crc32Slice8(crc, bytes, count); }

#endif

uint32_t Crc32Update(uint32_t crc, const uint8_t *bytes, int32_t count) {
    if (count <= 0) return crc;
    const size_t n = static_cast<size_t>(count);
#ifdef QORPNG_CRC_CLMUL
    constexpr uint32_t kClmulNeeds = PLAT_CPU_PCLMUL | PLAT_CPU_SSE41;
    if (n >= kClmulMinBytes && (PlatCpuFeatures() & kClmulNeeds) == kClmulNeeds)
        return Crc32Clmul(crc, bytes, n);
#endif
    return Crc32Slice8(crc, bytes, n);
}
