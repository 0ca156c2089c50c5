// bench.h - the benchmark program's shared pieces: the generated test
// images (each also written by libpng at its default settings) and the
// registry of report sections that each benchmark source adds.
#ifndef QORPNG_BENCH_BENCH_H
#define QORPNG_BENCH_BENCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct BenchImage {
    std::string name;           // e.g. "photo-rgb-4096"
    uint32_t width, height;
    uint8_t bitDepth, colorType;  // PNG bit depth and colour type
    bool interlaced;            // the libpng file uses Adam7
    int libpngFilter = 0;       // 0: libpng's own choice per row; else the PNG_FILTER_* flag
                                // libpng must use on every row
    std::vector<uint8_t> rows;  // height rows in PNG's layout, no filter bytes
    std::vector<uint8_t> palette;  // 3 bytes per entry for colour type 3
    uint32_t xDpi = 0, yDpi = 0;   // resolution, 0 when none
    std::vector<uint8_t> png;   // the file libpng wrote at its default settings
    std::vector<uint8_t> idat;  // that file's IDAT data, concatenated (one zlib stream)
    size_t RowBytes() const;
    // The rows with a filter byte 0 in front of each (encoder input).
    std::vector<uint8_t> FilterZeroRows() const;
};

// `im` written by libpng at its default filter and compression settings,
// interlaced or not; throws std::runtime_error when libpng fails.
std::vector<uint8_t> WriteWithLibpng(const BenchImage &im, bool interlaced);

// The driver writes `im` through its table, row by row, into the in-memory
// target "bench.png" (or through `io` when not null), with `threads` in the
// instance's tag 0xF401 (1: no tag) and `compactLevel` in its tag 0xF402
// (0: no tag); false when any step fails.
struct QorIOFns;
bool WriteOurs(const BenchImage &im, uint32_t threads, const QorIOFns *io, uint32_t compactLevel = 0);

// The files of the icons section (bench_files.cpp): PNG icons of 16 to 64
// pixels from an icon theme; empty when none is installed.
std::vector<std::vector<uint8_t>> IconFiles();
// The files of the system section: the largest PNG files under /usr.
std::vector<std::vector<uint8_t>> SystemFiles();

// The images, generated once per run (set QORPNG_BENCH_SMALL=1 in the
// environment for quarter-size images).
const std::vector<BenchImage> &BenchImages();

// One line of the report: ours against a reference on the same bytes.
struct BenchRow {
    std::string section;   // e.g. "decode", "inflate", "deflate", "write"
    std::string image;
    std::string ours;      // what was measured, e.g. "qorpng"
    double oursMBs = 0;    // MB/s (1e6 bytes) of output (decode) or input (encode)
    std::string theirs;    // e.g. "libpng", "zlib-6"
    double theirsMBs = 0;
    std::string note;      // sizes, peak memory
};

using BenchSection = std::function<void(const std::vector<BenchImage> &, std::vector<BenchRow> &)>;
// Registers a section at static-initialisation time; returns true.
bool RegisterBenchSection(const char *name, BenchSection section);

// Best MB/s of `fn` over repeated runs lasting at least `minSeconds`,
// `bytes` being what one run processes.
double MeasureMBs(const std::function<void()> &fn, size_t bytes, double minSeconds = 0.5);

#endif
