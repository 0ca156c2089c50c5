// trnsrows.h - rows with the file's tRNS chunk applied as alpha (full-fidelity
// reading, QORPNG_FIDELITY_TRNS_RGBA): every row the row output delivers for
// a palette, grey or RGB image is expanded to RGB with alpha, 8 bits a
// sample (16 for 16-bit grey and RGB, least significant byte first), before
// it goes to the host.
#ifndef QORPNG_DECODE_TRNSROWS_H
#define QORPNG_DECODE_TRNSROWS_H

#include <cstdint>

struct QorPngPage;

// The expansion of one read page, made when the page is opened.
struct TrnsRows {
    uint8_t table[256][4];  // depths 1 to 8: red, green, blue, alpha of each sample value
                            // (palette index, or grey level)
    uint8_t *row;           // one row: the stored row read into its start and expanded in
                            // place to outRowBytes; null until the first read
    uint32_t room;          // bytes allocated at `row`: it grows with the bytes that come
    uint32_t inRowBytes;    // bytes of a row as the row output delivers it
    uint32_t outRowBytes;   // bytes of a delivered row: 4 or 8 per pixel
    uint32_t filled;        // bytes of the stored row read so far (< inRowBytes between calls)
    uint32_t offset;        // bytes of `row` delivered; outRowBytes when no row is held
};

// Makes the page's expansion from its header, colour map (tag 320, read
// now) and tRNS fields: 0 or -4500. Only for a page that delivers its tRNS
// as alpha (png/fidelity.h).
int32_t TrnsRowsCreate(QorPngPage *page);
// Delivers up to `count` bytes of expanded rows: the count (fewer only when
// the rows have ended or a failure came after some; the next call reports
// it), or a negative code of the row output, or -4500 (a later call goes on
// where this one stopped).
int32_t ReadTrnsRows(QorPngPage *page, uint8_t *dest, uint32_t count);
// Forgets a row partly delivered, for a page read again from its first row.
void TrnsRowsRewind(TrnsRows *rows);
// Frees the row and the record; null is ignored.
void TrnsRowsFree(TrnsRows *rows);

#endif
