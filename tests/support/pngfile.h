// pngfile.h - the tests' one way to build PNG files and to take them apart,
// independent of the driver (zlib's crc32 and compress as the references).
//
// Building: Chunk (length, type, data, CRC), Signature, Ihdr, ZlibCompress,
// BuildPng (a whole file with its image data cut into IDAT chunks anywhere),
// the PngFile builder for files assembled chunk by chunk (wrong lengths
// included), and EncodePng, an encoder for any colour type, bit depth,
// filter sequence and interlace that states the filters as plainly as the
// PNG standard does. Taking apart: WalkChunks (every length and CRC
// checked), IdatOf, ChunksBeforeIdat, Resplit, ParseHeader, Inflate.
#ifndef QORPNG_TESTS_SUPPORT_PNGFILE_H
#define QORPNG_TESTS_SUPPORT_PNGFILE_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pngfile {

using Bytes = std::vector<uint8_t>;

inline uint32_t U32BE(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void PutBE32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// ---- Building ------------------------------------------------------------------

inline Bytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

// A chunk whose length field says `length` whatever data follow: length (4,
// big-endian), type (4), data, CRC of type and data (4).
inline Bytes ChunkWithLength(const char *type, uint32_t length, const Bytes &data) {
    Bytes out;
    PutBE32(out, length);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    PutBE32(out, static_cast<uint32_t>(crc));
    return out;
}
inline Bytes Chunk(const char *type, const Bytes &data) {
    return ChunkWithLength(type, static_cast<uint32_t>(data.size()), data);
}

// IHDR: width, height, bit depth, colour type, compression, filter, interlace.
inline Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                  uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0) {
    Bytes d;
    PutBE32(d, width);
    PutBE32(d, height);
    d.insert(d.end(), {depth, colorType, compression, filter, interlace});
    return Chunk("IHDR", d);
}

inline Bytes ZlibCompress(const Bytes &raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

// Signature, the IHDR chunk `ihdr`, the `extra` chunks (e.g. PLTE), IDAT
// chunks holding `idat` cut at `cuts` (ascending offsets; a repeated offset
// makes a zero-length chunk), IEND.
inline Bytes BuildPng(const Bytes &ihdr, const Bytes &extra, const Bytes &idat,
                      const std::vector<size_t> &cuts = {}) {
    Bytes out = Signature();
    auto add = [&out](const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); };
    add(ihdr);
    add(extra);
    size_t from = 0;
    for (size_t cut : cuts) {
        cut = std::min(std::max(cut, from), idat.size());
        add(Chunk("IDAT", Bytes(idat.begin() + static_cast<std::ptrdiff_t>(from),
                                idat.begin() + static_cast<std::ptrdiff_t>(cut))));
        from = cut;
    }
    add(Chunk("IDAT", Bytes(idat.begin() + static_cast<std::ptrdiff_t>(from), idat.end())));
    add(Chunk("IEND", {}));
    return out;
}

// A file assembled chunk by chunk.
struct PngFile {
    Bytes bytes;

    PngFile &Add(const Bytes &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    PngFile &Signature() { return Add(pngfile::Signature()); }
    PngFile &Chunk(const char type[4], const Bytes &data) { return Add(pngfile::Chunk(type, data)); }
    PngFile &ChunkWithLength(const char type[4], uint32_t length, const Bytes &data) {
        return Add(pngfile::ChunkWithLength(type, length, data));
    }
    PngFile &Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                  uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0) {
        return Add(pngfile::Ihdr(width, height, depth, colorType, interlace, compression, filter));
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
        return Chunk("IDAT", ZlibCompress(Bytes(static_cast<size_t>(rows) * (rowBytes + 1), 0)));
    }
    PngFile &Iend() { return Chunk("IEND", {}); }
};

// ---- Taking apart --------------------------------------------------------------

struct ChunkRecord {
    std::string type;
    uint64_t offset;  // file offset of the length field
    Bytes data;
    bool crcOk;
};

struct Walk {
    bool signatureOk = false;
    bool complete = false;  // every chunk fitted in the file, the last one IEND at the end
    std::vector<ChunkRecord> chunks;
    Bytes idat;  // all IDAT data, concatenated
    std::string Order() const {  // e.g. "IHDR PLTE pHYs IDAT IEND"
        std::string s;
        for (const ChunkRecord &c : chunks) s += (s.empty() ? "" : " ") + c.type;
        return s;
    }
    const ChunkRecord *Find(const char *type) const {
        for (const ChunkRecord &c : chunks)
            if (c.type == type) return &c;
        return nullptr;
    }
    bool AllCrcOk() const {
        for (const ChunkRecord &c : chunks)
            if (!c.crcOk) return false;
        return true;
    }
};

// The chunks of `file` up to IEND or the first that does not fit.
inline Walk WalkChunks(const Bytes &file) {
    Walk w;
    if (file.size() < 8 || !std::equal(file.begin(), file.begin() + 8, Signature().begin())) return w;
    w.signatureOk = true;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = U32BE(&file[at]);
        if (length > file.size() - at - 12) return w;
        ChunkRecord c;
        c.offset = at;
        c.type.assign(reinterpret_cast<const char *>(&file[at + 4]), 4);
        c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        uLong crc = crc32(0L, &file[at + 4], 4 + length);
        c.crcOk = crc == U32BE(&file[at + 8 + length]);
        if (c.type == "IDAT") w.idat.insert(w.idat.end(), c.data.begin(), c.data.end());
        at += 12 + static_cast<size_t>(length);
        w.chunks.push_back(std::move(c));
        if (w.chunks.back().type == "IEND") {
            w.complete = at == file.size();
            return w;
        }
    }
    return w;
}

// The IDAT data of a file, concatenated, and the chunks between IHDR and
// the first IDAT (whole, with their length and CRC).
inline Bytes IdatOf(const Bytes &file) { return WalkChunks(file).idat; }
inline Bytes ChunksBeforeIdat(const Bytes &file) {
    Bytes out;
    for (const ChunkRecord &c : WalkChunks(file).chunks) {
        if (c.type == "IDAT") break;
        if (c.offset == 8) continue;  // IHDR
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(c.offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(12 + c.data.size()));
    }
    return out;
}
// The same file with its image data cut into IDAT chunks at `cuts`.
inline Bytes Resplit(const Bytes &file, const std::vector<size_t> &cuts) {
    return BuildPng(Bytes(file.begin() + 8, file.begin() + 33), ChunksBeforeIdat(file), IdatOf(file),
                    cuts);
}

// Inflates a whole zlib stream; false unless it ends properly (Adler-32 included).
inline bool Inflate(const Bytes &in, Bytes *out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out->clear();
    int r;
    do {
        uint8_t buf[65536];
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), buf, buf + (sizeof buf - z.avail_out));
    } while (r == Z_OK);
    bool ok = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// ---- Image layout ----------------------------------------------------------------

// The IHDR fields of a PNG file.
struct Header {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, interlace = 0;
};
// From the bytes of a file whose first chunk is IHDR.
inline bool ParseHeader(const Bytes &file, Header *h) {
    if (file.size() < 33 || std::memcmp(&file[12], "IHDR", 4) != 0) return false;
    h->width = U32BE(&file[16]);
    h->height = U32BE(&file[20]);
    h->bitDepth = file[24];
    h->colorType = file[25];
    h->interlace = file[28];
    return true;
}
// From its fields.
inline Header Hdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                  uint8_t interlace) {
    Header h;
    h.width = width;
    h.height = height;
    h.bitDepth = depth;
    h.colorType = colorType;
    h.interlace = interlace;
    return h;
}
inline uint32_t SamplesOf(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}
// Bytes of a stored row without its filter byte.
inline size_t StoredRowBytes(const Header &h) {
    return (static_cast<size_t>(h.width) * h.bitDepth * SamplesOf(h.colorType) + 7) / 8;
}

// ---- An independent encoder ------------------------------------------------------

namespace detail {

inline uint32_t GetBits(const uint8_t *p, uint64_t bit, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}
inline void PutBits(uint8_t *p, uint64_t bit, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; i < n; ++i, ++bit) {
        uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
        p[bit / 8] = static_cast<uint8_t>(((v >> (n - 1 - i)) & 1) ? (p[bit / 8] | m) : (p[bit / 8] & ~m));
    }
}
inline int PaethPredictor(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}
// Appends the filter byte and the row filtered with `type` against `prev`.
inline void FilterInto(Bytes &out, int type, const Bytes &prev, const Bytes &cur, size_t bpp) {
    out.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < cur.size(); ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = PaethPredictor(a, b, c); break;
            default: break;
        }
        out.push_back(static_cast<uint8_t>(cur[i] - pred));
    }
}

}  // namespace detail

// A file from `rows` (PNG layout, StoredRowBytes each): each stored row
// (each pass row when h.interlace, passes taken bit by bit) gets the filter
// filters[i % size] (-1: a pseudo-random one of 0-4), with the byte distance
// samplesPerPixel (twice that at 16 bits). Works for combinations PNG does
// not allow as well; `palette` (3 bytes an entry) becomes a PLTE chunk.
inline Bytes EncodePng(const Header &h, const Bytes &rows, const Bytes &palette,
                       const std::vector<int> &filters, uint32_t seed = 1) {
    const uint32_t bits = h.bitDepth * SamplesOf(h.colorType);
    const size_t bpp = h.bitDepth == 16 ? 2 * SamplesOf(h.colorType) : SamplesOf(h.colorType);
    const size_t rb = StoredRowBytes(h);
    Bytes raw;
    size_t rowIndex = 0;
    uint32_t s = seed * 7919u + 1;
    auto nextFilter = [&]() {
        int f = filters.empty() ? 0 : filters[rowIndex % filters.size()];
        ++rowIndex;
        if (f < 0) {
            s = s * 1103515245u + 12345u;
            f = static_cast<int>((s >> 16) % 5);
        }
        return f;
    };
    struct Pass {
        uint32_t y0, dy, x0, dx;
    };
    const Pass all[7] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                         {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    const Pass whole[1] = {{0, 1, 0, 1}};
    const Pass *passes = h.interlace ? all : whole;
    for (int p = 0; p < (h.interlace ? 7 : 1); ++p) {
        const Pass &ps = passes[p];
        if (h.width <= ps.x0) continue;
        uint32_t pw = (h.width - ps.x0 + ps.dx - 1) / ps.dx;
        size_t prb = (uint64_t{pw} * bits + 7) / 8;
        Bytes prev(prb, 0);
        for (uint32_t y = ps.y0; y < h.height; y += ps.dy) {
            Bytes cur(prb, 0);
            const uint8_t *full = rows.data() + y * rb;
            for (uint32_t k = 0; k < pw; ++k) {
                uint64_t from = (uint64_t{ps.x0} + uint64_t{k} * ps.dx) * bits;
                if (bits % 8 == 0)
                    std::memcpy(cur.data() + k * (bits / 8), full + from / 8, bits / 8);
                else
                    detail::PutBits(cur.data(), uint64_t{k} * bits, bits,
                                    detail::GetBits(full, from, bits));
            }
            if (!h.interlace) cur.assign(full, full + rb);  // padding bits as given
            detail::FilterInto(raw, nextFilter(), prev, cur, bpp);
            prev = cur;
        }
    }
    Bytes extra;
    if (!palette.empty()) extra = Chunk("PLTE", palette);
    return BuildPng(Ihdr(h.width, h.height, h.bitDepth, h.colorType, h.interlace), extra,
                    ZlibCompress(raw));
}

}  // namespace pngfile

#endif
