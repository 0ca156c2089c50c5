// fixtures.h - hand-made PNG files and an in-memory I/O set for the tests of
// document open, header reading and page lifecycle.
//
// PngFile builds a file chunk by chunk with correct CRCs (zlib's crc32 as the
// reference); MemIO serves named byte vectors through a QorIOFns (version 4,
// wide names) so that tests can install it in an instance or hand its
// handles to a QorPngDoc set up by hand.
#ifndef QORPNG_TESTS_READING_FIXTURES_H
#define QORPNG_TESTS_READING_FIXTURES_H

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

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

// Named in-memory files served through a QorIOFns. Handles count from 1.
namespace MemIO {

struct File {
    Bytes bytes;
    bool failSeek = false;  // every seek answers -1
};
struct Open {
    std::string name;
    int64_t pos = 0;
    bool open = false;
};

inline std::map<std::string, File> &Files() {
    static std::map<std::string, File> files;
    return files;
}
inline std::vector<Open> &Handles() {
    static std::vector<Open> handles;
    return handles;
}
inline int OpenCount() {
    int n = 0;
    for (const Open &o : Handles()) n += o.open;
    return n;
}

inline std::string Narrow(const void *wide) {
    std::string s;
    for (auto *p = static_cast<const char16_t *>(wide); *p; ++p) s.push_back(static_cast<char>(*p));
    return s;
}

inline int64_t OpenName(const std::string &name) {
    Handles().push_back({name, 0, true});
    return static_cast<int64_t>(Handles().size());
}
inline Open *Get(int64_t handle) {
    if (handle < 1 || handle > static_cast<int64_t>(Handles().size())) return nullptr;
    Open *o = &Handles()[static_cast<size_t>(handle - 1)];
    return o->open ? o : nullptr;
}

inline int64_t OpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    std::string n = Narrow(name);
    if (!Files().count(n)) return QORPNG_ERR_NOT_FOUND;
    return OpenName(n);
}
inline int64_t OpenWrite(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    std::string n = Narrow(name);
    Files()[n] = File{};
    return OpenName(n);
}
inline int32_t Remove(const void *, uint16_t) { return 0; }
inline int32_t Close(int64_t handle) {
    Open *o = Get(handle);
    if (!o) return QORPNG_ERR_INVALID_HANDLE;
    o->open = false;
    return 0;
}
inline int32_t Read(int64_t handle, void *dest, uint32_t count) {
    Open *o = Get(handle);
    if (!o) return -1;
    const Bytes &b = Files()[o->name].bytes;
    if (o->pos >= static_cast<int64_t>(b.size())) return 0;
    uint32_t n = static_cast<uint32_t>(
        std::min<int64_t>(count, static_cast<int64_t>(b.size()) - o->pos));
    std::copy(b.begin() + o->pos, b.begin() + o->pos + n, static_cast<uint8_t *>(dest));
    o->pos += n;
    return static_cast<int32_t>(n);
}
inline int32_t Write(int64_t handle, const void *bytes, uint32_t count) {
    Open *o = Get(handle);
    if (!o) return -1;
    Bytes &b = Files()[o->name].bytes;
    if (b.size() < static_cast<size_t>(o->pos) + count) b.resize(static_cast<size_t>(o->pos) + count);
    std::copy(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + count,
              b.begin() + o->pos);
    o->pos += count;
    return 0;
}
inline int64_t Seek(int64_t handle, int64_t offset, uint32_t origin) {
    Open *o = Get(handle);
    if (!o) return -1;
    const File &f = Files()[o->name];
    if (f.failSeek) return -1;
    int64_t base = origin == 0 ? 0 : origin == 1 ? o->pos : static_cast<int64_t>(f.bytes.size());
    if (base + offset < 0) return -1;
    o->pos = base + offset;
    return o->pos;
}

inline QorIOFns Set() {
    QorIOFns set{};
    set.version = QORIO_VERSION_WIDE;
    set.openWrite = OpenWrite;
    set.remove = Remove;
    set.openRead = OpenRead;
    set.close = Close;
    set.write = Write;
    set.read = Read;
    set.seek = Seek;
    return set;
}

}  // namespace MemIO

#endif
