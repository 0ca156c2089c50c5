// unfilter.h - the row unfilters of PNG filter method 0 (None, Sub, Up,
// Average, Paeth), in sets of one function per filter type and pixel
// distance. The generic set (unfilter.cpp) is plain portable C++ and is
// the reference; the vector sets (unfilter_sse2.cpp and unfilter_sse41.cpp,
// built on x86-64 unless the build turns the vector paths off) replace the entries where they are faster and give the same
// bytes. The set is chosen at run time from the processor's features
// (platform/cpu.h), which tests narrow to run every set.
//
// Every unfilter reconstructs a row from its filtered bytes `src` into
// `dst`, which may be the same bytes (in place) or bytes apart from them:
// byte x becomes x plus its predictor from a (the reconstructed byte bpp
// to the left, 0 within the first pixel), b (the byte above in the
// previous row) and c (the byte left of b, 0 within the first pixel),
// additions modulo 256.
#ifndef QORPNG_DECODE_UNFILTER_H
#define QORPNG_DECODE_UNFILTER_H

#include <cstdint>

// Pixel distances with entries of their own: 1..8 bytes (PNG's pixels are
// 1, 2, 3, 4, 6 or 8 bytes apart; 5 and 7 take the any-distance loop).
constexpr uint32_t kUnfilterMaxBpp = 8;

// Reconstructs `count` bytes from `src` into `dst` against `prev`; `src`
// is `dst` or lies apart from it.
using UnfilterRowFn = void (*)(const uint8_t *prev, const uint8_t *src, uint8_t *dst, uint32_t count);

struct UnfilterSet {
    const char *name;  // "generic", "sse2", "sse4.1"
    // rows[type][bpp] for types 1..4 (Sub, Up, Average, Paeth) and pixel
    // distances 1..kUnfilterMaxBpp; [0][*] and [*][0] are unused.
    UnfilterRowFn rows[5][kUnfilterMaxBpp + 1];
};

// The set for the given processor features (PLAT_CPU_* bits): the widest
// one they allow, the generic set when none.
const UnfilterSet &UnfilterChoose(uint32_t features);
// The set for the features the processor has now (PlatCpuFeatures).
const UnfilterSet &UnfilterCurrent();
// The portable set, the reference of the others.
const UnfilterSet &UnfilterGeneric();

// Undoes filter `filterType` (0-4) on `count` bytes of `curRow` in place
// against `prevRow`, pixels `bpp` bytes apart, with `set`; other types
// leave the row as it is.
void RowUnfilterWith(const UnfilterSet &set, uint8_t filterType, const uint8_t *prevRow,
                     uint8_t *curRow, uint32_t count, uint32_t bpp);
// The same with the current set.
void RowUnfilter(uint8_t filterType, const uint8_t *prevRow, uint8_t *curRow, uint32_t count,
                 uint32_t bpp);
// The same from the filtered bytes `src` into `dst` apart from them (other
// types copy the bytes as they are).
void RowUnfilterFrom(uint8_t filterType, const uint8_t *prevRow, const uint8_t *src, uint8_t *dst,
                     uint32_t count, uint32_t bpp);
// Filter type 4 with the current set.
void PaethUnfilter(const uint8_t *prevRow, uint8_t *curRow, uint32_t count, uint32_t bpp);

// Exchanges the two bytes of each of the count / 2 pairs from `bytes` (16-bit
// samples between PNG's order and the host's).
void SwapBytePairs(uint8_t *bytes, uint32_t count);

// The vector sets fill in their entries over a copy of the generic set
// (decode/unfilter_*.cpp); each exists only where it is built.
void UnfilterAddSse2(UnfilterSet *set);
void UnfilterAddSse41(UnfilterSet *set);

#endif
