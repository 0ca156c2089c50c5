// pagewrite.h - taking the host's rows of a write page through the deflate
// encoder into the IDAT chunk, and finishing the file at page close.
#ifndef QORPNG_ENCODE_PAGEWRITE_H
#define QORPNG_ENCODE_PAGEWRITE_H

#include <cstdint>

struct QorPngPage;

int32_t CompressAndAppend(QorPngPage *page, const uint8_t *bytes, uint32_t count, bool final);
// The final flush and EndImageData: 0, -1 or -4512.
int32_t FinishWrittenPage(QorPngPage *page);

#endif
