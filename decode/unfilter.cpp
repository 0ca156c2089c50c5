// unfilter.cpp - the generic row unfilters, plain portable C++, and the
// choice of the set a row is unfiltered with. Each filter is one loop per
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
void SubRow(const uint8_t *, uint8_t *row, uint32_t n) {
    uint8_t a[B];
    if (n <= B) return;
    std::memcpy(a, row, B);
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            a[k] = static_cast<uint8_t>(row[i + k] + a[k]);
            row[i + k] = a[k];
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k) row[i] = static_cast<uint8_t>(row[i] + a[k]);
}

// Up: x + b; no chain at all.
template <uint32_t B>
void UpRow(const uint8_t *prev, uint8_t *row, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

// Average: x + floor((a + b) / 2), the sum taken without overflow.
template <uint32_t B>
void AverageRow(const uint8_t *prev, uint8_t *row, uint32_t n) {
    uint32_t a[B];
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) a[k] = row[k] = static_cast<uint8_t>(row[k] + (prev[k] >> 1));
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            a[k] = static_cast<uint8_t>(row[i + k] + ((a[k] + prev[i + k]) >> 1));
            row[i + k] = static_cast<uint8_t>(a[k]);
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k)
        row[i] = static_cast<uint8_t>(row[i] + ((a[k] + prev[i]) >> 1));
}

// Paeth: x + the Paeth predictor of a, b, c; within the first pixel
// (a = c = 0) the predictor is b.
template <uint32_t B>
void PaethRow(const uint8_t *prev, uint8_t *row, uint32_t n) {
    int a[B], c[B];
    const uint32_t first = n < B ? n : B;
    for (uint32_t k = 0; k < first; ++k) {
        a[k] = row[k] = static_cast<uint8_t>(row[k] + prev[k]);
        c[k] = prev[k];
    }
    uint32_t i = B;
    for (; i + B <= n; i += B) {
        for (uint32_t k = 0; k < B; ++k) {
            const int b = prev[i + k];
            a[k] = static_cast<uint8_t>(row[i + k] + PaethPredict(a[k], b, c[k]));
            row[i + k] = static_cast<uint8_t>(a[k]);
            c[k] = b;
        }
    }
    for (uint32_t k = 0; i < n; ++i, ++k)
        row[i] = static_cast<uint8_t>(row[i] + PaethPredict(a[k], prev[i], c[k]));
}

// Any distance, straight from the definitions (row bytes read back).
void SubAny(const uint8_t *, uint8_t *row, uint32_t n, uint32_t bpp) {
    for (uint32_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void AverageAny(const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    const uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((uint32_t{row[i - bpp]} + prev[i]) >> 1));
}

void PaethAny(const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    const uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + PaethPredict(row[i - bpp], prev[i], prev[i - bpp]));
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

void RowUnfilterWith(const UnfilterSet &set, uint8_t filterType, const uint8_t *prevRow,
                     uint8_t *curRow, uint32_t count, uint32_t bpp) {
    if (filterType == 0 || filterType > 4 || count == 0) return;
    if (bpp >= 1 && bpp <= kUnfilterMaxBpp) {
        set.rows[filterType][bpp](prevRow, curRow, count);
        return;
    }
    switch (filterType) {
        case 1: SubAny(prevRow, curRow, count, bpp); break;
        case 2: UpRow<1>(prevRow, curRow, count); break;
        case 3: AverageAny(prevRow, curRow, count, bpp); break;
        default: PaethAny(prevRow, curRow, count, bpp); break;
    }
}

void RowUnfilter(uint8_t filterType, const uint8_t *prevRow, uint8_t *curRow, uint32_t count,
                 uint32_t bpp) {
    RowUnfilterWith(UnfilterCurrent(), filterType, prevRow, curRow, count, bpp);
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
