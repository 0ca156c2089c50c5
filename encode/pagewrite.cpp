// pagewrite.cpp - the page write: the host's pixel bytes, cut anywhere,
// gathered into whole rows, each row sent through the deflate encoder
// behind the filter-type byte 0 (None), and every full 8192-byte output
// buffer appended to the page's single IDAT chunk. QorPngPageWrite
// (driver/page.cpp) begins the file at its first call and hands the rows
// on; its close ends the stream and the file.
//
// Rows are stored as the host gives them, in PNG's own row layout: no bit,
// sample or byte order is changed.
#include "encode/pagewrite.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/heap.h"
#include "base/page.h"
#include "encode/compact/compact_write.h"
#include "encode/deflate.h"
#include "encode/parallel_write.h"
#include "io/target.h"
#include "png/chunkwriter.h"
#include "png/format.h"

namespace {

constexpr uint8_t kFilterNone = 0;  // PNG filter type 0, in front of every row

// A failure after which the file is not whole (a write or seek of the
// target failed, or the stream lost bytes): it is kept, and every later
// write and the close fail with it, so that nothing goes on to make a file
// that looks good; returns it.
int32_t KeepWriteFailure(QorPngPage *page, int32_t code) {
    page->writeFailed = code;
    return code;
}

// After a failed compression step the stream in the file has a hole (the
// row or the output that was lost). The encoder is released so that no
// later write and no close can carry on as if the stream were whole: they
// then fail as a page without encoder state does.
void DropEncoder(QorPngPage *page) {
    ParallelWriteFree(page->parallel);
    page->parallel = nullptr;
    CompactWriteFree(page->compact);
    page->compact = nullptr;
    if (!page->hasDeflater || !page->deflater) return;
    DeflateRelease(page->deflater);
    GlobalBlockFree(page->deflater);
    page->deflater = nullptr;
    page->hasDeflater = 0;
}

}  // namespace

int32_t BeginPageFile(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    // An image that cannot be written, or whose row would need more memory
    // than the page may have, is refused before its first byte: the host
    // may set other tags and write again.
    RETURN_IF_FAILED(CheckImageHeader(doc, page));
    // CheckImageHeader has bounded the row to 1 .. 2^32 - 2 bytes.
    const uint64_t rowBytes = PngRowBytes(doc->width, doc->bitDepth, page->samplesPerPixel);
    if (kPageWorkingBytes + rowBytes > page->memoryLimit) return QORPNG_ERR_PAGE_MEMORY;
    const int32_t status = WriteFileHeader(doc, page);
    if (status != 0) return KeepWriteFailure(page, status);
    page->rowBytes = static_cast<uint32_t>(rowBytes);
    if (page->curRow) GlobalBlockFree(page->curRow);
    page->curRow = static_cast<uint8_t *>(GlobalBlockAlloc(page->rowBytes, kMemZero));
    page->rowFill = 0;
    if (!page->curRow) return QORPNG_ERR_NO_MEMORY;
    if (page->compact) return CompactWriteBegin(page);
    return 0;
}

int32_t CompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final) {
    if (!page->hasDeflater || !page->deflater) return QORPNG_ERR_FAILED;
    if (page->parallel) {
        int32_t status = ParallelCompressAndAppend(page, bytes, count, final);
        if (status != kParallelDeclined) return status;
        ParallelWriteFree(page->parallel);  // not even one block: this thread alone
        page->parallel = nullptr;
    }
    DeflateState *deflater = page->deflater;
    DeflateSetInput(deflater, bytes, count);
    for (;;) {
        int32_t step = DeflateStep(deflater);
        uint32_t produced;
        if (step == kDeflateOutputFull) {
            produced = page->outBufferSize;
        } else if (step == kDeflateDone && final) {
            produced = static_cast<uint32_t>(DeflateOutputNext(deflater) - page->outBuffer);
        } else if (step == kDeflateNeedInput && !final) {
            return 0;  // all taken; what is in outBuffer waits until it is full
        } else if (step == QORPNG_ERR_INTERNAL) {
            return step;
        } else {
            // -4500, the end of the stream before it was asked for, or an end
            // request that the encoder could not honour (it holds no byte):
            // the stream is not what the file needs.
            return QORPNG_ERR_FAILED;
        }
        // A stream whose last byte filled the buffer ends with an append of
        // 0 bytes: the last write of the stream is then empty.
        int32_t status = AppendImageData(page, page->outBuffer, produced);
        // The buffer is emptied even when the append failed, so the encoder
        // never runs without output space.
        DeflateSetOutput(deflater, page->outBuffer, page->outBufferSize);
        if (status != 0) return status;
        if (step == kDeflateDone) return 0;
    }
}

int32_t WriteRows(QorPngPage *page, const uint8_t *data, uint32_t count) {
    QorPngDoc *doc = page->doc;
    // Put the target's position back where this page's writing left it. Once
    // a write has failed that position is unknown (-1) and nothing more goes
    // into the file.
    const int64_t position = doc->position;
    if (position < 0) return KeepWriteFailure(page, QORPNG_ERR_WRITE);
    if (TargetSeek(doc, position, 0) != position) {
        doc->position = -1;
        return KeepWriteFailure(page, QORPNG_ERR_SEEK);
    }

    uint32_t left = count;
    while (left > 0) {
        // The image has `height` rows: bytes beyond the last are refused
        // (the rows before them are in), and the file stays whole.
        if (page->rowsWritten >= doc->height) return QORPNG_ERR_ROW_COUNT;
        uint32_t take = std::min(page->rowBytes - page->rowFill, left);
        std::memcpy(page->curRow + page->rowFill, data, take);
        page->rowFill += take;
        data += take;
        left -= take;
        if (page->rowFill < page->rowBytes) break;  // the row waits for its remaining bytes

        int32_t status;
        if (page->compact) {
            status = CompactWriteRow(page, page->curRow);
        } else {
            status = CompressAndAppend(page, &kFilterNone, 1, false);
            if (status == 0) status = CompressAndAppend(page, page->curRow, page->rowBytes, false);
        }
        page->rowFill = 0;
        if (status != 0) {
            DropEncoder(page);
            return KeepWriteFailure(page, status);
        }
        ++page->rowsWritten;
    }
    return 0;
}

int32_t EndPageStream(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    // The document was closed under the page: its handle is gone.
    if (doc->handle < 0) return QORPNG_ERR_INVALID_HANDLE;
    // A write failed before: the file is not whole, and nothing ends it.
    if (page->writeFailed) return page->writeFailed;
    // No file was begun: there is no chunk to end and nothing is written.
    if (!doc->headerWritten || !page->curRow) return QORPNG_ERR_FAILED;
    // The end goes where this page's writing left off: a read page of the
    // document may have moved the target since the last write.
    if (page->writePosition != 0 && doc->position != page->writePosition) {
        doc->position = page->writePosition;
        if (doc->position >= 0 && TargetSeek(doc, page->writePosition, 0) != page->writePosition) {
            doc->position = -1;
            return QORPNG_ERR_SEEK;
        }
    }
    // A write failed before: the stream in the file is incomplete, and
    // ending it would report a broken file as finished.
    if (doc->position < 0) return QORPNG_ERR_WRITE;
    if (page->compact) return CompactWriteEnd(page);
    return CompressAndAppend(page, nullptr, 0, true);
}
