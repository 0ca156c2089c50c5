// compact.h - the compact deflate encoder: zlib streams (RFC 1950) as
// small as its level can make them, for hosts that ask for compact files.
// The exact encoder (encode/deflate.h) stays the driver's default; this one
// is chosen by level, 1 (fast) to 9 (thorough).
//
// The filtered image stream is cut into segments of kCompactSegmentBytes
// (the last one shorter). Each segment is compressed on its own into whole
// deflate blocks that end on a byte boundary, and each starts with the
// 32 KiB before it as its dictionary, so matches reach across segment
// edges as they would in one pass. The cut depends on nothing but the
// stream's length, so the stream is the same whether the segments are
// compressed one after another or by any number of threads: a pool runs
// CompactSegmentRun on distinct segments at once, and CompactStreamJoin
// puts the results together in order.
#ifndef QORPNG_ENCODE_COMPACT_COMPACT_H
#define QORPNG_ENCODE_COMPACT_COMPACT_H

#include <cstddef>
#include <cstdint>

#include <qorpng/qorpng.h>

constexpr int kCompactLevelMin = 1;
constexpr int kCompactLevelMax = 9;
constexpr int kCompactLevelDefault = 6;

// Bytes of filtered stream per segment; the last segment holds the rest.
constexpr uint32_t kCompactSegmentBytes = 1u << 20;
// The dictionary of a segment: the bytes before it, at most this many.
constexpr uint32_t kCompactWindow = 32768;

// One segment's work. The caller fills the inputs; CompactSegmentRun fills
// the outputs and touches nothing else, so distinct segments may run on
// distinct threads at the same time.
struct CompactSegment {
    // Inputs.
    const uint8_t *window;  // dictBytes bytes of dictionary, then the bytes to compress
    uint32_t dictBytes;     // 0 to kCompactWindow: the bytes before the segment
    uint32_t bytes;         // bytes to compress, 1 to kCompactSegmentBytes (0 only in a stream of no bytes)
    bool final;             // the stream's last segment: its last block carries BFINAL
    int level;              // kCompactLevelMin to kCompactLevelMax (others are clamped)
    // Outputs.
    uint8_t *out;           // the deflate blocks, ending on a byte boundary; GlobalBlockAlloc'd
    size_t outBytes;        // bytes at out
    uint32_t adler;         // Adler-32 of the segment's own bytes (from 1)
    int32_t result;         // 0, or QORPNG_ERR_NO_MEMORY
};

// Compresses one segment: 0 or QORPNG_ERR_NO_MEMORY (then out is null). The
// output does not depend on which thread runs it or when.
int32_t CompactSegmentRun(CompactSegment *segment);
// Frees a segment's output; safe on a segment that never ran.
void CompactSegmentRelease(CompactSegment *segment);

// The segments of a stream of `total` bytes at `data`: how many, and how to
// fill segment i (the caller keeps data alive while they run).
size_t CompactSegmentCount(size_t total);
void CompactSegmentSetup(CompactSegment *segment, const uint8_t *data, size_t total, size_t index,
                         int level);

// The two zlib header bytes for a level (FLEVEL from the level).
void CompactZlibHeader(int level, uint8_t header[2]);

// The whole zlib stream of segments that have all run: header, blocks in
// order, Adler-32. Returns the stream's size, writing it to `out` when
// `out` is not null (it must hold the size, found by a first call with
// null). 0 when a segment failed.
size_t CompactStreamJoin(const CompactSegment *segments, size_t count, int level, uint8_t *out);

// Runs `count` segments; a pool provides its own, the default runs them one
// after another on the calling thread.
using CompactRunner = void (*)(CompactSegment *segments, size_t count, void *context);
void CompactRunSerial(CompactSegment *segments, size_t count, void *context);

// A whole zlib stream of `total` bytes in one call: segments set up, run by
// `runner` (null: serially) and joined. Returns 0 and the stream in *out
// (GlobalBlockAlloc'd, *outBytes long; the caller frees it), or
// QORPNG_ERR_NO_MEMORY.
int32_t CompactCompress(const uint8_t *data, size_t total, int level, uint8_t **out,
                        size_t *outBytes, CompactRunner runner = nullptr,
                        void *runnerContext = nullptr);

#endif
