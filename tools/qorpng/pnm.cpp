// pnm.cpp - Netpbm reading and writing a row at a time, and the row
// conversions.
#include "pnm.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips whitespace and '#' comments; returns the first other character (or
// EOF), consumed.
int SkipSpaceAndComments(FILE *in) {
    for (;;) {
        // The unlocked read takes no lock on the stream, so only one thread may use a given FILE
        // at a time.
        int c = getc_unlocked(in);
        if (c == '#') {
            while (c != '\n' && c != EOF) c = getc_unlocked(in);
            continue;
        }
        if (!IsSpace(c)) return c;
    }
}

// A decimal number of at most 32 bits starting with `c`; *after gets the
// character that ended it, consumed.
bool DigitsFrom(FILE *in, int c, uint32_t *value, int *after) {
    if (c == EOF || !std::isdigit(c)) return false;
    uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps v below 2^32 before the next multiplication, so a long
        // run of digits cannot overflow it: 4294967295 passes, 4294967296 is refused. On failure
        // *value and *after are not written.
        if (v > 0xFFFFFFFFu) return false;
        c = getc_unlocked(in);
    }
    *after = c;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A header number of P1 to P6. The character that ended it is consumed,
// except a '#', which is put back so that its comment is skipped later.
bool HeaderNumber(FILE *in, uint32_t *value, int *after) {
    if (!DigitsFrom(in, SkipSpaceAndComments(in), value, after)) return false;
    // *after still holds '#', so Open refuses a binary file whose last header number runs directly
    // into a comment.
    if (*after == '#') ungetc(*after, in);
    return true;
}

bool ParseHeaderValue(const std::string &text, uint64_t high, uint32_t *value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t v = std::stoull(text);
    if (v > high) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The PAM header after "P7": "KEY value" lines up to ENDHDR.
bool ReadPamHeader(FILE *in, RasterShape *s, std::string *error) {
    bool end = false, bad = false;
    std::string line;
    // Open has read "P7", so the first line seen here is the empty rest of that line. The loop
    // stops right after the newline that ends ENDHDR, leaving the stream at the first raster byte.
    for (int c; !end && (c = getc_unlocked(in)) != EOF;) {
        if (c != '\n') {
            if (line.size() < 256) line += static_cast<char>(c);
            continue;
        }
        // The buffers are cleared for each line, so a key without a value leaves val empty and
        // ParseHeaderValue refuses it. The widths 31 and 63 leave room for the final zero. Other
        // keys, such as TUPLTYPE, are passed over.
        char key[32] = {0}, val[64] = {0};
        if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%31s %63s", key, val) >= 1) {
            std::string k(key);
            if (k == "ENDHDR") end = true;
            else if (k == "WIDTH") bad |= !ParseHeaderValue(val, 0xFFFFFFFFu, &s->width);
            else if (k == "HEIGHT") bad |= !ParseHeaderValue(val, 0xFFFFFFFFu, &s->height);
            else if (k == "DEPTH") bad |= !ParseHeaderValue(val, 4, &s->channels);
            else if (k == "MAXVAL") bad |= !ParseHeaderValue(val, 65535, &s->maxval);
        }
        line.clear();
    }
    if (!end || bad || !s->width || !s->height || s->channels < 1 || s->maxval < 1) {
        *error = "not a PAM header this program can read (1 to 4 channels, MAXVAL up to 65535)";
        return false;
    }
    return true;
}

}  // namespace

PnmKind KindForPath(const std::string &path) {
    size_t dot = path.rfind('.');
    // A dot in a folder name is not an extension: in "a.pgm/b" a '/' follows the last dot, so the
    // kind is Unknown.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return PnmKind::Unknown;
    std::string ext = path.substr(dot + 1);
    for (auto &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pbm") return PnmKind::Pbm;
    if (ext == "pgm") return PnmKind::Pgm;
    if (ext == "ppm") return PnmKind::Ppm;
    if (ext == "pam") return PnmKind::Pam;
    return PnmKind::Unknown;
}

bool PnmReader::Open(FILE *in, std::string *error) {
    in_ = in;
    shape_ = RasterShape();
    int p = getc_unlocked(in), m = getc_unlocked(in);
    if (p != 'P' || m < '1' || m > '7') {
        *error = "not a PBM, PGM, PPM or PAM file";
        return false;
    }
    magic_ = static_cast<char>(m);
    if (magic_ == '7') {
        if (!ReadPamHeader(in, &shape_, error)) return false;
    } else {
        const bool bitmap = magic_ == '1' || magic_ == '4';
        int after = 0;
        uint32_t maxval = 1;
        // The order of the tests is the order of the numbers in the file, since each call reads
        // from the stream. A bitmap header has no maximum, so maxval stays 1 for it.
        if (!HeaderNumber(in, &shape_.width, &after) || !HeaderNumber(in, &shape_.height, &after) ||
            (!bitmap && !HeaderNumber(in, &maxval, &after)) || !shape_.width || !shape_.height ||
            maxval < 1 || maxval > 65535) {
            *error = "not a valid Netpbm header";
            return false;
        }
        // Binary rasters begin after exactly one whitespace character.
        if (magic_ >= '4' && !IsSpace(after)) {
            *error = "not a valid Netpbm header";
            return false;
        }
        shape_.maxval = maxval;
        shape_.channels = magic_ == '3' || magic_ == '6' ? 3 : 1;
    }
    // The bytes of one binary row.
    uint64_t rowBytes = magic_ == '4' ? (uint64_t{shape_.width} + 7) / 8
                                      : shape_.RowSamples() * (shape_.maxval > 255 ? 2 : 1);
    // ReadRow reads exactly bytes_.size() bytes, so this must be one whole row: 10 pixels of P4
    // take (10 + 7) / 8 = 2 bytes, 10 samples of P5 with a maximum of 1000 take 20. Plain formats
    // do not use the buffer.
    if (magic_ >= '4') bytes_.resize(static_cast<size_t>(rowBytes));
    return true;
}

bool PnmReader::ReadAsciiNumber(uint32_t *value) {
    int after = 0;
    if (!DigitsFrom(in_, SkipSpaceAndComments(in_), value, &after)) return false;
    if (after == '#') ungetc(after, in_);
    return true;
}

bool PnmReader::ReadPlain(uint16_t *samples, std::string *error) {
    const uint64_t n = shape_.RowSamples();
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        // P1 cannot go through ReadAsciiNumber, which would read the pixels "0110" as one number.
        if (magic_ == '1') {
            // Each pixel one character, with or without whitespace between.
            int c = SkipSpaceAndComments(in_);
            if (c != '0' && c != '1') {
                *error = c == EOF ? "the file ends inside its pixel data"
                                  : "a plain PBM pixel that is neither 0 nor 1";
                return false;
            }
            samples[i] = c == '1' ? 0 : 1;  // 1 is black
            continue;
        }
        if (!ReadAsciiNumber(&v)) {
            *error = std::feof(in_) ? "the file ends inside its pixel data"
                                    : "a plain sample that is not a number";
            return false;
        }
        // Open limits maxval to 65535, so a sample that passes fits in 16 bits.
        if (v > shape_.maxval) {
            *error = "a sample exceeds the maximum value";
            return false;
        }
        samples[i] = static_cast<uint16_t>(v);
    }
    return true;
}

bool PnmReader::ReadRow(uint16_t *samples, std::string *error) {
    // P1 to P3 are plain; P4 to P7 share the block read below. Each call takes the next row in
    // file order, and samples needs room for RowSamples() values.
    if (magic_ <= '3') return ReadPlain(samples, error);
    if (std::fread(bytes_.data(), 1, bytes_.size(), in_) != bytes_.size()) {
        *error = std::ferror(in_) ? std::string("reading failed: ") + std::strerror(errno)
                                  : "the file ends inside its pixel data";
        return false;
    }
    const uint8_t *b = bytes_.data();
    if (magic_ == '4') {
        // Packed bits, 1 = black, rows padded to a byte.
        for (uint32_t x = 0; x < shape_.width; ++x)
            samples[x] = (b[x / 8] >> (7 - x % 8)) & 1 ? 0 : 1;
        return true;
    }
    const uint64_t n = shape_.RowSamples();
    const uint32_t maxval = shape_.maxval;
    if (maxval > 255) {
        for (uint64_t i = 0; i < n; ++i) samples[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    } else {
        for (uint64_t i = 0; i < n; ++i) samples[i] = b[i];
    }
    // With a maximum of 255 or 65535 no stored value can be too large, so the scan is skipped.
    // Otherwise it matters: Depth::Scaled stays in range only for samples up to maxval.
    if (maxval != 255 && maxval != 65535)
        for (uint64_t i = 0; i < n; ++i)
            if (samples[i] > maxval) {
                *error = "a sample exceeds the maximum value";
                return false;
            }
    return true;
}

// *header is written only on success. PnmRow does not repeat these checks, so a kind must be
// accepted here before rows are made with it.
bool PnmHeader(const RasterShape &r, PnmKind kind, std::string *header, std::string *error) {
    std::string dims = std::to_string(r.width) + " " + std::to_string(r.height) + "\n";
    switch (kind) {
    case PnmKind::Pbm:
        if (r.channels != 1 || r.maxval != 1) {
            *error = "PBM holds only 1-bit grey images";
            return false;
        }
        *header = "P4\n" + dims;
        return true;
    case PnmKind::Pgm:
        if (r.channels != 1) {
            *error = "PGM holds only grey images";
            return false;
        }
        *header = "P5\n" + dims + std::to_string(r.maxval) + "\n";
        return true;
    case PnmKind::Ppm:
        if (r.channels != 1 && r.channels != 3) {
            *error = "PPM holds no alpha channel";
            return false;
        }
        *header = "P6\n" + dims + std::to_string(r.maxval) + "\n";
        return true;
    case PnmKind::Pam: {
        const char *tupl = r.channels == 1 ? (r.maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE")
                           : r.channels == 2 ? "GRAYSCALE_ALPHA"
                           : r.channels == 3 ? "RGB"
                                             : "RGB_ALPHA";
        *header = "P7\nWIDTH " + std::to_string(r.width) + "\nHEIGHT " + std::to_string(r.height) +
                  "\nDEPTH " + std::to_string(r.channels) + "\nMAXVAL " + std::to_string(r.maxval) +
                  "\nTUPLTYPE " + tupl + "\nENDHDR\n";
        return true;
    }
    default:
        *error = "no output format";
        return false;
    }
}

void PnmRow(const RasterShape &r, PnmKind kind, const uint16_t *samples, std::vector<uint8_t> *out) {
    out->clear();
    if (kind == PnmKind::Pbm) {
        // The row starts all white; only black samples, which are 0, set a bit. Pixel 10 sets 0x80
        // >> 2 = 0x20 in byte 1, the reverse of how ReadRow unpacks P4.
        out->assign((r.width + size_t{7}) / 8, 0);
        for (uint32_t x = 0; x < r.width; ++x)
            if (samples[x] == 0) (*out)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return;
    }
    // PPM of a grey raster: each sample three times.
    const uint32_t copies = kind == PnmKind::Ppm && r.channels == 1 ? 3 : 1;
    const uint64_t n = r.RowSamples();
    const size_t size = r.maxval > 255 ? 2 : 1;
    // A grey row of 4 samples as 8-bit PPM takes 4 * 3 * 1 = 12 bytes.
    out->resize(static_cast<size_t>(n * copies * size));
    uint8_t *o = out->data();
    for (uint64_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < copies; ++k) {
            if (size == 2) *o++ = static_cast<uint8_t>(samples[i] >> 8);
            *o++ = static_cast<uint8_t>(samples[i]);
        }
}

bool ShapeOfPage(const Attributes &page, RasterShape *r, std::string *error) {
    *r = RasterShape();
    r->width = page.width;
    r->height = page.height;
    const uint32_t bits = page.bitsPerSample;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        *error = "unsupported bits per sample " + std::to_string(bits);
        return false;
    }
    const bool palette = page.photometric == QORPNG_PHOTOMETRIC_PALETTE;
    const uint32_t spp = page.samplesPerPixel;
    if (spp < 1 || spp > 4) {
        *error = "unsupported samples per pixel " + std::to_string(spp);
        return false;
    }
    // At least one whole entry must exist, because SamplesFromRow falls back to entry 0 for an
    // index out of range.
    if (palette && (spp != 1 || page.colorMap.size() < 3)) {
        *error = "a palette image without a usable colour map";
        return false;
    }
    r->channels = palette ? 3 : spp;
    r->maxval = palette ? 255 : (1u << bits) - 1;
    return true;
}

void SamplesFromRow(const Attributes &page, const RasterShape &r, const uint8_t *row,
                    uint16_t *samples) {
    const uint32_t bits = page.bitsPerSample, spp = page.samplesPerPixel;
    const bool palette = page.photometric == QORPNG_PHOTOMETRIC_PALETTE;
    const bool invert = page.photometric == QORPNG_PHOTOMETRIC_WHITE_IS_ZERO;
    // Counts samples in the source row, not in the output: a palette row has one index per pixel
    // but yields three samples. r must come from ShapeOfPage for the same page.
    const uint64_t n = uint64_t{r.width} * spp;
    if (!palette && !invert && bits == 8) {
        for (uint64_t i = 0; i < n; ++i) samples[i] = row[i];
        return;
    }
    if (!palette && !invert && bits == 16) {
        // These 16-bit rows have the low byte first, unlike Netpbm files: 0x2C 0x01 gives 300.
        for (uint64_t i = 0; i < n; ++i)
            samples[i] = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
        return;
    }
    // The map holds all reds, then all greens, then all blues. With 256 entries, index 5 reads
    // places 5, 261 and 517, and the top byte of each value is kept.
    const uint32_t entries = static_cast<uint32_t>(page.colorMap.size() / 3);
    const uint16_t *map = page.colorMap.data();
    uint16_t *o = samples;
    for (uint64_t i = 0; i < n; ++i) {
        // Samples are packed from the high bit down. With 2 bits, sample 5 starts at bit 10: byte
        // 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
        uint64_t bit = i * bits;
        uint32_t v;
        if (bits == 16) v = row[bit / 8] | (row[bit / 8 + 1] << 8);
        else if (bits == 8) v = row[bit / 8];
        else v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (palette) {
            if (v >= entries) v = 0;  // an index past the map shows as entry 0
            *o++ = static_cast<uint16_t>(map[v] >> 8);
            *o++ = static_cast<uint16_t>(map[entries + v] >> 8);
            *o++ = static_cast<uint16_t>(map[2 * entries + v] >> 8);
        } else {
            *o++ = static_cast<uint16_t>(invert ? r.maxval - v : v);
        }
    }
}

namespace {

// Bit depth of the PNG samples for a raster, and how a sample is scaled.
struct Depth {
    uint32_t bits, channels, outMax, maxval;
    explicit Depth(const RasterShape &r) {
        // Only maxima of 1 and 15 get 1 and 4 bits; a maximum of 3 goes to 8 bits and is scaled.
        bits = r.maxval == 1 ? 1 : r.maxval == 15 ? 4 : r.maxval <= 255 ? 8 : 16;
        channels = r.channels == 2 ? 4 : r.channels;  // grey with alpha goes as RGBA
        // PNG has no colour or alpha samples below 8 bits; only a single grey channel keeps the
        // smaller depths.
        if (channels != 1 && bits < 8) bits = 8;
        outMax = (1u << bits) - 1;
        maxval = r.maxval;
    }
    uint16_t Scaled(uint16_t v) const {
        // Adding maxval / 2 rounds to the nearest value: 2 out of 3 becomes (2 * 255 + 1) / 3 =
        // 170.
        return maxval == outMax ? v
                                : static_cast<uint16_t>((uint64_t{v} * outMax + maxval / 2) / maxval);
    }
};

// Sample c of pixel x, with grey-with-alpha read as RGBA.
inline uint16_t Sample(const RasterShape &r, const uint16_t *samples, uint64_t x, uint32_t c) {
    // c from 0 to 2 gives the grey value and c = 3 the alpha, which turns two channels into the
    // four that Depth sets.
    if (r.channels == 2) return samples[x * 2 + (c < 3 ? 0 : 1)];
    return samples[x * r.channels + c];
}

// Packs the colour as 0xRRGGBB. The fields stay apart only while scaled samples have 8 bits, which
// holds for the rasters PaletteCandidate accepts.
inline uint32_t ColourKey(const Depth &d, const RasterShape &r, const uint16_t *samples, uint64_t x) {
    return (uint32_t{d.Scaled(Sample(r, samples, x, 0))} << 16) |
           (uint32_t{d.Scaled(Sample(r, samples, x, 1))} << 8) | d.Scaled(Sample(r, samples, x, 2));
}

}  // namespace

bool PaletteCandidate(const RasterShape &r, const EncodeOptions &options) {
    return options.palette && r.channels == 3 && r.maxval <= 255;
}

void PaletteBuilder::AddRow(const RasterShape &r, const uint16_t *samples) {
    const Depth d(r);
    // Collecting stops at 257 colours, enough to show that a palette cannot hold them, which also
    // bounds the memory used. A colour already present is left alone by emplace.
    for (uint32_t x = 0; x < r.width && colours_.size() <= 256; ++x)
        colours_.emplace(ColourKey(d, r, samples, x), 0);
}

// Gives each colour its index in the container's order. Call it after the last AddRow and before
// PageForRaster and RowFromSamples, which read the indexes; until then they are all 0. It also
// returns 8 for more than 256 colours, so the result does not say that the palette fits.
uint32_t PaletteBuilder::Finish() {
    uint32_t index = 0;
    for (auto &c : colours_) c.second = index++;
    return colours_.size() <= 16 ? 4 : 8;
}

Attributes PageForRaster(const RasterShape &r, const EncodeOptions &opt, const PaletteBuilder *palette,
                         std::string *note) {
    Attributes a;
    a.width = r.width;
    a.height = r.height;
    if (opt.dpi) {
        a.hasResolution = true;
        a.xRes[0] = a.yRes[0] = opt.dpi;
        a.xRes[1] = a.yRes[1] = 1;
    }
    const Depth d(r);
    if (r.channels == 2) *note = "grey with alpha written as RGBA";
    if (palette && palette->Fits()) {
        // Must follow the same rule as Finish. The map has the full 16 or 256 entries; with 5
        // colours the 11 unused ones stay 0.
        const uint32_t depth = palette->colours().size() <= 16 ? 4 : 8;
        const uint32_t n = 1u << depth;
        a.colorMap.assign(3 * n, 0);
        for (const auto &c : palette->colours()) {
            // Times 257 spreads 8 bits over 16: 0xAB becomes 0xABAB and 255 becomes 65535. The
            // shift by 8 in SamplesFromRow undoes it exactly.
            a.colorMap[c.second] = static_cast<uint16_t>(((c.first >> 16) & 0xFF) * 257);
            a.colorMap[n + c.second] = static_cast<uint16_t>(((c.first >> 8) & 0xFF) * 257);
            a.colorMap[2 * n + c.second] = static_cast<uint16_t>((c.first & 0xFF) * 257);
        }
        a.bitsPerSample = depth;
        a.samplesPerPixel = 1;
        a.photometric = QORPNG_PHOTOMETRIC_PALETTE;
        return a;
    }
    if (palette) *note = "more than 256 colours: written as truecolour";
    a.bitsPerSample = d.bits;
    a.samplesPerPixel = d.channels;
    a.photometric = d.channels == 1   ? QORPNG_PHOTOMETRIC_BLACK_IS_ZERO
                    : d.channels == 3 ? QORPNG_PHOTOMETRIC_RGB
                                      : QORPNG_PHOTOMETRIC_RGB_ALPHA;
    return a;
}

void RowFromSamples(const RasterShape &r, const Attributes &page, const PaletteBuilder *palette,
                    const uint16_t *samples, uint8_t *row) {
    const size_t rowBytes = static_cast<size_t>(page.RowBytes());
    const Depth d(r);
    if (page.photometric == QORPNG_PHOTOMETRIC_PALETTE) {
        std::memset(row, 0, rowBytes);
        const auto &colours = palette->colours();
        for (uint32_t x = 0; x < r.width; ++x) {
            // The lookup is not checked: each row given here must have gone through AddRow before,
            // with the same shape, or there is no entry to read.
            uint32_t v = colours.find(ColourKey(d, r, samples, x))->second;
            // At 4 bits the even pixel takes the high half of the byte: index 9 gives 0x90 in
            // row[2] at x = 4 and 0x09 at x = 5.
            if (page.bitsPerSample == 8) row[x] = static_cast<uint8_t>(v);
            else row[x / 2] |= static_cast<uint8_t>(v << (x % 2 ? 0 : 4));
        }
        return;
    }
    const uint32_t bits = page.bitsPerSample, channels = page.samplesPerPixel;
    // A plain copy is enough when neither scaling nor a change of channels is needed. Grey with
    // alpha fails the channel test, since its page has 4.
    if (bits == 8 && r.channels == channels && r.maxval == 255) {
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(samples[i]);
        return;
    }
    // The OR below needs cleared bytes; this also leaves the padding bits at the row's end 0.
    if (bits < 8) std::memset(row, 0, rowBytes);
    for (uint32_t x = 0; x < r.width; ++x)
        for (uint32_t c = 0; c < channels; ++c) {
            uint16_t v = d.Scaled(Sample(r, samples, x, c));
            // In 16-bit RGB, green of pixel 2 starts at bit (2 * 3 + 1) * 16 = 112, so it fills
            // bytes 14 and 15. In 1-bit grey, pixel 10 lies in byte 1, shifted left by 8 - 1 - 2 =
            // 5.
            uint64_t bit = (uint64_t{x} * channels + c) * bits;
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
