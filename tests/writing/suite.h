// suite.h - the conformance suite as input of the writing tests: which
// files libpng decodes, and the host image (tags and rows in PNG layout)
// for each.
#ifndef QORPNG_TESTS_WRITING_SUITE_H
#define QORPNG_TESTS_WRITING_SUITE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "writing/host.h"
#include "writing/pngfile.h"

namespace suite {

// The host image for what libpng decoded: tags from the colour type, the
// palette as a TIFF colour map of 2^bits entries (16-bit values whose high
// byte is the PNG entry), 72 dpi.
inline host::Image FromDecoded(const pngfile::Image &d) {
    host::Image img;
    img.width = d.width;
    img.height = d.height;
    img.bits = static_cast<uint32_t>(d.bitDepth);
    switch (d.colorType) {
    case 0: img.samples = 1; img.photometric = QORPNG_PHOTOMETRIC_BLACK_IS_ZERO; break;
    case 2: img.samples = 3; img.photometric = QORPNG_PHOTOMETRIC_RGB; break;
    case 3: img.samples = 1; img.photometric = QORPNG_PHOTOMETRIC_PALETTE; break;
    case 6: img.samples = 4; img.photometric = QORPNG_PHOTOMETRIC_RGB_ALPHA; break;
    }
    if (d.colorType == 3) {
        uint32_t n = 1u << d.bitDepth;
        img.colorMap.assign(3 * n, 0);
        for (uint32_t i = 0; i < d.palette.size() / 3; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                img.colorMap[i + c * n] = static_cast<uint16_t>(d.palette[3 * i + c] * 0x101);
    }
    img.resolution = true;
    img.xRes[0] = img.yRes[0] = 72;
    img.xRes[1] = img.yRes[1] = 1;
    img.rows = d.rows;
    return img;
}

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// Suite files libpng decodes (the x*.png files are broken on purpose).
// Use as ASSERT_TRUE(SuiteFiles(&names)): a missing suite names its folder.
inline ::testing::AssertionResult SuiteFiles(std::vector<std::string> *names) {
    ::testing::AssertionResult r = testdata::SuiteNames(names);
    names->erase(std::remove_if(names->begin(), names->end(),
                                [](const std::string &n) { return n[0] == 'x'; }),
                 names->end());
    return r;
}

}  // namespace suite

#endif
