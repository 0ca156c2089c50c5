// pngfile.h - independent readers for the files the writing tests produce:
// a small chunk walker that checks the signature, every length and every
// CRC (zlib's crc32 as the reference) and inflates the IDAT data with zlib;
// and a libpng decoder that gives the rows in PNG's own layout.
#ifndef QORPNG_TESTS_WRITING_PNGFILE_H
#define QORPNG_TESTS_WRITING_PNGFILE_H

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngfile {

inline uint32_t U32BE(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Chunk {
    std::string type;
    uint64_t offset;             // file offset of the length field
    std::vector<uint8_t> data;
    bool crcOk;
};

struct Walk {
    bool signatureOk = false;
    bool complete = false;       // every chunk fitted in the file, the last one IEND at the end
    std::vector<Chunk> chunks;
    std::vector<uint8_t> idat;   // all IDAT data, concatenated
    std::string Order() const {  // e.g. "IHDR PLTE pHYs IDAT IEND"
        std::string s;
        for (const Chunk &c : chunks) s += (s.empty() ? "" : " ") + c.type;
        return s;
    }
    const Chunk *Find(const char *type) const {
        for (const Chunk &c : chunks)
            if (c.type == type) return &c;
        return nullptr;
    }
    bool AllCrcOk() const {
        for (const Chunk &c : chunks)
            if (!c.crcOk) return false;
        return true;
    }
};

inline Walk WalkChunks(const std::vector<uint8_t> &file) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Walk w;
    if (file.size() < 8 || std::memcmp(file.data(), kSig, 8) != 0) return w;
    w.signatureOk = true;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = U32BE(&file[at]);
        if (length > file.size() - at - 12) return w;
        Chunk c;
        c.offset = at;
        c.type.assign(reinterpret_cast<const char *>(&file[at + 4]), 4);
        c.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        uLong crc = crc32(0L, &file[at + 4], 4 + length);
        c.crcOk = crc == U32BE(&file[at + 8 + length]);
        if (c.type == "IDAT") w.idat.insert(w.idat.end(), c.data.begin(), c.data.end());
        at += 12 + length;
        w.chunks.push_back(std::move(c));
        if (w.chunks.back().type == "IEND") {
            w.complete = at == file.size();
            return w;
        }
    }
    return w;
}

// Inflates a whole zlib stream; false unless it ends properly (Adler-32 included).
inline bool Inflate(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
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

// An image as libpng decodes it, rows in PNG layout without filter bytes.
struct Image {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette;  // 3 bytes per entry
    bool hasPhys = false;
    uint32_t physX = 0, physY = 0;
    int physUnit = 0;
    size_t RowBytes() const {
        int channels = colorType == 2 ? 3 : colorType == 6 ? 4 : colorType == 4 ? 2 : 1;
        return (size_t(width) * bitDepth * channels + 7) / 8;
    }
};

struct Source {
    const std::vector<uint8_t> *bytes;
    size_t at;
};

inline void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *src = static_cast<Source *>(png_get_io_ptr(png));
    if (src->at + n > src->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
}

inline Image Decode(const std::vector<uint8_t> &file) {
    Image img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Source src{&file, 0};
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        img.ok = false;
        return img;
    }
    png_set_read_fn(png, &src, ReadFromMemory);
    png_read_info(png, info);
    img.width = png_get_image_width(png, info);
    img.height = png_get_image_height(png, info);
    img.bitDepth = png_get_bit_depth(png, info);
    img.colorType = png_get_color_type(png, info);
    img.interlace = png_get_interlace_type(png, info);
    if (img.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_colorp pal = nullptr;
    int palCount = 0;
    if (png_get_PLTE(png, info, &pal, &palCount))
        for (int i = 0; i < palCount; ++i) {
            img.palette.push_back(pal[i].red);
            img.palette.push_back(pal[i].green);
            img.palette.push_back(pal[i].blue);
        }
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &px, &py, &unit)) {
        img.hasPhys = true;
        img.physX = px;
        img.physY = py;
        img.physUnit = unit;
    }
    size_t rowBytes = png_get_rowbytes(png, info);
    img.rows.assign(rowBytes * img.height, 0);
    for (uint32_t y = 0; y < img.height; ++y) pointers.push_back(img.rows.data() + y * rowBytes);
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    img.ok = true;
    return img;
}

}  // namespace pngfile

#endif
