// rowoutput.h - the row output of QorPngPageRead: straight from the image-data
// stream for a plain image, from an Adam7 assembly for an interlaced one.
// The interlaced image is decoded whole by the first read (all seven passes
// placed into full-size rows) and then copied out row by row.
#ifndef QORPNG_DECODE_ROWOUTPUT_H
#define QORPNG_DECODE_ROWOUTPUT_H

#include <cstdint>

struct QorPngPage;

// The Adam7 assembly of an interlaced read page, made by its first
// QorPngPageRead and freed with the page (or by a rewind).
struct InterlaceState {
    QorPngPage *page;        // the page it belongs to
    uint8_t **rows;          // `height` assembled rows of the page's full rowBytes; null until assembled
    uint32_t outRowBytes;    // bytes per delivered row: rowBytes, halved for 8/16-bit grey with alpha
    uint32_t rowCount;       // rows to deliver: the image height
    int32_t width;           // image width in pixels (>= 1)
    int32_t height;          // image height in rows (>= 1)
    int32_t bitsPerPixel;    // bit depth x samplesPerPixel (1..64)
    int32_t colorType;       // PNG colour type 0, 2, 3, 4 or 6
    int32_t samplesPerPixel; // as the page's (1..4)
    int32_t bitDepth;        // PNG bit depth 1, 4, 8 or 16
    int32_t y;               // image row the assembly is at
    int32_t pass;            // current pass, 0-6
    int32_t passWidth;       // pixels in a row of the current pass
    int32_t passRowBytes;    // bytes of a row of the current pass, without its filter byte
    uint8_t *passBuffer;     // one pass row, expanded in place: rowBytes + 7 pixels of room
    uint32_t nextRow;        // next row to deliver (0..rowCount)
    uint32_t nextOffset;     // bytes of that row already delivered (< outRowBytes)
    int32_t failedCode;      // 0, or the code of an assembly that failed after it had
                             // consumed image data: every later read fails with it
};

// Decodes every pass into `rows`: 0, or a negative code. A failure leaves
// `rows` null and nothing allocated but the record.
int32_t InterlaceAssemble(InterlaceState *state);
// Spreads the pass row in passBuffer so that each pass pixel covers the
// columns from its own up to the next pass pixel's.
void PassRowExpand(InterlaceState *state);
// Puts the pass row in passBuffer into image row y: pass pixel k at column
// first column + k x step. Pass 6 is copied whole; whole-byte pixels are
// moved one by one; 1- and 4-bit pixels are expanded (PassRowExpand) and
// merged through the pass's masks; other sub-byte sizes are set bit by bit.
void PassRowPlace(InterlaceState *state, int32_t y);

// Delivers up to `count` bytes of rows in the host's layout: the count
// delivered, or a negative code (that of ImageDataRead; -1 for a page
// without an inflater, that is a write page; -4500 when the assembly
// cannot have memory; -4522 after the last row).
int32_t ReadPageRows(QorPngPage *page, uint8_t *dest, uint32_t count);

// Frees the assembled rows, the row array, the pass buffer and the record.
// Null is ignored.
void InterlaceStateFree(InterlaceState *state);

#endif
