// pnm.h - Netpbm images (PBM, PGM, PPM binary forms and PAM) read and
// written as a raster of samples, and the conversions between a raster and
// the driver's rows.
#ifndef QORPNG_TOOLS_PNM_H
#define QORPNG_TOOLS_PNM_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"

// A raster: height rows of width pixels of `channels` samples in 0..maxval.
struct Raster {
    uint32_t width = 0, height = 0;
    uint32_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    uint32_t maxval = 0;    // 1 to 65535
    std::vector<uint16_t> samples;
};

enum class PnmKind { Pbm, Pgm, Ppm, Pam, Unknown };

// The kind a file name's extension asks for.
PnmKind KindForPath(const std::string &path);

// Parses a PBM (P4), PGM (P5), PPM (P6) or PAM (P7) file. False with *error.
bool ReadPnm(const std::vector<uint8_t> &bytes, Raster *raster, std::string *error);
// Writes `raster` as `kind`. False with *error when the kind cannot hold it.
bool WritePnm(const Raster &raster, PnmKind kind, std::vector<uint8_t> *bytes,
              std::string *error);

// The raster of a decoded image (palette resolved, white-is-zero inverted,
// 16-bit samples taken least significant byte first).
bool RasterFromImage(const Image &image, Raster *raster, std::string *error);

struct EncodeOptions {
    uint32_t dpi = 0;      // 0: no resolution tags
    bool palette = false;  // write a palette image when the colours allow
};
// The image to write for `raster`: tags and rows in PNG's layout. *note
// tells about a conversion the driver's formats required.
bool ImageFromRaster(const Raster &raster, const EncodeOptions &options, Image *image,
                     std::string *note, std::string *error);

#endif
