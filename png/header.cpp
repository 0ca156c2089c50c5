// header.cpp - the PNG signature check and the reader of the chunks that
// come before the image data. IHDR fills the instance's header fields, PLTE
// becomes the page's colour map (tag 320, all reds, then all greens, then all
// blues, as TIFF colour maps are laid out), pHYs the page's resolution; every
// other chunk is skipped. The reader stops at the first IDAT chunk and leaves
// the target at its first data byte. CRCs are read past unverified unless
// the page verifies (instance tag 0xF403): then each chunk is checked
// against its CRC before anything of it is used. With full fidelity (tag
// 0xF404) tRNS is kept as well and 2-bit images are let through
// (png/fidelity.h).
//
// Every read goes through the instance's I/O set and keeps `position` equal
// to the target's position. A header field counts as read only when the
// read returns every byte asked for.
#include "png/header.h"

#include <cstring>

#include "base/errors.h"
#include "base/page.h"
#include "io/target.h"
#include "png/chunkwriter.h"
#include "png/fidelity.h"
#include "png/format.h"
#include "png/tags.h"

namespace {

constexpr uint32_t kIhdrLength = 13;
constexpr uint32_t kPhysLength = 9;
// One less than PNG's limit of 2^31 - 1 for a chunk length.
constexpr uint32_t kMaxChunkLength = kMaxChunkData - 1;
constexpr uint32_t kMaxPaletteEntries = 256;
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit on width and height

// The two-colour classifier: a 1-bit palette of black and white (in either
// order, or white alone) is read as plain grey.
enum class TwoColour {
    kStart,      // no entry seen yet
    kWhite,      // (255,255,255)
    kBlack,      // (0,0,0)
    kWhiteBlack, // white, then black or (89,89,89)
    kBlackWhite, // black, then white
    kNone,       // anything else: stays a palette image
};

TwoColour Classify(TwoColour state, const uint8_t rgb[3]) {
    const bool white = rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
    const bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
    const bool darkGrey = rgb[0] == 89 && rgb[1] == 89 && rgb[2] == 89;
    switch (state) {
    case TwoColour::kStart:
        return white ? TwoColour::kWhite : black ? TwoColour::kBlack : TwoColour::kNone;
    case TwoColour::kWhite:
        return (black || darkGrey) ? TwoColour::kWhiteBlack : TwoColour::kNone;
    case TwoColour::kBlack:
        return white ? TwoColour::kBlackWhite : TwoColour::kNone;
    default:
        return TwoColour::kNone;
    }
}

// A header field: all `count` bytes, or -4415. The target may have ended
// inside the field or the read may have failed; either way the field cannot
// be had, and both are -4415 to the host.
int32_t ReadField(QorPngDoc *doc, void *buffer, uint32_t count) {
    int32_t got = TargetRead(doc, buffer, count);
    if (got < 0) return QORPNG_ERR_SHORT_HEADER;  // the read failed
    if (static_cast<uint32_t>(got) != count) return QORPNG_ERR_SHORT_HEADER;  // the target ended
    return 0;
}

// A run of fields read as one (a palette's entries, a piece of a chunk being
// checked): asked for in one read. An I/O set may give fewer bytes than
// asked without being at its end (a stream that hands out what it holds);
// the rest is then asked for again until it has all come. 0, or -4415 when a
// read gives nothing or fails first.
int32_t ReadRun(QorPngDoc *doc, uint8_t *buffer, uint32_t count) {
    for (uint32_t have = 0; have < count;) {
        const int32_t got = TargetRead(doc, buffer + have, count - have);
        if (got <= 0) return QORPNG_ERR_SHORT_HEADER;  // the target ended, or the read failed
        have += static_cast<uint32_t>(got);
    }
    return 0;
}

// PLTE of `length` bytes: entry i's red, green and blue go to indices i,
// E + i and 2E + i, each widened to 16 bits as c * 257 (c << 8 | c).
// PNG allows at most 256 entries; a longer palette is refused before the
// colour map is sized from it, since a few bytes of file could otherwise
// claim a map of gigabytes.
int32_t ReadPalette(QorPngDoc *doc, QorPngPage *page, uint32_t length, TwoColour *twoColour) {
    if (length % 3 != 0 || length / 3 > kMaxPaletteEntries) return QORPNG_ERR_BAD_FORMAT;
    const uint32_t entries = length / 3;
    // Tag 320, found or made on the first PLTE chunk.
    RETURN_IF_FAILED(FindOrAddTag(page->tags, QORPNG_TAG_COLOR_MAP, QORT_TYPE_SHORT, &page->tagColorMap));
    RETURN_IF_FAILED(QortTagSetCount(page->tagColorMap, 3 * entries));
    // The whole chunk in one read, and each channel's entries in one call.
    uint8_t rgb[3 * kMaxPaletteEntries];
    RETURN_IF_FAILED(ReadRun(doc, rgb, length));
    uint16_t wide[kMaxPaletteEntries];
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t i = 0; i < entries; ++i) wide[i] = static_cast<uint16_t>(rgb[3 * i + c] * 257u);
        if (entries > 0) QortTagSetData(page->tagColorMap, c * entries, QORT_TYPE_SHORT, entries, wide);
    }
    for (uint32_t i = 0; i < entries; ++i) *twoColour = Classify(*twoColour, rgb + 3 * i);
    return 0;
}

// Verified reading: the chunk whose 8-byte length and type are in `head`,
// its data starting at the target's position, against its CRC. The data and
// the CRC are read through, then the target goes back to the data's first
// byte, so that the chunk is checked before it is used. 0, -4703 when the
// CRC does not match, -4415 when the target ends first, -4517 when the way
// back fails.
int32_t CheckChunkCrc(QorPngDoc *doc, const uint8_t head[8]) {
    const int64_t dataStart = doc->position;
    uint32_t left = LoadBigEndian32(head);
    uint32_t crc = Crc32Update(0xFFFFFFFFu, head + 4, 4);
    uint8_t piece[4096];
    while (left > 0) {
        const uint32_t n = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
        RETURN_IF_FAILED(ReadRun(doc, piece, n));
        crc = Crc32Update(crc, piece, static_cast<int32_t>(n));
        left -= n;
    }
    uint8_t stored[4];
    RETURN_IF_FAILED(ReadField(doc, stored, 4));
    if (TargetSeek(doc, dataStart, 0) != dataStart) return QORPNG_ERR_SEEK;
    return LoadBigEndian32(stored) == ~crc ? 0 : QORPNG_ERR_CHUNK_CRC;
}

// tRNS of `length` bytes, kept for full fidelity when PNG allows it for the
// image (png/fidelity.h), then its CRC read past. 0 or -4415.
int32_t ReadTransparency(QorPngDoc *doc, QorPngPage *page, uint32_t length,
                         uint32_t paletteEntries) {
    uint8_t data[kMaxPaletteEntries];
    RETURN_IF_FAILED(ReadRun(doc, data, length));
    uint8_t crc[4];
    RETURN_IF_FAILED(ReadField(doc, crc, 4));
    KeepTransparency(doc, page, data, length, paletteEntries);
    return 0;
}

// pHYs: pixels per metre become pixels per inch, rounded to nearest, in
// 32-bit arithmetic; without a unit the numbers are kept as they are.
uint16_t Resolution(uint32_t value, uint8_t unit) {
    if (unit != 0) value = (value * 100u + 1967u) / 3937u;
    return static_cast<uint16_t>(value);
}

int32_t ReadPhys(QorPngDoc *doc, QorPngPage *page, uint32_t length) {
    if (length != kPhysLength) return QORPNG_ERR_BAD_FORMAT;
    uint8_t x[4], y[4], unit;
    RETURN_IF_FAILED(ReadField(doc, x, 4));
    RETURN_IF_FAILED(ReadField(doc, y, 4));
    RETURN_IF_FAILED(ReadField(doc, &unit, 1));
    page->xRes = Resolution(LoadBigEndian32(x), unit);
    page->yRes = Resolution(LoadBigEndian32(y), unit);
    return 0;
}

}  // namespace

int32_t CheckSignature(QorPngDoc *doc) {
    if (TargetSeek(doc, 0, 0) != 0) return QORPNG_ERR_SEEK;
    uint8_t bytes[8];
    RETURN_IF_FAILED(ReadField(doc, bytes, 8));
    if (std::memcmp(bytes, kPngSignature, 8) != 0) return QORPNG_ERR_BAD_FORMAT;
    doc->dataStart = 8;
    return 0;
}

int32_t ReadHeaderChunks(QorPngDoc *doc, QorPngPage *page) {
    TargetSeek(doc, 8, 0);
    doc->whiteIsZero = 0;
    TwoColour twoColour = TwoColour::kStart;

    // IHDR: length 13 and type, then width (4), height (4), bit depth,
    // colour type, compression, filter and interlace method (1 each).
    uint8_t head[8];
    RETURN_IF_FAILED(ReadField(doc, head, 8));
    if (LoadBigEndian32(head) != kIhdrLength || std::memcmp(head + 4, "IHDR", 4) != 0)
        return QORPNG_ERR_BAD_FORMAT;
    if (page->verify) RETURN_IF_FAILED(CheckChunkCrc(doc, head));
    uint8_t ihdr[kIhdrLength];
    RETURN_IF_FAILED(ReadField(doc, ihdr, kIhdrLength));
    doc->width = LoadBigEndian32(ihdr);
    doc->height = LoadBigEndian32(ihdr + 4);
    // PNG forbids an empty image; refusing it here spares every later stage
    // the zero-sized rows and buffers.
    if (doc->width == 0 || doc->height == 0) return QORPNG_ERR_BAD_FORMAT;
    // PNG's limit for both is 2^31 - 1.
    if (doc->width > kMaxDimension || doc->height > kMaxDimension) return QORPNG_ERR_BAD_FORMAT;
    const uint8_t depth = ihdr[8];
    if (!BitDepthReadable(page, depth)) return QORPNG_ERR_BIT_DEPTH;
    doc->bitDepth = depth;
    const uint8_t type = ihdr[9];
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return QORPNG_ERR_BAD_FORMAT;
    doc->colorType = type;
    // A depth PNG forbids for the colour type (RGB at 1 bit, a palette of
    // 16 bits and the like) is no PNG file: no later stage need be ready
    // for its pixel sizes.
    if (!PngAllowsDepth(type, depth)) return QORPNG_ERR_BAD_FORMAT;
    if (ihdr[10] != 0 || ihdr[11] != 0) return QORPNG_ERR_BAD_FORMAT;
    doc->interlaced = ihdr[12] != 0 ? 1 : 0;
    uint8_t crc[4];
    TargetRead(doc, crc, 4);  // the IHDR CRC's count is not needed

    uint32_t length;
    uint32_t paletteEntries = 0;  // of the last PLTE chunk read
    for (;;) {
        RETURN_IF_FAILED(ReadField(doc, head, 8));
        length = LoadBigEndian32(head);
        if (length > kMaxChunkLength) return QORPNG_ERR_BAD_FORMAT;
        const uint8_t *kind = head + 4;
        if (std::memcmp(kind, "IDAT", 4) == 0) break;  // its CRC is the image data's to check
        if (page->verify) RETURN_IF_FAILED(CheckChunkCrc(doc, head));
        if (std::memcmp(kind, "PLTE", 4) == 0) {
            RETURN_IF_FAILED(ReadPalette(doc, page, length, &twoColour));
            RETURN_IF_FAILED(ReadField(doc, crc, 4));
            paletteEntries = length / 3;
        } else if (std::memcmp(kind, "tRNS", 4) == 0 && TransparencyWanted(page) &&
                   length <= kMaxPaletteEntries) {
            RETURN_IF_FAILED(ReadTransparency(doc, page, length, paletteEntries));
        } else if (std::memcmp(kind, "pHYs", 4) == 0) {
            RETURN_IF_FAILED(ReadPhys(doc, page, length));
            RETURN_IF_FAILED(ReadField(doc, crc, 4));
        } else {
            // Data and CRC of a chunk this reader does not use.
            TargetSeek(doc, int64_t{length} + 4, 1);
        }
    }

    doc->dataStart = doc->position;
    page->imageStart = doc->position;
    page->chunkRemaining = length;

    // A palette whose entries carry alpha stays a palette, so that the
    // alpha kept for full fidelity goes with its indices.
    if (doc->bitDepth == 1 && doc->colorType == 3 && page->trnsCount == 0) {
        if (twoColour == TwoColour::kBlackWhite) {
            doc->colorType = 0;
        } else if (twoColour == TwoColour::kWhite || twoColour == TwoColour::kWhiteBlack) {
            doc->whiteIsZero = 1;
            doc->colorType = 0;
        }
    }
    return 0;
}
