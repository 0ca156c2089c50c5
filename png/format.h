// format.h - facts of the PNG format (ISO/IEC 15948) that the reader, the
// writer and the codecs share.
#ifndef QORPNG_PNG_FORMAT_H
#define QORPNG_PNG_FORMAT_H

#include <cstdint>

// The 8 bytes every PNG file begins with.
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The most data bytes a chunk may hold (2^31 - 1).
constexpr uint32_t kMaxChunkData = 0x7FFFFFFFu;

// The 32-bit numbers of PNG (chunk lengths, CRCs, IHDR and pHYs fields)
// are stored most significant byte first.
inline uint32_t LoadBigEndian32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void StoreBigEndian32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Samples per pixel by PNG colour type: 0 -> 1, 2 -> 3, 3 -> 1, 4 -> 2, 6 -> 4, other -> 1.
inline uint32_t SamplesForColorType(uint8_t colorType) {
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette and anything else
    }
}

// Whether PNG allows `bitDepth` for `colorType`: grey 1, 2, 4, 8 or 16;
// palette 1, 2, 4 or 8; RGB, grey with alpha and RGB with alpha 8 or 16.
// No depth for a colour type PNG does not have.
inline bool PngAllowsDepth(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}

// Bytes of one row without its filter byte, (width * bitDepth * samples + 7) / 8,
// computed wide enough that no image size overflows it.
inline uint64_t PngRowBytes(uint32_t width, uint32_t bitDepth, uint32_t samplesPerPixel) {
    return (static_cast<uint64_t>(width) * bitDepth * samplesPerPixel + 7) / 8;
}

#endif
