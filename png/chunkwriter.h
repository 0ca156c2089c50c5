// chunkwriter.h - writing the chunk structure of a PNG file for a write
// page: signature, IHDR, PLTE, pHYs, one IDAT patched in place, IEND; and
// the CRC-32 every chunk carries.
#ifndef QORPNG_PNG_CHUNKWRITER_H
#define QORPNG_PNG_CHUNKWRITER_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;

// CRC-32 of PNG (reflected 0xEDB88320), neither complemented on entry nor exit.
uint32_t Crc32Update(uint32_t crc, const uint8_t *bytes, int32_t count);

int32_t WriteAndTrack(QorPngDoc *doc, const uint8_t *bytes, uint32_t count);
int32_t WriteFileHeader(QorPngDoc *doc, QorPngPage *page);
int32_t WriteIHDR(QorPngDoc *doc, QorPngPage *page);
int32_t WritePLTE(QorPngDoc *doc, QorPngPage *page);
int32_t WritePHYs(QorPngDoc *doc, QorPngPage *page);
int32_t BeginImageData(QorPngDoc *doc, QorPngPage *page);
int32_t AppendImageData(QorPngPage *page, const uint8_t *bytes, uint32_t count);
int32_t EndImageData(QorPngPage *page);

#endif
