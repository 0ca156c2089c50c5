// imagedata.h - the image-data stream of a read page: IDAT chunks read in
// pieces of at most 8192 bytes, inflated, split into rows and unfiltered,
// and delivered as one continuous byte stream in the host's layout.
#ifndef QORPNG_DECODE_IMAGEDATA_H
#define QORPNG_DECODE_IMAGEDATA_H

#include <cstdint>

struct QorPngPage;

// Bytes delivered, or -1 with the instance's lastError set.
int32_t ImageDataRead(QorPngPage *page, uint8_t *dest, uint32_t count);
int32_t RowsDeliver(QorPngPage *page, uint8_t **dest, uint32_t *wanted);
void PaethUnfilter(const uint8_t *prevRow, uint8_t *curRow, uint32_t count, uint32_t bpp);

// Makes the next read deliver the image again from its first row (called by
// QorPngPageReset on a read page).
void ImageDataRewind(QorPngPage *page);

#endif
