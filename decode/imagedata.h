// imagedata.h - the image-data stream of a read page: IDAT chunks read in
// pieces of at most 8192 bytes, inflated, split into rows and unfiltered,
// and delivered as one continuous byte stream in the host's layout (the
// alpha of non-interlaced grey-with-alpha rows dropped, 16-bit samples
// least significant byte first).
#ifndef QORPNG_DECODE_IMAGEDATA_H
#define QORPNG_DECODE_IMAGEDATA_H

#include <cstdint>

struct QorPngPage;

// Delivers up to `count` bytes of rows into `dest`: the count delivered
// (fewer than asked when the image data have ended, or when a failure came
// after some rows, which the next call then reports), or a negative code:
// -4522 no more data, -4453 bad filter type, -4517 the target could not be
// positioned, -4500 no memory, -1 a broken stream or a page without an
// inflater. The failures that put the stream out of step (-4522, -4453, -1)
// are final until ImageDataRewind. Each page reads from its own place in
// the target. For 16-bit images `count` is even and `dest` starts a sample.
int32_t ImageDataRead(QorPngPage *page, uint8_t *dest, uint32_t count);

// Moves rows from what is already inflated into *dest, advancing *dest and
// reducing *wanted: 0 (more inflated data needed, or nothing more wanted),
// or -4453 on a filter-type byte above 4.
int32_t RowsDeliver(QorPngPage *page, uint8_t **dest, uint32_t *wanted);

// Verified reading: sets the running checks (the first IDAT chunk's CRC,
// the Adler-32) for a stream read from its start.
void ImageDataChecksStart(QorPngPage *page);
// Verified reading, once an interlaced image's passes are all decoded:
// decodes the rest of the stream, checks its Adler-32 and the remaining
// IDAT chunks' CRCs. 0 (also when the page does not verify or has been
// checked), or the failure, which stays (-4704, -4703, -1, -4517, -4500).
int32_t ImageDataCheckEnd(QorPngPage *page);

// Makes the next read deliver the image again from its first row (called by
// QorPngPageReset on a read page).
void ImageDataRewind(QorPngPage *page);

#endif
