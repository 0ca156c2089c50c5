// images.cpp - the benchmark images: generated at run time from a fixed
// seed (the same bytes on every run), each written by libpng at its default
// settings into memory, with the file's IDAT data gathered into one zlib
// stream for the codec sections. The kinds cover what a host meets: photos
// (smooth gradients with sensor-like noise), a large grey scan, 16-bit RGB,
// screen content with flat areas and sharp text-like edges (also as a
// 256-colour palette image), a 1-bit 600 dpi document page and one
// Adam7-interlaced photo, and photos written with every row Paeth- or
// Average-filtered.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <png.h>

#include "bench/bench.h"
#include "bench/peers.h"

namespace {

// splitmix64: small, fast and deterministic.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Separable smooth field: a sum of slow waves along x and along y, one
// table per axis and channel so that a pixel costs a few additions.
struct Waves {
    std::vector<float> x, y;
    Waves(uint32_t w, uint32_t h, Rng &rng) : x(w), y(h) {
        double fx = 2 + rng.Below(5), fy = 2 + rng.Below(5), px = rng.Below(628) / 100.0,
               py = rng.Below(628) / 100.0;
        for (uint32_t i = 0; i < w; ++i)
            x[i] = static_cast<float>(55 * std::sin(fx * 6.2832 * i / w + px) +
                                      20 * std::sin(fx * 23.0 * i / w));
        for (uint32_t j = 0; j < h; ++j)
            y[j] = static_cast<float>(50 * std::cos(fy * 6.2832 * j / h + py) +
                                      15 * std::sin(fy * 17.0 * j / h));
    }
};

// Photo-like 8-bit samples: gradients plus noise of a few levels.
void MakePhoto(BenchImage &im, int channels, uint64_t seed) {
    Rng rng(seed);
    std::vector<Waves> waves;
    for (int c = 0; c < channels; ++c) waves.emplace_back(im.width, im.height, rng);
    im.rows.resize(im.RowBytes() * im.height);
    uint8_t *p = im.rows.data();
    for (uint32_t y = 0; y < im.height; ++y) {
        for (uint32_t x = 0; x < im.width; ++x) {
            uint64_t noise = rng.Next();
            for (int c = 0; c < channels; ++c) {
                int n = static_cast<int>((noise >> (c * 8)) & 7) - 3;
                int base = 128 + static_cast<int>(waves[c].x[x] + waves[c].y[y]);
                if (c == 3) base = 255 - static_cast<int>((x + y) * 64 / (im.width + im.height));
                *p++ = Clamp8(base + n);
            }
        }
    }
}

// 16-bit RGB, big-endian samples as PNG stores them.
void MakePhoto16(BenchImage &im, uint64_t seed) {
    Rng rng(seed);
    std::vector<Waves> waves;
    for (int c = 0; c < 3; ++c) waves.emplace_back(im.width, im.height, rng);
    im.rows.resize(im.RowBytes() * im.height);
    uint8_t *p = im.rows.data();
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            uint64_t noise = rng.Next();
            for (int c = 0; c < 3; ++c) {
                int v = 32768 + static_cast<int>(256 * (waves[c].x[x] + waves[c].y[y])) +
                        static_cast<int>((noise >> (c * 12)) & 0x3FF) - 512;
                v = v < 0 ? 0 : v > 65535 ? 65535 : v;
                *p++ = static_cast<uint8_t>(v >> 8);
                *p++ = static_cast<uint8_t>(v);
            }
        }
}

// Screen-like content as palette indices: a desktop of flat panels, title
// bars, and lines of text-like glyphs with sharp edges, anti-aliased in a
// few shades. Indices 0..255 of a fixed palette.
void MakeScreenIndices(uint32_t w, uint32_t h, std::vector<uint8_t> &idx,
                       std::vector<uint8_t> &palette, uint64_t seed) {
    Rng rng(seed);
    palette.resize(256 * 3);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(rng.Below(256));
        palette[3 * i + 1] = static_cast<uint8_t>(rng.Below(256));
        palette[3 * i + 2] = static_cast<uint8_t>(rng.Below(256));
    }
    // 0 white, 1..8 greys from black up (text shades).
    palette[0] = palette[1] = palette[2] = 255;
    for (int i = 1; i <= 8; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>((i - 1) * 30);
    idx.assign(static_cast<size_t>(w) * h, 0);
    // Windows: flat rectangles with a title bar and text lines.
    for (int win = 0; win < 14; ++win) {
        uint32_t x0 = rng.Below(w), y0 = rng.Below(h);
        uint32_t ww = 200 + rng.Below(w / 2), wh = 150 + rng.Below(h / 2);
        uint8_t bg = static_cast<uint8_t>(9 + rng.Below(247));
        uint8_t bar = static_cast<uint8_t>(9 + rng.Below(247));
        for (uint32_t y = y0; y < std::min(h, y0 + wh); ++y) {
            uint8_t *row = &idx[static_cast<size_t>(y) * w];
            uint8_t colour = y < y0 + 24 ? bar : bg;
            for (uint32_t x = x0; x < std::min(w, x0 + ww); ++x) row[x] = colour;
        }
        // Text lines of glyph cells 8x14, each glyph a few strokes.
        for (uint32_t ty = y0 + 34; ty + 14 < std::min(h, y0 + wh); ty += 18) {
            uint32_t lineEnd = x0 + 10 + rng.Below(ww > 20 ? ww - 20 : 1);
            for (uint32_t tx = x0 + 10; tx + 8 < std::min({w, lineEnd, x0 + ww}); tx += 9) {
                if (rng.Below(7) == 0) continue;  // a space
                uint64_t shape = rng.Next();
                for (int s = 0; s < 3; ++s) {
                    bool vertical = (shape >> (s * 9)) & 1;
                    uint32_t off = static_cast<uint32_t>((shape >> (s * 9 + 1)) & 7);
                    for (uint32_t k = 0; k < (vertical ? 12u : 7u); ++k) {
                        uint32_t x = vertical ? tx + off % 7 : tx + k;
                        uint32_t y = vertical ? ty + 1 + k : ty + 2 + off + (off > 5 ? 3 : 0);
                        if (x < w && y < h) {
                            idx[static_cast<size_t>(y) * w + x] = 1;
                            if (x + 1 < w) idx[static_cast<size_t>(y) * w + x + 1] =
                                static_cast<uint8_t>(4 + (k & 3));
                        }
                    }
                }
            }
        }
    }
}

// A 1-bit page: black (1) marks on white (0), lines of text-like words.
void MakePage(BenchImage &im, uint64_t seed) {
    Rng rng(seed);
    size_t rb = im.RowBytes();
    im.rows.assign(rb * im.height, 0);
    auto set = [&](uint32_t x, uint32_t y) {
        if (x < im.width && y < im.height)
            im.rows[y * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    };
    uint32_t margin = im.width / 10;
    uint32_t glyphW = std::max(4u, im.width / 170), glyphH = glyphW * 3 / 2;
    for (uint32_t ty = margin; ty + glyphH < im.height - margin; ty += glyphH * 2) {
        uint32_t tx = margin;
        while (tx + glyphW < im.width - margin) {
            uint32_t word = 2 + rng.Below(8);
            for (uint32_t g = 0; g < word && tx + glyphW < im.width - margin; ++g) {
                uint64_t shape = rng.Next();
                for (int s = 0; s < 3; ++s) {
                    bool vertical = (shape >> (s * 11)) & 1;
                    uint32_t off = static_cast<uint32_t>((shape >> (s * 11 + 1)) % glyphW);
                    uint32_t stroke = 1 + glyphW / 6;
                    for (uint32_t k = 0; k < (vertical ? glyphH : glyphW); ++k)
                        for (uint32_t t = 0; t < stroke; ++t) {
                            if (vertical) set(tx + off + t, ty + k);
                            else set(tx + k, ty + off * glyphH / glyphW + t);
                        }
                }
                tx += glyphW + glyphW / 4;
            }
            tx += glyphW;
        }
    }
}


BenchImage Blank(const char *name, uint32_t w, uint32_t h, uint8_t depth, uint8_t type) {
    BenchImage im;
    im.name = name;
    im.width = w;
    im.height = h;
    im.bitDepth = depth;
    im.colorType = type;
    im.interlaced = false;
    return im;
}

std::vector<BenchImage> Generate() {
    const char *small = std::getenv("QORPNG_BENCH_SMALL");
    // Quarter size: half of each dimension.
    uint32_t d = (small && *small && std::strcmp(small, "0") != 0) ? 2 : 1;
    std::vector<BenchImage> images;

    images.push_back(Blank("photo-rgb-4096", 4096 / d, 4096 / d, 8, 2));
    MakePhoto(images.back(), 3, 1);
    images.push_back(Blank("photo-rgba-4096", 4096 / d, 4096 / d, 8, 6));
    MakePhoto(images.back(), 4, 2);
    images.push_back(Blank("grey-8192", 8192 / d, 8192 / d, 8, 0));
    MakePhoto(images.back(), 1, 3);
    images.push_back(Blank("photo-rgb16-2048", 2048 / d, 2048 / d, 16, 2));
    MakePhoto16(images.back(), 4);

    {
        BenchImage rgb = Blank("screen-rgb-3840x2160", 3840 / d, 2160 / d, 8, 2);
        BenchImage pal = Blank("screen-pal-3840x2160", 3840 / d, 2160 / d, 8, 3);
        MakeScreenIndices(pal.width, pal.height, pal.rows, pal.palette, 5);
        rgb.rows.resize(rgb.RowBytes() * rgb.height);
        for (size_t i = 0; i < pal.rows.size(); ++i)
            std::memcpy(&rgb.rows[3 * i], &pal.palette[3 * pal.rows[i]], 3);
        images.push_back(std::move(rgb));
        images.push_back(std::move(pal));
    }

    images.push_back(Blank("page-1bit-5100x6600", 5100 / d, 6600 / d, 1, 0));
    images.back().xDpi = images.back().yDpi = 600 / d;
    MakePage(images.back(), 6);

    images.push_back(Blank("photo-rgb-adam7-2048", 2048 / d, 2048 / d, 8, 2));
    images.back().interlaced = true;
    MakePhoto(images.back(), 3, 7);

    // Photos whose every row libpng filters the same way: the two filters
    // whose unfiltering runs pixel after pixel.
    images.push_back(Blank("photo-rgb-paeth-2048", 2048 / d, 2048 / d, 8, 2));
    images.back().libpngFilter = PNG_FILTER_PAETH;
    MakePhoto(images.back(), 3, 8);
    images.push_back(Blank("photo-rgba-paeth-2048", 2048 / d, 2048 / d, 8, 6));
    images.back().libpngFilter = PNG_FILTER_PAETH;
    MakePhoto(images.back(), 4, 9);
    images.push_back(Blank("photo-rgb-avg-2048", 2048 / d, 2048 / d, 8, 2));
    images.back().libpngFilter = PNG_FILTER_AVG;
    MakePhoto(images.back(), 3, 10);
    images.push_back(Blank("photo-rgba-avg-2048", 2048 / d, 2048 / d, 8, 6));
    images.back().libpngFilter = PNG_FILTER_AVG;
    MakePhoto(images.back(), 4, 11);

    for (BenchImage &im : images) {
        im.png = WriteWithLibpng(im, im.interlaced);
        im.idat = IdatOf(im.png);
    }
    return images;
}

}  // namespace

namespace {

void PngWriteToVector(png_structp png, png_bytep data, png_size_t size) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void PngFlushNothing(png_structp) {}

}  // namespace

std::vector<uint8_t> WriteWithLibpng(const BenchImage &im, bool interlaced) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!png || !info) throw std::runtime_error("libpng: no memory");
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: write failed");
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
    if (im.libpngFilter != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, im.libpngFilter);
    png_set_IHDR(png, info, im.width, im.height, im.bitDepth, im.colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    if (im.colorType == 3) {
        for (size_t i = 0; i + 2 < im.palette.size(); i += 3)
            plte.push_back({im.palette[i], im.palette[i + 1], im.palette[i + 2]});
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    }
    if (im.xDpi && im.yDpi)
        png_set_pHYs(png, info, static_cast<png_uint_32>(im.xDpi * 10000.0 / 254 + 0.5),
                     static_cast<png_uint_32>(im.yDpi * 10000.0 / 254 + 0.5), PNG_RESOLUTION_METER);
    std::vector<png_bytep> rows(im.height);
    const size_t rb = im.RowBytes();
    for (uint32_t y = 0; y < im.height; ++y)
        rows[y] = const_cast<png_bytep>(im.rows.data() + y * rb);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

size_t BenchImage::RowBytes() const {
    return (static_cast<size_t>(width) * bitDepth * PngSamplesOf(colorType) + 7) / 8;
}

std::vector<uint8_t> BenchImage::FilterZeroRows() const {
    size_t rb = RowBytes();
    std::vector<uint8_t> out;
    out.reserve((rb + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        out.push_back(0);
        out.insert(out.end(), rows.begin() + y * rb, rows.begin() + (y + 1) * rb);
    }
    return out;
}

const std::vector<BenchImage> &BenchImages() {
    static const std::vector<BenchImage> images = Generate();
    return images;
}
