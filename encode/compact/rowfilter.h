// rowfilter.h - the per-row choice of PNG filter for compact writing: each
// row is filtered with all five filter types (None, Sub, Up, Average,
// Paeth) and the one a heuristic expects to compress best is kept.
//
// kAdaptive, the heuristic compact writing uses, prices each candidate's
// bytes by how often the rows already chosen produced them (a histogram
// that forgets slowly), which is how the entropy coder behind will price
// them too; kMinSum is the minimum sum of absolute differences of libpng's
// writer and kEntropy the entropy of the candidate row alone, both kept to
// be measured against. kNone keeps filter type 0 on every row.
#ifndef QORPNG_ENCODE_COMPACT_ROWFILTER_H
#define QORPNG_ENCODE_COMPACT_ROWFILTER_H

#include <cstdint>

#include <qorpng/qorpng.h>

enum class RowFilterHeuristic { kNone, kMinSum, kEntropy, kAdaptive };

constexpr uint8_t kPngFilterNone = 0, kPngFilterSub = 1, kPngFilterUp = 2, kPngFilterAverage = 3,
                  kPngFilterPaeth = 4;
constexpr uint32_t kPngFilterTypes = 5;

// Filters `row` of n bytes with `type` into out (n bytes, no type byte);
// prev is the previous row as stored (all zero for the first row), bpp the
// bytes per complete pixel rounded up (1 for depths below 8).
void PngFilterRow(uint8_t type, const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp,
                  uint8_t *out);

// The four predicting filters of one row at once: Sub, Up, Average and
// Paeth into out, out + n, out + 2n and out + 3n (None is the row itself).
// Every form gives the same bytes; RowFiltererInit picks one by the
// processor's features.
using FilterFourFn = void (*)(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp,
                              uint8_t *out);
void FilterFourGeneric(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint8_t *out);
// Only where PlatCpuFeatures() reports PLAT_CPU_SSE2 (x86-64).
void FilterFourSse2(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint8_t *out);
// The form for a set of processor features (PLAT_CPU_*).
FilterFourFn FilterFourChoose(uint32_t features);
// The generic loops of the four filters from byte `from` (at least bpp, or
// 0) to the end, for the vector forms' tails.
void FilterFourTail(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint32_t from,
                    uint8_t *out);

// The state of one image's row filtering.
struct RowFilterer {
    uint32_t rowBytes;         // bytes of a row without its type byte
    uint32_t bpp;              // filter distance in bytes, 1 to 8
    RowFilterHeuristic heuristic;
    uint8_t *prev;             // the previous row, rowBytes zeros before the first
    uint8_t *candidates;       // the rows filtered by Sub, Up, Average and Paeth, rowBytes each
    FilterFourFn filterFour;   // the form of the filters in use
    bool shortRows;            // kAdaptive: count the few byte values of a short row sparsely (set
                               // by RowFiltererInit; tests clear it to compare with the full count)
    float history[256];        // kAdaptive: slowly forgetting counts of the bytes chosen so far
    uint32_t chosen[kPngFilterTypes];  // rows given each filter type so far
};

// Sets up a filterer (buffers from the global heap): 0, or
// QORPNG_ERR_NO_MEMORY.
int32_t RowFiltererInit(RowFilterer *f, uint32_t rowBytes, uint32_t bpp, RowFilterHeuristic heuristic);
void RowFiltererRelease(RowFilterer *f);
// Starts the filtering over, as before an image's first row: no history,
// and `prev` (rowBytes bytes; null: zeros) as the row above the next one.
// A stretch of rows filtered from a restart depends on nothing before it.
void RowFiltererRestart(RowFilterer *f, const uint8_t *prev);

// Filters the next row: out gets the filter type byte, then rowBytes
// filtered bytes. Returns the type chosen.
uint8_t RowFiltererNext(RowFilterer *f, const uint8_t *row, uint8_t *out);

#endif
