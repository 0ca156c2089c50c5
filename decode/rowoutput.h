// rowoutput.h - the row output of QorPngPageRead: straight from the image-data
// stream for a plain image, from an Adam7 assembly for an interlaced one.
// The interlaced image is decoded whole by the first read (the seven passes
// kept as they are decoded) and its rows are put together as they are
// delivered.
#ifndef QORPNG_DECODE_ROWOUTPUT_H
#define QORPNG_DECODE_ROWOUTPUT_H

#include <cstdint>

struct QorPngPage;

// The Adam7 assembly of an interlaced read page, made by its first
// QorPngPageRead and freed with the page (or by a rewind).
//
// The decoded pass rows are kept as they come out of the image-data
// stream, pass after pass, in segments of kInterlaceSegmentBytes allocated
// as the data reach them: what the page holds follows what the stream has
// delivered, whatever size the header claims. An image row is put together
// from the pass rows it takes pixels from when it is delivered; it can be
// delivered once every one of them has been decoded, so a stream that
// breaks off still yields its complete rows.
struct InterlaceState {
    QorPngPage *page;        // the page it belongs to
    uint8_t **segments;      // decoded pass data, kInterlaceSegmentBytes each (the last may
                             // be shorter); null entries not yet reached
    uint32_t segmentSlots;   // entries of `segments` (grows as segments are reached)
    uint64_t imageBytes;     // bytes of all pass rows of the image, without filter bytes
    uint64_t passStart[7];   // offset in the pass data of each pass's first row
    uint64_t passDone[7];    // bytes of each pass decoded so far
    uint32_t passRows[7];    // rows of each pass (0 for a pass without pixels)
    uint32_t passBytes[7];   // bytes of a row of each pass
    uint8_t *row;            // the image row being delivered: the page's full rowBytes
    uint32_t outRowBytes;    // bytes per delivered row: rowBytes, halved for 8/16-bit grey whose alpha is dropped
    uint32_t rowCount;       // rows to deliver: the image height
    int32_t width;           // image width in pixels (>= 1)
    int32_t height;          // image height in rows (>= 1)
    int32_t bitsPerPixel;    // bit depth x samplesPerPixel (1..64)
    int32_t colorType;       // PNG colour type 0, 2, 3, 4 or 6
    int32_t samplesPerPixel; // as the page's (1..4)
    int32_t bitDepth;        // PNG bit depth 1, 4, 8 or 16
    int32_t pass;            // pass being decoded, then placed; 0-6 (7: every pass decoded)
    int32_t passWidth;       // pixels in a row of `pass`
    int32_t passRowBytes;    // bytes of a row of `pass`, without its filter byte
    uint8_t *passBuffer;     // one pass row, expanded in place: rowBytes + 7 pixels of room
    uint32_t nextRow;        // next row to deliver (0..rowCount)
    uint32_t nextOffset;     // bytes of that row already delivered (< outRowBytes)
    int32_t failedCode;      // 0, or the code of a failure that ended the decoding part way:
                             // the rows decoded before it are delivered, then every read fails with it
    uint32_t decoded;        // 1 once every pass has been decoded
};

// Bytes of a segment of decoded pass data (even: 16-bit pass rows never
// split a sample across two).
constexpr uint32_t kInterlaceSegmentBytes = 1u << 20;

// Bytes an interlaced image of these dimensions holds while it is
// delivered: its pass rows (no filter bytes), the assembled row and the
// pass row buffer, the segment table. For the page memory limit.
uint64_t InterlaceBytesNeeded(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                              uint64_t rowBytes);

// Decodes the passes into the pass data, from where an earlier call
// stopped: 0 when every pass is decoded, or a negative code. After a
// failure that leaves the stream as it was (memory, a seek) a later call
// goes on; after one that does not, failedCode is set.
int32_t InterlaceAssemble(InterlaceState *state);
// Spreads the pass row in passBuffer so that each pass pixel covers the
// columns from its own up to the next pass pixel's.
void PassRowExpand(InterlaceState *state);
// Puts the pass row in passBuffer into the image row `row`: pass pixel k at
// column first column + k x step. Pass 6 is copied whole; whole-byte pixels
// are moved one by one; 1-, 2- and 4-bit pixels are expanded (PassRowExpand) and
// merged through the pass's masks (the header reader admits no other size).
void PassRowPlace(InterlaceState *state, uint8_t *row);

// Delivers up to `count` bytes of rows in the host's layout: the count
// delivered, or a negative code (that of ImageDataRead; -1 for a page
// without an inflater, that is a write page; -4500 when the assembly
// cannot have memory; -4522 after the last row). An interlaced image whose
// stream broke off delivers its complete rows, then the failure.
int32_t ReadPageRows(QorPngPage *page, uint8_t *dest, uint32_t count);

// Frees the pass data, the rows, the pass buffer and the record. Null is
// ignored.
void InterlaceStateFree(InterlaceState *state);

#endif
