// pnm.cpp - Netpbm reading and writing, and the raster conversions.
#include "pnm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace {

// Reads the header tokens of P4/P5/P6: whitespace and '#' comments between.
bool NextNumber(const std::vector<uint8_t> &b, size_t *pos, uint32_t *value) {
    size_t p = *pos;
    for (;;) {
        while (p < b.size() && std::isspace(b[p])) ++p;
        if (p < b.size() && b[p] == '#') {
            while (p < b.size() && b[p] != '\n') ++p;
            continue;
        }
        break;
    }
    if (p >= b.size() || !std::isdigit(b[p])) return false;
    uint64_t v = 0;
    while (p < b.size() && std::isdigit(b[p])) {
        v = v * 10 + (b[p] - '0');
        if (v > 0xFFFFFFFFu) return false;
        ++p;
    }
    *value = static_cast<uint32_t>(v);
    *pos = p;
    return true;
}

bool ReadSamples(const std::vector<uint8_t> &b, size_t pos, Raster *r, std::string *error) {
    uint64_t count = static_cast<uint64_t>(r->width) * r->height * r->channels;
    uint64_t bytes = count * (r->maxval > 255 ? 2 : 1);
    if (count > (uint64_t{1} << 32) || pos + bytes > b.size()) {
        *error = "the file ends inside its pixel data";
        return false;
    }
    r->samples.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = r->maxval > 255 ? (b[pos + 2 * i] << 8) | b[pos + 2 * i + 1] : b[pos + i];
        if (v > r->maxval) {
            *error = "a sample exceeds the maximum value";
            return false;
        }
        r->samples[i] = static_cast<uint16_t>(v);
    }
    return true;
}

bool ReadPam(const std::vector<uint8_t> &b, Raster *r, std::string *error) {
    size_t pos = 2;
    std::string tupl;
    bool end = false;
    uint32_t depth = 0;
    while (!end && pos < b.size()) {
        size_t eol = pos;
        while (eol < b.size() && b[eol] != '\n') ++eol;
        std::string line(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(eol));
        pos = eol + 1;
        if (line.empty() || line[0] == '#') continue;
        char key[32] = {0}, val[64] = {0};
        if (std::sscanf(line.c_str(), "%31s %63s", key, val) < 1) continue;
        std::string k(key);
        if (k == "ENDHDR") end = true;
        else if (k == "WIDTH") r->width = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        else if (k == "HEIGHT") r->height = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        else if (k == "DEPTH") depth = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        else if (k == "MAXVAL") r->maxval = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        else if (k == "TUPLTYPE") tupl = val;
    }
    if (!end || !r->width || !r->height || depth < 1 || depth > 4 || r->maxval < 1 ||
        r->maxval > 65535) {
        *error = "not a PAM header this program can read";
        return false;
    }
    r->channels = depth;
    return ReadSamples(b, pos, r, error);
}

void PutHeader(std::vector<uint8_t> *out, const std::string &text) {
    out->insert(out->end(), text.begin(), text.end());
}

}  // namespace

PnmKind KindForPath(const std::string &path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return PnmKind::Unknown;
    std::string ext = path.substr(dot + 1);
    for (auto &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pbm") return PnmKind::Pbm;
    if (ext == "pgm") return PnmKind::Pgm;
    if (ext == "ppm") return PnmKind::Ppm;
    if (ext == "pam") return PnmKind::Pam;
    return PnmKind::Unknown;
}

bool ReadPnm(const std::vector<uint8_t> &b, Raster *r, std::string *error) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '4' || b[1] > '7') {
        *error = "not a binary PBM, PGM, PPM or PAM file";
        return false;
    }
    *r = Raster();
    if (b[1] == '7') return ReadPam(b, r, error);
    size_t pos = 2;
    uint32_t maxval = 1;
    if (!NextNumber(b, &pos, &r->width) || !NextNumber(b, &pos, &r->height) ||
        (b[1] != '4' && !NextNumber(b, &pos, &maxval)) || pos >= b.size() ||
        !std::isspace(b[pos]) || !r->width || !r->height || maxval < 1 || maxval > 65535) {
        *error = "not a valid Netpbm header";
        return false;
    }
    ++pos;  // the single whitespace before the raster
    r->maxval = maxval;
    r->channels = b[1] == '6' ? 3 : 1;
    if (b[1] != '4') return ReadSamples(b, pos, r, error);
    // PBM: packed bits, 1 = black, rows padded to a byte.
    uint64_t rowBytes = (static_cast<uint64_t>(r->width) + 7) / 8;
    if (pos + rowBytes * r->height > b.size()) {
        *error = "the file ends inside its pixel data";
        return false;
    }
    r->samples.resize(static_cast<size_t>(r->width) * r->height);
    for (uint32_t y = 0; y < r->height; ++y)
        for (uint32_t x = 0; x < r->width; ++x) {
            uint8_t byte = b[pos + y * rowBytes + x / 8];
            bool black = (byte >> (7 - x % 8)) & 1;
            r->samples[static_cast<size_t>(y) * r->width + x] = black ? 0 : 1;
        }
    return true;
}

bool WritePnm(const Raster &r, PnmKind kind, std::vector<uint8_t> *out, std::string *error) {
    out->clear();
    const size_t pixels = static_cast<size_t>(r.width) * r.height;
    auto putSamples = [&](uint32_t channels, bool replicate) {
        for (size_t i = 0; i < pixels; ++i)
            for (uint32_t c = 0; c < channels; ++c) {
                uint16_t v = r.samples[i * r.channels + (replicate ? 0 : c)];
                if (r.maxval > 255) out->push_back(static_cast<uint8_t>(v >> 8));
                out->push_back(static_cast<uint8_t>(v));
            }
    };
    std::string dims = std::to_string(r.width) + " " + std::to_string(r.height) + "\n";
    switch (kind) {
    case PnmKind::Pbm: {
        if (r.channels != 1 || r.maxval != 1) {
            *error = "PBM holds only 1-bit grey images";
            return false;
        }
        PutHeader(out, "P4\n" + dims);
        size_t rowBytes = (r.width + 7) / 8;
        size_t base = out->size();
        out->resize(base + rowBytes * r.height, 0);
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                if (r.samples[static_cast<size_t>(y) * r.width + x] == 0)
                    (*out)[base + y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return true;
    }
    case PnmKind::Pgm:
        if (r.channels != 1) {
            *error = "PGM holds only grey images";
            return false;
        }
        PutHeader(out, "P5\n" + dims + std::to_string(r.maxval) + "\n");
        putSamples(1, false);
        return true;
    case PnmKind::Ppm:
        if (r.channels != 1 && r.channels != 3) {
            *error = "PPM holds no alpha channel";
            return false;
        }
        PutHeader(out, "P6\n" + dims + std::to_string(r.maxval) + "\n");
        putSamples(3, r.channels == 1);
        return true;
    case PnmKind::Pam: {
        const char *tupl = r.channels == 1 ? (r.maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE")
                           : r.channels == 2 ? "GRAYSCALE_ALPHA"
                           : r.channels == 3 ? "RGB"
                                             : "RGB_ALPHA";
        PutHeader(out, "P7\nWIDTH " + std::to_string(r.width) + "\nHEIGHT " +
                           std::to_string(r.height) + "\nDEPTH " + std::to_string(r.channels) +
                           "\nMAXVAL " + std::to_string(r.maxval) + "\nTUPLTYPE " + tupl +
                           "\nENDHDR\n");
        putSamples(r.channels, false);
        return true;
    }
    default:
        *error = "the output name must end in .pam, .pgm, .ppm or .pbm (or use --raw)";
        return false;
    }
}

bool RasterFromImage(const Image &im, Raster *r, std::string *error) {
    *r = Raster();
    r->width = im.width;
    r->height = im.height;
    const uint32_t bits = im.bitsPerSample;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16) {
        *error = "unsupported bits per sample " + std::to_string(bits);
        return false;
    }
    const bool palette = im.photometric == QORPNG_PHOTOMETRIC_PALETTE;
    const uint32_t spp = im.samplesPerPixel;
    if (spp != 1 && spp != 3 && spp != 4) {
        *error = "unsupported samples per pixel " + std::to_string(spp);
        return false;
    }
    const uint32_t entries = palette ? static_cast<uint32_t>(im.colorMap.size() / 3) : 0;
    if (palette && (spp != 1 || entries == 0)) {
        *error = "a palette image without a usable colour map";
        return false;
    }
    r->channels = palette ? 3 : spp;
    r->maxval = palette ? 255 : (1u << bits) - 1;
    r->samples.resize(static_cast<size_t>(r->width) * r->height * r->channels);
    const bool invert = im.photometric == QORPNG_PHOTOMETRIC_WHITE_IS_ZERO;
    size_t o = 0;
    for (uint32_t y = 0; y < im.height; ++y) {
        const uint8_t *row = im.rows.data() + static_cast<size_t>(y) * im.rowBytes;
        for (uint32_t x = 0; x < im.width; ++x) {
            for (uint32_t c = 0; c < spp; ++c) {
                uint64_t bit = (static_cast<uint64_t>(x) * spp + c) * bits;
                uint32_t v;
                if (bits == 16) v = row[bit / 8] | (row[bit / 8 + 1] << 8);
                else if (bits == 8) v = row[bit / 8];
                else v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (palette) {
                    if (v >= entries) v = 0;  // an index past the map shows as entry 0
                    r->samples[o++] = static_cast<uint16_t>(im.colorMap[v] >> 8);
                    r->samples[o++] = static_cast<uint16_t>(im.colorMap[entries + v] >> 8);
                    r->samples[o++] = static_cast<uint16_t>(im.colorMap[2 * entries + v] >> 8);
                } else {
                    r->samples[o++] = static_cast<uint16_t>(invert ? r->maxval - v : v);
                }
            }
        }
    }
    return true;
}

bool ImageFromRaster(const Raster &r, const EncodeOptions &opt, Image *im, std::string *note,
                     std::string *error) {
    *im = Image();
    im->width = r.width;
    im->height = r.height;
    if (opt.dpi) {
        im->hasResolution = true;
        im->xRes[0] = im->yRes[0] = opt.dpi;
        im->xRes[1] = im->yRes[1] = 1;
    }
    // Samples scaled to the PNG depth: 1, 4, 8 or 16 bits.
    uint32_t bits = r.maxval == 1 ? 1 : r.maxval == 15 ? 4 : r.maxval <= 255 ? 8 : 16;
    uint32_t channels = r.channels;
    if (channels == 2) {
        *note = "grey with alpha written as RGBA";
        channels = 4;
    }
    if (channels != 1 && bits < 8) bits = 8;
    const uint32_t outMax = (1u << bits) - 1;
    auto scaled = [&](uint16_t v) {
        return r.maxval == outMax ? v
                                  : static_cast<uint16_t>((uint64_t{v} * outMax + r.maxval / 2) / r.maxval);
    };
    auto sample = [&](size_t pixel, uint32_t c) -> uint16_t {
        if (r.channels == 2) return r.samples[pixel * 2 + (c < 3 ? 0 : 1)];
        return r.samples[pixel * r.channels + c];
    };
    const size_t pixels = static_cast<size_t>(r.width) * r.height;

    if (opt.palette && channels == 3 && r.maxval <= 255) {
        std::map<uint32_t, uint32_t> colours;
        for (size_t i = 0; i < pixels && colours.size() <= 256; ++i) {
            uint32_t key = (scaled(sample(i, 0)) << 16) | (scaled(sample(i, 1)) << 8) |
                           scaled(sample(i, 2));
            colours.emplace(key, 0);
        }
        if (colours.size() <= 256) {
            uint32_t depth = colours.size() <= 16 ? 4 : 8;
            uint32_t n = 1u << depth, index = 0;
            im->colorMap.assign(3 * n, 0);
            for (auto &c : colours) {
                c.second = index;
                im->colorMap[index] = static_cast<uint16_t>(((c.first >> 16) & 0xFF) * 257);
                im->colorMap[n + index] = static_cast<uint16_t>(((c.first >> 8) & 0xFF) * 257);
                im->colorMap[2 * n + index] = static_cast<uint16_t>((c.first & 0xFF) * 257);
                ++index;
            }
            im->bitsPerSample = depth;
            im->samplesPerPixel = 1;
            im->photometric = QORPNG_PHOTOMETRIC_PALETTE;
            im->rowBytes = (static_cast<size_t>(r.width) * depth + 7) / 8;
            im->rows.assign(im->rowBytes * r.height, 0);
            for (uint32_t y = 0; y < r.height; ++y)
                for (uint32_t x = 0; x < r.width; ++x) {
                    size_t i = static_cast<size_t>(y) * r.width + x;
                    uint32_t key = (scaled(sample(i, 0)) << 16) | (scaled(sample(i, 1)) << 8) |
                                   scaled(sample(i, 2));
                    uint32_t v = colours[key];
                    uint8_t *row = im->rows.data() + static_cast<size_t>(y) * im->rowBytes;
                    if (depth == 8) row[x] = static_cast<uint8_t>(v);
                    else row[x / 2] |= static_cast<uint8_t>(v << (x % 2 ? 0 : 4));
                }
            return true;
        }
        *note = "more than 256 colours: written as truecolour";
    }

    im->bitsPerSample = bits;
    im->samplesPerPixel = channels;
    im->photometric = channels == 1 ? QORPNG_PHOTOMETRIC_BLACK_IS_ZERO
                      : channels == 3 ? QORPNG_PHOTOMETRIC_RGB
                                      : QORPNG_PHOTOMETRIC_RGB_ALPHA;
    im->rowBytes = (static_cast<uint64_t>(r.width) * bits * channels + 7) / 8;
    im->rows.assign(im->rowBytes * r.height, 0);
    for (uint32_t y = 0; y < r.height; ++y) {
        uint8_t *row = im->rows.data() + static_cast<size_t>(y) * im->rowBytes;
        for (uint32_t x = 0; x < r.width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                uint16_t v = scaled(sample(static_cast<size_t>(y) * r.width + x, c));
                uint64_t bit = (static_cast<uint64_t>(x) * channels + c) * bits;
                if (bits == 16) {
                    row[bit / 8] = static_cast<uint8_t>(v >> 8);  // PNG: most significant first
                    row[bit / 8 + 1] = static_cast<uint8_t>(v);
                } else if (bits == 8) {
                    row[bit / 8] = static_cast<uint8_t>(v);
                } else {
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
                }
            }
    }
    (void)error;
    return true;
}
