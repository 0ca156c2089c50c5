// rowfilter_sse2.cpp - the four predicting row filters (Sub, Up, Average,
// Paeth) in SSE2, the x86-64 baseline, giving exactly the bytes of the
// generic loops in rowfilter.cpp.
//
// Filtering, unlike unfiltering, knows every input before it starts: the
// row and the row above as stored. So each filter runs 16 bytes a step
// whatever the pixel size, its left neighbours loaded from bpp bytes
// back. The first bpp bytes (no left neighbour) and the tail shorter than
// a vector take the generic loops. Average is the rounding-up byte average
// less the carry of an odd sum; Paeth works in 16-bit lanes, where the
// differences need no care about overflow.
#include <emmintrin.h>

#include "encode/compact/rowfilter.h"

namespace {

inline __m128i Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Paeth's predictor of 8 pixels' bytes in 16-bit lanes (values 0-255):
// a (left) when |p - a| is smallest, else b (above) when |p - b| is no
// larger than |p - c|, else c (above left), with p = a + b - c.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i da = _mm_sub_epi16(b, c);  // p - a
    const __m128i db = _mm_sub_epi16(a, c);  // p - b
    const __m128i pa = Abs16(da), pb = Abs16(db), pc = Abs16(_mm_add_epi16(da, db));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

inline __m128i Paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = Paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
    const __m128i hi = Paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
    return _mm_packus_epi16(lo, hi);
}

}  // namespace

void FilterFourSse2(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint8_t *out) {
    uint8_t *sub = out, *up = out + n, *avg = out + 2 * size_t(n), *paeth = out + 3 * size_t(n);
    const uint32_t lead = bpp < n ? bpp : n;
    for (uint32_t i = 0; i < lead; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<uint8_t>(row[i] - prev[i]);
        avg[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        paeth[i] = static_cast<uint8_t>(row[i] - prev[i]);
    }
    const __m128i one = _mm_set1_epi8(1);
    uint32_t i = lead;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load(row + i), a = Load(row + i - bpp), b = Load(prev + i), c = Load(prev + i - bpp);
        Store(sub + i, _mm_sub_epi8(x, a));
        Store(up + i, _mm_sub_epi8(x, b));
        const __m128i floorAvg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        Store(avg + i, _mm_sub_epi8(x, floorAvg));
        Store(paeth + i, _mm_sub_epi8(x, Paeth8(a, b, c)));
    }
    if (i < n) FilterFourTail(row, prev, n, bpp, i, out);
}
