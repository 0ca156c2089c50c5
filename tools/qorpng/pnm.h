// pnm.h - Netpbm images (PBM, PGM, PPM in their plain and binary forms, and
// PAM) read and written a row at a time, and the conversions between a row
// of samples and the driver's rows.
#ifndef QORPNG_TOOLS_PNM_H
#define QORPNG_TOOLS_PNM_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver.h"

// A raster: height rows of width pixels of `channels` samples in 0..maxval.
struct RasterShape {
    uint32_t width = 0, height = 0;
    uint32_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    uint32_t maxval = 0;    // 1 to 65535
    uint64_t RowSamples() const { return uint64_t{width} * channels; }
};

enum class PnmKind { Pbm, Pgm, Ppm, Pam, Unknown };

// The kind a file name's extension asks for.
PnmKind KindForPath(const std::string &path);

// Reads a PBM (P1, P4), PGM (P2, P5), PPM (P3, P6) or PAM (P7) image from a
// stream, the header first, then a row at a time.
class PnmReader {
public:
    // Reads the header. False with *error.
    bool Open(FILE *in, std::string *error);
    const RasterShape &shape() const { return shape_; }
    // The next row: shape().RowSamples() samples. False with *error.
    bool ReadRow(uint16_t *samples, std::string *error);

private:
    bool ReadPlain(uint16_t *samples, std::string *error);
    bool ReadAsciiNumber(uint32_t *value);
    FILE *in_ = nullptr;
    char magic_ = 0;  // '1' to '7'
    RasterShape shape_;
    std::vector<uint8_t> bytes_;
};

// The header of `kind` for `shape`; false with *error when the kind cannot
// hold the raster (PBM only 1-bit grey, PGM only grey, PPM no alpha).
bool PnmHeader(const RasterShape &shape, PnmKind kind, std::string *header, std::string *error);
// One row of samples as `kind` stores it.
void PnmRow(const RasterShape &shape, PnmKind kind, const uint16_t *samples,
            std::vector<uint8_t> *bytes);

// Decoding: the raster of a page (palette resolved to 8-bit RGB,
// white-is-zero inverted); false with *error for attributes it cannot show.
bool ShapeOfPage(const Attributes &page, RasterShape *shape, std::string *error);
// A row in the driver's host layout (16-bit samples least significant byte
// first, sub-byte samples packed from the high bits) as samples of `shape`.
void SamplesFromRow(const Attributes &page, const RasterShape &shape, const uint8_t *row,
                    uint16_t *samples);

// Encoding.
struct EncodeOptions {
    uint32_t dpi = 0;      // 0: no resolution tags
    bool palette = false;  // write a palette image when the colours allow
};

// The colours of an RGB raster of at most 8 bits, gathered row by row, for a
// palette image of at most 256 entries.
class PaletteBuilder {
public:
    void AddRow(const RasterShape &shape, const uint16_t *samples);
    bool Fits() const { return colours_.size() <= 256; }
    // Numbers the colours in order (the index of each) and returns the bit
    // depth, 4 or 8.
    uint32_t Finish();
    const std::map<uint32_t, uint32_t> &colours() const { return colours_; }

private:
    std::map<uint32_t, uint32_t> colours_;  // 0xRRGGBB -> index
};

// Whether --palette may turn `shape` into a palette image.
bool PaletteCandidate(const RasterShape &shape, const EncodeOptions &options);

// The page to write for `shape`: tags for a truecolour or grey image, or,
// with `palette` (finished, fitting), for a palette image. *note tells of a
// conversion the driver's formats required.
Attributes PageForRaster(const RasterShape &shape, const EncodeOptions &options,
                         const PaletteBuilder *palette, std::string *note);
// A row of samples of `shape` as the row in PNG's layout that `page` asks
// for (`row` holds page.RowBytes() bytes).
void RowFromSamples(const RasterShape &shape, const Attributes &page,
                    const PaletteBuilder *palette, const uint16_t *samples, uint8_t *row);

#endif
