// common.cpp - the independent readers of the fuzz targets (see common.h).
#include "common.h"

#include <csetjmp>

#include <png.h>
#include <zlib.h>

namespace fuzz {

namespace {

// Reading position of one in-memory file. `at` never passes the file's size, so the size minus
// `at` cannot wrap below zero.
struct Cursor {
    const std::vector<uint8_t> *file;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<Cursor *>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids an overflowing `at + n`. png_error does not return, so
    // the copy below is never reached on a short file.
    if (n > c->file->size() - c->at) png_error(png, "read past the end");
    std::memcpy(out, c->file->data() + c->at, n);
    c->at += n;
}

// libpng requires an error handler that does not return; the jump lands in the setjmp branch of
// LibpngRows, which frees the structs and reports false.
void Refuse(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool LibpngRows(const std::vector<uint8_t> &file, std::vector<uint8_t> *rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Refuse, Quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    Cursor cursor{&file, 0};
    // Declared before setjmp so that a later jump back does not skip its destructor.
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    // By default libpng only warns about a bad CRC in an ancillary chunk; here it is an error too.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    rows->assign(rowBytes * height, 0);
    pointers.resize(height);
    for (uint32_t y = 0; y < height; ++y) pointers[y] = rows->data() + y * rowBytes;
    png_read_image(png, pointers.data());
    // Reads on through IEND, so damage after the last row is refused as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool ChunksValid(const std::vector<uint8_t> &file, std::vector<uint8_t> *idat) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
    idat->clear();
    size_t at = 8;
    // 12 bytes are the length, type and CRC of an empty chunk; having them also keeps the
    // subtraction below from wrapping.
    while (at + 12 <= file.size()) {
        const uint32_t length = Be32(&file[at]);
        if (length > file.size() - at - 12) return false;
        const uint8_t *type = &file[at + 4];
        // The CRC covers type and data but not the length field.
        uLong crc = crc32(0, type, 4 + length);
        if (crc != Be32(&file[at + 8 + length])) return false;
        if (std::memcmp(type, "IDAT", 4) == 0)
            idat->insert(idat->end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + length;
        if (std::memcmp(type, "IEND", 4) == 0) return at == file.size() && length == 0;
    }
    return false;
}

bool ZlibInflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> *out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out->clear();
    std::vector<uint8_t> buf(65536);
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        r = inflate(&z, Z_NO_FLUSH);
        // Only the filled part is kept: with 536 bytes of space left, 65000 are appended.
        out->insert(out->end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // Input left over after the stream's end fails, as does a truncated stream.
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

}  // namespace fuzz
