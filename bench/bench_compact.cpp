// bench_compact.cpp - the "compact" section: compact writing (adaptive row
// filters and the compact deflate encoder) at its fast, default and
// thorough levels against libpng's writer at its default settings, zlib at
// levels 6 and 9 and libdeflate at 6 and 12 (each compressing the same
// filtered rows as our default level), and the optimisers optipng -o2 and
// zopflipng --iterations=5 (run on libpng's file, when installed), on the
// benchmark's images, in one run.
//
// Ours is the driver writing through its table with tag 0xF402 (and 0xF401
// for threads) into an in-memory target; every file of ours is read back
// by libpng and compared with the image. Sizes are whole files (the
// others' streams in our file's chunks); MB/s is of raw image bytes. In-process contenders are
// timed in alternating rounds (the median of each), the external
// optimisers once each. A second table compares the row filter heuristics
// by the size our default level makes of their output.
//
// QORPNG_BENCH_THREADS=N also times compact writing with N threads;
// QORPNG_BENCH_ONLY=TEXT keeps the images whose name contains TEXT.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"
#include "support/memio.h"
#include "writing/pngfile.h"
#include "encode/compact/compact.h"
#include "encode/compact/rowfilter.h"
#include "base/heap.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()> &fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Median seconds of each contender over `rounds` rounds, each round running
// every contender once in turn.
std::vector<double> Alternating(const std::vector<std::function<void()>> &fns, int rounds) {
    std::vector<std::vector<double>> t(fns.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < fns.size(); ++i) t[i].push_back(Seconds(fns[i]));
    std::vector<double> med;
    for (auto &v : t) {
        std::sort(v.begin(), v.end());
        med.push_back(v[v.size() / 2]);
    }
    return med;
}

uint32_t SamplesOf(uint8_t colorType) {
    return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

// Filter distance in bytes (1 below 8 bits a pixel).
uint32_t FilterBpp(const BenchImage &im) {
    uint32_t bits = im.bitDepth * SamplesOf(im.colorType);
    return bits < 8 ? 1 : bits / 8;
}

// Palette images and depths below 8 keep filter None, as libpng's writer
// does: their bytes are not samples that predict each other.
RowFilterHeuristic DefaultHeuristic(const BenchImage &im) {
    return im.colorType == 3 || im.bitDepth < 8 ? RowFilterHeuristic::kNone : RowFilterHeuristic::kAdaptive;
}

std::vector<uint8_t> Filtered(const BenchImage &im, RowFilterHeuristic h, uint32_t counts[5] = nullptr) {
    const uint32_t rb = static_cast<uint32_t>(im.RowBytes());
    std::vector<uint8_t> out(size_t(rb + 1) * im.height);
    RowFilterer f;
    if (RowFiltererInit(&f, rb, FilterBpp(im), h) != 0) return {};
    for (uint32_t y = 0; y < im.height; ++y)
        RowFiltererNext(&f, im.rows.data() + size_t(y) * rb, out.data() + size_t(y) * (rb + 1));
    if (counts) std::copy(f.chosen, f.chosen + 5, counts);
    RowFiltererRelease(&f);
    return out;
}

// Compact writing of the whole image through the driver's table, at
// `level` with `threads` write threads (1: none): the file it wrote.
std::vector<uint8_t> WriteCompact(const BenchImage &im, int level, uint32_t threads = 1) {
    memio::S().Reset();
    memio::S().noReadOpen = true;  // the target never exists before it is created
    if (!WriteOurs(im, threads, nullptr, static_cast<uint32_t>(level))) return {};
    return memio::S().files[u"bench.png"].bytes;
}

// libpng reads the file back (no transformations): true when its rows are the image's.
bool ReadsBack(const BenchImage &im, const std::vector<uint8_t> &png) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    struct Source {
        const std::vector<uint8_t> *bytes;
        size_t at;
    } src = {&png, 0};
    bool same = false;
    if (!setjmp(png_jmpbuf(p))) {
        png_set_read_fn(p, &src, [](png_structp ps, png_bytep out, png_size_t n) {
            auto *s = static_cast<Source *>(png_get_io_ptr(ps));
            if (s->at + n > s->bytes->size()) png_error(ps, "short file");
            std::memcpy(out, s->bytes->data() + s->at, n);
            s->at += n;
        });
        png_read_info(p, info);
        const size_t rb = im.RowBytes();
        std::vector<uint8_t> row(rb);
        same = png_get_rowbytes(p, info) == rb;
        for (uint32_t y = 0; y < im.height && same; ++y) {
            png_read_row(p, row.data(), nullptr);
            same = std::memcmp(row.data(), im.rows.data() + y * rb, rb) == 0;
        }
        if (same) png_read_end(p, nullptr);
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return same;
}

size_t ZlibSize(const std::vector<uint8_t> &in, int level, std::vector<uint8_t> &out) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    out.resize(n);
    return compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level) == Z_OK ? n : 0;
}

size_t LibdeflateSize(const std::vector<uint8_t> &in, int level, std::vector<uint8_t> &out) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_zlib_compress_bound(c, in.size()));
    size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

bool HaveTool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs an optimiser on libpng's file: its output size and seconds, 0 when it failed.
size_t RunTool(const std::string &command, const std::string &out, double *seconds) {
    *seconds = Seconds([&] {
        if (std::system(command.c_str()) != 0) std::remove(out.c_str());
    });
    FILE *f = std::fopen(out.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    std::remove(out.c_str());
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string Fmt(const char *format, double a, double b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void CompactSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    const bool optipng = HaveTool("optipng"), zopfli = HaveTool("zopflipng");
    const char *threadsText = std::getenv("QORPNG_BENCH_THREADS");
    const unsigned threads = threadsText ? static_cast<unsigned>(std::atoi(threadsText)) : 0;
    std::printf("\n== compact: file sizes (bytes) and MB/s of image bytes ==\n");
    std::printf("%-22s %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "image", "libpng", "ours-1",
                "ours-6", "ours-9", "zlib-6", "zlib-9", "ldefl-6", "ldefl-12", "optipng2", "zopfli5");
    const char *only = std::getenv("QORPNG_BENCH_ONLY");
    for (const BenchImage &im : images) {
        if (im.colorType == 4 || (only && im.name.find(only) == std::string::npos)) continue;
        const size_t raw = im.rows.size();
        std::vector<uint8_t> lp = WriteWithLibpng(im, false);
        std::vector<uint8_t> o1 = WriteCompact(im, 1), o6 = WriteCompact(im, kCompactLevelDefault),
                             o9 = WriteCompact(im, kCompactLevelMax);
        bool ok = ReadsBack(im, o1) && ReadsBack(im, o6) && ReadsBack(im, o9);

        // The other encoders on the filtered rows of our default level.
        std::vector<uint8_t> filtered = Filtered(im, DefaultHeuristic(im)), scratch;
        const size_t frame = o6.size() - IdatOf(o6).size();  // signature and chunks around the stream
        size_t z6 = ZlibSize(filtered, 6, scratch) + frame, z9 = ZlibSize(filtered, 9, scratch) + frame;
        size_t d6 = LibdeflateSize(filtered, 6, scratch) + frame, d12 = LibdeflateSize(filtered, 12, scratch) + frame;

        // With threads, the threaded write alternates with the others too,
        // so that its speed-up over ours-6 is measured under the same load.
        std::vector<std::function<void()>> contenders = {
            [&] { WriteWithLibpng(im, false); }, [&] { WriteCompact(im, 1); },
            [&] { WriteCompact(im, kCompactLevelDefault); }, [&] { ZlibSize(filtered, 6, scratch); },
            [&] { ZlibSize(filtered, 9, scratch); }, [&] { LibdeflateSize(filtered, 6, scratch); },
            [&] { LibdeflateSize(filtered, 12, scratch); }};
        if (threads > 1) {
            std::vector<uint8_t> par = WriteCompact(im, kCompactLevelDefault, threads);
            if (par != o6) ok = false;
            contenders.push_back([&] { WriteCompact(im, kCompactLevelDefault, threads); });
        }
        std::vector<double> t = Alternating(contenders, 3);
        double t9 = Seconds([&] { WriteCompact(im, kCompactLevelMax); });
        const double tThreads = threads > 1 ? t[7] : 0;

        size_t opt = 0, zop = 0;
        double tOpt = 0, tZop = 0;
        if (optipng || zopfli) {
            const std::string in = "/tmp/qorpng-bench-" + std::to_string(::getpid()) + ".png";
            FILE *f = std::fopen(in.c_str(), "wb");
            if (f) {
                std::fwrite(lp.data(), 1, lp.size(), f);
                std::fclose(f);
            }
            if (optipng)
                opt = RunTool("optipng -quiet -o2 -out " + in + ".o.png " + in, in + ".o.png", &tOpt);
            if (zopfli)
                zop = RunTool("zopflipng -y --iterations=5 " + in + " " + in + ".z.png >/dev/null 2>&1",
                              in + ".z.png", &tZop);
            std::remove(in.c_str());
        }
        auto mbs = [&](double s) { return s > 0 ? raw / s / 1e6 : 0.0; };
        std::printf("%-22s %10zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu%s\n", im.name.c_str(), lp.size(),
                    o1.size(), o6.size(), o9.size(), z6, z9, d6, d12, opt, zop, ok ? "" : "  READ-BACK FAILED");
        std::printf("%-22s %10.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f  MB/s%s\n", "",
                    mbs(t[0]), mbs(t[1]), mbs(t[2]), mbs(t9), mbs(t[3]), mbs(t[4]), mbs(t[5]), mbs(t[6]),
                    mbs(tOpt), mbs(tZop),
                    threads > 1 ? (Fmt("; ours-6 on %.0f threads %.1f MB/s", threads, mbs(tThreads)) +
                                   Fmt(" (%.2fx one thread)", t[2] / tThreads)).c_str()
                                : "");
        std::fflush(stdout);

        BenchRow r;
        r.section = "compact";
        r.image = im.name;
        r.ours = "ours-6";
        r.oursMBs = mbs(t[2]);
        r.theirs = "libpng";
        r.theirsMBs = mbs(t[0]);
        r.note = Fmt("size %.4fx libpng", double(o6.size()) / lp.size()) + (ok ? "" : "; READ-BACK FAILED");
        rows.push_back(r);
        if (optipng) {
            BenchRow q = r;
            q.ours = "ours-9";
            q.oursMBs = mbs(t9);
            q.theirs = "optipng-o2";
            q.theirsMBs = mbs(tOpt);
            q.note = Fmt("size %.4fx optipng", double(o9.size()) / opt) +
                     (zop ? Fmt(", %.4fx zopflipng", double(o9.size()) / zop) : std::string());
            rows.push_back(q);
        }

    }
}

// Row filter heuristics, each compressed at our default level.
void FiltersSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &) {
    std::printf("\n== filters: row filter heuristics (stream bytes at level %d; rows per filter 0/1/2/3/4) ==\n",
                kCompactLevelDefault);
    for (const BenchImage &im : images) {
        if (im.colorType == 4) continue;
        if (DefaultHeuristic(im) != RowFilterHeuristic::kNone) {
            std::string line = im.name + ":";
            for (auto h : {RowFilterHeuristic::kNone, RowFilterHeuristic::kMinSum, RowFilterHeuristic::kEntropy,
                           RowFilterHeuristic::kAdaptive}) {
                uint32_t counts[5];
                std::vector<uint8_t> fr = Filtered(im, h, counts);
                uint8_t *s = nullptr;
                size_t n = 0;
                CompactCompress(fr.data(), fr.size(), kCompactLevelDefault, &s, &n);
                GlobalBlockFree(s);
                char text[128];
                std::snprintf(text, sizeof text, " %s %zu (%u/%u/%u/%u/%u)",
                              h == RowFilterHeuristic::kNone     ? "none"
                              : h == RowFilterHeuristic::kMinSum ? "minsum"
                              : h == RowFilterHeuristic::kEntropy ? "entropy"
                                                                  : "adaptive",
                              n, counts[0], counts[1], counts[2], counts[3], counts[4]);
                line += text;
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
}

// Stream bytes of `rows` filtered by `h` at our default level.
size_t FilteredSize(const pngfile::Image &img, RowFilterHeuristic h) {
    const uint32_t channels = img.colorType == 2 ? 3 : img.colorType == 6 ? 4 : img.colorType == 4 ? 2 : 1;
    const uint32_t bits = img.bitDepth * channels, bpp = bits < 8 ? 1 : bits / 8;
    const uint32_t rb = static_cast<uint32_t>(img.RowBytes());
    std::vector<uint8_t> out(size_t(rb + 1) * img.height);
    RowFilterer f;
    if (RowFiltererInit(&f, rb, bpp, h) != 0) return 0;
    for (uint32_t y = 0; y < img.height; ++y)
        RowFiltererNext(&f, img.rows.data() + size_t(y) * rb, out.data() + size_t(y) * (rb + 1));
    RowFiltererRelease(&f);
    uint8_t *s = nullptr;
    size_t n = 0;
    CompactCompress(out.data(), out.size(), kCompactLevelDefault, &s, &n);
    GlobalBlockFree(s);
    return n;
}

// The heuristics on PNG files of the machine and of the conformance suite:
// the total stream bytes of each over a set, and in how many files ours
// beats libpng's minimum sum. Palette images and depths below 8 compare
// None with ours (they keep None when written).
void FileSet(const char *name, const std::vector<std::vector<uint8_t>> &files) {
    const RowFilterHeuristic hs[] = {RowFilterHeuristic::kNone, RowFilterHeuristic::kMinSum,
                                     RowFilterHeuristic::kEntropy, RowFilterHeuristic::kAdaptive};
    size_t total[4] = {}, lowTotal[2] = {}, images = 0, lowImages = 0, wins = 0, losses = 0;
    for (const std::vector<uint8_t> &file : files) {
        pngfile::Image img = pngfile::Decode(file);
        if (!img.ok || img.rows.empty()) continue;
        if (img.colorType == 3 || img.bitDepth < 8) {
            lowTotal[0] += FilteredSize(img, RowFilterHeuristic::kNone);
            lowTotal[1] += FilteredSize(img, RowFilterHeuristic::kAdaptive);
            ++lowImages;
            continue;
        }
        size_t size[4];
        for (int i = 0; i < 4; ++i) total[i] += size[i] = FilteredSize(img, hs[i]);
        ++images;
        if (size[3] < size[1]) ++wins;
        if (size[3] > size[1]) ++losses;
    }
    std::printf("%s: %zu images: none %zu minsum %zu entropy %zu adaptive %zu (adaptive below minsum in %zu, above in "
                "%zu); %zu palette or low-depth: none %zu adaptive %zu\n",
                name, images, total[0], total[1], total[2], total[3], wins, losses, lowImages, lowTotal[0],
                lowTotal[1]);
    std::fflush(stdout);
}

void FilterFilesSection(const std::vector<BenchImage> &, std::vector<BenchRow> &) {
    std::printf("\n== filters-files: row filter heuristics on PNG files (stream bytes at level %d) ==\n",
                kCompactLevelDefault);
    FileSet("system", SystemFiles());
    FileSet("icons", IconFiles());
    std::vector<std::vector<uint8_t>> suite;
    const char *dir = std::getenv("QORPNG_PNGSUITE_DIR");
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir ? dir : "tests/data/pngsuite", ec)) {
        if (e.path().extension() != ".png" || e.path().filename().string()[0] == 'x') continue;  // x*: broken files
        std::ifstream in(e.path(), std::ios::binary);
        suite.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    FileSet("pngsuite", suite);
}

const bool kRegistered = RegisterBenchSection("compact", CompactSection);
const bool kFilterFilesRegistered = RegisterBenchSection("filters-files", FilterFilesSection);
const bool kFiltersRegistered = RegisterBenchSection("filters", FiltersSection);

}  // namespace
