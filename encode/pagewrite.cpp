// pagewrite.cpp - the page write: the host's pixel bytes, cut anywhere,
// gathered into whole rows, each row sent through the deflate encoder
// behind the filter-type byte 0 (None), and every full 8192-byte output
// buffer appended to the page's single IDAT chunk. The first call begins
// the file; FinishWrittenPage, called when the page closes, ends the
// stream and the file.
//
// Rows are stored as the host gives them, in PNG's own row layout: no bit,
// sample or byte order is changed.
#include "encode/pagewrite.h"

#include <algorithm>
#include <cstring>

#include "driver/page.h"
#include "encode/deflate.h"
#include "io/iofns.h"
#include "png/chunkwriter.h"

namespace {

// A page operation that fails records the specific code and returns -1.
inline int32_t FailPage(QorPngDoc *doc, int32_t code) {
    doc->lastError = code;
    return QORPNG_ERR_FAILED;
}

constexpr uint8_t kFilterNone = 0;  // PNG filter type 0, in front of every row

// Begins the file at the first write: header chunks, the row buffer, then
// the IDAT opening. The row buffer comes before the IDAT chunk is opened so
// that headerWritten always means a page that can take rows; after a
// failure nothing is marked written and the next call begins again at 0.
int32_t BeginFile(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    int32_t status = WriteFileHeader(doc, page);
    if (status != 0) return FailPage(doc, status);

    // CheckImageHeader has bounded the row to 1 .. 2^32 - 2 bytes.
    page->rowBytes = static_cast<uint32_t>(
        PngRowBytes(doc->width, doc->bitDepth, page->samplesPerPixel));
    if (page->prevRow) GlobalBlockFree(page->prevRow);
    page->prevRow = static_cast<uint8_t *>(GlobalBlockAlloc(page->rowBytes, kMemZero));
    page->outPos = 0;
    if (!page->prevRow) return FailPage(doc, QORPNG_ERR_NO_MEMORY);

    // A failed IDAT opening is returned, not recorded.
    if (BeginImageData(doc, page) != 0) return QORPNG_ERR_WRITE;
    return 0;
}

// After a failed compression step the stream in the file has a hole (the
// row or the output that was lost). The encoder is released so that no
// later write and no close can carry on as if the stream were whole: they
// then fail as a page without encoder state does.
void DropEncoder(QorPngPage *page) {
    if (!page->hasDeflater || !page->deflater) return;
    DeflateRelease(page->deflater);
    GlobalBlockFree(page->deflater);
    page->deflater = nullptr;
    page->hasDeflater = 0;
}

}  // namespace

int32_t CompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final) {
    if (!page->hasDeflater || !page->deflater) return QORPNG_ERR_FAILED;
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

extern "C" int32_t QorPngPageWrite(QorPngPage *page, const void *data, uint32_t count) {
    QorPngDoc *doc = page->doc;
    // A read page has no encoder, and writing a header into the file being
    // read would destroy it.
    if ((page->openFlags & 7) == QORPNG_PAGE_READ) return FailPage(doc, QORPNG_ERR_INVALID_ARG);
    // The document was closed under the page: its handle is gone.
    if (doc->handle < 0) return FailPage(doc, QORPNG_ERR_INVALID_HANDLE);

    const uint32_t start = page->idatLength;
    if (!doc->headerWritten || !page->prevRow) {
        int32_t status = BeginFile(page);
        if (status != 0) return status;
    }

    // Put the target's position back where this page's writing left it. Once
    // a write has failed that position is unknown (-1) and nothing more goes
    // into the file.
    const int64_t position = doc->position;
    if (position < 0) return FailPage(doc, QORPNG_ERR_WRITE);
    doc->position = IOSeek(&doc->io, doc->handle, position, 0);
    if (doc->position != position) {
        doc->position = -1;
        return FailPage(doc, QORPNG_ERR_SEEK);
    }
    if (count == 0) return static_cast<int32_t>(page->idatLength - start);

    const uint8_t *src = static_cast<const uint8_t *>(data);
    uint32_t left = count;
    while (left > 0) {
        uint32_t take = std::min(page->rowBytes - page->outPos, left);
        std::memcpy(page->prevRow + page->outPos, src, take);
        page->outPos += take;
        src += take;
        left -= take;
        if (page->outPos < page->rowBytes) break;  // the row waits for its remaining bytes

        int32_t status = CompressAndAppend(page, &kFilterNone, 1, false);
        if (status == 0) status = CompressAndAppend(page, page->prevRow, page->rowBytes, false);
        page->outPos = 0;
        if (status != 0) {
            DropEncoder(page);
            return FailPage(doc, status);
        }
    }
    return static_cast<int32_t>(page->idatLength - start);
}

int32_t FinishWrittenPage(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    if (doc->handle < 0) return FailPage(doc, QORPNG_ERR_INVALID_HANDLE);
    // No file was begun: there is no chunk to end and nothing is written.
    if (!doc->headerWritten || !page->prevRow) return FailPage(doc, QORPNG_ERR_FAILED);
    // A write failed before: the stream in the file is incomplete, and
    // ending it would report a broken file as finished.
    if (doc->position < 0) return FailPage(doc, QORPNG_ERR_WRITE);

    int32_t status = CompressAndAppend(page, nullptr, 0, true);
    if (status != 0) return FailPage(doc, status);
    return EndImageData(page);
}
