// format.h - facts of the PNG format (ISO/IEC 15948) that the reader, the
// writer and the codecs share.
#ifndef QORPNG_PNG_FORMAT_H
#define QORPNG_PNG_FORMAT_H

#include <cstdint>

// Samples per pixel by PNG colour type: 0 -> 1, 2 -> 3, 3 -> 1, 4 -> 2, 6 -> 4, other -> 1.
inline uint32_t SamplesForColorType(uint8_t colorType) {
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette and anything else
    }
}

// Bytes of one row without its filter byte, (width * bitDepth * samples + 7) / 8,
// computed wide enough that no image size overflows it.
inline uint64_t PngRowBytes(uint32_t width, uint32_t bitDepth, uint32_t samplesPerPixel) {
    return (static_cast<uint64_t>(width) * bitDepth * samplesPerPixel + 7) / 8;
}

#endif
