// unfilter_sse2.cpp - the row unfilters in SSE2 (the x86-64 baseline),
// over the generic set of unfilter.cpp, whose bytes they give exactly
// (from src into dst, in place or apart, as those do).
// - Up runs 32 bytes a step.
// - Sub is a running sum, so it runs across pixels after all: within a
//   vector each pixel gets the sum of the pixels before it by shifted
//   additions (log2 of the pixels per vector steps), and the last pixel of
//   the sums so far is carried into the next vector. The carry is kept as a
//   running total of the vectors' own last pixels, so the only step that
//   waits on the previous vector is one addition.
// - Average and Paeth depend on the pixel just reconstructed, so they run
//   across the bytes of one pixel at once, each byte in a 16-bit lane so
//   that sums and differences need no care about overflow. For 1-byte
//   pixels the generic loops stay.
// Only this file's own functions are built for SSE2 (all of them local),
// so nothing here is shared with code built for another level.
#include <cstring>

#include <emmintrin.h>

#include "decode/unfilter.h"
#include "decode/unfilter_paeth.h"

namespace {

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

void UpRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m128i x0 = _mm_add_epi8(Load16(src + i), Load16(prev + i));
        __m128i x1 = _mm_add_epi8(Load16(src + i + 16), Load16(prev + i + 16));
        Store16(dst + i, x0);
        Store16(dst + i + 16, x1);
    }
    if (i + 16 <= n) {
        Store16(dst + i, _mm_add_epi8(Load16(src + i), Load16(prev + i)));
        i += 16;
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

// ---- Sub ---------------------------------------------------------------------
// A vector step covers G bytes: 16 for pixels of 1, 2, 4 and 8 bytes, 12
// for 3 and 6 (whole pixels only). Prefix<B> gives each pixel of the step
// the sum of itself and the pixels before it in the step; Last<B> puts the
// step's last pixel in every pixel place.

template <uint32_t B>
constexpr uint32_t kSubStep = (B == 3 || B == 6) ? 12 : 16;

template <uint32_t B>
inline __m128i Prefix(__m128i x) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, B));
    if (kSubStep<B> / B > 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * B));
    if (kSubStep<B> / B > 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * B));
    if (kSubStep<B> / B > 8) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * B));
    return x;
}

template <uint32_t B>
inline __m128i Last(__m128i x) {
    if (B == 1) {
        x = _mm_srli_si128(x, 15);
        x = _mm_unpacklo_epi8(x, x);
        x = _mm_unpacklo_epi16(x, x);
        return _mm_shuffle_epi32(x, 0);
    }
    if (B == 2) return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
    if (B == 4) return _mm_shuffle_epi32(x, 0xFF);
    if (B == 8) return _mm_unpackhi_epi64(x, x);
    // 3 and 6: the last pixel of the 12 bytes, then copied up.
    const __m128i mask = B == 3 ? _mm_cvtsi32_si128(0xFFFFFF) : _mm_set_epi32(0, 0, 0xFFFF, -1);
    x = _mm_and_si128(_mm_srli_si128(x, 12 - B), mask);
    x = _mm_or_si128(x, _mm_slli_si128(x, B));
    if (B == 3) x = _mm_or_si128(x, _mm_slli_si128(x, 6));
    return x;
}

template <uint32_t B>
inline void StoreStep(uint8_t *p, __m128i v) {
    if (kSubStep<B> == 16) {
        Store16(p, v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
        const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(p + 8, &high, 4);
    }
}

template <uint32_t B>
void SubRow(const uint8_t *, const uint8_t *src, uint8_t *dst, uint32_t n) {
    if (n <= B) {
        for (uint32_t k = 0; k < n; ++k) dst[k] = src[k];
        return;
    }
    // The first pixel is as stored; the running total starts as it, in
    // every pixel place.
    uint32_t i = B;
    __m128i carry;
    {
        uint8_t first[16] = {};
        for (uint32_t k = 0; k < 16; ++k) first[k] = src[k % B];
        for (uint32_t k = 0; k < B; ++k) dst[k] = src[k];
        carry = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first));
        if (kSubStep<B> == 12) carry = _mm_and_si128(carry, _mm_set_epi32(0, -1, -1, -1));
    }
    // Loads read 16 bytes even where a step takes 12.
    for (; i + 16 <= n; i += kSubStep<B>) {
        const __m128i sums = Prefix<B>(Load16(src + i));
        StoreStep<B>(dst + i, _mm_add_epi8(sums, carry));
        carry = _mm_add_epi8(carry, Last<B>(sums));
    }
    uint8_t a[16];
    Store16(a, carry);
    for (uint32_t k = 0; i < n; ++i, k = k + 1 == B ? 0 : k + 1) {
        a[k] = static_cast<uint8_t>(src[i] + a[k]);
        dst[i] = a[k];
    }
}

// ---- Average and Paeth, a pixel at a time -----------------------------------
// The pixel's bytes are put together in a register: a partial copy into a
// zeroed 8-byte variable would go through memory and stall the load.
template <uint32_t B>
inline uint64_t PixelBits(const uint8_t *p) {
    if (B == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    if (B == 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
    if (B == 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    }
    if (B == 3) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return uint64_t{w} | (uint64_t{p[2]} << 16);
    }
    uint32_t w;  // 6
    uint16_t x;
    std::memcpy(&w, p, 4);
    std::memcpy(&x, p + 4, 2);
    return uint64_t{w} | (uint64_t{x} << 32);
}

template <uint32_t B>
inline __m128i LoadPixel(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(PixelBits<B>(p))),
                             _mm_setzero_si128());
}

template <uint32_t B>
inline void StorePixel(uint8_t *p, __m128i lanes) {
    const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
    if (B == 8) {
        std::memcpy(p, &v, 8);
        return;
    }
    uint32_t k = 0;
    if (B >= 4) {
        const uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(p, &w, 4);
        k = 4;
    }
    if (B - k >= 2) {
        const uint16_t w = static_cast<uint16_t>(v >> (8 * k));
        std::memcpy(p + k, &w, 2);
        k += 2;
    }
    if (B - k == 1) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// The lanes hold bytes with a zero high half, so an 8-bit addition gives
// the sum modulo 256 with the high halves staying zero.
template <uint32_t B>
void AverageRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) dst[k] = static_cast<uint8_t>(src[k] + (prev[k] >> 1));
    if (n < 2 * B) {
        for (uint32_t i = B; i < n; ++i)
            dst[i] = static_cast<uint8_t>(src[i] + ((uint32_t{dst[i - B]} + prev[i]) >> 1));
        return;
    }
    __m128i a = LoadPixel<B>(dst);
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        const __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, LoadPixel<B>(prev + i)), 1);
        a = _mm_add_epi8(LoadPixel<B>(src + i), avg);
        StorePixel<B>(dst + i, a);
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + ((uint32_t{dst[i - B]} + prev[i]) >> 1));
}

template <uint32_t B>
void PaethRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    if (n < 2 * B) {
        UnfilterGeneric().rows[4][B](prev, src, dst, n);  // not one whole pixel after the first
        return;
    }
    // Within the first pixel a = c = 0 and the predictor is b.
    for (uint32_t k = 0; k < B; ++k) dst[k] = static_cast<uint8_t>(src[k] + prev[k]);
    __m128i a = LoadPixel<B>(dst);
    __m128i c = LoadPixel<B>(prev);
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        // pa needs only the previous row, so it is ready before a is.
        const __m128i b = LoadPixel<B>(prev + i);
        const __m128i da = _mm_sub_epi16(b, c);  // p - a
        const __m128i db = _mm_sub_epi16(a, c);  // p - b
        const __m128i pa = Abs16(da);
        const __m128i pb = Abs16(db);
        const __m128i pc = Abs16(_mm_add_epi16(da, db));
        // a when pa <= min(pb, pc); else b when pb <= pc; else c.
        const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i pred = Select(notA, Select(_mm_cmpgt_epi16(pb, pc), c, b), a);
        a = _mm_add_epi8(LoadPixel<B>(src + i), pred);
        StorePixel<B>(dst + i, a);
        c = b;
    }
    for (; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + PaethPredict(dst[i - B], prev[i], prev[i - B]));
}

}  // namespace

void UnfilterAddSse2(UnfilterSet *set) {
    for (uint32_t b = 1; b <= kUnfilterMaxBpp; ++b) set->rows[2][b] = UpRow;
    set->rows[1][1] = SubRow<1>;
    set->rows[1][2] = SubRow<2>;
    set->rows[1][3] = SubRow<3>;
    set->rows[1][4] = SubRow<4>;
    set->rows[1][6] = SubRow<6>;
    set->rows[1][8] = SubRow<8>;
    set->rows[3][3] = AverageRow<3>;
    set->rows[3][4] = AverageRow<4>;
    set->rows[3][6] = AverageRow<6>;
    set->rows[3][8] = AverageRow<8>;
    set->rows[4][3] = PaethRow<3>;
    set->rows[4][4] = PaethRow<4>;
    set->rows[4][6] = PaethRow<6>;
    set->rows[4][8] = PaethRow<8>;
}
