// imagedata.cpp - the image-data stream of a read page. It follows the zlib
// stream through the IDAT chunks (reading the target in pieces of at most
// 8192 bytes, reading chunk CRCs past without checking them), runs the
// inflater into the page's 8192-byte output buffer, splits the inflated
// bytes into filter-type bytes and rows, undoes each row's filter (PNG
// filter method 0) and hands the row bytes to the caller in any amounts it
// asks for. The unfilters are the decoder's hot path beside the inflater:
// each is a loop specialised for the pixel distance so that the compiler
// keeps it tight (Up vectorises outright).
#include "decode/imagedata.h"

#include <cstring>

#include "decode/inflate.h"
#include "decode/rowoutput.h"
#include "driver/page.h"
#include "io/iofns.h"

namespace {

constexpr int32_t kErrFailed = -1;
constexpr int32_t kErrBadFormat = -4453;
constexpr int32_t kErrNoMemory = -4500;
constexpr int32_t kErrSeek = -4517;
constexpr int32_t kErrNoMoreData = -4522;
constexpr uint8_t kMaxFilterType = 4;

// Every failure of this stream: record the code, return -1.
int32_t Fail(QorPngPage *page, int32_t code) {
    page->doc->lastError = code;
    return -1;
}

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads up to `count` bytes at the target's current position and advances
// `position` by what came. A negative result of the I/O set counts as 0.
uint32_t ReadTarget(QorPngDoc *doc, uint8_t *dest, uint32_t count) {
    int32_t got = IORead(&doc->io, doc->handle, dest, count);
    if (got <= 0) return 0;
    if (static_cast<uint32_t>(got) > count) got = static_cast<int32_t>(count);
    doc->position += got;
    return static_cast<uint32_t>(got);
}

// After the data of an IDAT chunk: its CRC (not checked), then the next
// chunk's header. An IDAT header gives the new chunkRemaining; anything else
// leaves it 0, so the next refill reads no data and walks on to the next
// 4 + 8 bytes until the target ends. Returns the bytes read.
uint32_t NextChunk(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    uint8_t crc[4];
    uint32_t got = ReadTarget(doc, crc, sizeof crc);
    if (got != sizeof crc) return got;
    uint8_t header[8];
    uint32_t h = ReadTarget(doc, header, sizeof header);
    if (h == sizeof header && std::memcmp(header + 4, "IDAT", 4) == 0)
        page->chunkRemaining = Be32(header);
    return got + h;
}

// The inflater asked for input. Gives it the next piece of IDAT data: 0,
// or -1 with lastError -4522 when nothing more can be read. A call either
// moves the target on by at least one byte or fails, so refills cannot
// repeat without end; only bytes actually read reach the inflater.
int32_t Refill(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    if (doc->position >= doc->end) return Fail(page, kErrNoMoreData);
    uint32_t n = page->inBufferSize < page->chunkRemaining ? page->inBufferSize
                                                           : page->chunkRemaining;
    uint32_t got = 0;
    if (n > 0) {
        got = ReadTarget(doc, page->inBuffer, n);
        if (got == 0) return Fail(page, kErrNoMoreData);
        page->chunkRemaining -= got;
        InflateSetInput(page->inflater, page->inBuffer, got);
    }
    if (page->chunkRemaining == 0) {
        uint32_t walked = NextChunk(page);
        if (got == 0 && walked == 0) return Fail(page, kErrNoMoreData);
    }
    return 0;
}

// ---- Unfiltering -----------------------------------------------------------
// a: the reconstructed byte bpp to the left (0 within the first pixel);
// b: the byte above in the previous row; c: the byte left of b.

template <uint32_t B>
void SubRow(uint8_t *__restrict row, uint32_t n) {
    for (uint32_t i = B; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - B]);
}

void SubRowAny(uint8_t *row, uint32_t n, uint32_t bpp) {
    for (uint32_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void UpRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <uint32_t B>
void AverageRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    uint32_t first = n < B ? n : B;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    for (uint32_t i = B; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((uint32_t{row[i - B]} + prev[i]) >> 1));
}

void AverageRowAny(const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((uint32_t{row[i - bpp]} + prev[i]) >> 1));
}

// The Paeth predictor exactly as PNG defines it, ties going to a, then b.
inline uint8_t Paeth(int a, int b, int c) {
    int pa = b - c;  // |p - a| with p = a + b - c
    int pb = a - c;  // |p - b|
    int pc = pa + pb;  // |p - c|
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

template <uint32_t B>
void PaethRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    uint32_t first = n < B ? n : B;
    // Within the first pixel a = c = 0 and the predictor is b.
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (uint32_t i = B; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - B], prev[i], prev[i - B]));
}

void PaethRowAny(const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

// The byte distance of the filters: samplesPerPixel below 16 bits, twice
// that at 16.
uint32_t FilterBpp(const QorPngPage *page) {
    return page->doc->bitDepth == 16 ? 2 * page->samplesPerPixel : page->samplesPerPixel;
}

// Delivers the grey bytes of a grey-with-alpha row (8 or 16 bits) and
// skips the alpha bytes; alphaSkip is the place within the pixel.
void DeliverGreyOnly(QorPngPage *page, uint8_t **dest, uint32_t *wanted) {
    const uint32_t sampleBytes = page->doc->bitDepth / 8;
    const uint32_t pixelBytes = 2 * sampleBytes;
    const uint8_t *src = page->curRow + (page->rowBytes - page->rowPending);
    uint8_t *out = *dest;
    uint32_t want = *wanted, pending = page->rowPending, skip = page->alphaSkip;
    if (sampleBytes == 1 && skip == 0) {
        // Whole pixels at 8 bits: every other byte.
        uint32_t pixels = pending / 2 < want ? pending / 2 : want;
        for (uint32_t i = 0; i < pixels; ++i) out[i] = src[2 * i];
        out += pixels;
        src += 2 * pixels;
        want -= pixels;
        pending -= 2 * pixels;
    }
    while (pending > 0 && want > 0) {
        if (skip < sampleBytes) {
            *out++ = *src;
            --want;
        }
        ++src;
        --pending;
        skip = skip + 1 == pixelBytes ? 0 : skip + 1;
    }
    // A pixel's trailing alpha bytes need no room in the destination.
    while (pending > 0 && skip >= sampleBytes) {
        ++src;
        --pending;
        skip = skip + 1 == pixelBytes ? 0 : skip + 1;
    }
    *dest = out;
    *wanted = want;
    page->rowPending = pending;
    page->alphaSkip = skip;
}

}  // namespace

void PaethUnfilter(const uint8_t *prevRow, uint8_t *curRow, uint32_t count, uint32_t bpp) {
    switch (bpp) {
        case 1: PaethRow<1>(prevRow, curRow, count); break;
        case 2: PaethRow<2>(prevRow, curRow, count); break;
        case 3: PaethRow<3>(prevRow, curRow, count); break;
        case 4: PaethRow<4>(prevRow, curRow, count); break;
        case 6: PaethRow<6>(prevRow, curRow, count); break;
        case 8: PaethRow<8>(prevRow, curRow, count); break;
        default: PaethRowAny(prevRow, curRow, count, bpp); break;
    }
}

void RowUnfilter(uint8_t filterType, const uint8_t *prevRow, uint8_t *curRow, uint32_t count,
                 uint32_t bpp) {
    switch (filterType) {
        case 1:
            switch (bpp) {
                case 1: SubRow<1>(curRow, count); break;
                case 2: SubRow<2>(curRow, count); break;
                case 3: SubRow<3>(curRow, count); break;
                case 4: SubRow<4>(curRow, count); break;
                case 6: SubRow<6>(curRow, count); break;
                case 8: SubRow<8>(curRow, count); break;
                default: SubRowAny(curRow, count, bpp); break;
            }
            break;
        case 2: UpRow(prevRow, curRow, count); break;
        case 3:
            switch (bpp) {
                case 1: AverageRow<1>(prevRow, curRow, count); break;
                case 2: AverageRow<2>(prevRow, curRow, count); break;
                case 3: AverageRow<3>(prevRow, curRow, count); break;
                case 4: AverageRow<4>(prevRow, curRow, count); break;
                case 6: AverageRow<6>(prevRow, curRow, count); break;
                case 8: AverageRow<8>(prevRow, curRow, count); break;
                default: AverageRowAny(prevRow, curRow, count, bpp); break;
            }
            break;
        case 4: PaethUnfilter(prevRow, curRow, count, bpp); break;
        default: break;  // 0: None
    }
}

int32_t RowsDeliver(QorPngPage *page, uint8_t **dest, uint32_t *wanted) {
    const QorPngDoc *doc = page->doc;
    // Grey with alpha loses its alpha here only when not interlaced (the
    // assembly drops it after placing) and only at 8 and 16 bits; rows of
    // other depths, which PNG does not allow, are delivered as stored.
    const bool dropAlpha =
        doc->colorType == 4 && !doc->interlaced && (doc->bitDepth == 8 || doc->bitDepth == 16);
    while (*wanted > 0) {
        if (page->rowPending > 0) {
            if (dropAlpha) {
                DeliverGreyOnly(page, dest, wanted);
            } else {
                uint32_t n = *wanted < page->rowPending ? *wanted : page->rowPending;
                std::memcpy(*dest, page->curRow + (page->rowBytes - page->rowPending), n);
                *dest += n;
                *wanted -= n;
                page->rowPending -= n;
            }
            if (page->rowPending == 0) {
                // The finished row becomes the previous row without a copy.
                page->atRowStart = 1;
                uint8_t *finished = page->curRow;
                page->curRow = page->prevRow;
                page->prevRow = finished;
            }
            continue;
        }
        if (page->outPos >= page->outFill) return 0;
        if (page->atRowStart) {
            uint8_t type = page->outBuffer[page->outPos++];
            if (type > kMaxFilterType) {
                page->filterType = 0;
                return Fail(page, kErrBadFormat);
            }
            page->filterType = type;
            page->atRowStart = 0;
            page->rowFill = 0;
            if (page->rowBytes == 0) page->atRowStart = 1;  // an empty row ends at its filter byte
            continue;
        }
        uint32_t n = page->rowBytes - page->rowFill;
        uint32_t avail = page->outFill - page->outPos;
        if (avail < n) n = avail;
        std::memcpy(page->curRow + page->rowFill, page->outBuffer + page->outPos, n);
        page->rowFill += n;
        page->outPos += n;
        if (page->rowFill == page->rowBytes) {
            RowUnfilter(page->filterType, page->prevRow, page->curRow, page->rowBytes,
                        FilterBpp(page));
            page->rowPending = page->rowBytes;
            page->alphaSkip = 0;
        }
    }
    return 0;
}

int32_t ImageDataRead(QorPngPage *page, uint8_t *dest, uint32_t count) {
    QorPngDoc *doc = page->doc;
    if (page->endOfData && page->outPos >= page->outFill && page->rowPending == 0)
        return Fail(page, kErrNoMoreData);
    // Each call resumes where the previous one left the target: other
    // readers of the same target may have moved it.
    int64_t at = doc->position;
    doc->position = IOSeek(&doc->io, doc->handle, at, 0);
    if (doc->position != at) return Fail(page, kErrSeek);

    uint8_t *out = dest;
    uint32_t wanted = count;
    if (RowsDeliver(page, &out, &wanted) < 0) return -1;
    while (wanted > 0) {
        if (page->endOfData) break;
        if (!page->hasInflater || !page->inflater) return Fail(page, kErrFailed);
        // Bytes are still wanted, so RowsDeliver has taken every inflated
        // byte: the inflater may have all of outBuffer again.
        InflateSetOutput(page->inflater, page->outBuffer,
                         static_cast<int32_t>(page->outBufferSize));
        page->outPos = page->outFill = 0;
        int32_t r = Inflate(page->inflater);
        if (r == kInflateNeedInput || r == kInflateOutputFull || r == kInflateDone) {
            // What came out is split into rows at once, also when the
            // inflater stopped for input: rows decoded before a stream
            // that breaks off are delivered, not lost with it.
            page->outFill = static_cast<uint32_t>(InflateOutputNext(page->inflater) -
                                                  page->outBuffer);
            if (r == kInflateDone) page->endOfData = 1;
            if (RowsDeliver(page, &out, &wanted) < 0) return -1;
            if (r == kInflateNeedInput && wanted > 0 && Refill(page) < 0) return -1;
        } else {
            // A broken stream is -1; memory the inflater could not have
            // is reported as such, as everywhere else in the driver.
            return Fail(page, r == kErrNoMemory ? kErrNoMemory : kErrFailed);
        }
    }
    uint32_t delivered = count - wanted;
    // Data that end inside a row leave nothing to deliver: that is a
    // failure, not an empty success a host could ask again for.
    if (count > 0 && delivered == 0) return Fail(page, kErrNoMoreData);
    if (doc->bitDepth == 16) {
        for (uint32_t i = 0; i + 1 < delivered; i += 2) {
            uint8_t t = dest[i];
            dest[i] = dest[i + 1];
            dest[i + 1] = t;
        }
    }
    return static_cast<int32_t>(delivered);
}

void ImageDataRewind(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    // An interlaced image is assembled again by the next read.
    if (page->interlace) {
        InterlaceStateFree(page->interlace);
        page->interlace = nullptr;
    }
    page->outPos = page->outFill = 0;
    page->rowPending = page->rowFill = page->alphaSkip = 0;
    page->filterType = 0;
    page->atRowStart = 1;
    page->endOfData = 0;
    if (page->prevRow) std::memset(page->prevRow, 0, page->rowBytes);
    if (page->hasInflater && page->inflater) {
        InflateReleaseCodes(page->inflater);
        std::memset(page->inflater, 0, kInflateStateSize);
        InflateSetOutput(page->inflater, page->outBuffer,
                         static_cast<int32_t>(page->outBufferSize));
    }
    // The first IDAT chunk's length sits 8 bytes before its data.
    uint8_t header[8];
    int64_t at = page->imageStart - 8;
    doc->position = IOSeek(&doc->io, doc->handle, at, 0);
    if (doc->position == at && ReadTarget(doc, header, sizeof header) == sizeof header) {
        page->chunkRemaining = Be32(header);
        return;
    }
    // The image data cannot be found again: the next read fails with -4522
    // rather than decode from a wrong place. The stream is left at the
    // target's end (not only flagged ended), so the failure holds even when
    // the caller clears endOfData after the rewind.
    page->chunkRemaining = 0;
    page->endOfData = 1;
    doc->position = doc->end;
}
