// blocks.cpp - the block side of the compact encoder: what a stretch of
// items costs as a dynamic, a fixed or stored block, where a segment's
// parse is cut into blocks, and the writing of each block as the cheapest
// of the three.
//
// The split first cuts the parse into pieces of about `pieceBytes` input
// bytes, then joins each piece to the block before it when the estimated
// bits of the joined block are fewer than those of the two apart (one
// header less against codes that fit both worse). Levels that refine then
// join neighbouring blocks again where the exact cost of the joined block
// (its real Huffman code and header) is below that of the two apart.
#include <algorithm>
#include <cmath>

#include "encode/compact/compact_internal.h"

namespace compact {

namespace {

// Order in which the code-length code lengths are sent.
constexpr uint8_t kCodeLenOrder[kCodeLenCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                  11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t kStoredMax = 65535;

// c * log2(c) for small counts, the rest computed.
struct CLogC {
    static constexpr uint32_t kSize = 4096;
    float v[kSize];
    CLogC() {
        v[0] = 0;
        for (uint32_t c = 1; c < kSize; ++c) v[c] = static_cast<float>(c * std::log2(double(c)));
    }
    double operator()(uint32_t c) const { return c < kSize ? v[c] : c * std::log2(double(c)); }
};
const CLogC &ClogC() {
    static const CLogC table;
    return table;
}

uint32_t DistExtra(uint32_t slot) { return kDistanceBase[slot].extraBits; }

// One run-length coded code-length symbol: 0-15 a length, 16-18 a repeat
// with its extra-bits value.
struct LenRun {
    uint8_t symbol;
    uint8_t extra;
};

// The dynamic code of a block with its header, and its exact size.
struct DynamicCode {
    uint8_t litLen[kLitLenCodes];
    uint16_t litCode[kLitLenCodes];
    uint8_t distLen[kDistCodes];
    uint16_t distCode[kDistCodes];
    uint8_t clLen[kCodeLenCodes];
    uint16_t clCode[kCodeLenCodes];
    LenRun runs[kLitLenCodes + kDistCodes];
    uint32_t runCount;
    uint32_t hlit, hdist, hclen;
    uint64_t bits;  // header and data, with the end-of-block code, from BTYPE on
};

// Run-length codes the hlit + hdist lengths as one sequence (runs may pass
// from the literal/length lengths into the distance lengths).
void RunLengths(const uint8_t *lengths, uint32_t n, DynamicCode &d) {
    d.runCount = 0;
    auto emit = [&](uint32_t symbol, uint32_t extra) {
        d.runs[d.runCount++] = {static_cast<uint8_t>(symbol), static_cast<uint8_t>(extra)};
    };
    for (uint32_t i = 0; i < n;) {
        uint32_t cur = lengths[i], run = 1;
        while (i + run < n && lengths[i + run] == cur) ++run;
        i += run;
        if (cur == 0) {
            while (run >= 11) {
                uint32_t r = std::min<uint32_t>(run, 138);
                emit(18, r - 11);
                run -= r;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(cur, 0);
            --run;
            while (run >= 3) {
                uint32_t r = std::min<uint32_t>(run, 6);
                emit(16, r - 3);
                run -= r;
            }
        }
        while (run--) emit(cur, 0);
    }
}

constexpr uint8_t kRunExtraBits[3] = {2, 3, 7};

void BuildDynamic(const Freqs &f, DynamicCode &d) {
    uint32_t lit[kLitLenCodes];
    std::copy(f.lit, f.lit + kLitLenCodes, lit);
    lit[kEndOfBlock] = 1;
    BuildLengths(lit, kLitLenCodes, kMaxCodeBits, d.litLen);
    BuildLengths(f.dist, kDistCodes, kMaxCodeBits, d.distLen);
    d.hlit = kLitLenCodes;
    while (d.hlit > 257 && d.litLen[d.hlit - 1] == 0) --d.hlit;
    d.hdist = kDistCodes;
    while (d.hdist > 1 && d.distLen[d.hdist - 1] == 0) --d.hdist;

    uint8_t all[kLitLenCodes + kDistCodes];
    std::copy(d.litLen, d.litLen + d.hlit, all);
    std::copy(d.distLen, d.distLen + d.hdist, all + d.hlit);
    RunLengths(all, d.hlit + d.hdist, d);
    uint32_t clFreq[kCodeLenCodes] = {};
    for (uint32_t i = 0; i < d.runCount; ++i) ++clFreq[d.runs[i].symbol];
    BuildLengths(clFreq, kCodeLenCodes, kMaxCodeLenBits, d.clLen);
    d.hclen = kCodeLenCodes;
    while (d.hclen > 4 && d.clLen[kCodeLenOrder[d.hclen - 1]] == 0) --d.hclen;

    uint64_t bits = 2 + 5 + 5 + 4 + 3 * d.hclen;
    for (uint32_t s = 0; s < kCodeLenCodes; ++s) {
        bits += static_cast<uint64_t>(clFreq[s]) * d.clLen[s];
        if (s >= 16) bits += static_cast<uint64_t>(clFreq[s]) * kRunExtraBits[s - 16];
    }
    for (uint32_t s = 0; s < kLitLenCodes; ++s) {
        uint32_t extra = s >= 257 ? kLengthBase[s - 257].extraBits : 0;
        bits += static_cast<uint64_t>(lit[s]) * (d.litLen[s] + extra);
    }
    for (uint32_t s = 0; s < kDistCodes; ++s)
        bits += static_cast<uint64_t>(f.dist[s]) * (d.distLen[s] + DistExtra(s));
    d.bits = bits;
}

uint64_t FixedBits(const Freqs &f) {
    uint64_t bits = 2 + 7;  // BTYPE, end of block
    for (uint32_t s = 0; s < kLitLenCodes; ++s) {
        uint32_t len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        uint32_t extra = s >= 257 ? kLengthBase[s - 257].extraBits : 0;
        bits += static_cast<uint64_t>(f.lit[s]) * (len + extra);
    }
    for (uint32_t s = 0; s < kDistCodes; ++s) bits += static_cast<uint64_t>(f.dist[s]) * (5 + DistExtra(s));
    return bits;
}

// Stored blocks of `bytes` bytes starting at a bit position whose offset
// in its byte is `bitInByte` (0..7), from BFINAL on.
uint64_t StoredBits(uint32_t bytes, uint32_t bitInByte) {
    uint64_t bits = 0;
    uint32_t offset = bitInByte;
    do {
        uint32_t n = std::min(bytes, kStoredMax);
        uint32_t header = 3 + ((8 - (offset + 3) % 8) % 8);
        bits += header + 32 + 8ull * n;
        offset = 0;
        bytes -= n;
    } while (bytes);
    return bits;
}

void WriteItems(BitWriter &w, const Item *items, int64_t begin, int64_t end, const uint8_t *litLen,
                const uint16_t *litCode, const uint8_t *distLen, const uint16_t *distCode) {
    for (int64_t i = begin; i < end; ++i) {
        Item it = items[i];
        if (it.dist == 0) {
            w.Put(litCode[it.len], litLen[it.len]);
            continue;
        }
        uint32_t li = kLengthIndex.v[it.len], ls = 257 + li;
        const CodeBase &lb = kLengthBase[li];
        w.Put(litCode[ls] | static_cast<uint32_t>(it.len - lb.base) << litLen[ls], litLen[ls] + lb.extraBits);
        uint32_t ds = DistanceSlot(it.dist);
        const CodeBase &db = kDistanceBase[ds];
        w.Put(distCode[ds] | static_cast<uint32_t>(it.dist - db.base) << distLen[ds], distLen[ds] + db.extraBits);
    }
}

}  // namespace

double EstimateBlockBits(const Freqs &f) {
    const CLogC &cl = ClogC();
    uint64_t litTotal = 1, distTotal = 0;  // the end-of-block code counts once
    double bits = 0, extra = 0;
    uint32_t used = 1;
    for (uint32_t s = 0; s < kLitLenCodes; ++s) {
        uint32_t c = f.lit[s];
        if (!c) continue;
        litTotal += c;
        bits -= cl(c);
        ++used;
        if (s >= 257) extra += double(c) * kLengthBase[s - 257].extraBits;
    }
    for (uint32_t s = 0; s < kDistCodes; ++s) {
        uint32_t c = f.dist[s];
        if (!c) continue;
        distTotal += c;
        bits -= cl(c);
        ++used;
        extra += double(c) * DistExtra(s);
    }
    bits += cl(static_cast<uint32_t>(litTotal)) + cl(static_cast<uint32_t>(distTotal));
    // A header sends about 4.5 bits per used code and some 60 bits of its own.
    return bits + extra + 4.5 * used + 60;
}

uint64_t ExactBlockBits(const Freqs &f, uint32_t rawBytes) {
    DynamicCode d;
    BuildDynamic(f, d);
    uint64_t best = std::min(d.bits, FixedBits(f)) + 1;
    return std::min(best, StoredBits(rawBytes, 4));
}

size_t SplitBlocks(const Item *items, int64_t count, const LevelParams &p, BlockSpan *spans,
                   size_t capacity) {
    if (count == 0 || capacity == 0) return 0;
    // Pieces, each counted as it is cut.
    size_t pieces = 0;
    {
        uint32_t byte = 0;
        BlockSpan *piece = &spans[0];
        *piece = {0, 0, 0, 0, {}};
        for (int64_t i = 0; i < count; ++i) {
            CountItem(piece->freqs, items[i]);
            byte += items[i].dist ? items[i].len : 1;
            if (byte - piece->byteBegin >= p.pieceBytes && pieces + 1 < capacity && i + 1 < count) {
                piece->itemEnd = i + 1;
                piece->byteEnd = byte;
                piece = &spans[++pieces];
                *piece = {i + 1, 0, byte, 0, {}};
            }
        }
        piece->itemEnd = count;
        piece->byteEnd = byte;
        ++pieces;
    }
    if (pieces == 1) return 1;

    // Join by estimate, left to right.
    size_t blocks = 0;
    BlockSpan joined;
    double curBits = EstimateBlockBits(spans[0].freqs);
    for (size_t i = 1; i < pieces; ++i) {
        const double nextBits = EstimateBlockBits(spans[i].freqs);
        joined.freqs = spans[blocks].freqs;
        joined.freqs.Add(spans[i].freqs);
        const double joinedBits = EstimateBlockBits(joined.freqs);
        if (joinedBits <= curBits + nextBits) {
            spans[blocks].freqs = joined.freqs;
            spans[blocks].itemEnd = spans[i].itemEnd;
            spans[blocks].byteEnd = spans[i].byteEnd;
            curBits = joinedBits;
        } else {
            spans[++blocks] = spans[i];
            curBits = nextBits;
        }
    }
    ++blocks;
    if (!p.refineSplit || blocks == 1) return blocks;

    // Join neighbours again by exact cost while that saves bits.
    size_t out = 0;
    uint64_t accBits = ExactBlockBits(spans[0].freqs, spans[0].byteEnd - spans[0].byteBegin);
    for (size_t i = 1; i < blocks; ++i) {
        const uint64_t bits = ExactBlockBits(spans[i].freqs, spans[i].byteEnd - spans[i].byteBegin);
        joined.freqs = spans[out].freqs;
        joined.freqs.Add(spans[i].freqs);
        const uint64_t bothBits = ExactBlockBits(joined.freqs, spans[i].byteEnd - spans[out].byteBegin);
        if (bothBits <= accBits + bits) {
            spans[out].freqs = joined.freqs;
            spans[out].itemEnd = spans[i].itemEnd;
            spans[out].byteEnd = spans[i].byteEnd;
            accBits = bothBits;
        } else {
            spans[++out] = spans[i];
            accBits = bits;
        }
    }
    return out + 1;
}

void WriteBlock(BitWriter &w, const Item *items, const BlockSpan &span, const uint8_t *input,
                bool final) {
    const Freqs &f = span.freqs;
    DynamicCode d;
    BuildDynamic(f, d);
    const uint64_t fixedBits = FixedBits(f);
    const uint32_t raw = span.byteEnd - span.byteBegin;
    const uint64_t storedBits = StoredBits(raw, static_cast<uint32_t>(w.BitPosition() % 8));
    const uint32_t bfinal = final ? 1 : 0;

    if (storedBits <= std::min(d.bits, fixedBits) + 1) {
        const uint8_t *p = input + span.byteBegin;
        uint32_t left = raw;
        do {
            uint32_t n = std::min(left, kStoredMax);
            left -= n;
            w.Put(left == 0 ? bfinal : 0, 3);  // BFINAL, BTYPE 0
            w.AlignToByte();
            uint32_t lenWord = n | (~n & 0xFFFF) << 16;
            std::memcpy(w.next, &lenWord, 4);
            std::memcpy(w.next + 4, p, n);
            w.next += 4 + n;
            p += n;
        } while (left);
        return;
    }
    if (fixedBits <= d.bits) {
        static const struct FixedCode {
            uint8_t litLen[kLitLenCodes];
            uint16_t litCode[kLitLenCodes];
            uint8_t distLen[kDistCodes];
            uint16_t distCode[kDistCodes];
            FixedCode() {
                for (uint32_t s = 0; s < kLitLenCodes; ++s)
                    litLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                // Symbols 286 and 287 take part in the fixed code though they are never sent.
                uint8_t all[288];
                std::copy(litLen, litLen + kLitLenCodes, all);
                all[286] = all[287] = 8;
                uint16_t codes[288];
                CanonicalCodes(all, 288, codes);
                std::copy(codes, codes + kLitLenCodes, litCode);
                uint8_t dl[32];
                std::fill(dl, dl + 32, 5);
                uint16_t dc[32];
                CanonicalCodes(dl, 32, dc);
                std::copy(dl, dl + kDistCodes, distLen);
                std::copy(dc, dc + kDistCodes, distCode);
            }
        } fixed;
        w.Put(bfinal | 1u << 1, 3);
        WriteItems(w, items, span.itemBegin, span.itemEnd, fixed.litLen, fixed.litCode, fixed.distLen,
                   fixed.distCode);
        w.Put(fixed.litCode[kEndOfBlock], fixed.litLen[kEndOfBlock]);
        return;
    }
    CanonicalCodes(d.litLen, kLitLenCodes, d.litCode);
    CanonicalCodes(d.distLen, kDistCodes, d.distCode);
    CanonicalCodes(d.clLen, kCodeLenCodes, d.clCode);
    w.Put(bfinal | 2u << 1, 3);
    w.Put(d.hlit - 257, 5);
    w.Put(d.hdist - 1, 5);
    w.Put(d.hclen - 4, 4);
    for (uint32_t i = 0; i < d.hclen; ++i) w.Put(d.clLen[kCodeLenOrder[i]], 3);
    for (uint32_t i = 0; i < d.runCount; ++i) {
        LenRun r = d.runs[i];
        w.Put(d.clCode[r.symbol], d.clLen[r.symbol]);
        if (r.symbol >= 16) w.Put(r.extra, kRunExtraBits[r.symbol - 16]);
    }
    WriteItems(w, items, span.itemBegin, span.itemEnd, d.litLen, d.litCode, d.distLen, d.distCode);
    w.Put(d.litCode[kEndOfBlock], d.litLen[kEndOfBlock]);
}

void WriteEmptyStoredBlock(BitWriter &w) {
    w.Put(0, 3);
    w.AlignToByte();
    const uint8_t lens[4] = {0, 0, 0xFF, 0xFF};
    std::memcpy(w.next, lens, 4);
    w.next += 4;
}

}  // namespace compact
