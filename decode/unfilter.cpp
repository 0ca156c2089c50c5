// unfilter.cpp - the generic row unfilters, plain portable C++, and the
// choice of the set a row is unfiltered with. Each reads the filtered
// bytes from src and writes dst, which may be the same bytes: a byte of
// src is read before dst's byte at the same place is written, and
// reconstructed bytes are read back from dst only. Each filter is one loop per
// pixel distance (a template on the distance) that keeps the bytes it
// depends on in registers: a byte read back from the row just written
// would wait for its store on every step of the chain. Every result is the
// byte-wise definition of PNG filter method 0, and these loops are the
// reference the vector sets are tested against. When editing a filter
// here, make the matching change to the vector files.
#include "decode/unfilter.h"

#include <cstring>

#include "decode/unfilter_paeth.h"
#include "platform/cpu.h"

namespace {

// Sub: x + a. One chain per byte of the pixel, each running B bytes apart.
template <uint32_t B>
void SubRow(const uint8_t *, const uint8_t *src, uint8_t *dst, uint32_t n) {
    uint8_t a[B];
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) a[k] = dst[k] = src[k];
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            a[k] = static_cast<uint8_t>(src[i + k] + a[k]);
            dst[i + k] = a[k];
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k) dst[i] = static_cast<uint8_t>(src[i] + a[k]);
}

// Up: x + b; no chain at all.
template <uint32_t B>
void UpRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

// Average: x + floor((a + b) / 2), the sum taken without overflow.
template <uint32_t B>
void AverageRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    uint32_t a[B];
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) a[k] = dst[k] = static_cast<uint8_t>(src[k] + (prev[k] >> 1));
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            a[k] = static_cast<uint8_t>(src[i + k] + ((a[k] + prev[i + k]) >> 1));
            dst[i + k] = static_cast<uint8_t>(a[k]);
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k)
        dst[i] = static_cast<uint8_t>(src[i] + ((a[k] + prev[i]) >> 1));
}

// Paeth: x + the Paeth predictor of a, b, c; within the first pixel
// (a = c = 0) the predictor is b.
template <uint32_t B>
void PaethRow(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n) {
    int a[B], c[B];
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) {
        a[k] = dst[k] = static_cast<uint8_t>(src[k] + prev[k]);
        c[k] = prev[k];
    }
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            const int b = prev[i + k];
            a[k] = static_cast<uint8_t>(src[i + k] + PaethPredict(a[k], b, c[k]));
            dst[i + k] = static_cast<uint8_t>(a[k]);
            c[k] = b;
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k)
        dst[i] = static_cast<uint8_t>(src[i] + PaethPredict(a[k], prev[i], c[k]));
}

// Any distance, straight from the definitions (reconstructed bytes read
// back from dst).
void SubAny(const uint8_t *, const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t bpp) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + (i >= bpp ? dst[i - bpp] : 0));
}

void AverageAny(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t bpp) {
    const uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) dst[i] = static_cast<uint8_t>(src[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + ((uint32_t{dst[i - bpp]} + prev[i]) >> 1));
}

void PaethAny(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t bpp) {
    const uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
    for (uint32_t i = bpp; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + PaethPredict(dst[i - bpp], prev[i], prev[i - bpp]));
}

template <uint32_t B>
void FillDistance(UnfilterSet *set) {
    set->rows[1][B] = SubRow<B>;
    set->rows[2][B] = UpRow<B>;
    set->rows[3][B] = AverageRow<B>;
    set->rows[4][B] = PaethRow<B>;
}

UnfilterSet MakeGeneric() {
    UnfilterSet set{};
    set.name = "generic";
    FillDistance<1>(&set);
    FillDistance<2>(&set);
    FillDistance<3>(&set);
    FillDistance<4>(&set);
    FillDistance<5>(&set);
    FillDistance<6>(&set);
    FillDistance<7>(&set);
    FillDistance<8>(&set);
    return set;
}

// The generic set with `add`'s entries over it.
UnfilterSet Extend(UnfilterSet base, const char *name, void (*add)(UnfilterSet *)) {
    base.name = name;
    add(&base);
    return base;
}

}  // namespace

const UnfilterSet &UnfilterGeneric() {
    static const UnfilterSet set = MakeGeneric();
    return set;
}

const UnfilterSet &UnfilterChoose(uint32_t features) {
#if defined(QORPNG_SIMD_X86)
    // Each set builds on the one below it.
    static const UnfilterSet sse2 = Extend(UnfilterGeneric(), "sse2", UnfilterAddSse2);
    static const UnfilterSet sse41 = Extend(sse2, "sse4.1", UnfilterAddSse41);
    const uint32_t sse41Needs = PLAT_CPU_SSE2 | PLAT_CPU_SSSE3 | PLAT_CPU_SSE41;
    if ((features & sse41Needs) == sse41Needs) return sse41;
    if (features & PLAT_CPU_SSE2) return sse2;
#else
    (void)features;
    (void)Extend;
#endif
    return UnfilterGeneric();
}

const UnfilterSet &UnfilterCurrent() { return UnfilterChoose(PlatCpuFeatures()); }

namespace {

void Unfilter(const UnfilterSet &set, uint8_t filterType, const uint8_t *prevRow, const uint8_t *src,
              uint8_t *dst, uint32_t count, uint32_t bpp) {
    if (filterType == 0 || filterType > 4 || count == 0) {
        if (src != dst && count > 0) std::memcpy(dst, src, count);
        return;
    }
    if (bpp >= 1 && bpp <= kUnfilterMaxBpp) {
        set.rows[filterType][bpp](prevRow, src, dst, count);
        return;
    }
    switch (filterType) {
        case 1: SubAny(prevRow, src, dst, count, bpp); break;
        case 2: UpRow<1>(prevRow, src, dst, count); break;
        case 3: AverageAny(prevRow, src, dst, count, bpp); break;
        default: PaethAny(prevRow, src, dst, count, bpp); break;
    }
}

}  // namespace

void RowUnfilterWith(const UnfilterSet &set, uint8_t filterType, const uint8_t *prevRow,
                     uint8_t *curRow, uint32_t count, uint32_t bpp) {
    Unfilter(set, filterType, prevRow, curRow, curRow, count, bpp);
}

void RowUnfilter(uint8_t filterType, const uint8_t *prevRow, uint8_t *curRow, uint32_t count,
                 uint32_t bpp) {
    Unfilter(UnfilterCurrent(), filterType, prevRow, curRow, curRow, count, bpp);
}

void RowUnfilterFrom(uint8_t filterType, const uint8_t *prevRow, const uint8_t *src, uint8_t *dst,
                     uint32_t count, uint32_t bpp) {
    Unfilter(UnfilterCurrent(), filterType, prevRow, src, dst, count, bpp);
}

void PaethUnfilter(const uint8_t *prevRow, uint8_t *curRow, uint32_t count, uint32_t bpp) {
    RowUnfilter(4, prevRow, curRow, count, bpp);
}

void SwapBytePairs(uint8_t *bytes, uint32_t count) {
    // A loop of 16-bit rotations, which compilers turn into vector code of
    // the build's baseline.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        uint16_t v;
        std::memcpy(&v, bytes + i, 2);
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
        std::memcpy(bytes + i, &v, 2);
    }
}
