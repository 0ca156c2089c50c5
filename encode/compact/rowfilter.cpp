// rowfilter.cpp - the five PNG row filters and the heuristics that choose
// one per row for compact writing.
//
// kAdaptive keeps a histogram of the filtered bytes of the rows chosen so
// far, each count decaying by kForget per row so that it follows the image
// as it changes, and prices a byte at -log2 of its share (with a floor for
// bytes never seen). Each candidate row costs the sum of its bytes' prices;
// the cheapest wins, ties going to the lower filter type. A candidate whose
// bytes are all the same (a row equal to the one above under Up, a flat
// row under Sub) costs next to nothing, as it will once the encoder's
// matches take it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encode/compact/rowfilter.h"
#include "encode/compact/fastlog2.h"
#include "base/heap.h"
#include "platform/cpu.h"

namespace {

constexpr float kForget = 0.75f;  // weight of the history against the newest row
constexpr float kUnseen = 0.5f;   // count given to a byte value never chosen

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Byte counts of None (the row) and of the four other candidates, counted
// in one pass so that the five tables fill side by side.
void CountCandidates(const uint8_t *row, const uint8_t *four, uint32_t n, uint32_t counts[kPngFilterTypes][256]) {
    std::memset(counts, 0, sizeof(uint32_t) * kPngFilterTypes * 256);
    const uint8_t *c1 = four, *c2 = four + n, *c3 = four + 2 * size_t(n), *c4 = four + 3 * size_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        ++counts[0][row[i]];
        ++counts[1][c1[i]];
        ++counts[2][c2[i]];
        ++counts[3][c3[i]];
        ++counts[4][c4[i]];
    }
}

// libpng's measure: the bytes taken as signed values, their absolute sum.
double MinSumCost(const uint32_t *counts) {
    uint64_t sum = 0;
    for (uint32_t v = 1; v < 256; ++v) sum += uint64_t(counts[v]) * (v < 128 ? v : 256 - v);
    return double(sum);
}

double EntropyCost(const uint32_t *counts, uint32_t n) {
    double bits = 0;
    for (uint32_t v = 0; v < 256; ++v)
        if (counts[v]) bits += counts[v] * std::log2(double(n) / counts[v]);
    return bits;
}

// Bits of the row under the history joined with the row's own counts: a
// byte value the row repeats gets cheaper as it would in a Huffman code
// built for this stretch of the image, and one the earlier rows used often
// is cheap from the start.
double AdaptiveCost(const uint32_t *counts, uint32_t n, const float *history, float historyTotal) {
    const float total = historyTotal + static_cast<float>(n) + 256 * kUnseen;
    // n * log2(total) less the sum of each byte's log2 of its count.
    double bits = double(n) * compact::FastLog2(total);
    for (uint32_t v = 0; v < 256; ++v)
        if (counts[v])
            bits -= double(counts[v]) * compact::FastLog2(history[v] + static_cast<float>(counts[v]) + kUnseen);
    return bits;
}

// A short row holds few byte values: its counts are kept with a bitmap of
// the values present, so that nothing walks all 256 of them for it, and
// the costs sum the values present in the same (ascending) order as
// AdaptiveCost, to the same bits. (From about 64 bytes on, the branch of
// each byte's first sight costs more than the walk it saves.)
constexpr uint32_t kShortRow = 64;

struct SparseCounts {
    uint32_t counts[kPngFilterTypes][256];  // valid where `present` has the value
    uint64_t present[kPngFilterTypes][4];
};

void CountShort(const uint8_t *row, const uint8_t *four, uint32_t n, SparseCounts &c) {
    std::memset(c.present, 0, sizeof c.present);
    for (uint32_t t = 0; t < kPngFilterTypes; ++t) {
        const uint8_t *bytes = t == 0 ? row : four + size_t(t - 1) * n;
        uint32_t *counts = c.counts[t];
        uint64_t *present = c.present[t];
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = bytes[i];
            const uint64_t bit = 1ull << (v & 63);
            if (present[v >> 6] & bit) {
                ++counts[v];
            } else {
                present[v >> 6] |= bit;
                counts[v] = 1;
            }
        }
    }
}

double AdaptiveCostShort(const uint32_t *counts, const uint64_t *present, uint32_t n, const float *history,
                         float historyTotal) {
    const float total = historyTotal + static_cast<float>(n) + 256 * kUnseen;
    double bits = double(n) * compact::FastLog2(total);
    for (uint32_t word = 0; word < 4; ++word)
        for (uint64_t left = present[word]; left; left &= left - 1) {
            const uint32_t v = word * 64 + static_cast<uint32_t>(__builtin_ctzll(left));
            bits -= double(counts[v]) * compact::FastLog2(history[v] + static_cast<float>(counts[v]) + kUnseen);
        }
    return bits;
}

}  // namespace

void PngFilterRow(uint8_t type, const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp,
                  uint8_t *out) {
    const uint32_t lead = std::min(bpp, n);
    switch (type) {
    case kPngFilterSub:
        std::memcpy(out, row, lead);
        for (uint32_t i = lead; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        break;
    case kPngFilterUp:
        for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        break;
    case kPngFilterAverage:
        for (uint32_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        for (uint32_t i = lead; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    case kPngFilterPaeth:
        for (uint32_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        for (uint32_t i = lead; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    default:
        std::memcpy(out, row, n);
        break;
    }
}

void FilterFourTail(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint32_t from,
                    uint8_t *out) {
    uint8_t *sub = out, *up = out + n, *avg = out + 2 * size_t(n), *paeth = out + 3 * size_t(n);
    for (uint32_t i = from; i < n; ++i) {
        const uint32_t a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        sub[i] = static_cast<uint8_t>(row[i] - a);
        up[i] = static_cast<uint8_t>(row[i] - b);
        avg[i] = static_cast<uint8_t>(row[i] - ((a + b) >> 1));
        paeth[i] = static_cast<uint8_t>(row[i] - Paeth(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                                       static_cast<uint8_t>(c)));
    }
}

void FilterFourGeneric(const uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t bpp, uint8_t *out) {
    FilterFourTail(row, prev, n, bpp, 0, out);
}

FilterFourFn FilterFourChoose(uint32_t features) {
#if defined(QORPNG_SIMD_X86)
    if (features & PLAT_CPU_SSE2) return FilterFourSse2;
#else
    (void)features;
#endif
    return FilterFourGeneric;
}

int32_t RowFiltererInit(RowFilterer *f, uint32_t rowBytes, uint32_t bpp, RowFilterHeuristic heuristic) {
    std::memset(f, 0, sizeof *f);
    f->rowBytes = rowBytes;
    f->bpp = bpp ? bpp : 1;
    f->heuristic = heuristic;
    f->filterFour = FilterFourChoose(PlatCpuFeatures());
    f->shortRows = rowBytes < kShortRow;
    f->prev = static_cast<uint8_t *>(GlobalBlockAlloc(rowBytes + 1, kMemZero));
    f->candidates = static_cast<uint8_t *>(GlobalBlockAlloc(size_t(rowBytes) * (kPngFilterTypes - 1) + 1, 0));
    if (!f->prev || !f->candidates) {
        RowFiltererRelease(f);
        return QORPNG_ERR_NO_MEMORY;
    }
    return 0;
}

void RowFiltererRelease(RowFilterer *f) {
    if (f->prev) GlobalBlockFree(f->prev);
    if (f->candidates) GlobalBlockFree(f->candidates);
    f->prev = f->candidates = nullptr;
}

void RowFiltererRestart(RowFilterer *f, const uint8_t *prev) {
    std::memset(f->history, 0, sizeof f->history);
    if (prev) std::memcpy(f->prev, prev, f->rowBytes);
    else std::memset(f->prev, 0, f->rowBytes);
}

uint8_t RowFiltererNext(RowFilterer *f, const uint8_t *row, uint8_t *out) {
    const uint32_t n = f->rowBytes;
    uint8_t best = kPngFilterNone;
    if (f->heuristic == RowFilterHeuristic::kAdaptive && f->shortRows) {
        f->filterFour(row, f->prev, n, f->bpp, f->candidates);
        SparseCounts c;
        CountShort(row, f->candidates, n, c);
        float historyTotal = 0;
        for (uint32_t v = 0; v < 256; ++v) historyTotal += f->history[v];
        double bestCost = 0;
        for (uint8_t t = 0; t < kPngFilterTypes; ++t) {
            const double cost = AdaptiveCostShort(c.counts[t], c.present[t], n, f->history, historyTotal);
            if (t == 0 || cost < bestCost) {
                bestCost = cost;
                best = t;
            }
        }
        // history * kForget + count, the count 0 for the values not present.
        for (uint32_t v = 0; v < 256; ++v) f->history[v] = f->history[v] * kForget;
        for (uint32_t word = 0; word < 4; ++word)
            for (uint64_t left = c.present[best][word]; left; left &= left - 1) {
                const uint32_t v = word * 64 + static_cast<uint32_t>(__builtin_ctzll(left));
                f->history[v] = f->history[v] + static_cast<float>(c.counts[best][v]);
            }
        std::memcpy(out + 1, best == kPngFilterNone ? row : f->candidates + size_t(best - 1) * n, n);
    } else if (f->heuristic != RowFilterHeuristic::kNone) {
        f->filterFour(row, f->prev, n, f->bpp, f->candidates);
        uint32_t counts[kPngFilterTypes][256];
        CountCandidates(row, f->candidates, n, counts);
        double bestCost = 0;
        float historyTotal = 0;
        for (uint32_t v = 0; v < 256; ++v) historyTotal += f->history[v];
        for (uint8_t t = 0; t < kPngFilterTypes; ++t) {
            double cost;
            switch (f->heuristic) {
            case RowFilterHeuristic::kMinSum: cost = MinSumCost(counts[t]); break;
            case RowFilterHeuristic::kEntropy: cost = EntropyCost(counts[t], n); break;
            default: cost = AdaptiveCost(counts[t], n, f->history, historyTotal); break;
            }
            if (t == 0 || cost < bestCost) {
                bestCost = cost;
                best = t;
            }
        }
        if (f->heuristic == RowFilterHeuristic::kAdaptive)
            for (uint32_t v = 0; v < 256; ++v)
                f->history[v] = f->history[v] * kForget + static_cast<float>(counts[best][v]);
        std::memcpy(out + 1, best == kPngFilterNone ? row : f->candidates + size_t(best - 1) * n, n);
    } else {
        std::memcpy(out + 1, row, n);
    }
    out[0] = best;
    ++f->chosen[best];
    std::memcpy(f->prev, row, n);
    return best;
}
