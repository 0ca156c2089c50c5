// rowoutput.cpp - the rows of a read page as QorPngPageRead delivers them.
// A plain image goes straight through the image-data stream, which
// decodes just what is asked for. An interlaced image is decoded whole by
// the first read: the seven Adam7 passes are read through the same stream
// (its rowBytes set to each pass's row size), each pass row is spread out
// and merged into full-size image rows, and later reads copy those rows.
#include "decode/rowoutput.h"

#include <cstring>

#include "base/errors.h"
#include "base/heap.h"
#include "base/page.h"
#include "decode/imagedata.h"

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

// Bits of a byte that belong to passes 0-5 for 1-bit and 4-bit pixels,
// four bytes per pass used in turn (the leftmost pixel in the high bits).
constexpr uint8_t kMasks1[6][4] = {
    {0x80, 0x80, 0x80, 0x80}, {0x08, 0x08, 0x08, 0x08}, {0x88, 0x88, 0x88, 0x88},
    {0x22, 0x22, 0x22, 0x22}, {0xAA, 0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55, 0x55},
};
constexpr uint8_t kMasks4[6][4] = {
    {0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xF0, 0x00}, {0xF0, 0x00, 0xF0, 0x00},
    {0x00, 0xF0, 0x00, 0xF0}, {0xF0, 0xF0, 0xF0, 0xF0}, {0x0F, 0x0F, 0x0F, 0x0F},
};

// Pixels whose size is a whole number of bytes move as bytes; 1- and 4-bit
// pixels are addressed within bytes and placed through the masks. The
// other sizes, which only combinations PNG does not allow give (2 bits:
// grey with alpha at 1 bit; 3 bits: RGB at 1 bit; 12 bits: RGB at 4 bits),
// are placed bit by bit, as Adam7 places any pixel.
bool WholeBytes(int32_t bitsPerPixel) { return bitsPerPixel % 8 == 0; }
bool MaskPlaced(int32_t bitsPerPixel) { return bitsPerPixel == 1 || bitsPerPixel == 4; }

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

void FreeRows(InterlaceState *st) {
    if (st->rows) {
        for (int32_t y = 0; y < st->height; ++y)
            if (st->rows[y]) GlobalBlockFree(st->rows[y]);
        GlobalBlockFree(st->rows);
        st->rows = nullptr;
    }
    if (st->passBuffer) {
        GlobalBlockFree(st->passBuffer);
        st->passBuffer = nullptr;
    }
}

// Grey with alpha at 8 or 16 bits: keeps each pixel's grey sample, closing
// up the row in place.
void DropAlpha(uint8_t *row, uint32_t width, uint32_t sampleBytes) {
    for (uint32_t x = 0; x < width; ++x)
        std::memmove(row + x * sampleBytes, row + 2 * x * sampleBytes, sampleBytes);
}

// Reads and places every row of every pass: 0, or the failing read's code.
int32_t ReadPasses(InterlaceState *st) {
    QorPngPage *page = st->page;
    const uint32_t width = static_cast<uint32_t>(st->width);
    const uint32_t height = static_cast<uint32_t>(st->height);
    const uint32_t fullRowBytes = page->rowBytes;
    for (st->pass = 0; st->pass < 7; ++st->pass) {
        const Adam7Pass &p = kPasses[st->pass];
        if (width <= p.firstColumn) continue;  // a pass without pixels has no rows
        uint32_t passWidth = (width - p.firstColumn + p.columnStep - 1) / p.columnStep;
        st->passWidth = static_cast<int32_t>(passWidth);
        st->passRowBytes = static_cast<int32_t>(BytesFor(st->bitsPerPixel, passWidth));
        // Each pass is filtered as an image of its own: its first row
        // against a row of zeros.
        page->rowBytes = static_cast<uint32_t>(st->passRowBytes);
        std::memset(page->prevRow, 0, fullRowBytes);
        for (uint32_t y = p.firstRow; y < height; y += p.rowStep) {
            st->y = static_cast<int32_t>(y);
            int32_t got = ImageDataRead(page, st->passBuffer, page->rowBytes);
            if (got < 0) return got;
            if (static_cast<uint32_t>(got) != page->rowBytes) return QORPNG_ERR_NO_MORE_DATA;
            PassRowPlace(st, static_cast<int32_t>(y));
        }
    }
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
    // Other sizes are placed straight from the pass row (PassRowPlace).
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

void PassRowPlace(InterlaceState *st, int32_t y) {
    const Adam7Pass &p = kPasses[st->pass];
    const uint32_t width = static_cast<uint32_t>(st->width);
    const int32_t bits = st->bitsPerPixel;
    uint8_t *row = st->rows[y];
    const uint8_t *buf = st->passBuffer;
    if (st->pass == 6) {
        std::memcpy(row, buf, BytesFor(bits, width));
    } else if (WholeBytes(bits)) {
        PlaceWholePixels(st, row);
    } else if (MaskPlaced(bits)) {
        PassRowExpand(st);
        const uint8_t *masks = bits == 1 ? kMasks1[st->pass] : kMasks4[st->pass];
        const uint32_t perByte = 8 / static_cast<uint32_t>(bits);
        const uint32_t n = (width + perByte - 1) / perByte;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t m = masks[i & 3];
            row[i] = static_cast<uint8_t>((row[i] & ~m) | (buf[i] & m));
        }
    } else {
        const uint32_t n = static_cast<uint32_t>(bits);
        uint32_t k = 0;
        for (uint32_t c = p.firstColumn; c < width; c += p.columnStep, ++k)
            BitsSet(row, uint64_t{c} * n, n, BitsGet(buf, uint64_t{k} * n, n));
    }
}

int32_t InterlaceAssemble(InterlaceState *st) {
    QorPngPage *page = st->page;
    QorPngDoc *doc = page->doc;
    if (doc->width == 0 || doc->height == 0 || doc->width > kMaxDimension ||
        doc->height > kMaxDimension)
        return QORPNG_ERR_BAD_FORMAT;
    const uint32_t rowBytes = page->rowBytes;
    st->outRowBytes = rowBytes;
    st->rowCount = doc->height;
    st->width = static_cast<int32_t>(doc->width);
    st->height = static_cast<int32_t>(doc->height);
    st->bitDepth = doc->bitDepth;
    st->colorType = doc->colorType;
    st->samplesPerPixel = static_cast<int32_t>(page->samplesPerPixel);
    st->bitsPerPixel = st->bitDepth * st->samplesPerPixel;

    // Memory first, before any image data is consumed, so that a failure
    // here leaves the page as it was and a later read may try again.
    st->rows = static_cast<uint8_t **>(
        GlobalBlockAlloc(sizeof(uint8_t *) * static_cast<size_t>(st->height), kMemZero));
    if (!st->rows) return QORPNG_ERR_NO_MEMORY;
    for (int32_t y = 0; y < st->height; ++y) {
        st->rows[y] = static_cast<uint8_t *>(GlobalBlockAlloc(rowBytes, kMemZero));
        if (!st->rows[y]) {
            FreeRows(st);
            return QORPNG_ERR_NO_MEMORY;
        }
    }
    // Room for the longest expanded pass row: the row plus seven pixels.
    size_t room = size_t{rowBytes} + 7 * ((static_cast<size_t>(st->bitsPerPixel) + 7) / 8);
    st->passBuffer = static_cast<uint8_t *>(GlobalBlockAlloc(room, kMemZero));
    if (!st->passBuffer) {
        FreeRows(st);
        return QORPNG_ERR_NO_MEMORY;
    }

    int32_t r = ReadPasses(st);
    page->rowBytes = rowBytes;  // the full row again, whatever happened
    if (r < 0) {
        // The stream has been consumed part way: no half-assembled rows are
        // ever delivered, and every later read fails the same way.
        FreeRows(st);
        st->failedCode = r;
        return r;
    }

    const uint32_t width = static_cast<uint32_t>(st->width);
    if (st->colorType == 4 && (st->bitDepth == 8 || st->bitDepth == 16)) {
        for (int32_t y = 0; y < st->height; ++y)
            DropAlpha(st->rows[y], width, static_cast<uint32_t>(st->bitDepth / 8));
        st->outRowBytes = rowBytes / 2;
    }
    // Bits past the last pixel of sub-byte rows hold leftovers of the
    // expansion; clear them so that the padding is always 0.
    uint32_t usedBits = static_cast<uint32_t>((uint64_t{width} * static_cast<uint32_t>(st->bitsPerPixel)) % 8);
    if (usedBits != 0 && st->outRowBytes > 0) {
        uint8_t keep = static_cast<uint8_t>(0xFF00u >> usedBits);
        for (int32_t y = 0; y < st->height; ++y) st->rows[y][st->outRowBytes - 1] &= keep;
    }
    return 0;
}

void InterlaceStateFree(InterlaceState *state) {
    if (!state) return;
    FreeRows(state);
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
    if (st->failedCode != 0) return st->failedCode;
    if (!st->rows) {
        RETURN_IF_FAILED(InterlaceAssemble(st));
        st->nextRow = 0;
        st->nextOffset = 0;
        page->endOfData = 0;
    }
    // endOfData now means that every assembled row has been delivered; the
    // row count is checked as well, so nothing past the last row is read
    // whatever has cleared the flag.
    if (page->endOfData || st->nextRow >= st->rowCount) {
        page->endOfData = 1;
        return QORPNG_ERR_NO_MORE_DATA;
    }
    uint8_t *out = dest;
    uint32_t wanted = count;
    while (wanted > 0 && !page->endOfData) {
        uint32_t n = st->outRowBytes - st->nextOffset;
        if (wanted < n) n = wanted;
        std::memcpy(out, st->rows[st->nextRow] + st->nextOffset, n);
        out += n;
        wanted -= n;
        st->nextOffset += n;
        if (st->nextOffset >= st->outRowBytes) {
            st->nextOffset = 0;
            if (++st->nextRow >= st->rowCount) page->endOfData = 1;
        }
    }
    return static_cast<int32_t>(count - wanted);
}
