// compact_write.cpp - the page write of compact writing.
//
// Rows are filtered one by one into the segment being filled, which holds
// the last 32 KiB of the segment before it as its dictionary. A full
// segment is handed on only when a byte after it arrives, or the stream
// ends: by then it is known whether it is the last, which its last block
// must say. Segments live in a ring of slots, each with a window of its own
// (dictionary and bytes), so that a worker may compress one while the next
// fills. Segments are appended to the IDAT chunk in order on the host's
// thread as soon as they are compressed; their output ends on a byte
// boundary, so the appends are their bytes as they stand. The segment cut,
// and with it the file, depends only on the filtered bytes: any number of
// threads, and any cut of the host's rows, give the same file.
//
// A segment that a worker could not compress (no memory) is compressed
// again on the host's thread; when that fails too the write fails with
// -4500, as a page without memory does.
#include "encode/compact/compact_write.h"

#include <cstring>
#include <new>

#include "base/errors.h"
#include "base/heap.h"
#include "base/instance.h"
#include "base/page.h"
#include "encode/compact/compact.h"
#include "encode/compact/rowfilter.h"
#include "encode/deflate.h"
#include "encode/parallel_write.h"
#include "encode/workerpool.h"
#include "host/qort.h"
#include "png/chunkwriter.h"
#include "png/format.h"

namespace {

constexpr uint8_t kPaletteColorType = 3;
constexpr uint32_t kMaxSlots = kPoolMaxWorkers * kBlocksPerWorker + 1;
constexpr size_t kWindowBytes = size_t(kCompactWindow) + kCompactSegmentBytes;

struct Slot {
    PoolTask task;           // first member: a worker's task is its slot
    uint8_t *window;         // kWindowBytes: dictionary, then the segment's bytes; null until used
    CompactSegment segment;  // set when the segment is handed on
    uint32_t dict;           // dictionary bytes at the window's start
    uint32_t filled;         // segment bytes after them
    bool queued;             // went to the pool (else compressed on the host's thread)
};

void RunSlot(PoolTask *task, void *) {
    CompactSegmentRun(&reinterpret_cast<Slot *>(task)->segment);
}

void *NoScratch() {
    static char none;
    return &none;  // segments need no per-thread state
}
void FreeNoScratch(void *) {}

}  // namespace

struct CompactWrite {
    CompactWrite(int lvl, uint32_t workers)
        : level(lvl), slotCount(workers > 1 ? workers * kBlocksPerWorker + 1 : 1),
          pool(workers > 1 ? workers : 1, NoScratch, FreeNoScratch) {}

    int level;
    RowFilterer filter;     // rows to filtered rows; its buffers exist once filterReady
    bool filterReady = false;
    uint8_t *filtered = nullptr;  // one filtered row with its type byte
    uint32_t slotCount;     // slots in the ring
    uint32_t oldest = 0;    // slot of the oldest segment handed on and not yet appended
    uint32_t inFlight = 0;  // segments handed on from `oldest` on
    Slot *filling = nullptr;  // the slot taking bytes, or null
    Slot *previous = nullptr; // the slot of the segment before the filling one (its window
                              // holds the next dictionary)
    uint32_t adler = 1;     // Adler-32 of the segments appended
    bool begun = false;     // the zlib header is in the chunk
    bool threads;           // segments go to the pool
    Slot slots[kMaxSlots] = {};
    WorkerPool pool;        // last: its workers are gone before any slot is freed
};

namespace {

// Hands the filling segment on: to a worker, or compressed here.
void HandOn(CompactWrite *w, bool final) {
    Slot *s = w->filling;
    s->segment = CompactSegment{};
    s->segment.window = s->window;
    s->segment.dictBytes = s->dict;
    s->segment.bytes = s->filled;
    s->segment.final = final;
    s->segment.level = w->level;
    s->task.run = RunSlot;
    s->queued = w->threads && w->pool.Submit(&s->task);
    if (!s->queued) CompactSegmentRun(&s->segment);
    w->previous = s;
    w->filling = nullptr;
    ++w->inFlight;
}

// Appends segments from the oldest on: those compressed already, or (with
// `wait`) all of them. 0, -4500, -4453 or -4512.
int32_t Append(QorPngPage *page, CompactWrite *w, bool wait, bool oldestAtLeast) {
    while (w->inFlight > 0) {
        Slot *s = &w->slots[w->oldest];
        if (s->queued && !w->pool.Done(&s->task)) {
            if (!wait && !oldestAtLeast) break;
            w->pool.Wait(&s->task);
        }
        oldestAtLeast = false;
        if (s->segment.result != 0) CompactSegmentRun(&s->segment);
        if (s->segment.result != 0) return QORPNG_ERR_NO_MEMORY;
        int32_t status = 0;
        if (!w->begun) {
            uint8_t header[2];
            CompactZlibHeader(w->level, header);
            status = AppendImageData(page, header, 2);
            w->begun = true;
        }
        // The chunk takes at most 2^31 - 1 bytes; a segment's output is far smaller.
        if (status == 0)
            status = AppendImageData(page, s->segment.out, static_cast<uint32_t>(s->segment.outBytes));
        w->adler = Adler32Combine(w->adler, s->segment.adler, s->segment.bytes);
        CompactSegmentRelease(&s->segment);
        w->oldest = (w->oldest + 1) % w->slotCount;
        --w->inFlight;
        if (status != 0) return status;
    }
    return 0;
}

// A slot to fill, with the dictionary from the segment before it. 0 or a code.
int32_t OpenSlot(QorPngPage *page, CompactWrite *w) {
    if (w->inFlight == w->slotCount) RETURN_IF_FAILED(Append(page, w, false, true));
    Slot *s = &w->slots[(w->oldest + w->inFlight) % w->slotCount];
    if (!s->window) {
        s->window = static_cast<uint8_t *>(GlobalBlockAlloc(kWindowBytes, 0));
        if (!s->window) return QORPNG_ERR_NO_MEMORY;
    }
    // With one slot, the previous segment is this slot's own: its sizes are
    // read before they are reset, and the move reads bytes that lie behind
    // where it writes.
    uint32_t dict = 0;
    if (const Slot *p = w->previous) {
        const uint32_t total = p->dict + p->filled;
        dict = total < kCompactWindow ? total : kCompactWindow;
        std::memmove(s->window, p->window + total - dict, dict);
    }
    s->dict = dict;
    s->filled = 0;
    w->filling = s;
    return 0;
}

int32_t AddBytes(QorPngPage *page, CompactWrite *w, const uint8_t *bytes, uint32_t count) {
    while (count > 0) {
        if (w->filling && w->filling->filled == kCompactSegmentBytes) HandOn(w, false);
        if (!w->filling) RETURN_IF_FAILED(OpenSlot(page, w));
        Slot *s = w->filling;
        uint32_t take = kCompactSegmentBytes - s->filled;
        if (take > count) take = count;
        std::memcpy(s->window + s->dict + s->filled, bytes, take);
        s->filled += take;
        bytes += take;
        count -= take;
    }
    return Append(page, w, false, false);
}

}  // namespace

int CompactLevelOfInstance(QorPngDoc *doc) {
    Tag *tag = doc->tags ? QortTagListFind(doc->tags, QORPNG_TAG_COMPACT_LEVEL) : nullptr;
    uint32_t value = 0;
    if (!tag || QortTagGetValue(tag, &value) != 0) return 0;
    return value > static_cast<uint32_t>(kCompactLevelMax) ? kCompactLevelMax : static_cast<int>(value);
}

CompactWrite *CompactWriteCreate(int level, uint32_t workers) {
    if (workers > kPoolMaxWorkers) workers = kPoolMaxWorkers;
    void *memory = GlobalBlockAlloc(sizeof(CompactWrite), 0);
    if (!memory) return nullptr;
    auto *w = new (memory) CompactWrite(level, workers);
    w->threads = workers > 1;
    return w;
}

void CompactWriteFree(CompactWrite *w) {
    if (!w) return;
    w->pool.Stop();  // waits for the segments being compressed
    for (Slot &s : w->slots) {
        CompactSegmentRelease(&s.segment);
        if (s.window) GlobalBlockFree(s.window);
    }
    if (w->filterReady) RowFiltererRelease(&w->filter);
    if (w->filtered) GlobalBlockFree(w->filtered);
    w->~CompactWrite();
    GlobalBlockFree(w);
}

int32_t CompactWriteBegin(QorPngPage *page) {
    CompactWrite *w = page->compact;
    const QorPngDoc *doc = page->doc;
    // Filters compare bytes a pixel apart (one byte below 8 bits a pixel).
    const uint32_t bits = doc->bitDepth * page->samplesPerPixel;
    const uint32_t bpp = bits < 8 ? 1 : bits / 8;
    // A file begun again (after a failure) may have another row size.
    if (w->filterReady && w->filter.rowBytes == page->rowBytes && w->filter.bpp == bpp) return 0;
    if (w->filterReady) RowFiltererRelease(&w->filter);
    w->filterReady = false;
    if (w->filtered) GlobalBlockFree(w->filtered);
    // Palette indices and packed samples do not predict each other: filter
    // None, as libpng's writer keeps for them.
    const RowFilterHeuristic heuristic = doc->colorType == kPaletteColorType || doc->bitDepth < 8
                                             ? RowFilterHeuristic::kNone
                                             : RowFilterHeuristic::kAdaptive;
    w->filtered = static_cast<uint8_t *>(GlobalBlockAlloc(size_t(page->rowBytes) + 1, 0));
    if (!w->filtered) return QORPNG_ERR_NO_MEMORY;
    RETURN_IF_FAILED(RowFiltererInit(&w->filter, page->rowBytes, bpp, heuristic));
    w->filterReady = true;
    return 0;
}

int32_t CompactWriteRow(QorPngPage *page, const uint8_t *row) {
    CompactWrite *w = page->compact;
    // The beginning of the file may have failed to get the filter's memory.
    RETURN_IF_FAILED(CompactWriteBegin(page));
    RowFiltererNext(&w->filter, row, w->filtered);
    return AddBytes(page, w, w->filtered, page->rowBytes + 1);
}

int32_t CompactWriteEnd(QorPngPage *page) {
    CompactWrite *w = page->compact;
    // A stream of no bytes still has its one (empty) segment.
    if (!w->filling) RETURN_IF_FAILED(OpenSlot(page, w));
    HandOn(w, true);
    RETURN_IF_FAILED(Append(page, w, true, false));
    uint8_t trailer[4] = {static_cast<uint8_t>(w->adler >> 24), static_cast<uint8_t>(w->adler >> 16),
                          static_cast<uint8_t>(w->adler >> 8), static_cast<uint8_t>(w->adler)};
    return AppendImageData(page, trailer, 4);
}
