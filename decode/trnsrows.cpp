// trnsrows.cpp - the tRNS chunk applied as alpha. The row output delivers
// each row in the host's layout (palette indices and grey packed as stored,
// 16-bit samples least significant byte first); it is read into the front
// of a row buffer and expanded in place from its last pixel to its first,
// so that no pixel is overwritten before it is read (each output pixel is
// at least as wide as its input and starts no earlier).
//
// Depths up to 8 (palette, grey) go through a table of the four output
// bytes of every sample value; 8-bit RGB and the 16-bit layouts compare
// each pixel with the transparent colour.
#include "decode/trnsrows.h"

#include <cstring>

#include "base/heap.h"
#include "base/page.h"
#include "decode/rowoutput.h"
#include "png/fidelity.h"

namespace {

// Pixel x of a row of `depth`-bit samples (1, 2, 4 or 8), the leftmost in
// the highest bits.
inline uint32_t SampleAt(const uint8_t *row, uint32_t x, uint32_t depth) {
    if (depth == 8) return row[x];
    const uint32_t bit = x * depth;
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

void ExpandThroughTable(const TrnsRows *t, uint8_t *row, uint32_t width, uint32_t depth) {
    for (uint32_t x = width; x-- > 0;) std::memcpy(row + 4 * x, t->table[SampleAt(row, x, depth)], 4);
}

inline uint16_t Load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 8-bit RGB: R G B becomes R G B A.
void ExpandRgb8(const uint16_t *key, uint8_t *row, uint32_t width) {
    for (uint32_t x = width; x-- > 0;) {
        const uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        uint8_t *out = row + 4 * x;
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = (r == key[0] && g == key[1] && b == key[2]) ? 0 : 255;
    }
}

// 16-bit grey (2 bytes) or RGB (6 bytes), least significant byte first,
// becomes R G B A of 2 bytes each.
void Expand16(const uint16_t *key, uint8_t *row, uint32_t width, bool rgb) {
    const uint32_t inBytes = rgb ? 6 : 2;
    for (uint32_t x = width; x-- > 0;) {
        uint8_t pixel[6];
        std::memcpy(pixel, row + inBytes * x, inBytes);
        bool clear;
        if (rgb) {
            clear = Load16(pixel) == key[0] && Load16(pixel + 2) == key[1] && Load16(pixel + 4) == key[2];
        } else {
            clear = Load16(pixel) == key[0];
            std::memcpy(pixel + 2, pixel, 2);
            std::memcpy(pixel + 4, pixel, 2);
        }
        uint8_t *out = row + 8 * x;
        std::memcpy(out, pixel, 6);
        out[6] = out[7] = clear ? 0 : 0xFF;
    }
}

void Expand(const QorPngPage *page, const TrnsRows *t, uint8_t *row) {
    const QorPngDoc *doc = page->doc;
    if (doc->bitDepth == 16) {
        Expand16(page->trnsColor, row, doc->width, doc->colorType == 2);
    } else if (doc->colorType == 2) {
        ExpandRgb8(page->trnsColor, row, doc->width);
    } else {
        ExpandThroughTable(t, row, doc->width, doc->bitDepth);
    }
}

// Palette: each entry's colour from the colour map (16-bit values, the high
// byte is the file's) and its alpha from tRNS; indices past the palette are
// opaque black. Grey of 1 to 8 bits: the level scaled to 8 bits as red,
// green and blue, transparent where it is the tRNS value.
void BuildTable(const QorPngPage *page, TrnsRows *t) {
    const QorPngDoc *doc = page->doc;
    std::memset(t->table, 0, sizeof t->table);
    if (doc->colorType == 3) {
        uint32_t values = 0;
        if (page->tagColorMap) QortTagGetCount(page->tagColorMap, &values);
        const uint32_t entries = values / 3;
        for (uint32_t i = 0; i < 256; ++i) {
            for (uint32_t c = 0; c < 3 && i < entries; ++c) {
                uint16_t v = 0;
                QortTagGetData(page->tagColorMap, c * entries + i, QORT_TYPE_SHORT, 1, &v);
                t->table[i][c] = static_cast<uint8_t>(v >> 8);
            }
            t->table[i][3] = i < page->trnsCount ? page->trnsAlpha[i] : 255;
        }
        return;
    }
    const uint32_t levels = 1u << (doc->bitDepth < 8 ? doc->bitDepth : 8);
    for (uint32_t v = 0; v < levels; ++v) {
        const uint8_t grey = static_cast<uint8_t>(v * 255 / (levels - 1));
        t->table[v][0] = t->table[v][1] = t->table[v][2] = grey;
        t->table[v][3] = v == page->trnsColor[0] ? 0 : 255;
    }
}

}  // namespace

int32_t TrnsRowsCreate(QorPngPage *page) {
    auto *t = static_cast<TrnsRows *>(LocalRecordAlloc(sizeof(TrnsRows)));
    if (!t) return QORPNG_ERR_NO_MEMORY;
    t->inRowBytes = page->rowBytes;
    t->outRowBytes = static_cast<uint32_t>(TrnsRowBytes(page->doc));
    t->offset = t->outRowBytes;
    if (page->doc->bitDepth <= 8 && page->doc->colorType != 2) BuildTable(page, t);
    page->trnsRows = t;
    return 0;
}

namespace {

// Gives the row room for `need` bytes (at most outRowBytes), keeping the
// stored bytes read so far: the room doubles, so that what the page holds
// follows the bytes that arrive while a wide row is copied a bounded number
// of times. False when the memory cannot be had (the row is as it was).
bool Grow(TrnsRows *t, uint32_t need) {
    uint64_t size = uint64_t{t->room} * 2;
    if (size > t->outRowBytes) size = t->outRowBytes;
    if (size < need) size = need;
    auto *grown = static_cast<uint8_t *>(GlobalBlockAlloc(static_cast<size_t>(size), 0));
    if (!grown) return false;
    if (t->row) {
        std::memcpy(grown, t->row, t->filled);
        GlobalBlockFree(t->row);
    }
    t->row = grown;
    t->room = static_cast<uint32_t>(size);
    return true;
}

}  // namespace

int32_t ReadTrnsRows(QorPngPage *page, uint8_t *dest, uint32_t count) {
    TrnsRows *t = page->trnsRows;
    uint32_t done = 0;
    // What a call ends with when it delivered nothing; after some bytes the
    // next call meets the same again.
    auto stop = [&](int32_t code) { return done > 0 ? static_cast<int32_t>(done) : code; };
    while (done < count) {
        if (t->offset == t->outRowBytes) {
            // The next stored row, in pieces that the room follows.
            while (t->filled < t->inRowBytes) {
                uint32_t n = t->inRowBytes - t->filled;
                if (n > kRowRoomUpFront) n = kRowRoomUpFront;
                if (t->filled + n > t->room && !Grow(t, t->filled + n)) return stop(QORPNG_ERR_NO_MEMORY);
                int32_t got = ReadPageRows(page, t->row + t->filled, n);
                if (got < 0) return stop(got);
                if (got == 0) return stop(QORPNG_ERR_NO_MORE_DATA);
                t->filled += static_cast<uint32_t>(got);
            }
            if (t->room < t->outRowBytes && !Grow(t, t->outRowBytes)) return stop(QORPNG_ERR_NO_MEMORY);
            Expand(page, t, t->row);
            t->filled = 0;
            t->offset = 0;
        }
        uint32_t n = t->outRowBytes - t->offset;
        if (n > count - done) n = count - done;
        std::memcpy(dest + done, t->row + t->offset, n);
        done += n;
        t->offset += n;
    }
    return static_cast<int32_t>(done);
}

void TrnsRowsRewind(TrnsRows *rows) {
    if (!rows) return;
    rows->filled = 0;
    rows->offset = rows->outRowBytes;
}

void TrnsRowsFree(TrnsRows *rows) {
    if (!rows) return;
    if (rows->row) GlobalBlockFree(rows->row);
    LocalRecordFree(rows);
}
