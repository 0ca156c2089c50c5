// segment.cpp - one segment of the compact encoder from parse to bits, and
// the zlib stream put together from its segments.
//
// A segment is parsed with its dictionary, split into blocks by cost and
// written block by block; one that is not the stream's last ends with an
// empty stored block, so that it ends on a byte boundary and the next
// segment's bits need no shifting. Its Adler-32 covers its own bytes; the
// stream's value is combined from them in order.
#include <algorithm>

#include "encode/compact/compact_internal.h"
#include "base/heap.h"
#include "encode/deflate.h"

void CompactZlibHeader(int level, uint8_t header[2]) {
    // FLEVEL: 0 fastest, 1 fast, 2 default, 3 maximum compression.
    uint32_t flevel = level <= 2 ? 0 : level <= 5 ? 1 : level <= 7 ? 2 : 3;
    uint32_t cmf = 0x78;  // method 8, 32 KiB window
    uint32_t flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    header[0] = static_cast<uint8_t>(cmf);
    header[1] = static_cast<uint8_t>(flg);
}

size_t CompactSegmentCount(size_t total) {
    return total == 0 ? 1 : (total + kCompactSegmentBytes - 1) / kCompactSegmentBytes;
}

void CompactSegmentSetup(CompactSegment *segment, const uint8_t *data, size_t total, size_t index,
                         int level) {
    size_t start = index * kCompactSegmentBytes;
    size_t dict = std::min<size_t>(start, kCompactWindow);
    *segment = CompactSegment{};
    segment->window = data + start - dict;
    segment->dictBytes = static_cast<uint32_t>(dict);
    segment->bytes = static_cast<uint32_t>(std::min<size_t>(total - start, kCompactSegmentBytes));
    segment->final = index + 1 == CompactSegmentCount(total);
    segment->level = level;
}

int32_t CompactSegmentRun(CompactSegment *segment) {
    using namespace compact;
    const LevelParams &p = ParamsForLevel(segment->level);
    const uint32_t bytes = segment->bytes;
    const uint8_t *input = segment->window + segment->dictBytes;
    segment->out = nullptr;
    segment->outBytes = 0;
    segment->adler = Adler32Update(1, input, bytes);

    // Output: never more than stored blocks need, plus the block headers of
    // a split and the writer's slack.
    const size_t capacity = bytes + bytes / 64 + 1024;
    auto *out = static_cast<uint8_t *>(GlobalBlockAlloc(capacity, 0));
    auto *items = static_cast<Item *>(GlobalBlockAlloc(sizeof(Item) * (bytes + 1), 0));
    const size_t maxSpans = MaxSpans(bytes, p);
    auto *spans = static_cast<BlockSpan *>(GlobalBlockAlloc(sizeof(BlockSpan) * maxSpans, 0));
    int64_t count = QORPNG_ERR_NO_MEMORY;
    if (out && items && spans) {
        count = p.parse == ParseKind::kOptimal
                    ? ParseOptimal(segment->window, segment->dictBytes, bytes, p, items)
                    : ParseLazy(segment->window, segment->dictBytes, bytes, p, items);
    }
    if (count < 0) {
        if (out) GlobalBlockFree(out);
        if (items) GlobalBlockFree(items);
        if (spans) GlobalBlockFree(spans);
        segment->result = static_cast<int32_t>(count);
        return segment->result;
    }

    BitWriter w = {out, out, 0, 0};
    size_t blocks = SplitBlocks(items, count, p, spans, maxSpans);
    if (blocks == 0) {
        // No bytes: one empty block (a stream of no bytes still has one).
        BlockSpan empty = {0, 0, 0, 0, {}};
        WriteBlock(w, items, empty, input, segment->final);
    }
    for (size_t b = 0; b < blocks; ++b) WriteBlock(w, items, spans[b], input, segment->final && b + 1 == blocks);
    if (!segment->final) WriteEmptyStoredBlock(w);
    w.AlignToByte();

    GlobalBlockFree(items);
    GlobalBlockFree(spans);
    segment->out = out;
    segment->outBytes = static_cast<size_t>(w.next - out);
    segment->result = 0;
    return 0;
}

void CompactSegmentRelease(CompactSegment *segment) {
    if (segment->out) GlobalBlockFree(segment->out);
    segment->out = nullptr;
    segment->outBytes = 0;
}

size_t CompactStreamJoin(const CompactSegment *segments, size_t count, int level, uint8_t *out) {
    size_t size = 2 + 4;
    for (size_t i = 0; i < count; ++i) {
        if (segments[i].result != 0 || !segments[i].out) return 0;
        size += segments[i].outBytes;
    }
    if (!out) return size;
    CompactZlibHeader(level, out);
    uint8_t *p = out + 2;
    uint32_t adler = 1;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(p, segments[i].out, segments[i].outBytes);
        p += segments[i].outBytes;
        adler = i == 0 ? segments[i].adler : Adler32Combine(adler, segments[i].adler, segments[i].bytes);
    }
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(adler >> shift);
    return size;
}

void CompactRunSerial(CompactSegment *segments, size_t count, void *) {
    for (size_t i = 0; i < count; ++i) CompactSegmentRun(&segments[i]);
}

int32_t CompactCompress(const uint8_t *data, size_t total, int level, uint8_t **out, size_t *outBytes,
                        CompactRunner runner, void *runnerContext) {
    *out = nullptr;
    *outBytes = 0;
    const size_t count = CompactSegmentCount(total);
    auto *segments = static_cast<CompactSegment *>(GlobalBlockAlloc(sizeof(CompactSegment) * count, kMemZero));
    if (!segments) return QORPNG_ERR_NO_MEMORY;
    for (size_t i = 0; i < count; ++i) CompactSegmentSetup(&segments[i], data, total, i, level);
    (runner ? runner : CompactRunSerial)(segments, count, runnerContext);
    int32_t result = QORPNG_ERR_NO_MEMORY;
    size_t size = CompactStreamJoin(segments, count, level, nullptr);
    if (size) {
        auto *stream = static_cast<uint8_t *>(GlobalBlockAlloc(size, 0));
        if (stream) {
            CompactStreamJoin(segments, count, level, stream);
            *out = stream;
            *outBytes = size;
            result = 0;
        }
    }
    for (size_t i = 0; i < count; ++i) CompactSegmentRelease(&segments[i]);
    GlobalBlockFree(segments);
    return result;
}
