// header.h - reading the PNG signature and the chunks before the image data
// (IHDR, PLTE, pHYs; others skipped) into the instance and the page.
#ifndef QORPNG_PNG_HEADER_H
#define QORPNG_PNG_HEADER_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;

// Seeks to 0, reads and compares the 8-byte signature; sets dataStart to 8.
int32_t CheckSignature(QorPngDoc *doc);
// Reads IHDR to the first IDAT; leaves the target at that chunk's data.
int32_t ReadHeaderChunks(QorPngDoc *doc, QorPngPage *page);

#endif
