// chunkwriter.h - writing the chunk structure of a PNG file for a write
// page: signature, IHDR, PLTE, pHYs, one IDAT patched in place, IEND; and
// the CRC-32 every chunk carries.
//
// Every operation except Crc32Update returns 0 or an error
// code: -4512 for a failed write, -4453 for an image that cannot be
// written, a tag library code unchanged, or a failed seek's result.
#ifndef QORPNG_PNG_CHUNKWRITER_H
#define QORPNG_PNG_CHUNKWRITER_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;

// CRC-32 of PNG (reflected 0xEDB88320), neither complemented on entry nor
// exit; a count of 0 or less returns crc unchanged. Thread-safe (constant
// tables); the fastest form the processor offers is chosen at each call
// (crc32.h).
uint32_t Crc32Update(uint32_t crc, const uint8_t *bytes, int32_t count);

// Reads the header tags of a write page and records width, height,
// bitDepth, colorType and samplesPerPixel. Refuses with -4453 an image that
// PNG cannot hold as this driver writes it: samples per pixel other than 1,
// 3 or 4, a palette of more than 8 bits per sample, a row of 0 bytes (width
// or bit depth 0) or a row too long for a 32-bit size. Writes nothing.
int32_t CheckImageHeader(QorPngDoc *doc, QorPngPage *page);

// Header check, seek to 0, signature, IHDR, PLTE, pHYs; stops at the first failure.
int32_t WriteFileHeader(QorPngDoc *doc, QorPngPage *page);
int32_t WriteIHDR(QorPngDoc *doc, QorPngPage *page);
// Palette images (photometric 3) only; otherwise writes nothing and returns 0.
int32_t WritePLTE(QorPngDoc *doc, QorPngPage *page);
// Left out (result 0) when either resolution tag holds no value.
int32_t WritePHYs(QorPngDoc *doc, QorPngPage *page);
// Opens the IDAT chunk with a length of 0 and sets headerWritten.
int32_t BeginImageData(QorPngDoc *doc, QorPngPage *page);
// Appends compressed bytes to the IDAT chunk; -4453 when the chunk would
// pass kMaxChunkData (png/format.h), -4512 when the write fails.
int32_t AppendImageData(QorPngPage *page, const uint8_t *bytes, uint32_t count);
// IDAT CRC, IEND, then the IDAT length patched in place; sets pageWritten.
int32_t EndImageData(QorPngPage *page);

#endif
