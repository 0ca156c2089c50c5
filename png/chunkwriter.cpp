// chunkwriter.cpp - the chunk structure of a written PNG file and the
// CRC-32 of its chunks (computed in crc32.cpp).
//
// A page write produces: signature, IHDR, PLTE (palette images), pHYs, one
// IDAT chunk whose length field is written as 0 and patched when the page
// ends, the IDAT CRC, IEND. Each chunk goes out as length and type (8
// bytes), data, CRC (4 bytes), every byte through TargetWrite so that the
// document's position and end follow what reached the target. The CRC of a
// chunk covers type and data, not the length, which is why the IDAT length
// can be patched after its CRC has been written.
#include "png/chunkwriter.h"

#include <cstring>

#include "base/errors.h"
#include "base/page.h"
#include "host/qort.h"
#include "io/target.h"
#include "png/format.h"

namespace {

constexpr uint32_t kPaletteMaxBits = 8;  // PNG: at most 2^8 = 256 palette entries
constexpr uint32_t kMetreUnit = 1;       // pHYs unit specifier: the metre
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit on width and height

// Writes the complemented running CRC, most significant byte first.
int32_t WriteCrc(QorPngDoc *doc, QorPngPage *page) {
    uint8_t crc[4];
    StoreBigEndian32(crc, ~page->runningCrc);
    return TargetWrite(doc, crc, 4);
}

// Length and type (8 bytes), starting the running CRC over the type.
int32_t WriteChunkStart(QorPngDoc *doc, QorPngPage *page, const char *type, uint32_t length) {
    uint8_t head[8];
    StoreBigEndian32(head, length);
    std::memcpy(head + 4, type, 4);
    page->runningCrc = Crc32Update(0xFFFFFFFFu, head + 4, 4);
    return TargetWrite(doc, head, 8);
}

// A whole chunk in three writes: length and type, data, CRC.
int32_t WriteChunk(QorPngDoc *doc, QorPngPage *page, const char *type, const uint8_t *data,
                   uint32_t length) {
    RETURN_IF_FAILED(WriteChunkStart(doc, page, type, length));
    page->runningCrc = Crc32Update(page->runningCrc, data, static_cast<int32_t>(length));
    RETURN_IF_FAILED(TargetWrite(doc, data, length));
    return WriteCrc(doc, page);
}

// Reads an optional u32 tag of the page's list: `fallback` when absent.
int32_t GetOptionalValue(TagList *tags, uint32_t number, uint32_t fallback, uint32_t *value) {
    Tag *tag = QortTagListFind(tags, number);
    if (!tag) {
        *value = fallback;
        return 0;
    }
    return QortTagGetValue(tag, value);
}

// Pixels per metre from a resolution in dots per inch given as a rational:
// the quotient's fraction is dropped first, a zero denominator divides by
// 72, and 39.37 inches make a metre.
uint32_t PixelsPerMetre(const uint32_t rational[2]) {
    uint64_t dpi = rational[0] / (rational[1] ? rational[1] : 72u);
    return static_cast<uint32_t>(dpi * 3937u / 100u);
}

// Whether a tag holds a value at all. A resolution tag the host left empty
// means "no pHYs chunk", not a failure: the file is valid without it.
int32_t HasValue(Tag *tag, bool *has) {
    uint32_t count = 0;
    int32_t status = QortTagGetCount(tag, &count);
    if (status < 0) return status;
    *has = count != 0;
    return 0;
}

}  // namespace

int32_t CheckImageHeader(QorPngDoc *doc, QorPngPage *page) {
    uint32_t width = 0, height = 0, bits = 0, samples = 0, photometric = 0;
    RETURN_IF_FAILED(QortTagGetValue(page->tagWidth, &width));
    RETURN_IF_FAILED(QortTagGetValue(page->tagHeight, &height));
    RETURN_IF_FAILED(QortTagGetValue(page->tagBitsPerSample, &bits));
    RETURN_IF_FAILED(GetOptionalValue(page->tags, QORPNG_TAG_SAMPLES_PER_PIXEL, 1, &samples));
    RETURN_IF_FAILED(GetOptionalValue(page->tags, QORPNG_TAG_PHOTOMETRIC, 0, &photometric));

    uint8_t colorType;
    switch (samples) {
    case 1: colorType = photometric == QORPNG_PHOTOMETRIC_PALETTE ? 3 : 0; break;
    case 3: colorType = 2; break;
    case 4: colorType = 6; break;
    default: return QORPNG_ERR_BAD_FORMAT;  // grey with alpha (2) among them
    }
    // PLTE follows photometric 3 whatever the samples, and holds 2^bits
    // entries: more than 8 bits would ask for more than PNG's 256.
    if (photometric == QORPNG_PHOTOMETRIC_PALETTE && bits > kPaletteMaxBits)
        return QORPNG_ERR_BAD_FORMAT;
    // A row of 0 bytes would never complete; one beyond 32 bits has no buffer.
    uint64_t rowBytes = PngRowBytes(width, bits & 0xFF, samples);
    if (rowBytes == 0 || rowBytes >= 0xFFFFFFFFu) return QORPNG_ERR_BAD_FORMAT;
    // PNG has no empty image, and limits width and height to 2^31 - 1.
    if (height == 0 || width > kMaxDimension || height > kMaxDimension) return QORPNG_ERR_BAD_FORMAT;

    doc->width = width;
    doc->height = height;
    doc->bitDepth = static_cast<uint8_t>(bits & 0xFF);
    doc->colorType = colorType;
    page->samplesPerPixel = samples;
    return 0;
}

int32_t WriteFileHeader(QorPngDoc *doc, QorPngPage *page) {
    // An image that cannot be written is refused before the first byte.
    RETURN_IF_FAILED(CheckImageHeader(doc, page));
    if (TargetSeek(doc, 0, 0) != 0) {
        int64_t result = doc->position;
        return result < 0 ? static_cast<int32_t>(result) : QORPNG_ERR_SEEK;
    }
    RETURN_IF_FAILED(TargetWrite(doc, kPngSignature, sizeof kPngSignature));
    RETURN_IF_FAILED(WriteIHDR(doc, page));
    RETURN_IF_FAILED(WritePLTE(doc, page));
    return WritePHYs(doc, page);
}

int32_t WriteIHDR(QorPngDoc *doc, QorPngPage *page) {
    RETURN_IF_FAILED(CheckImageHeader(doc, page));
    uint8_t data[13];
    StoreBigEndian32(data, doc->width);
    StoreBigEndian32(data + 4, doc->height);
    data[8] = doc->bitDepth;
    data[9] = doc->colorType;
    data[10] = 0;  // compression method: deflate
    data[11] = 0;  // filter method: adaptive, of which only type 0 is used
    data[12] = 0;  // interlace method: none
    return WriteChunk(doc, page, "IHDR", data, sizeof data);
}

int32_t WritePLTE(QorPngDoc *doc, QorPngPage *page) {
    uint32_t bits = 0, photometric = 0;
    RETURN_IF_FAILED(QortTagGetValue(page->tagBitsPerSample, &bits));
    RETURN_IF_FAILED(QortTagGetValue(page->tagPhotometric, &photometric));
    if (photometric != QORPNG_PHOTOMETRIC_PALETTE) return 0;
    if (bits > kPaletteMaxBits) return QORPNG_ERR_BAD_FORMAT;

    // Always 2^bits entries, however many colours the image uses. The colour
    // map is TIFF's: n reds, then n greens, then n blues, 16 bits each, of
    // which PNG keeps the high byte.
    const uint32_t n = 1u << bits;
    RETURN_IF_FAILED(WriteChunkStart(doc, page, "PLTE", 3 * n));
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t rgb[3];
        for (uint32_t c = 0; c < 3; ++c) {
            uint16_t value = 0;
            RETURN_IF_FAILED(QortTagGetData(page->tagColorMap, i + c * n, QORT_TYPE_SHORT, 1, &value));
            rgb[c] = static_cast<uint8_t>(value >> 8);
        }
        page->runningCrc = Crc32Update(page->runningCrc, rgb, 3);
        RETURN_IF_FAILED(TargetWrite(doc, rgb, 3));
    }
    return WriteCrc(doc, page);
}

int32_t WritePHYs(QorPngDoc *doc, QorPngPage *page) {
    bool hasX = false, hasY = false;
    RETURN_IF_FAILED(HasValue(page->tagXResolution, &hasX));
    RETURN_IF_FAILED(HasValue(page->tagYResolution, &hasY));
    if (!hasX || !hasY) return 0;

    uint32_t x[2] = {0, 0}, y[2] = {0, 0};
    RETURN_IF_FAILED(QortTagGetData(page->tagXResolution, 0, QORT_TYPE_RATIONAL, 1, x));
    RETURN_IF_FAILED(QortTagGetData(page->tagYResolution, 0, QORT_TYPE_RATIONAL, 1, y));
    // The resolution is taken as dots per inch; the ResolutionUnit tag is not
    // consulted. 0 pixels per metre is written as it is.
    uint8_t data[9];
    StoreBigEndian32(data, PixelsPerMetre(x));
    StoreBigEndian32(data + 4, PixelsPerMetre(y));
    data[8] = kMetreUnit;
    return WriteChunk(doc, page, "pHYs", data, sizeof data);
}

int32_t BeginImageData(QorPngDoc *doc, QorPngPage *page) {
    page->idatLengthPos = doc->position;
    // The length stays 0 until EndImageData knows it; the CRC starts over the type.
    RETURN_IF_FAILED(WriteChunkStart(doc, page, "IDAT", 0));
    page->imageStart = doc->position;
    if (TargetSeek(doc, page->imageStart, 0) != page->imageStart) {
        doc->position = -1;
        return QORPNG_ERR_WRITE;
    }
    doc->headerWritten = 1;
    return 0;
}

int32_t AppendImageData(QorPngPage *page, const uint8_t *bytes, uint32_t count) {
    QorPngDoc *doc = page->doc;
    // One IDAT chunk holds at most 2^31 - 1 bytes; a stream that would pass
    // that is refused rather than written as a chunk no reader accepts.
    if (count > kMaxChunkData - page->idatLength) return QORPNG_ERR_BAD_FORMAT;
    page->runningCrc = Crc32Update(page->runningCrc, bytes, static_cast<int32_t>(count));
    RETURN_IF_FAILED(TargetWrite(doc, bytes, count));
    page->idatLength += count;
    return 0;
}

int32_t EndImageData(QorPngPage *page) {
    QorPngDoc *doc = page->doc;
    RETURN_IF_FAILED(WriteCrc(doc, page));
    static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    RETURN_IF_FAILED(TargetWrite(doc, kIend, 8));
    RETURN_IF_FAILED(TargetWrite(doc, kIend + 8, 4));

    // Back to the placeholder. A seek that lands elsewhere would put the
    // length over other bytes of the file: that is a failed write.
    if (TargetSeek(doc, page->idatLengthPos, 0) != page->idatLengthPos) {
        doc->position = -1;
        return QORPNG_ERR_WRITE;
    }
    uint8_t head[8];
    StoreBigEndian32(head, page->idatLength);
    std::memcpy(head + 4, "IDAT", 4);
    RETURN_IF_FAILED(TargetWrite(doc, head, 8));
    doc->pageWritten = 1;
    return 0;
}
