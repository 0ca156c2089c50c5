// rowoutput.cpp - the rows of a read page as QorPngPageRead delivers them.
// A plain image goes straight through the image-data stream, which
// decodes just what is asked for. An interlaced image is decoded whole by
// the first read: the seven Adam7 passes are read through the same stream
// (its rowBytes set to each pass's row size) into the pass data, and each
// image row is put together from its pass rows (spread out and merged) when
// it is delivered.
#include "decode/rowoutput.h"

#include <cstring>
#include <initializer_list>

#include "base/errors.h"
#include "base/heap.h"
#include "base/page.h"
#include "decode/imagedata.h"
#include "png/fidelity.h"

namespace {

constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit on width and height

// Adam7, passes 0-6: rows y with y mod rowStep = firstRow; columns from
// firstColumn in steps of columnStep.
struct Adam7Pass {
    uint32_t firstRow, rowStep, firstColumn, columnStep;
};
constexpr Adam7Pass kPasses[7] = {
    {0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
    {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1},
};

// Bits of a byte that belong to passes 0-5 for 1-, 2- and 4-bit pixels,
// four bytes per pass used in turn (the leftmost pixel in the high bits).
constexpr uint8_t kMasks1[6][4] = {
    {0x80, 0x80, 0x80, 0x80}, {0x08, 0x08, 0x08, 0x08}, {0x88, 0x88, 0x88, 0x88},
    {0x22, 0x22, 0x22, 0x22}, {0xAA, 0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55, 0x55},
};
constexpr uint8_t kMasks2[6][4] = {
    {0xC0, 0x00, 0xC0, 0x00}, {0x00, 0xC0, 0x00, 0xC0}, {0xC0, 0xC0, 0xC0, 0xC0},
    {0x0C, 0x0C, 0x0C, 0x0C}, {0xCC, 0xCC, 0xCC, 0xCC}, {0x33, 0x33, 0x33, 0x33},
};
constexpr uint8_t kMasks4[6][4] = {
    {0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xF0, 0x00}, {0xF0, 0x00, 0xF0, 0x00},
    {0x00, 0xF0, 0x00, 0xF0}, {0xF0, 0xF0, 0xF0, 0xF0}, {0x0F, 0x0F, 0x0F, 0x0F},
};

// Pixels whose size is a whole number of bytes move as bytes; 1-, 2- and
// 4-bit pixels are addressed within bytes and placed through the masks.
// There are no other sizes: the header reader admits only the colour type
// and bit depth pairs PNG allows (bit depth 2 only for full fidelity).
bool WholeBytes(int32_t bitsPerPixel) { return bitsPerPixel % 8 == 0; }
bool MaskPlaced(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4;
}

uint32_t BitsGet(const uint8_t *buf, uint64_t bit, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++bit)
        v = (v << 1) | ((buf[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

void BitsSet(uint8_t *buf, uint64_t bit, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; i < n; ++i, ++bit) {
        uint8_t m = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((v >> (n - 1 - i)) & 1u)
            buf[bit >> 3] |= m;
        else
            buf[bit >> 3] &= static_cast<uint8_t>(~m);
    }
}

// Bytes of `pixels` pixels of `bitsPerPixel` bits.
uint32_t BytesFor(int32_t bitsPerPixel, uint32_t pixels) {
    if (bitsPerPixel >= 8 && WholeBytes(bitsPerPixel))
        return static_cast<uint32_t>(bitsPerPixel / 8) * pixels;
    return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(bitsPerPixel)} * pixels + 7) / 8);
}

void FreeStorage(InterlaceState *st) {
    if (st->segments) {
        for (uint32_t i = 0; i < st->segmentSlots; ++i)
            if (st->segments[i]) GlobalBlockFree(st->segments[i]);
        GlobalBlockFree(st->segments);
        st->segments = nullptr;
        st->segmentSlots = 0;
    }
    for (uint8_t **block : {&st->row, &st->passBuffer}) {
        if (*block) GlobalBlockFree(*block);
        *block = nullptr;
    }
}

// Grey with alpha at 8 or 16 bits: keeps each pixel's grey sample, closing
// up the row in place.
void DropAlpha(uint8_t *row, uint32_t width, uint32_t sampleBytes) {
    for (uint32_t x = 0; x < width; ++x)
        std::memmove(row + x * sampleBytes, row + 2 * x * sampleBytes, sampleBytes);
}

// Whether pass p has rows in image row y (and pixels at all).
bool PassHasRow(const InterlaceState *st, int p, uint32_t y) {
    const Adam7Pass &pass = kPasses[p];
    return st->passRows[p] > 0 && y % pass.rowStep == pass.firstRow;
}

// The segment holding pass data byte `offset`, allocated when first
// reached (the table grows as it must): null when memory ran out.
uint8_t *SegmentAt(InterlaceState *st, uint64_t offset) {
    const uint64_t index = offset / kInterlaceSegmentBytes;
    if (index >= st->segmentSlots) {
        uint64_t slots = st->segmentSlots ? uint64_t{st->segmentSlots} * 2 : 16;
        if (slots <= index) slots = index + 1;
        auto **table = static_cast<uint8_t **>(
            GlobalBlockAlloc(sizeof(uint8_t *) * static_cast<size_t>(slots), kMemZero));
        if (!table) return nullptr;
        if (st->segments) {
            std::memcpy(table, st->segments, sizeof(uint8_t *) * st->segmentSlots);
            GlobalBlockFree(st->segments);
        }
        st->segments = table;
        st->segmentSlots = static_cast<uint32_t>(slots);
    }
    uint8_t *&segment = st->segments[index];
    if (!segment) {
        const uint64_t start = index * kInterlaceSegmentBytes;
        const uint64_t left = st->imageBytes - start;
        const size_t size = static_cast<size_t>(left < kInterlaceSegmentBytes ? left : kInterlaceSegmentBytes);
        segment = static_cast<uint8_t *>(GlobalBlockAlloc(size, 0));
    }
    return segment;
}

// Copies `count` bytes of pass data from `offset` (across segments) to `dest`.
void CopyOut(const InterlaceState *st, uint64_t offset, uint8_t *dest, uint32_t count) {
    while (count > 0) {
        const uint8_t *segment = st->segments[offset / kInterlaceSegmentBytes];
        const uint32_t at = static_cast<uint32_t>(offset % kInterlaceSegmentBytes);
        uint32_t n = kInterlaceSegmentBytes - at;
        if (n > count) n = count;
        std::memcpy(dest, segment + at, n);
        dest += n;
        offset += n;
        count -= n;
    }
}

// Sets the pass fields that PassRowExpand and PassRowPlace work with.
void SelectPass(InterlaceState *st, int p) {
    const Adam7Pass &pass = kPasses[p];
    const uint32_t width = static_cast<uint32_t>(st->width);
    st->pass = p;
    st->passWidth = static_cast<int32_t>(
        width <= pass.firstColumn ? 0 : (width - pass.firstColumn + pass.columnStep - 1) / pass.columnStep);
    st->passRowBytes = static_cast<int32_t>(st->passBytes[p]);
}

// Decodes the rest of the passes into the pass data, in pieces that end at
// segment boundaries. 0, or a negative code.
int32_t ReadPasses(InterlaceState *st) {
    QorPngPage *page = st->page;
    const uint32_t fullRowBytes = page->rowBytes;
    for (; st->pass < 7; ++st->pass) {
        const int p = st->pass;
        const uint64_t total = uint64_t{st->passRows[p]} * st->passBytes[p];
        if (st->passDone[p] == total) continue;  // no pixels, or done
        // Each pass is filtered as an image of its own: its first row
        // against a row of zeros.
        page->rowBytes = st->passBytes[p];
        if (st->passDone[p] == 0)
            std::memset(page->prevRow, 0, page->prevRowRoom < page->rowBytes ? page->prevRowRoom
                                                                          : page->rowBytes);
        while (st->passDone[p] < total) {
            const uint64_t offset = st->passStart[p] + st->passDone[p];
            uint8_t *segment = SegmentAt(st, offset);
            if (!segment) {
                page->rowBytes = fullRowBytes;
                return QORPNG_ERR_NO_MEMORY;
            }
            const uint32_t at = static_cast<uint32_t>(offset % kInterlaceSegmentBytes);
            uint64_t n = kInterlaceSegmentBytes - at;
            if (n > total - st->passDone[p]) n = total - st->passDone[p];
            int32_t got = ImageDataRead(page, segment + at, static_cast<uint32_t>(n));
            if (got < 0) {
                page->rowBytes = fullRowBytes;
                return got;
            }
            st->passDone[p] += static_cast<uint32_t>(got);
        }
    }
    page->rowBytes = fullRowBytes;
    return 0;
}

// Whether every pass row that image row y takes pixels from is decoded.
bool RowComplete(const InterlaceState *st, uint32_t y) {
    for (int p = 0; p < 7; ++p) {
        if (!PassHasRow(st, p, y)) continue;
        const uint64_t k = y / kPasses[p].rowStep;  // the pass row of image row y
        if ((k + 1) * st->passBytes[p] > st->passDone[p]) return false;
    }
    return true;
}

// Puts image row y together in st->row from its pass rows: 0, or -4500
// when the row buffers cannot be had.
int32_t AssembleRow(InterlaceState *st, uint32_t y) {
    const uint32_t rowBytes = st->page->rowBytes;
    if (!st->row) {
        // Made when the first row is complete, so that they follow the data.
        st->row = static_cast<uint8_t *>(GlobalBlockAlloc(rowBytes, 0));
        size_t room = size_t{rowBytes} + 7 * ((static_cast<size_t>(st->bitsPerPixel) + 7) / 8);
        if (st->row) st->passBuffer = static_cast<uint8_t *>(GlobalBlockAlloc(room, kMemZero));
        if (!st->row || !st->passBuffer) {
            if (st->row) GlobalBlockFree(st->row);
            st->row = nullptr;
            return QORPNG_ERR_NO_MEMORY;
        }
    }
    std::memset(st->row, 0, rowBytes);
    for (int p = 0; p < 7; ++p) {
        if (!PassHasRow(st, p, y)) continue;
        SelectPass(st, p);
        const uint64_t k = y / kPasses[p].rowStep;
        CopyOut(st, st->passStart[p] + k * st->passBytes[p], st->passBuffer, st->passBytes[p]);
        PassRowPlace(st, st->row);
    }
    const uint32_t width = static_cast<uint32_t>(st->width);
    if (st->colorType == 4 && (st->bitDepth == 8 || st->bitDepth == 16) &&
        !DeliversGreyAlpha(st->page->doc, st->page))
        DropAlpha(st->row, width, static_cast<uint32_t>(st->bitDepth / 8));
    // Bits past the last pixel of sub-byte rows hold leftovers of the
    // expansion; clear them so that the padding is always 0.
    uint32_t usedBits = static_cast<uint32_t>((uint64_t{width} * static_cast<uint32_t>(st->bitsPerPixel)) % 8);
    if (usedBits != 0 && st->outRowBytes > 0)
        st->row[st->outRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> usedBits);
    return 0;
}

}  // namespace

void PassRowExpand(InterlaceState *st) {
    const Adam7Pass &p = kPasses[st->pass];
    const uint32_t step = p.columnStep;
    if (step == 1) return;
    uint8_t *buf = st->passBuffer;
    const int32_t bits = st->bitsPerPixel;
    if (WholeBytes(bits)) {
        const uint32_t bytes = static_cast<uint32_t>(bits / 8);
        uint8_t pixel[8];
        // From the last pixel to the first: pixel j's copies lie at or
        // beyond j, so no pixel is overwritten before it is read.
        for (uint32_t j = static_cast<uint32_t>(st->passWidth); j-- > 0;) {
            std::memcpy(pixel, buf + j * bytes, bytes);
            for (uint32_t k = 0; k < step; ++k) std::memcpy(buf + (j * step + k) * bytes, pixel, bytes);
        }
    } else if (MaskPlaced(bits)) {
        const uint32_t n = static_cast<uint32_t>(bits);
        for (uint32_t j = static_cast<uint32_t>(st->passWidth); j-- > 0;) {
            uint32_t v = BitsGet(buf, uint64_t{j} * n, n);
            for (uint32_t k = step; k-- > 0;) BitsSet(buf, (uint64_t{j} * step + k) * n, n, v);
        }
    }
}

namespace {

// Whole-byte pixels go straight from pass pixel k to column first + k *
// step: the same placement as expanding first, without writing every pixel
// step times. One loop per pixel size keeps each copy a fixed-size move.
template <uint32_t B>
void PlaceBytes(uint8_t *row, const uint8_t *pass, uint32_t first, uint32_t step,
                uint32_t passWidth) {
    uint8_t *out = row + first * B;
    for (uint32_t k = 0; k < passWidth; ++k, out += step * B, pass += B) std::memcpy(out, pass, B);
}

void PlaceWholePixels(InterlaceState *st, uint8_t *row) {
    const Adam7Pass &p = kPasses[st->pass];
    const uint32_t pw = static_cast<uint32_t>(st->passWidth);
    const uint8_t *buf = st->passBuffer;
    switch (st->bitsPerPixel / 8) {
        case 1: PlaceBytes<1>(row, buf, p.firstColumn, p.columnStep, pw); break;
        case 2: PlaceBytes<2>(row, buf, p.firstColumn, p.columnStep, pw); break;
        case 3: PlaceBytes<3>(row, buf, p.firstColumn, p.columnStep, pw); break;
        case 4: PlaceBytes<4>(row, buf, p.firstColumn, p.columnStep, pw); break;
        case 6: PlaceBytes<6>(row, buf, p.firstColumn, p.columnStep, pw); break;
        case 8: PlaceBytes<8>(row, buf, p.firstColumn, p.columnStep, pw); break;
        default: {
            const uint32_t bytes = static_cast<uint32_t>(st->bitsPerPixel / 8);
            for (uint32_t k = 0; k < pw; ++k)
                std::memcpy(row + (p.firstColumn + k * p.columnStep) * bytes, buf + k * bytes, bytes);
        }
    }
}

}  // namespace

void PassRowPlace(InterlaceState *st, uint8_t *row) {
    const uint32_t width = static_cast<uint32_t>(st->width);
    const int32_t bits = st->bitsPerPixel;
    const uint8_t *buf = st->passBuffer;
    if (st->pass == 6) {
        std::memcpy(row, buf, BytesFor(bits, width));
    } else if (WholeBytes(bits)) {
        PlaceWholePixels(st, row);
    } else {  // 1, 2 or 4 bits
        PassRowExpand(st);
        const uint8_t *masks = bits == 1 ? kMasks1[st->pass] : bits == 2 ? kMasks2[st->pass] : kMasks4[st->pass];
        const uint32_t perByte = 8 / static_cast<uint32_t>(bits);
        const uint32_t n = (width + perByte - 1) / perByte;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t m = masks[i & 3];
            row[i] = static_cast<uint8_t>((row[i] & ~m) | (buf[i] & m));
        }
    }
}

uint64_t InterlaceBytesNeeded(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                              uint64_t rowBytes) {
    uint64_t bytes = 0;
    for (const Adam7Pass &p : kPasses) {
        if (width <= p.firstColumn || height <= p.firstRow) continue;
        uint64_t passWidth = (width - p.firstColumn + p.columnStep - 1) / p.columnStep;
        uint64_t rows = (height - p.firstRow + p.rowStep - 1) / p.rowStep;
        bytes += rows * BytesFor(static_cast<int32_t>(bitsPerPixel), static_cast<uint32_t>(passWidth));
    }
    const uint64_t segments = bytes / kInterlaceSegmentBytes + 1;
    return bytes + 2 * rowBytes + 7 * 8 + 2 * segments * sizeof(uint8_t *);
}

int32_t InterlaceAssemble(InterlaceState *st) {
    QorPngPage *page = st->page;
    QorPngDoc *doc = page->doc;
    if (st->failedCode != 0) return st->failedCode;
    if (st->decoded) return 0;
    if (st->rowCount == 0) {
        // The layout of the pass data, once: nothing is allocated for it yet.
        if (doc->width == 0 || doc->height == 0 || doc->width > kMaxDimension ||
            doc->height > kMaxDimension)
            return QORPNG_ERR_BAD_FORMAT;
        st->outRowBytes = page->rowBytes;
        st->rowCount = doc->height;
        st->width = static_cast<int32_t>(doc->width);
        st->height = static_cast<int32_t>(doc->height);
        st->bitDepth = doc->bitDepth;
        st->colorType = doc->colorType;
        st->samplesPerPixel = static_cast<int32_t>(page->samplesPerPixel);
        st->bitsPerPixel = st->bitDepth * st->samplesPerPixel;
        if (st->colorType == 4 && (st->bitDepth == 8 || st->bitDepth == 16) &&
            !DeliversGreyAlpha(doc, page))
            st->outRowBytes = page->rowBytes / 2;
        uint64_t offset = 0;
        for (int p = 0; p < 7; ++p) {
            const Adam7Pass &pass = kPasses[p];
            const uint32_t width = doc->width, height = doc->height;
            st->passStart[p] = offset;
            if (width <= pass.firstColumn || height <= pass.firstRow) continue;  // no rows
            const uint32_t passWidth = (width - pass.firstColumn + pass.columnStep - 1) / pass.columnStep;
            st->passRows[p] = (height - pass.firstRow + pass.rowStep - 1) / pass.rowStep;
            st->passBytes[p] = BytesFor(st->bitsPerPixel, passWidth);
            offset += uint64_t{st->passRows[p]} * st->passBytes[p];
        }
        st->imageBytes = offset;
        st->pass = 0;
    }
    int32_t status = ReadPasses(st);
    if (status == 0 && (status = ImageDataCheckEnd(page)) < 0) {
        // A verifying page found a mismatch at the end of the stream: no row
        // of the image goes out, and every read fails with it.
        FreeStorage(st);
        std::memset(st->passDone, 0, sizeof st->passDone);
        st->failedCode = status;
        return status;
    }
    if (status < 0) {
        // A failure that put the stream out of step ends the decoding: the
        // rows decoded so far are still delivered. Others may be retried.
        if (page->readFailed) st->failedCode = page->readFailed;
        return status;
    }
    st->decoded = 1;
    return 0;
}

void InterlaceStateFree(InterlaceState *state) {
    if (!state) return;
    FreeStorage(state);
    LocalRecordFree(state);
}

int32_t ReadPageRows(QorPngPage *page, uint8_t *dest, uint32_t count) {
    // Only a read page has an inflater; a write page's row buffers are not
    // for reading into.
    if (!page->hasInflater || !page->inflater) return QORPNG_ERR_FAILED;
    if (!page->doc->interlaced) return ImageDataRead(page, dest, count);

    InterlaceState *st = page->interlace;
    if (!st) {
        st = static_cast<InterlaceState *>(LocalRecordAlloc(sizeof(InterlaceState)));
        if (!st) return QORPNG_ERR_NO_MEMORY;
        st->page = page;
        page->interlace = st;
    }
    if (!st->decoded && st->failedCode == 0) {
        const int32_t status = InterlaceAssemble(st);
        if (status < 0 && st->failedCode == 0) return status;
        st->nextRow = 0;
        st->nextOffset = 0;
        page->endOfData = 0;
    }
    // endOfData now means that every row there is has been delivered; the
    // row count is checked as well, so nothing past the last row is read
    // whatever has cleared the flag.
    const int32_t endCode = st->failedCode ? st->failedCode : QORPNG_ERR_NO_MORE_DATA;
    if (page->endOfData || st->nextRow >= st->rowCount) {
        page->endOfData = 1;
        return endCode;
    }
    uint8_t *out = dest;
    uint32_t wanted = count;
    int32_t status = 0;
    while (wanted > 0 && !page->endOfData) {
        if (st->nextOffset == 0) {
            // A row missing pass data (the stream broke off before it) ends
            // the image: what came before is delivered, then the failure.
            if (!RowComplete(st, st->nextRow)) {
                page->endOfData = 1;
                break;
            }
            if ((status = AssembleRow(st, st->nextRow)) < 0) break;
        }
        uint32_t n = st->outRowBytes - st->nextOffset;
        if (wanted < n) n = wanted;
        std::memcpy(out, st->row + st->nextOffset, n);
        out += n;
        wanted -= n;
        st->nextOffset += n;
        if (st->nextOffset >= st->outRowBytes) {
            st->nextOffset = 0;
            if (++st->nextRow >= st->rowCount) page->endOfData = 1;
        }
    }
    if (wanted == count && count > 0) {
        // Nothing delivered: the row buffers could not be had, or the image ended.
        return status < 0 ? status : endCode;
    }
    return static_cast<int32_t>(count - wanted);
}
