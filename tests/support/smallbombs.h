// smallbombs.h - PNG files under 1 KB whose headers claim images of up to
// 2^31 - 1 pixels a side: a stream of a few bytes, or 768 KB of zeros
// compressed. What a read page allocates and how long it takes to fail
// must follow the data, not the header (tests/robustness/memory_test.cpp
// holds the memory, the benchmark's hostile section shows the time).
#ifndef QORPNG_TESTS_SUPPORT_SMALLBOMBS_H
#define QORPNG_TESTS_SUPPORT_SMALLBOMBS_H

#include <cstdint>
#include <vector>

#include "support/pngfile.h"

namespace smallbombs {

struct File {
    const char *what;
    pngfile::Bytes bytes;
};

// A file of one IDAT chunk holding `raw` compressed at level 9.
inline pngfile::Bytes Tiny(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                           uint8_t interlace, const pngfile::Bytes &raw) {
    return pngfile::BuildPng(pngfile::Ihdr(width, height, depth, colorType, interlace), {},
                             pngfile::ZlibCompress(raw, 9));
}

inline std::vector<File> Files() {
    const pngfile::Bytes zeros(768 << 10, 0);
    return {
        {"2^31-1 x 1 grey, 2 raw bytes", Tiny(0x7FFFFFFF, 1, 8, 0, 0, {0, 1})},
        {"2^28-1 x 1 RGBA16, zeros", Tiny(0x0FFFFFFF, 1, 16, 6, 0, zeros)},
        {"1 x 30,000,000 Adam7, 4 bytes", Tiny(1, 30000000, 8, 0, 1, {0, 1, 0, 2})},
        {"1 x 2^31-1 Adam7, zeros", Tiny(1, 0x7FFFFFFF, 8, 0, 1, zeros)},
        {"2^31-1 x 4 Adam7, 4 bytes", Tiny(0x7FFFFFFF, 4, 8, 0, 1, {0, 1, 2, 3})},
        {"2^31-1 x 2^20 Adam7, zeros", Tiny(0x7FFFFFFF, 1 << 20, 8, 0, 1, zeros)},
        {"65536^2 RGBA16 Adam7, zeros", Tiny(65536, 65536, 16, 6, 1, zeros)},
        {"65536 x 2^31-1 grey, zeros", Tiny(65536, 0x7FFFFFFF, 8, 0, 0, zeros)},
    };
}

}  // namespace smallbombs

#endif
