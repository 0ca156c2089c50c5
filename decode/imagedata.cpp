// imagedata.cpp - the image-data stream of a read page. It follows the zlib
// stream through the IDAT chunks (reading the target in pieces of at most
// 8192 bytes, reading chunk CRCs past without checking them), runs the
// inflater, takes the inflated bytes straight from its window as filter-type
// bytes and rows, undoes each row's filter (PNG filter method 0; a row
// that lies whole in the window is unfiltered from there into the page's
// row, so that its bytes are copied once) and hands the row bytes to the
// caller in any amounts it asks for. The unfilters themselves (decode/unfilter.h) are chosen per
// call from the processor's features. A verifying page (instance tag
// 0xF403) checks each IDAT chunk's CRC as it ends and the stream's Adler-32
// once the rows are complete.
#include "decode/imagedata.h"

#include <cstring>

#include "base/adler32.h"
#include "base/errors.h"
#include "base/page.h"
#include "decode/inflate.h"
#include "decode/rowoutput.h"
#include "decode/unfilter.h"
#include "io/iofns.h"
#include "io/target.h"
#include "png/chunkwriter.h"
#include "png/fidelity.h"
#include "png/format.h"

namespace {

constexpr uint8_t kMaxFilterType = 4;

// A failure after which the stream is out of step (a byte used that cannot
// be given back, a broken stream, the end of the data): it is kept, and
// every later read fails with it until the page is reset; returns it.
// Failures that leave everything as it was (a seek, memory) are not kept.
int32_t KeepFailure(QorPngPage *page, int32_t code) {
    page->readFailed = code;
    return code;
}

// Gives *row room for `need` bytes (at most `full`), keeping its first
// `keep`: the room doubles, so a wide row is copied a bounded number of
// times while what it holds follows the bytes that arrived. False when the
// memory cannot be had (the row is then as it was).
bool GrowRow(uint8_t **row, uint32_t *room, uint32_t need, uint32_t keep, uint32_t full) {
    uint64_t size = uint64_t{*room} * 2;
    if (size > full) size = full;
    if (size < need) size = need;
    auto *grown = static_cast<uint8_t *>(GlobalBlockAlloc(static_cast<size_t>(size), 0));
    if (!grown) return false;
    if (keep) std::memcpy(grown, *row, keep);
    GlobalBlockFree(*row);
    *row = grown;
    *room = static_cast<uint32_t>(size);
    return true;
}

// A previous row with less room than the row is a row of zeros (the first
// row of the image or of a pass): it becomes one of the full size.
bool ZeroRow(uint8_t **row, uint32_t *room, uint32_t size) {
    auto *zeros = static_cast<uint8_t *>(GlobalBlockAlloc(size, kMemZero));
    if (!zeros) return false;
    GlobalBlockFree(*row);
    *row = zeros;
    *room = size;
    return true;
}

// A plain image has `height` rows; bytes the stream holds beyond them are
// not rows. (An interlaced image counts its pass rows in rowoutput.cpp.)
bool AllRowsAssembled(const QorPngPage *page) {
    return !page->doc->interlaced && page->rowsDone >= page->doc->height;
}

// The running CRC of an IDAT chunk whose type has just been read.
uint32_t IdatCrcStart() {
    static const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    return Crc32Update(0xFFFFFFFFu, kIdat, 4);
}

// After the data of an IDAT chunk: its CRC, then the next chunk's header.
// An IDAT header gives the new chunkRemaining; anything else leaves it 0, so
// the next refill reads no data and walks on to the next 4 + 8 bytes until
// the target ends. Returns the bytes read; a read that fails reads none, and
// the walk stops there. A verifying page compares the CRC (-4703 when it
// differs or cannot be read in full) and stops at the first chunk that is
// not IDAT: the image data have ended there.
int32_t NextChunk(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    uint8_t crc[4];
    int32_t got = TargetRead(doc, crc, sizeof crc);
    if (page->verify && (got != static_cast<int32_t>(sizeof crc) || LoadBigEndian32(crc) != ~page->chunkCrc))
        return QORPNG_ERR_CHUNK_CRC;
    if (got != static_cast<int32_t>(sizeof crc)) return got > 0 ? got : 0;
    uint8_t header[8];
    int32_t h = TargetRead(doc, header, sizeof header);
    if (h == static_cast<int32_t>(sizeof header) && std::memcmp(header + 4, "IDAT", 4) == 0) {
        page->chunkRemaining = LoadBigEndian32(header);
        if (page->verify) page->chunkCrc = IdatCrcStart();
    } else if (page->verify) {
        page->idatEnded = 1;
    }
    return static_cast<int32_t>(sizeof crc) + (h > 0 ? h : 0);
}

// The inflater asked for input. Gives it the next piece of IDAT data: 1,
// or 0 when nothing more can be read (the target has ended, or a read
// failed: the image data have ended either way), or -4703 from NextChunk.
// A call either moves the target on by at least one byte or gives 0, so
// refills cannot repeat without end; only bytes actually read reach the
// inflater. A verifying page adds them to the chunk's CRC, which is
// compared when the chunk's data end, before the inflater decodes them.
int32_t Refill(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    if (doc->position >= doc->end || page->idatEnded) return 0;
    uint32_t n = page->inBufferSize < page->chunkRemaining ? page->inBufferSize
                                                           : page->chunkRemaining;
    int32_t got = 0;
    if (n > 0) {
        got = TargetRead(doc, page->inBuffer, n);
        if (got <= 0) return 0;  // the end, or a failed read
        page->chunkRemaining -= static_cast<uint32_t>(got);
        if (page->verify) page->chunkCrc = Crc32Update(page->chunkCrc, page->inBuffer, got);
        InflateSetInput(page->inflater, page->inBuffer, static_cast<uint32_t>(got));
    }
    if (page->chunkRemaining == 0) {
        int32_t walked = NextChunk(page);
        if (walked < 0) return walked;
        if (got == 0 && walked == 0) return 0;
    }
    return 1;
}

// The inflated bytes not yet taken: where they are, and how many.
const uint8_t *Inflated(const QorPngPage *page, uint32_t *count) {
    return InflatePeek(page->inflater, count);
}

// Takes the first n of them; a verifying page counts them in the Adler-32.
void TakeInflated(QorPngPage *page, const uint8_t *bytes, uint32_t n) {
    if (page->verify) page->adler = Adler32Update(page->adler, bytes, n);
    InflateTake(page->inflater, n);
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

int32_t RowsDeliver(QorPngPage *page, uint8_t **dest, uint32_t *wanted) {
    const QorPngDoc *doc = page->doc;
    // Grey with alpha loses its alpha here only when not interlaced (the
    // assembly drops it after placing); the header reader admits it at 8
    // and 16 bits only. Full fidelity keeps it.
    const bool dropAlpha = doc->colorType == 4 && !doc->interlaced &&
                           (doc->bitDepth == 8 || doc->bitDepth == 16) &&
                           !DeliversGreyAlpha(doc, page);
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
                const uint32_t room = page->curRowRoom;
                page->curRowRoom = page->prevRowRoom;
                page->prevRowRoom = room;
            }
            continue;
        }
        if (!page->hasInflater || !page->inflater) return 0;
        uint32_t avail = 0;
        const uint8_t *inflated = Inflated(page, &avail);
        if (avail == 0) return 0;
        if (page->atRowStart) {
            if (AllRowsAssembled(page)) return 0;
            uint8_t type = inflated[0];
            TakeInflated(page, inflated, 1);
            if (type > kMaxFilterType) {
                page->filterType = 0;
                return KeepFailure(page, QORPNG_ERR_BAD_FORMAT);
            }
            page->filterType = type;
            page->atRowStart = 0;
            page->rowFill = 0;
            if (page->rowBytes == 0) {
                page->atRowStart = 1;  // an empty row ends at its filter byte
                ++page->rowsDone;
            }
            continue;
        }
        uint32_t n = page->rowBytes - page->rowFill;
        if (avail < n) n = avail;
        // Room for the bytes before they are taken, so that a failure here
        // leaves the stream as it was.
        if (page->rowFill + n > page->curRowRoom &&
            !GrowRow(&page->curRow, &page->curRowRoom, page->rowFill + n, page->rowFill,
                     page->rowBytes))
            return QORPNG_ERR_NO_MEMORY;
        if (page->rowFill + n == page->rowBytes && page->prevRowRoom < page->rowBytes &&
            !ZeroRow(&page->prevRow, &page->prevRowRoom, page->rowBytes))
            return QORPNG_ERR_NO_MEMORY;
        if (page->rowFill == 0 && n == page->rowBytes) {
            // The whole row is in the window: unfiltered from there.
            RowUnfilterFrom(page->filterType, page->prevRow, inflated, page->curRow, n, FilterBpp(page));
        } else {
            std::memcpy(page->curRow + page->rowFill, inflated, n);
            if (page->rowFill + n == page->rowBytes)
                RowUnfilter(page->filterType, page->prevRow, page->curRow, page->rowBytes, FilterBpp(page));
        }
        TakeInflated(page, inflated, n);
        page->rowFill += n;
        if (page->rowFill == page->rowBytes) {
            page->rowPending = page->rowBytes;
            page->alphaSkip = 0;
            ++page->rowsDone;
        }
    }
    return 0;
}

namespace {

// Verified reading, once every row has been assembled: decodes what the
// stream holds beyond the rows (counted in the Adler-32, never delivered),
// compares the Adler-32 with the stream's trailer and reads the IDAT chunks
// that remain through their CRCs. 0, or -4704 (the Adler-32 differs, or the
// image data end before it), -4703, -1 for a broken stream, -4500, -4700.
int32_t CheckStreamEnd(QorPngPage *page) {
    InflateState *inflater = page->inflater;
    // Input that ended before the stream did is an unfinished stream (a
    // drained one ends its rows with endOfData set all the same).
    if (page->inputEnded) return QORPNG_ERR_ADLER32;
    for (;;) {
        // The rows are complete: what is inflated from here on is no row.
        uint32_t made = 0;
        const uint8_t *bytes = Inflated(page, &made);
        TakeInflated(page, bytes, made);
        if (page->endOfData) break;
        if (page->streamFailed) return page->streamFailed;
        int32_t r = Inflate(inflater);
        if (r != kInflateNeedInput && r != kInflateOutputFull && r != kInflateDone)
            return r == QORPNG_ERR_NO_MEMORY || r == QORPNG_ERR_INTERNAL ? r : QORPNG_ERR_FAILED;
        if (r == kInflateDone) {
            page->endOfData = 1;
        } else if (r == kInflateNeedInput) {
            int32_t more = Refill(page);
            if (more < 0) return more;
            if (more == 0) return QORPNG_ERR_ADLER32;
        }
    }
    // The trailer: the bytes the inflater took beyond the deflate data, then
    // its unused input, then the image data that follow.
    uint8_t trailer[4];
    uint32_t have = InflateTakeHeldBytes(inflater, trailer);
    while (have < 4) {
        uint32_t left = InflateInputLeft(inflater);
        if (left == 0) {
            int32_t more = Refill(page);
            if (more < 0) return more;
            if (more == 0) return QORPNG_ERR_ADLER32;
            continue;
        }
        const uint8_t *next = InflateInputNext(inflater);
        while (have < 4 && left > 0) {
            trailer[have++] = *next++;
            --left;
        }
        InflateSetInput(inflater, next, left);
    }
    if (LoadBigEndian32(trailer) != page->adler) return QORPNG_ERR_ADLER32;
    // Whatever the chunks hold after the trailer, and the chunks' CRCs.
    for (;;) {
        int32_t more = Refill(page);
        if (more < 0) return more;
        if (more == 0) break;
    }
    page->streamChecked = 1;
    return 0;
}

// Each page reads from its own place in the target: other pages of the
// document, and the header reading of each, move the target too. A seek
// that does not arrive fails the call (false) and leaves the page's place
// as it was, so that a later call can still resume there.
bool AtPagePlace(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    const int64_t at = page->readPosition;
    if (IOSeek(&doc->io, doc->handle, at, 0) != at) return false;
    doc->position = at;
    return true;
}

// Decodes rows into *out until `wanted` is 0 or the image data have ended:
// 0, or a negative code. The inflater decodes into its window whenever
// every byte there has been taken; a broken stream's failure comes once
// the bytes decoded before it have gone into rows.
int32_t ProduceRows(QorPngPage *page, uint8_t *&out, uint32_t &wanted) {
    RETURN_IF_FAILED(RowsDeliver(page, &out, &wanted));
    while (wanted > 0) {
        if (page->endOfData || AllRowsAssembled(page)) break;
        if (!page->hasInflater || !page->inflater) return QORPNG_ERR_FAILED;
        if (page->streamFailed) return KeepFailure(page, page->streamFailed);
        // Bytes are still wanted, so RowsDeliver has taken every inflated
        // byte. Once the image data have ended before the stream, nothing
        // more is decoded: the rows have had all the window held.
        if (page->inputEnded) {
            page->endOfData = 1;
            break;
        }
        int32_t r = Inflate(page->inflater);
        if (r == QORPNG_ERR_NO_MEMORY) return r;  // nothing was consumed: a later read may try again
        if (r != kInflateNeedInput && r != kInflateOutputFull && r != kInflateDone) {
            // A broken stream is -1; a fault of the inflater itself passes
            // on. The rows decoded before it are delivered first.
            page->streamFailed = r == QORPNG_ERR_INTERNAL ? r : QORPNG_ERR_FAILED;
        } else if (r == kInflateDone) {
            page->endOfData = 1;
        }
        // What came out is split into rows at once, also when the inflater
        // stopped for input: rows decoded before a stream that breaks off
        // are delivered, not lost with it.
        RETURN_IF_FAILED(RowsDeliver(page, &out, &wanted));
        if (r == kInflateNeedInput && wanted > 0) {
            int32_t more = Refill(page);
            if (more < 0) return KeepFailure(page, more);
            if (more == 0) page->inputEnded = 1;
        }
    }
    return 0;
}

// ImageDataRead once the target is at the page's place. Rows delivered
// before a failure are returned; the failure comes with the next call
// (it is kept when final, and meets the next call again otherwise).
int32_t ReadRows(QorPngPage *page, uint8_t *dest, uint32_t count) {
    QorPngDoc *doc = page->doc;
    uint8_t *out = dest;
    uint32_t wanted = count;
    const int32_t status = ProduceRows(page, out, wanted);
    // A verifying page learns whether the image data were sound before the
    // call that completes the last row returns: a mismatch fails that call
    // itself, so that no row goes out before the stream's end is checked.
    if (status == 0 && page->verify && !page->streamChecked && AllRowsAssembled(page)) {
        int32_t r = CheckStreamEnd(page);
        if (r != 0) return KeepFailure(page, r);
    }
    uint32_t delivered = count - wanted;
    if (delivered == 0 && status < 0) return status;
    // Data that end inside a row leave nothing to deliver: that is a
    // failure, not an empty success a host could ask again for.
    if (count > 0 && delivered == 0) return KeepFailure(page, QORPNG_ERR_NO_MORE_DATA);
    if (doc->bitDepth == 16) {
        // Samples least significant byte first: pairs from the buffer's start.
        SwapBytePairs(dest, delivered);
    }
    return static_cast<int32_t>(delivered);
}

}  // namespace

int32_t ImageDataRead(QorPngPage *page, uint8_t *dest, uint32_t count) {
    QorPngDoc *doc = page->doc;
    if (page->readFailed) return page->readFailed;
    uint32_t inflated = 0;
    if (page->hasInflater && page->inflater) Inflated(page, &inflated);
    if (page->rowPending == 0 && (AllRowsAssembled(page) || (page->endOfData && inflated == 0)))
        return KeepFailure(page, QORPNG_ERR_NO_MORE_DATA);
    if (!AtPagePlace(page)) return QORPNG_ERR_SEEK;
    const int32_t result = ReadRows(page, dest, count);
    page->readPosition = doc->position;
    return result;
}

int32_t ImageDataCheckEnd(QorPngPage *page) {
    if (!page->verify || page->streamChecked) return 0;
    if (page->readFailed) return page->readFailed;
    if (!AtPagePlace(page)) return QORPNG_ERR_SEEK;
    int32_t r = CheckStreamEnd(page);
    page->readPosition = page->doc->position;
    return r == 0 ? 0 : KeepFailure(page, r);
}

void ImageDataChecksStart(QorPngPage *page) {
    page->chunkCrc = IdatCrcStart();
    page->adler = kAdler32Start;
    page->idatEnded = 0;
    page->streamChecked = 0;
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
    page->readFailed = 0;
    page->streamFailed = 0;
    page->rowsDone = 0;
    page->inputEnded = 0;
    ImageDataChecksStart(page);
    if (page->prevRow) std::memset(page->prevRow, 0, page->prevRowRoom);
    if (page->hasInflater && page->inflater) InflateStateReset(page->inflater);
    // The first IDAT chunk's length sits 8 bytes before its data.
    uint8_t header[8];
    int64_t at = page->imageStart - 8;
    if (TargetSeek(doc, at, 0) == at &&
        TargetRead(doc, header, sizeof header) == static_cast<int32_t>(sizeof header)) {
        page->chunkRemaining = LoadBigEndian32(header);
        page->readPosition = doc->position;
        return;
    }
    // The image data cannot be found again: the next read fails with -4522
    // rather than decode from a wrong place, whatever clears endOfData.
    page->chunkRemaining = 0;
    page->endOfData = 1;
    page->readFailed = QORPNG_ERR_NO_MORE_DATA;
    page->readPosition = doc->end;
}
