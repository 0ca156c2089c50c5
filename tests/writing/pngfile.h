// pngfile.h - libpng as the independent reader of the files the writing
// tests produce: the rows in PNG's own layout, the palette and pHYs. The
// chunk walker and the builder are the tests' shared ones
// (support/pngfile.h, the same namespace).
#ifndef QORPNG_TESTS_WRITING_PNGFILE_H
#define QORPNG_TESTS_WRITING_PNGFILE_H

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/pngfile.h"

namespace pngfile {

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
