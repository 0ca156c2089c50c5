// fixtures.h - hand-made PNG files for the tests of document open, header
// reading and page lifecycle, and the in-memory I/O set they are served by.
//
// PngFile builds a file chunk by chunk with correct CRCs (zlib's crc32 as the
// reference); the shared set of support/memio.h serves named byte vectors
// through a QorIOFns (version 4, wide names) so that tests can install it in
// an instance or hand its handles to a QorPngDoc set up by hand.
#ifndef QORPNG_TESTS_READING_FIXTURES_H
#define QORPNG_TESTS_READING_FIXTURES_H

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

#include "support/memio.h"

using Bytes = std::vector<uint8_t>;

inline void PutBE32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A PNG file under construction.
struct PngFile {
    Bytes bytes;

    PngFile &Signature() {
        const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        bytes.insert(bytes.end(), sig, sig + 8);
        return *this;
    }
    // length (4, big-endian), type (4), data, CRC of type and data (4).
    PngFile &Chunk(const char type[4], const Bytes &data) {
        return ChunkWithLength(type, static_cast<uint32_t>(data.size()), data);
    }
    // A chunk whose length field says `length` whatever data follow.
    PngFile &ChunkWithLength(const char type[4], uint32_t length, const Bytes &data) {
        PutBE32(bytes, length);
        const size_t typeAt = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        uLong crc = crc32(0, bytes.data() + typeAt, static_cast<uInt>(4 + data.size()));
        PutBE32(bytes, static_cast<uint32_t>(crc));
        return *this;
    }
    // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
    PngFile &Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                  uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0) {
        Bytes d;
        PutBE32(d, width);
        PutBE32(d, height);
        d.insert(d.end(), {depth, colorType, compression, filter, interlace});
        return Chunk("IHDR", d);
    }
    // PLTE from r, g, b triples.
    PngFile &Plte(const std::vector<std::vector<uint8_t>> &entries) {
        Bytes d;
        for (const auto &e : entries) d.insert(d.end(), e.begin(), e.end());
        return Chunk("PLTE", d);
    }
    // pHYs: x and y pixels per unit, unit (0 unknown, 1 metre).
    PngFile &Phys(uint32_t x, uint32_t y, uint8_t unit) {
        Bytes d;
        PutBE32(d, x);
        PutBE32(d, y);
        d.push_back(unit);
        return Chunk("pHYs", d);
    }
    // One IDAT holding a zlib stream of `rows` rows of filter type 0 and
    // `rowBytes` zero bytes each.
    PngFile &ZeroIdat(uint32_t rows, uint32_t rowBytes) {
        Bytes raw(static_cast<size_t>(rows) * (rowBytes + 1), 0);
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes z(size);
        compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        z.resize(size);
        return Chunk("IDAT", z);
    }
    PngFile &Iend() { return Chunk("IEND", {}); }
};

#endif
