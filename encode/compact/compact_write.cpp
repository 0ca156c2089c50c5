// compact_write.cpp - the page write of compact writing.
//
// The filtered stream is cut into segments of kCompactSegmentBytes; each
// is compressed with the last 32 KiB of the segment before it as its
// dictionary. Segments live in a ring of slots, each with a window of its
// own (room for the dictionary, then the segment's bytes), so that workers
// compress some while the next fills. Segments are appended to the IDAT
// chunk in order on the host's thread as soon as they are compressed;
// their output ends on a byte boundary, so the appends are their bytes as
// they stand.
//
// Rows are filtered where their segment is compressed. A row belongs to the
// segment that holds its filter type byte; the host's thread only copies
// each row into its segment's slot (with the row before the segment's first
// one, which the filters predict from). The worker filters the segment's
// rows into its window from a fresh start of the filter's history, so that
// the filter of every row depends only on the rows of its own segment, then
// waits until the segment before has filtered its rows: the dictionary and
// the tail of the row that runs over the edge (filtered there, past that
// segment's end) are copied from its window. The segment cut and each
// row's filter depend only on the image, so any number of threads, and any
// cut of the host's rows, give the same file.
//
// A row longer than a quarter of a segment (a page many thousands of
// pixels wide) could leave segments that hold no type byte, and reach back
// past the segment before: such pages filter on the host's thread, as one
// stream whose history runs through the image, and the filtered bytes go
// into the slots as they come.
//
// A slot stays untouched until the segment after it is appended (that one
// reads its window). A segment that a worker could not compress (no
// memory) is compressed again on the host's thread, from its window as the
// worker left it; when that fails too the write fails with -4500, as a page
// without memory does.
#include "encode/compact/compact_write.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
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
constexpr uint32_t kMaxSlots = kPoolMaxWorkers * kBlocksPerWorker + 2;
// Rows up to this long (with their type byte) are filtered on the workers.
constexpr uint32_t kWorkerRowLimit = kCompactSegmentBytes / 4;

struct Slot {
    PoolTask task;           // first member: a worker's task is its slot
    CompactWrite *owner;
    uint8_t *window;         // the dictionary's room, then the segment's bytes (and, with rows
                             // filtered here, the overflow of its last row); null until used
    uint8_t *raw;            // rows filtered here: the row above the first one, then the rows
    RowFilterer *filter;     // rows filtered here: their filter, with its buffers
    CompactSegment segment;  // set when the segment is handed on
    uint64_t index;          // the segment's number in the stream
    uint32_t dict;           // dictionary bytes before the segment
    uint32_t filled;         // segment bytes (rows filtered on the host's thread)
    uint32_t lead;           // rows filtered here: bytes of the row begun in the segment before
    uint32_t rows;           // rows filtered here: rows whose type byte lies in the segment
    bool rowAbove;           // raw begins with the row above the first (else zeros)
    const Slot *before;      // rows filtered here: the slot of the segment before, or null
    uint64_t filteredThrough;  // under the owner's lock: index + 1 of the last segment whose
                               // rows were filtered in this slot (0: none)
    bool queued;             // went to the pool (else compressed on the host's thread)
};

void *NoScratch() {
    static char none;
    return &none;  // segments need no per-thread state
}
void FreeNoScratch(void *) {}

}  // namespace

struct CompactWrite {
    CompactWrite(int lvl, uint32_t workers)
        : level(lvl), slotCount(workers > 1 ? workers * kBlocksPerWorker + 2 : 2),
          pool(workers > 1 ? workers : 1, NoScratch, FreeNoScratch) {}

    int level;
    // The page's geometry, set by CompactWriteBegin.
    bool ready = false;
    uint32_t rowBytes = 0, bpp = 0;
    RowFilterHeuristic heuristic = RowFilterHeuristic::kNone;
    bool rowsOnWorkers = false; // rows are filtered where their segment is compressed
    uint32_t dictRoom = 0;      // window bytes before a segment: kCompactWindow, or 0 when the
                                // image's stream fits in one segment
    uint32_t segmentRoom = 0;   // window bytes for a segment: a full one, or the image's stream
    uint32_t rawRows = 0;       // rows a slot's raw buffer holds (with the row above)
    uint32_t height = 0;        // rows of the image the buffers were sized for
    // Rows filtered on the host's thread.
    RowFilterer filter;
    bool filterReady = false;
    uint8_t *filtered = nullptr;  // one filtered row with its type byte
    // The stream.
    uint64_t rowsIn = 0;        // rows taken
    uint32_t slotCount;         // slots in the ring
    uint32_t oldest = 0;        // slot of the oldest segment handed on and not yet appended
    uint32_t inFlight = 0;      // segments handed on from `oldest` on
    Slot *filling = nullptr;    // the slot taking rows or bytes, or null
    Slot *previous = nullptr;   // the slot of the segment before the filling one
    uint32_t adler = 1;         // Adler-32 of the segments appended
    bool begun = false;         // the zlib header is in the chunk
    bool threads;               // segments go to the pool
    std::mutex lock;            // guards the slots' filteredThrough
    std::condition_variable filteredOne;
    Slot slots[kMaxSlots] = {};
    WorkerPool pool;            // last: its workers are gone before any slot is freed
};

namespace {

// A segment's work, on a worker or on the host's thread: its rows filtered
// (when they are filtered here), the bytes from the segment before copied
// in, and the segment compressed.
void RunSegment(Slot *s) {
    CompactWrite *w = s->owner;
    uint8_t *start = s->window + w->dictRoom;
    if (w->rowsOnWorkers) {
        const uint32_t n = w->rowBytes;
        RowFiltererRestart(s->filter, s->rowAbove ? s->raw : nullptr);
        uint8_t *out = start + s->lead;
        for (uint32_t r = 0; r < s->rows; ++r)
            RowFiltererNext(s->filter, s->raw + size_t(r + 1) * n, out + size_t(r) * (n + 1));
        std::unique_lock<std::mutex> hold(w->lock);
        s->filteredThrough = s->index + 1;
        w->filteredOne.notify_all();
        if (const Slot *b = s->before) {
            // Its rows are filtered in a task that started before this one.
            w->filteredOne.wait(hold, [&] { return b->filteredThrough == s->index; });
            hold.unlock();
            // The segment before is a full one: its last dict bytes, then the
            // overflow of its last row.
            const uint8_t *end = b->window + w->dictRoom + kCompactSegmentBytes;
            std::memcpy(start - s->dict, end - s->dict, s->dict);
            std::memcpy(start, end, s->lead);
        }
    }
    CompactSegmentRun(&s->segment);
}

void RunSlot(PoolTask *task, void *) { RunSegment(reinterpret_cast<Slot *>(task)); }

// Hands the filling segment on, `bytes` long: to a worker, or done here.
void HandOn(CompactWrite *w, uint32_t bytes, bool final) {
    Slot *s = w->filling;
    s->segment = CompactSegment{};
    s->segment.window = s->window + w->dictRoom - s->dict;
    s->segment.dictBytes = s->dict;
    s->segment.bytes = bytes;
    s->segment.final = final;
    s->segment.level = w->level;
    s->task.run = RunSlot;
    s->queued = w->threads && w->pool.Submit(&s->task);
    if (!s->queued) RunSegment(s);
    w->previous = s;
    w->filling = nullptr;
    ++w->inFlight;
}

// Appends segments from the oldest on: those compressed already, or (with
// `wait`) all of them, or (with `oldestAtLeast`) the oldest. 0, -4500,
// -4453 or -4512.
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

void FreeSlotBuffers(Slot *s) {
    CompactSegmentRelease(&s->segment);
    if (s->window) GlobalBlockFree(s->window);
    if (s->raw) GlobalBlockFree(s->raw);
    if (s->filter) {
        RowFiltererRelease(s->filter);
        GlobalBlockFree(s->filter);
    }
    s->window = s->raw = nullptr;
    s->filter = nullptr;
}

// A slot for the next segment (number `index`): 0 or a code. Its dictionary
// comes from the segment before: copied here when the host's thread filters
// the rows, else by the segment's own task.
int32_t OpenSlot(QorPngPage *page, CompactWrite *w, uint64_t index) {
    // The slot must not hold a segment in flight, nor the one before the
    // oldest in flight (which reads it).
    while (w->inFlight + 2 > w->slotCount) RETURN_IF_FAILED(Append(page, w, false, true));
    Slot *s = &w->slots[(w->oldest + w->inFlight) % w->slotCount];
    s->owner = w;
    if (!s->window) {
        const size_t overflow = w->rowsOnWorkers ? size_t(w->rowBytes) + 1 : 0;
        s->window = static_cast<uint8_t *>(GlobalBlockAlloc(w->dictRoom + w->segmentRoom + overflow, 0));
        if (!s->window) return QORPNG_ERR_NO_MEMORY;
    }
    if (w->rowsOnWorkers && !s->raw) {
        s->raw = static_cast<uint8_t *>(GlobalBlockAlloc(size_t(w->rowBytes) * w->rawRows, 0));
        if (!s->raw) return QORPNG_ERR_NO_MEMORY;
    }
    if (w->rowsOnWorkers && !s->filter) {
        auto *f = static_cast<RowFilterer *>(GlobalBlockAlloc(sizeof(RowFilterer), 0));
        if (!f) return QORPNG_ERR_NO_MEMORY;
        if (RowFiltererInit(f, w->rowBytes, w->bpp, w->heuristic) != 0) {
            GlobalBlockFree(f);
            return QORPNG_ERR_NO_MEMORY;
        }
        s->filter = f;
    }
    const uint64_t at = index * kCompactSegmentBytes;
    s->index = index;
    s->dict = at < kCompactWindow ? static_cast<uint32_t>(at) : kCompactWindow;
    s->filled = 0;
    s->lead = 0;
    s->rows = 0;
    s->rowAbove = false;
    s->before = nullptr;
    if (const Slot *p = w->previous) {
        if (w->rowsOnWorkers) {
            s->before = p;
            // The row above this segment's first: the last of the segment before.
            std::memcpy(s->raw, p->raw + size_t(p->rows) * w->rowBytes, w->rowBytes);
            s->rowAbove = p->rows > 0;
        } else {
            const uint8_t *end = p->window + w->dictRoom + p->filled;
            std::memcpy(s->window + w->dictRoom - s->dict, end - s->dict, s->dict);
        }
    }
    w->filling = s;
    return 0;
}

// Rows filtered on the host's thread: their bytes into the slots.
int32_t AddBytes(QorPngPage *page, CompactWrite *w, const uint8_t *bytes, uint32_t count) {
    while (count > 0) {
        if (w->filling && w->filling->filled == kCompactSegmentBytes) HandOn(w, kCompactSegmentBytes, false);
        // The windows hold the stream of the image's rows, and no more.
        if (w->filling && w->filling->filled == w->segmentRoom) return QORPNG_ERR_INTERNAL;
        if (!w->filling) RETURN_IF_FAILED(OpenSlot(page, w, w->previous ? w->previous->index + 1 : 0));
        Slot *s = w->filling;
        uint32_t take = kCompactSegmentBytes - s->filled;
        if (take > count) take = count;
        std::memcpy(s->window + w->dictRoom + s->filled, bytes, take);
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
    for (Slot &s : w->slots) FreeSlotBuffers(&s);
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
    const uint64_t stream = uint64_t(page->rowBytes + 1) * doc->height;
    if (w->ready && w->rowBytes == page->rowBytes && w->bpp == bpp &&
        w->segmentRoom == (stream < kCompactSegmentBytes ? stream : kCompactSegmentBytes))
        return 0;
    // A file begun again with another geometry: the segments of the one
    // before are waited for and dropped, and the stream starts over.
    for (uint32_t k = 0; k < w->inFlight; ++k) {
        Slot *s = &w->slots[(w->oldest + k) % w->slotCount];
        if (s->queued) w->pool.Wait(&s->task);
    }
    w->rowsIn = 0;
    w->oldest = w->inFlight = 0;
    w->filling = w->previous = nullptr;
    w->adler = 1;
    w->begun = false;
    for (Slot &s : w->slots) FreeSlotBuffers(&s);
    if (w->filterReady) RowFiltererRelease(&w->filter);
    w->filterReady = false;
    if (w->filtered) GlobalBlockFree(w->filtered);
    w->filtered = nullptr;
    w->ready = false;
    w->rowBytes = page->rowBytes;
    w->bpp = bpp;
    w->height = doc->height;
    // Palette indices and packed samples do not predict each other: filter
    // None, as libpng's writer keeps for them.
    w->heuristic = doc->colorType == kPaletteColorType || doc->bitDepth < 8 ? RowFilterHeuristic::kNone
                                                                            : RowFilterHeuristic::kAdaptive;
    w->rowsOnWorkers = page->rowBytes < kWorkerRowLimit;
    // A small image's windows hold its stream and no more.
    w->dictRoom = stream > kCompactSegmentBytes ? kCompactWindow : 0;
    w->segmentRoom = static_cast<uint32_t>(stream < kCompactSegmentBytes ? stream : kCompactSegmentBytes);
    const uint64_t perSegment = kCompactSegmentBytes / (page->rowBytes + 1) + 1;
    w->rawRows = static_cast<uint32_t>((perSegment < doc->height ? perSegment : doc->height) + 1);
    if (!w->rowsOnWorkers) {
        w->filtered = static_cast<uint8_t *>(GlobalBlockAlloc(size_t(page->rowBytes) + 1, 0));
        if (!w->filtered) return QORPNG_ERR_NO_MEMORY;
        RETURN_IF_FAILED(RowFiltererInit(&w->filter, page->rowBytes, bpp, w->heuristic));
        w->filterReady = true;
    }
    w->ready = true;
    return 0;
}

int32_t CompactWriteRow(QorPngPage *page, const uint8_t *row) {
    CompactWrite *w = page->compact;
    // The beginning of the file may have failed to get its memory.
    RETURN_IF_FAILED(CompactWriteBegin(page));
    // The buffers hold the rows of the image as it was begun. Another page
    // of the document (a second write page, or a read page reading the
    // header) can change the instance's height under this one, or make it
    // begin its file again with other rows once rows have come.
    if (page->rowsWritten >= w->height) return QORPNG_ERR_ROW_COUNT;
    if (page->rowBytes != w->rowBytes) return QORPNG_ERR_FAILED;
    if (!w->rowsOnWorkers) {
        RowFiltererNext(&w->filter, row, w->filtered);
        return AddBytes(page, w, w->filtered, page->rowBytes + 1);
    }
    const uint64_t at = w->rowsIn * (uint64_t(w->rowBytes) + 1);
    if (!w->filling) {
        RETURN_IF_FAILED(OpenSlot(page, w, w->previous ? w->previous->index + 1 : 0));
    } else if (at >= (w->filling->index + 1) * kCompactSegmentBytes) {
        // The row's type byte lies in the next segment: this one has all its
        // rows. (The windows hold the stream of the image's rows, and no more.)
        if (w->dictRoom == 0) return QORPNG_ERR_INTERNAL;
        HandOn(w, kCompactSegmentBytes, false);
        RETURN_IF_FAILED(OpenSlot(page, w, w->previous->index + 1));
        w->filling->lead = static_cast<uint32_t>(at - w->filling->index * kCompactSegmentBytes);
    }
    Slot *s = w->filling;
    std::memcpy(s->raw + size_t(s->rows + 1) * w->rowBytes, row, w->rowBytes);
    ++s->rows;
    ++w->rowsIn;
    return Append(page, w, false, false);
}

int32_t CompactWriteEnd(QorPngPage *page) {
    CompactWrite *w = page->compact;
    RETURN_IF_FAILED(CompactWriteBegin(page));
    // A stream of no bytes still has its one (empty) segment.
    if (!w->filling) RETURN_IF_FAILED(OpenSlot(page, w, w->previous ? w->previous->index + 1 : 0));
    if (w->rowsOnWorkers) {
        const uint64_t total = w->rowsIn * (uint64_t(w->rowBytes) + 1);
        const uint64_t end = (w->filling->index + 1) * kCompactSegmentBytes;
        if (total > end) {
            if (w->dictRoom == 0) return QORPNG_ERR_INTERNAL;
            // The last row runs over the segment's end: the rest of it is a
            // segment of its own, with no row of its own.
            HandOn(w, kCompactSegmentBytes, false);
            RETURN_IF_FAILED(OpenSlot(page, w, w->previous->index + 1));
            w->filling->lead = static_cast<uint32_t>(total - end);
        }
        HandOn(w, static_cast<uint32_t>(total - w->filling->index * kCompactSegmentBytes), true);
    } else {
        HandOn(w, w->filling->filled, true);
    }
    RETURN_IF_FAILED(Append(page, w, true, false));
    uint8_t trailer[4] = {static_cast<uint8_t>(w->adler >> 24), static_cast<uint8_t>(w->adler >> 16),
                          static_cast<uint8_t>(w->adler >> 8), static_cast<uint8_t>(w->adler)};
    return AppendImageData(page, trailer, 4);
}
