// unfilter_sse41.cpp - Average and Paeth in SSSE3 and SSE4.1, over the
// SSE2 set (unfilter_sse2.cpp), with the same bytes as the generic loops.
// Both depend on the pixel just reconstructed, so each pixel is one step
// of a chain; what this file shortens is the chain and the work around it:
// - Paeth takes absolute values in one instruction (SSSE3) and selects with
//   blends (SSE4.1), so a pixel's chain is seven instructions: a - c, the
//   two absolute values that depend on it, the minimum, the compare, the
//   blend and the final addition;
// - the row and the previous row are loaded 16 bytes at a time, and the
//   pixels of a load are taken out by register shifts: no byte is read
//   back from memory after it was stored, and a load is one instruction
//   for several pixels. A load covers 16 bytes of 2-, 4- and 8-byte
//   pixels, 12 of 3- and 6-byte pixels; each pixel is stored exactly
//   (gathering a group's pixels by blends to store them at once measured
//   no faster).
// 1-byte pixels (and Average's 2-byte ones) keep the scalar loops, whose
// chains are as short.
// Only this file's own functions are built for SSE4.1, all of them local.
#include <cstring>
#include <utility>

#include <smmintrin.h>

#include "decode/unfilter.h"
#include "decode/unfilter_paeth.h"

namespace {

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Pixels taken from one 16-byte load.
template <uint32_t B>
constexpr uint32_t kGroup = (B == 3 || B == 6) ? 12 / B : 16 / B;

template <uint32_t B>
inline void StorePixel(uint8_t *p, __m128i lanes) {
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    if (B == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), bytes);
    } else if (B == 4) {
        const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &w, 4);
    } else if (B == 2) {
        const uint16_t w = static_cast<uint16_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &w, 2);
    } else {
        const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
        for (uint32_t k = 0; k < B; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

// One pixel's bytes, zero-extended to 16-bit lanes, from a single pixel in
// memory (the row's last pixels, where a 16-byte load would reach past it).
template <uint32_t B>
inline __m128i LoadPixel(const uint8_t *p) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, p, B);
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(v)));
}

// Pixel J of a 16-byte load, zero-extended to 16-bit lanes.
template <uint32_t B, uint32_t J>
inline __m128i Take(__m128i v) {
    return _mm_cvtepu8_epi16(_mm_srli_si128(v, static_cast<int>(J * B)));
}

// The chains' state between pixels: a, the pixel just reconstructed, and
// c, the previous row's pixel above it (16-bit lanes; lanes past the pixel
// hold bytes of no meaning, which never reach a stored byte).
struct Chain {
    __m128i a, c;
};

// ---- Average -------------------------------------------------------------------
inline void AverageStep(Chain &s, __m128i x, __m128i b) {
    s.a = _mm_add_epi8(x, _mm_srli_epi16(_mm_add_epi16(s.a, b), 1));
}

template <uint32_t B, uint32_t... J>
inline void AverageGroup(Chain &s, const uint8_t *src, uint8_t *dst, const uint8_t *prev,
                         std::integer_sequence<uint32_t, J...>) {
    const __m128i xv = Load16(src), bv = Load16(prev);
    ((AverageStep(s, Take<B, J>(xv), Take<B, J>(bv)), StorePixel<B>(dst + J * B, s.a)), ...);
}

template <uint32_t B>
void AverageRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    if (n < 2 * B) {
        UnfilterGeneric().rows[3][B](prev, src, dst, n);
        return;
    }
    for (uint32_t k = 0; k < B; ++k) dst[k] = static_cast<uint8_t>(src[k] + (prev[k] >> 1));
    Chain s{LoadPixel<B>(dst), _mm_setzero_si128()};
    uint32_t i = B;
    for (; i + 16 <= n; i += kGroup<B> * B)
        AverageGroup<B>(s, src + i, dst + i, prev + i, std::make_integer_sequence<uint32_t, kGroup<B>>());
    for (; i + B <= n; i += B) {
        AverageStep(s, LoadPixel<B>(src + i), LoadPixel<B>(prev + i));
        StorePixel<B>(dst + i, s.a);
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + ((uint32_t{dst[i - B]} + prev[i]) >> 1));
}

// ---- Paeth ---------------------------------------------------------------------
inline void PaethStep(Chain &s, __m128i x, __m128i b) {
    // From the previous row alone, ready before a is: p - a and pa.
    const __m128i da = _mm_sub_epi16(b, s.c);
    const __m128i pa = _mm_abs_epi16(da);
    const __m128i db = _mm_sub_epi16(s.a, s.c);  // p - b
    const __m128i pb = _mm_abs_epi16(db);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(da, db));
    // a when pa <= min(pb, pc); else b when pb <= pc; else c.
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i bOrC = _mm_blendv_epi8(b, s.c, _mm_cmpgt_epi16(pb, pc));
    s.a = _mm_add_epi8(x, _mm_blendv_epi8(s.a, bOrC, notA));
    s.c = b;
}

template <uint32_t B, uint32_t... J>
inline void PaethGroup(Chain &s, const uint8_t *src, uint8_t *dst, const uint8_t *prev,
                       std::integer_sequence<uint32_t, J...>) {
    const __m128i xv = Load16(src), bv = Load16(prev);
    ((PaethStep(s, Take<B, J>(xv), Take<B, J>(bv)), StorePixel<B>(dst + J * B, s.a)), ...);
}

template <uint32_t B>
void PaethRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    if (n < 2 * B) {
        UnfilterGeneric().rows[4][B](prev, src, dst, n);
        return;
    }
    // Within the first pixel a = c = 0 and the predictor is b.
    for (uint32_t k = 0; k < B; ++k) dst[k] = static_cast<uint8_t>(src[k] + prev[k]);
    Chain s{LoadPixel<B>(dst), LoadPixel<B>(prev)};
    uint32_t i = B;
    for (; i + 16 <= n; i += kGroup<B> * B)
        PaethGroup<B>(s, src + i, dst + i, prev + i, std::make_integer_sequence<uint32_t, kGroup<B>>());
    for (; i + B <= n; i += B) {
        PaethStep(s, LoadPixel<B>(src + i), LoadPixel<B>(prev + i));
        StorePixel<B>(dst + i, s.a);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + PaethPredict(dst[i - B], prev[i], prev[i - B]));
}

}  // namespace

void UnfilterAddSse41(UnfilterSet *set) {
    set->rows[3][3] = AverageRow<3>;
    set->rows[3][4] = AverageRow<4>;
    set->rows[3][6] = AverageRow<6>;
    set->rows[3][8] = AverageRow<8>;
    set->rows[4][2] = PaethRow<2>;
    set->rows[4][3] = PaethRow<3>;
    set->rows[4][4] = PaethRow<4>;
    set->rows[4][6] = PaethRow<6>;
    set->rows[4][8] = PaethRow<8>;
}
