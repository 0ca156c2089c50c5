// imagedata.cpp - the image-data stream of a read page. It follows the zlib
// stream through the IDAT chunks (reading the target in pieces of at most
// 8192 bytes, reading chunk CRCs past without checking them), runs the
// inflater into the page's 8192-byte output buffer, splits the inflated
// bytes into filter-type bytes and rows, undoes each row's filter (PNG
// filter method 0) and hands the row bytes to the caller in any amounts it
// asks for. The unfilters are the decoder's hot path beside the inflater:
// each loop is specialised for the pixel distance, Up runs 16 bytes at a
// time, and Sub, Average and Paeth run a whole 3- to 8-byte pixel at a time
// in SSE2 registers (they depend on the pixel just reconstructed, so they
// cannot run across pixels). Every result is the byte-wise definition.
#include "decode/imagedata.h"

#include <cstring>

#include <emmintrin.h>

#include "base/errors.h"
#include "base/page.h"
#include "decode/inflate.h"
#include "decode/rowoutput.h"
#include "io/iofns.h"
#include "io/target.h"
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

// A plain image has `height` rows; bytes the stream holds beyond them are
// not rows. (An interlaced image counts its pass rows in rowoutput.cpp.)
bool AllRowsAssembled(const QorPngPage *page) {
    return !page->doc->interlaced && page->rowsDone >= page->doc->height;
}

// After the data of an IDAT chunk: its CRC (not checked), then the next
// chunk's header. An IDAT header gives the new chunkRemaining; anything else
// leaves it 0, so the next refill reads no data and walks on to the next
// 4 + 8 bytes until the target ends. Returns the bytes read; a read that
// fails reads none, and the walk stops there.
uint32_t NextChunk(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    uint8_t crc[4];
    int32_t got = TargetRead(doc, crc, sizeof crc);
    if (got != static_cast<int32_t>(sizeof crc)) return got > 0 ? static_cast<uint32_t>(got) : 0;
    uint8_t header[8];
    int32_t h = TargetRead(doc, header, sizeof header);
    if (h == static_cast<int32_t>(sizeof header) && std::memcmp(header + 4, "IDAT", 4) == 0)
        page->chunkRemaining = LoadBigEndian32(header);
    return sizeof crc + (h > 0 ? static_cast<uint32_t>(h) : 0);
}

// The inflater asked for input. Gives it the next piece of IDAT data:
// true, or false when nothing more can be read (the target has ended, or a
// read failed: the image data have ended either way). A call either moves
// the target on by at least one byte or gives false, so refills cannot
// repeat without end; only bytes actually read reach the inflater.
bool Refill(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    if (doc->position >= doc->end) return false;
    uint32_t n = page->inBufferSize < page->chunkRemaining ? page->inBufferSize
                                                           : page->chunkRemaining;
    int32_t got = 0;
    if (n > 0) {
        got = TargetRead(doc, page->inBuffer, n);
        if (got <= 0) return false;  // the end, or a failed read
        page->chunkRemaining -= static_cast<uint32_t>(got);
        InflateSetInput(page->inflater, page->inBuffer, static_cast<uint32_t>(got));
    }
    if (page->chunkRemaining == 0) {
        uint32_t walked = NextChunk(page);
        if (got == 0 && walked == 0) return false;
    }
    return true;
}

// ---- Unfiltering -----------------------------------------------------------
// a: the reconstructed byte bpp to the left (0 within the first pixel);
// b: the byte above in the previous row; c: the byte left of b.

// The Paeth predictor exactly as PNG defines it, ties going to a, then b.
// Written with selections rather than branches: which of a, b, c wins
// follows the image and would defeat branch prediction.
inline uint8_t Paeth(int a, int b, int c) {
    int pa = b - c;  // p - a, with p = a + b - c
    int pb = a - c;  // p - b
    int pc = pa + pb;  // p - c
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// ---- Pixel-at-a-time SSE2 versions for pixels of 3 to 8 bytes ---------------
// Sub, Average and Paeth depend on the pixel just reconstructed, so they
// cannot run across pixels; they run across the bytes of one pixel at once
// instead, each byte in a 16-bit lane so that sums and differences need no
// care about overflow. The results are the byte-wise definitions exactly.

// The pixel's bytes are put together in a register: a partial copy into
// a zeroed 8-byte variable would go through memory and stall the load.
template <uint32_t B>
inline uint64_t PixelBits(const uint8_t *p) {
    if (B == 8 || B == 4 || B == 2 || B == 1) {
        uint64_t v = 0;
        if (B == 8) std::memcpy(&v, p, 8);
        if (B == 4) { uint32_t w; std::memcpy(&w, p, 4); v = w; }
        if (B == 2) { uint16_t w; std::memcpy(&w, p, 2); v = w; }
        if (B == 1) v = p[0];
        return v;
    }
    if (B == 3) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return uint64_t{w} | (uint64_t{p[2]} << 16);
    }
    if (B == 6) {
        uint32_t w;
        uint16_t x;
        std::memcpy(&w, p, 4);
        std::memcpy(&x, p + 4, 2);
        return uint64_t{w} | (uint64_t{x} << 32);
    }
    uint64_t v = 0;
    for (uint32_t k = 0; k < B; ++k) v |= uint64_t{p[k]} << (8 * k);
    return v;
}

template <uint32_t B>
inline __m128i LoadPixel(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(PixelBits<B>(p))),
                             _mm_setzero_si128());
}

template <uint32_t B>
inline void StorePixel(uint8_t *p, __m128i lanes) {
    uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
    if (B == 8) {
        std::memcpy(p, &v, 8);
    } else {
        uint32_t k = 0;
        if (B >= 4) {
            uint32_t w = static_cast<uint32_t>(v);
            std::memcpy(p, &w, 4);
            k = 4;
        }
        if (B - k >= 2) {
            uint16_t w = static_cast<uint16_t>(v >> (8 * k));
            std::memcpy(p + k, &w, 2);
            k += 2;
        }
        if (B - k == 1) p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Reconstructs pixels from byte `start` (a multiple of B, at least B) while
// whole pixels remain; returns where it stopped.
// The lanes hold bytes with a zero high half, so an 8-bit addition gives
// the sum modulo 256 with the high halves staying zero.
template <uint32_t B>
uint32_t SubPixels(uint8_t *row, uint32_t start, uint32_t n) {
    __m128i a = LoadPixel<B>(row + start - B);
    uint32_t i = start;
    for (; i + B <= n; i += B) {
        a = _mm_add_epi8(LoadPixel<B>(row + i), a);
        StorePixel<B>(row + i, a);
    }
    return i;
}

template <uint32_t B>
uint32_t AveragePixels(const uint8_t *prev, uint8_t *row, uint32_t start, uint32_t n) {
    __m128i a = LoadPixel<B>(row + start - B);
    uint32_t i = start;
    for (; i + B <= n; i += B) {
        __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, LoadPixel<B>(prev + i)), 1);
        a = _mm_add_epi8(LoadPixel<B>(row + i), avg);
        StorePixel<B>(row + i, a);
    }
    return i;
}

template <uint32_t B>
uint32_t PaethPixels(const uint8_t *prev, uint8_t *row, uint32_t start, uint32_t n) {
    __m128i a = LoadPixel<B>(row + start - B);
    __m128i c = LoadPixel<B>(prev + start - B);
    uint32_t i = start;
    for (; i + B <= n; i += B) {
        // pa needs only the previous row, so it is ready before a is; the
        // chain through a is kept short: one min and one compare decide.
        __m128i b = LoadPixel<B>(prev + i);
        __m128i da = _mm_sub_epi16(b, c);  // p - a
        __m128i db = _mm_sub_epi16(a, c);  // p - b
        __m128i pa = Abs16(da);
        __m128i pb = Abs16(db);
        __m128i pc = Abs16(_mm_add_epi16(da, db));
        // a when pa <= min(pb, pc); else b when pb <= pc; else c.
        __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        __m128i pred = Select(notA, Select(_mm_cmpgt_epi16(pb, pc), c, b), a);
        a = _mm_add_epi8(LoadPixel<B>(row + i), pred);
        StorePixel<B>(row + i, a);
        c = b;
    }
    return i;
}

template <uint32_t B>
void SubRow(uint8_t *__restrict row, uint32_t n) {
    uint32_t i = B;
    if (B >= 3 && n >= 2 * B) i = SubPixels<B>(row, B, n);
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - B]);
}

void SubRowAny(uint8_t *row, uint32_t n, uint32_t bpp) {
    for (uint32_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void UpRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <uint32_t B>
void AverageRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    uint32_t first = n < B ? n : B;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    uint32_t i = B;
    if (B >= 3 && n >= 2 * B) i = AveragePixels<B>(prev, row, B, n);
    for (; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((uint32_t{row[i - B]} + prev[i]) >> 1));
}

void AverageRowAny(const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    uint32_t first = n < bpp ? n : bpp;
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((uint32_t{row[i - bpp]} + prev[i]) >> 1));
}

template <uint32_t B>
void PaethRow(const uint8_t *__restrict prev, uint8_t *__restrict row, uint32_t n) {
    uint32_t first = n < B ? n : B;
    // Within the first pixel a = c = 0 and the predictor is b.
    for (uint32_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    uint32_t i = B;
    if (B >= 2 && n >= 2 * B) i = PaethPixels<B>(prev, row, B, n);
    for (; i < n; ++i)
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
            if (AllRowsAssembled(page)) return 0;
            uint8_t type = page->outBuffer[page->outPos++];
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
            ++page->rowsDone;
        }
    }
    return 0;
}

namespace {

// ImageDataRead once the target is at the page's place.
int32_t ReadRows(QorPngPage *page, uint8_t *dest, uint32_t count) {
    QorPngDoc *doc = page->doc;
    uint8_t *out = dest;
    uint32_t wanted = count;
    RETURN_IF_FAILED(RowsDeliver(page, &out, &wanted));
    while (wanted > 0) {
        if (page->endOfData || AllRowsAssembled(page)) break;
        if (!page->hasInflater || !page->inflater) return QORPNG_ERR_FAILED;
        // Bytes are still wanted, so RowsDeliver has taken every inflated
        // byte: the inflater may have all of outBuffer again.
        InflateSetOutput(page->inflater, page->outBuffer,
                         static_cast<int32_t>(page->outBufferSize));
        page->outPos = page->outFill = 0;
        // Once the image data have ended before the stream, nothing more is
        // decoded: what the inflater holds still goes into rows.
        int32_t r = page->inputEnded ? InflateDrain(page->inflater) : Inflate(page->inflater);
        if (r == kInflateNeedInput || r == kInflateOutputFull || r == kInflateDone) {
            // What came out is split into rows at once, also when the
            // inflater stopped for input: rows decoded before a stream
            // that breaks off are delivered, not lost with it.
            page->outFill = static_cast<uint32_t>(InflateOutputNext(page->inflater) -
                                                  page->outBuffer);
            if (r == kInflateDone) page->endOfData = 1;
            RETURN_IF_FAILED(RowsDeliver(page, &out, &wanted));
            if (r == kInflateNeedInput && wanted > 0) {
                // Drained: the stream has given all it can, as one that ended.
                if (page->inputEnded) page->endOfData = 1;
                else if (!Refill(page)) page->inputEnded = 1;
            }
        } else if (r == QORPNG_ERR_NO_MEMORY) {
            return r;  // nothing was consumed: a later read may try again
        } else {
            // A broken stream is -1; a fault of the inflater itself passes on.
            return KeepFailure(page, r == QORPNG_ERR_INTERNAL ? r : QORPNG_ERR_FAILED);
        }
    }
    uint32_t delivered = count - wanted;
    // Data that end inside a row leave nothing to deliver: that is a
    // failure, not an empty success a host could ask again for.
    if (count > 0 && delivered == 0) return KeepFailure(page, QORPNG_ERR_NO_MORE_DATA);
    if (doc->bitDepth == 16) {
        // Samples least significant byte first: pairs from the buffer's start.
        uint32_t i = 0;
        for (; i + 16 <= delivered; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dest + i));
            x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), x);
        }
        for (; i + 1 < delivered; i += 2) {
            uint8_t t = dest[i];
            dest[i] = dest[i + 1];
            dest[i + 1] = t;
        }
    }
    return static_cast<int32_t>(delivered);
}

}  // namespace

int32_t ImageDataRead(QorPngPage *page, uint8_t *dest, uint32_t count) {
    QorPngDoc *doc = page->doc;
    if (page->readFailed) return page->readFailed;
    if (page->rowPending == 0 &&
        (AllRowsAssembled(page) || (page->endOfData && page->outPos >= page->outFill)))
        return KeepFailure(page, QORPNG_ERR_NO_MORE_DATA);
    // Each page reads from its own place in the target: other pages of the
    // document, and the header reading of each, move the target too. A
    // seek that does not arrive fails the call and leaves the page's place
    // as it was, so that a later call can still resume there.
    const int64_t at = page->readPosition;
    if (IOSeek(&doc->io, doc->handle, at, 0) != at) return QORPNG_ERR_SEEK;
    doc->position = at;
    const int32_t result = ReadRows(page, dest, count);
    page->readPosition = doc->position;
    return result;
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
    page->rowsDone = 0;
    page->inputEnded = 0;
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
