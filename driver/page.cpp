// page.cpp - the page operations: opening a page for reading (header chunks,
// read tags, buffers and a fresh inflater) or for writing (empty write tags,
// an output buffer and a fresh deflater), reading rows (decode/), writing
// rows (encode/), reset, the tag accessors, closing (which finishes the file
// of a write page) and freeing a page with everything it owns.
//
// Read pages are linked into the instance's page list, most recent first, and
// are closed with the document; write pages link only to themselves and are
// closed by the host. Every allocation failure frees what the page holds so
// far and reports -4500.
#include <cstring>
#include <initializer_list>

#include "base/errors.h"
#include "base/heap.h"
#include "base/page.h"
#include "decode/imagedata.h"
#include "decode/inflate.h"
#include "decode/rowoutput.h"
#include "decode/trnsrows.h"
#include "driver/errors.h"
#include "encode/deflate.h"
#include "encode/pagewrite.h"
#include "encode/compact/compact_write.h"
#include "encode/parallel_write.h"
#include "io/target.h"
#include "png/chunkwriter.h"
#include "png/fidelity.h"
#include "png/format.h"
#include "png/header.h"
#include "png/tags.h"

namespace {

// The largest row a read page accepts: it must fit the decoder's signed
// 32-bit row arithmetic (pass rows, row offsets) and a row plus its filter
// byte must fit 32 bits. A larger row is refused rather than given smaller
// buffers.
constexpr uint64_t kMaxRowBytes = 0x7FFFFFFF;

// A zero-filled block from the global heap, or null.
uint8_t *ZeroBlock(size_t size) { return static_cast<uint8_t *>(GlobalBlockAlloc(size, kMemZero)); }

// Clears flag 0x4 on every tag of the list, last to first.
void ClearChangedFlags(TagList *tags) {
    for (int32_t i = QortTagListCount(tags) - 1; i >= 0; --i) {
        Tag *tag = QortTagListGetAt(tags, i);
        uint32_t flags = 0;
        QortTagGetFlags(tag, &flags);
        QortTagSetFlags(tag, flags & ~QORT_FLAG_CHANGED);
    }
}

// A LONG option of the instance's tag list: its value, 0 when it is absent
// or holds none.
uint32_t InstanceOption(QorPngDoc *doc, uint32_t number) {
    Tag *tag = doc->tags ? QortTagListFind(doc->tags, number) : nullptr;
    uint32_t value = 0;
    if (!tag || QortTagGetValue(tag, &value) != 0) return 0;
    return value;
}

// The read side of an open: the reading options, header, tags, the seek to
// the image data.
int32_t OpenForReading(QorPngDoc *doc, QorPngPage *page) {
    page->verify = InstanceOption(doc, QORPNG_TAG_VERIFY) != 0 ? 1 : 0;
    page->fidelity = InstanceOption(doc, QORPNG_TAG_FIDELITY) & QORPNG_FIDELITY_ALL;
    int32_t rc = QortTagListNew(&page->tags);
    if (rc != 0) return rc;
    if ((rc = ReadHeaderChunks(doc, page)) != 0) return rc;
    if ((rc = BuildReadTags(doc, page)) != 0) return rc;
    if (page->fidelity && (rc = BuildFidelityTags(doc, page)) != 0) return rc;
    // Most recent first.
    PageLinks *head = &doc->pages;
    page->links.nextPage = head->nextPage;
    page->links.prevPage = head;
    head->nextPage->prevPage = &page->links;
    head->nextPage = &page->links;
    page->imageStart = doc->dataStart;
    if (TargetSeek(doc, page->imageStart, 0) != page->imageStart) return QORPNG_ERR_SEEK;
    page->readPosition = page->imageStart;
    ClearChangedFlags(page->tags);
    return 0;
}

// Buffers and codec state of an opened page: 0, -4453 for a row too large
// to address, -4701 for an image the page may not allocate, or -4500.
int32_t AllocateWorkingState(QorPngDoc *doc, QorPngPage *page) {
    page->samplesPerPixel = SamplesForColorType(doc->colorType);
    const uint64_t rowBytes = PngRowBytes(doc->width, doc->bitDepth, page->samplesPerPixel);
    // What the stream of a read page should give: a filter byte and a row
    // for each row (and for an interlaced image up to seven passes' more
    // filter bytes and part bytes); the inflater sizes its window and
    // lookup tables to it.
    const uint64_t expected = (rowBytes + 1) * uint64_t{doc->height} + (doc->interlaced ? 14 * uint64_t{doc->height} : 0);
    const uint32_t outputHint = expected > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(expected);
    if (!IsWritePage(page)) {
        if (rowBytes > kMaxRowBytes) return QORPNG_ERR_BAD_FORMAT;
        // What reading the whole image takes at most, against the limit,
        // before anything of it is allocated.
        uint64_t need = kPageWorkingBytes + InflateWindowBytes(outputHint) + 2 * rowBytes;
        if (doc->interlaced)
            need += InterlaceBytesNeeded(doc->width, doc->height,
                                         doc->bitDepth * page->samplesPerPixel, rowBytes);
        if (DeliversTrnsAsAlpha(page)) need += TrnsRowBytes(doc);  // the row it expands into
        if (need > page->memoryLimit) return QORPNG_ERR_PAGE_MEMORY;
    }

    // Nothing reads these buffers beyond what was put there first, so they
    // are not cleared.
    if (!(page->inBuffer = static_cast<uint8_t *>(GlobalBlockAlloc(kPageBufferSize, 0))))
        return QORPNG_ERR_NO_MEMORY;
    page->inBufferSize = kPageBufferSize;
    if (IsWritePage(page)) {
        if (!(page->outBuffer = static_cast<uint8_t *>(GlobalBlockAlloc(kPageBufferSize, 0))))
            return QORPNG_ERR_NO_MEMORY;
        page->outBufferSize = kPageBufferSize;
        // The row size and buffers follow at the first row written, when the
        // header tags are known.
        auto *deflater = ZeroBlock(kDeflateStateSize);
        if (!deflater) return QORPNG_ERR_NO_MEMORY;
        page->deflater = reinterpret_cast<DeflateState *>(deflater);
        page->hasDeflater = 1;
        DeflateSetOutput(page->deflater, page->outBuffer, page->outBufferSize);
        // Threads only when the host asked for them; without the memory for
        // them the page writes on its own thread, to the same bytes.
        // Compact writing only when the host asked for it; its segments use
        // the write threads too.
        if (int level = CompactLevelOfInstance(doc)) {
            page->compact = CompactWriteCreate(level, WriteThreadsOfInstance(doc));
            return page->compact ? 0 : QORPNG_ERR_NO_MEMORY;
        }
        if (uint32_t workers = WriteThreadsOfInstance(doc)) page->parallel = ParallelWriteCreate(workers);
        return 0;
    }

    InflateState *inflater = InflateStateCreate();
    if (!inflater) return QORPNG_ERR_NO_MEMORY;
    page->inflater = inflater;
    page->hasInflater = 1;
    // The rows are taken straight from the inflater's window.
    InflateSetDirect(inflater);
    if (page->verify) ImageDataChecksStart(page);

    InflateSetOutputHint(inflater, outputHint);

    page->rowBytes = static_cast<uint32_t>(rowBytes);
    // A wide row starts small and grows as its bytes arrive (imagedata.cpp),
    // so that a header claiming gigabytes costs nothing its data do not fill.
    const uint32_t room = page->rowBytes < kRowRoomUpFront ? page->rowBytes : kRowRoomUpFront;
    if (!(page->prevRow = ZeroBlock(room))) return QORPNG_ERR_NO_MEMORY;
    page->prevRowRoom = room;
    page->curRow = static_cast<uint8_t *>(GlobalBlockAlloc(room, 0));
    if (!page->curRow) return QORPNG_ERR_NO_MEMORY;
    page->curRowRoom = room;
    if (DeliversTrnsAsAlpha(page)) return TrnsRowsCreate(page);
    return 0;
}

// The page memory limit of the instance in bytes: tag 0xF400 in MiB, or
// the default when it is absent or 0.
uint64_t PageMemoryLimit(QorPngDoc *doc) {
    uint32_t mib = 0;
    Tag *tag = doc->tags ? QortTagListFind(doc->tags, QORPNG_TAG_PAGE_MEMORY_LIMIT) : nullptr;
    if (!tag || QortTagGetValue(tag, &mib) != 0 || mib == 0) mib = QORPNG_PAGE_MEMORY_DEFAULT_MIB;
    return uint64_t{mib} << 20;
}

// Releases a page and everything it owns; unlinks a read page.
void FreePage(QorPngPage *page) {
    // Unlinking a page that links only to itself changes nothing.
    page->links.prevPage->nextPage = page->links.nextPage;
    page->links.nextPage->prevPage = page->links.prevPage;
    if (page->tags) QortTagListFree(page->tags);
    for (uint8_t *block : {page->prevRow, page->curRow, page->inBuffer, page->outBuffer})
        if (block) GlobalBlockFree(block);
    if (page->hasInflater) {
        InflateRelease(page->inflater);
        GlobalBlockFree(page->inflater);
    } else if (page->hasDeflater) {
        DeflateRelease(page->deflater);
        GlobalBlockFree(page->deflater);
    }
    if (page->interlace) InterlaceStateFree(page->interlace);
    TrnsRowsFree(page->trnsRows);
    ParallelWriteFree(page->parallel);  // waits for blocks still being compressed
    CompactWriteFree(page->compact);    // waits for segments still being compressed
    LocalRecordFree(page);
}

// The end of a failed open: the page goes, the code is recorded.
int32_t FailOpen(QorPngDoc *doc, QorPngPage *page, int32_t rc) {
    FreePage(page);
    return RecordError(doc, rc);
}

// The end of a failed read, write or close: the specific code is recorded
// for QorPngError and the operation returns -1.
int32_t FailPageOperation(QorPngDoc *doc, int32_t rc) {
    RecordError(doc, rc);
    return QORPNG_ERR_FAILED;
}

// The close of a write page ends the stream, then the file. A failure to
// write the file's end (IDAT CRC, IEND, the IDAT length) is returned as
// -4512, not recorded.
int32_t FinishWrittenPage(QorPngPage *page) {
    int32_t rc = EndPageStream(page);
    if (rc != 0) return FailPageOperation(page->doc, rc);
    RETURN_IF_FAILED(EndImageData(page));
    // The file is ended as it stands, but rows are missing from it (an
    // incomplete last row among them): no reader takes it for the image.
    if (page->rowsWritten < page->doc->height) return FailPageOperation(page->doc, QORPNG_ERR_ROW_COUNT);
    return 0;
}

}  // namespace

extern "C" {

int32_t QorPngPageOpen(QorPngDoc *doc, QorPngPage **out, int32_t pageIndex, uint32_t flags) {
    const uint32_t mode = flags & kPageModeMask;
    if (pageIndex > 1) return QORPNG_ERR_PAGE_INDEX;
    if (mode == 0 && doc->writeMode == 1 && doc->pageWritten == 0 && pageIndex >= 1)
        return QORPNG_ERR_NO_PAGE;
    // No document is open (never opened, closed, or its open failed): there
    // is no handle to read or write through.
    if (doc->handle < 0) return RecordError(doc, QORPNG_ERR_INVALID_HANDLE);

    // A finished written file is read back from now on.
    if (doc->writeMode == 1 && doc->pageWritten == 1) {
        TargetSeek(doc, 0, 0);
        doc->writeMode = 0;
        int32_t rc = CheckSignature(doc);
        if (rc != 0) return RecordError(doc, rc);
    }

    auto *page = static_cast<QorPngPage *>(LocalRecordAlloc(sizeof(QorPngPage)));
    if (!page) return RecordError(doc, QORPNG_ERR_NO_MEMORY);
    page->links.nextPage = page->links.prevPage = &page->links;
    page->doc = doc;
    page->memoryLimit = PageMemoryLimit(doc);

    int32_t rc;
    if (mode == 0) {
        rc = OpenForReading(doc, page);
    } else {
        doc->headerWritten = 0;
        rc = BuildWriteTags(page);
    }
    if (rc != 0) return FailOpen(doc, page, rc);

    page->openFlags = flags;
    page->pageIndex = pageIndex;
    if ((rc = AllocateWorkingState(doc, page)) != 0) return FailOpen(doc, page, rc);

    page->atRowStart = 1;
    page->outPos = 0;
    page->endOfData = 0;
    page->outFill = 0;
    *out = page;
    return 0;
}

int32_t QorPngPageReset(QorPngPage *page) {
    if (IsWritePage(page)) {
        // The row begun is dropped. What has been compressed stays, and so
        // does idatLength, the compressed bytes already in the IDAT chunk:
        // the close patches it into the chunk's length field, and the file
        // would be left corrupt without it.
        page->rowFill = 0;
        if (page->curRow) std::memset(page->curRow, 0, page->rowBytes);
        return 0;
    }
    page->outPos = 0;
    page->outFill = 0;
    page->idatLength = 0;
    page->endOfData = 0;
    page->atRowStart = 1;
    if (page->prevRow) std::memset(page->prevRow, 0, page->prevRowRoom);
    // The page then starts over at its first row: fresh inflater, target
    // back at the first image-data byte, interlace assembly dropped. Last, so
    // that a rewind which cannot find the image data again has the final word.
    ImageDataRewind(page);
    TrnsRowsRewind(page->trnsRows);
    return 0;
}

int32_t QorPngPageRead(QorPngPage *page, void *buffer, uint32_t count) {
    uint8_t *dest = static_cast<uint8_t *>(buffer);
    int32_t n = page->trnsRows ? ReadTrnsRows(page, dest, count) : ReadPageRows(page, dest, count);
    return n >= 0 ? n : FailPageOperation(page->doc, n);
}

// Returns the compressed bytes this call appended to the IDAT chunk.
int32_t QorPngPageWrite(QorPngPage *page, const void *data, uint32_t count) {
    QorPngDoc *doc = page->doc;
    // A read page has no encoder, and writing a header into the file being
    // read would destroy it.
    if (!IsWritePage(page)) return FailPageOperation(doc, QORPNG_ERR_INVALID_ARG);
    // The document was closed under the page: its handle is gone.
    if (doc->handle < 0) return FailPageOperation(doc, QORPNG_ERR_INVALID_HANDLE);
    // A failed write is final for the page.
    if (page->writeFailed) return FailPageOperation(doc, page->writeFailed);
    const uint32_t start = page->idatLength;
    // The rows go where this page's writing left off, wherever a read page
    // of the document has moved the target since.
    if (doc->headerWritten && page->curRow && page->writePosition != 0) doc->position = page->writePosition;
    if (!doc->headerWritten || !page->curRow) {
        // After a failure nothing is marked written, and the next call
        // begins the file again at 0.
        int32_t rc = BeginPageFile(page);
        if (rc != 0) return FailPageOperation(doc, rc);
        // A failed opening of the IDAT chunk is returned, not recorded (and
        // kept, as every failed write).
        if (BeginImageData(doc, page) != 0) {
            page->writeFailed = QORPNG_ERR_WRITE;
            return QORPNG_ERR_WRITE;
        }
    }
    int32_t rc = WriteRows(page, static_cast<const uint8_t *>(data), count);
    page->writePosition = doc->position;
    if (rc != 0) return FailPageOperation(doc, rc);
    return static_cast<int32_t>(page->idatLength - start);
}

int32_t QorPngPageClose(QorPngPage *page) {
    int32_t rc = 0;
    if (IsWritePage(page)) rc = FinishWrittenPage(page);
    FreePage(page);
    return rc;
}

TagList *QorPngPageTags(QorPngPage *page) { return page->tags; }

// Any tag of the host's is read; the page is not needed for it.
int32_t QorPngPageGetData(QorPngPage * /*page*/, Tag *tag, uint32_t first, uint32_t fieldType,
                          uint32_t count, void *buffer) {
    return QortTagGetData(tag, first, fieldType, count, buffer);
}

}  // extern "C"
