// main.cpp - the benchmark program's driver: the section registry, the
// timing helper, and the report. Every bench/*.cpp registers a section at
// static-initialisation time; main generates the images once, runs the
// sections in name order and prints one table per section (image, ours
// MB/s, theirs MB/s, ratio, note), then a summary of each row against the
// goal for its section and image.
//
// Usage: qorpng_bench [section ...]  (no argument: every section).
// QORPNG_BENCH_SMALL=1 runs on quarter-size images; QORPNG_BENCH_CPU_MASK
// (a number, e.g. 0 or 0x1) narrows the processor features the driver's
// vector paths may use, as the tests do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "platform/cpu.h"

namespace {

std::map<std::string, BenchSection> &Sections() {
    static std::map<std::string, BenchSection> sections;
    return sections;
}

// Goals as speed ratios (ours / theirs) that every row of a section
// against a peer must reach. An image name containing `imageKey` takes that
// goal; the first match wins, an empty key matches every image.
struct Goal {
    const char *section;
    const char *theirs;
    const char *imageKey;
    double minRatio;
    const char *text;
    const char *ours = nullptr;  // when set, only rows of that contender
};
const Goal kGoals[] = {
    {"decode", "libpng", "", 3.0, "decode >= 3x libpng on every large image"},
    {"decode", "libspng", "", 2.5, "decode >= 2.5x libspng on every large image"},
    {"decode", "stb_image", "", 1.0, "decode no slower than stb_image"},
    {"system", "stb_image", "(all", 2.0, "system files: >= 2x stb_image in aggregate"},
    {"system", "stb_image", "", 1.0, "system files: no file slower than stb_image"},
    {"icons", "libpng", "(all", 1.5, "icons 16-64 px: >= 1.5x libpng (geometric mean)"},
    {"inflate", "libdeflate", "", 1.2, "inflate >= 1.2x libdeflate on every image", "qorpng"},
    {"inflate-system", "libdeflate", "", 1.2, "inflate >= 1.2x libdeflate on every image", "qorpng"},
    {"inflate", "zlib", "photo", 1.5, "inflate >= 1.5x zlib on photo-like images", "qorpng"},
    {"inflate", "zlib", "grey", 1.5, "inflate >= 1.5x zlib on photo-like images", "qorpng"},  // a grey photo
    {"inflate", "zlib", "", 3.0, "inflate >= 3x zlib on screen- and document-like images", "qorpng"},
    {"deflate", "", "", 1.5, "deflate >= 1.5x zlib level 6"},
    {"hostile", "0.1s-budget", "", 1.0, "files under 1 KB claiming huge images fail within 0.1 s"},
    {"write-icons", "libpng", "(all", 2.0, "icons 16-64 px: write >= 2x libpng's default writer (geometric mean)"},
    {"write-threads", "qorpng-1t", "photo", 6.0, "write, 8 threads >= 6x 1 thread on photos", "qorpng-8t"},
    {"write-threads", "qorpng-1t", "grey", 6.0, "write, 8 threads >= 6x 1 thread on photos", "qorpng-8t"},
    {"write-threads", "zlib-6", "photo", 10.0, "write, 8 threads >= 10x zlib level 6 on photos", "qorpng-8t"},
    {"write-threads", "zlib-6", "grey", 10.0, "write, 8 threads >= 10x zlib level 6 on photos", "qorpng-8t"},
    {"write-threads", "zlib-6", "", 2.0, "write, 1 thread >= 2x zlib level 6 on every image", "qorpng-1t"},
};

const Goal *GoalFor(const BenchRow &row) {
    for (const Goal &g : kGoals) {
        if (row.section != g.section) continue;
        if (*g.theirs && row.theirs != g.theirs) continue;
        if (g.ours && row.ours != g.ours) continue;
        if (!*g.imageKey || row.image.find(g.imageKey) != std::string::npos) return &g;
    }
    return nullptr;
}

double Ratio(const BenchRow &row) {
    return row.theirsMBs > 0 ? row.oursMBs / row.theirsMBs : 0.0;
}

}  // namespace

bool RegisterBenchSection(const char *name, BenchSection section) {
    Sections()[name] = std::move(section);
    return true;
}

double MeasureMBs(const std::function<void()> &fn, size_t bytes, double minSeconds) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    double total = 0;
    int runs = 0;
    // At least three runs, so that a cold first run does not decide.
    while (runs < 3 || total < minSeconds) {
        auto t0 = Clock::now();
        fn();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
        ++runs;
    }
    return best > 0 ? static_cast<double>(bytes) / best / 1e6 : 0.0;
}

int main(int argc, char **argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    if (const char *mask = std::getenv("QORPNG_BENCH_CPU_MASK"))
        PlatCpuSetMask(static_cast<uint32_t>(std::strtoul(mask, nullptr, 0)));
    std::printf("processor features in use: 0x%x\n", PlatCpuFeatures());
    auto chosen = [&](const std::string &name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    // The sections on files found on the machine need no generated images.
    static const std::vector<BenchImage> none;
    bool generated = false;
    for (auto &entry : Sections())
        if (chosen(entry.first) && entry.first != "system" && entry.first != "icons" &&
            entry.first != "inflate-system" && entry.first != "hostile" && entry.first != "write-icons")
            generated = true;
    const std::vector<BenchImage> &images = generated ? BenchImages() : none;
    if (generated) std::printf("images:\n");
    for (const BenchImage &im : images)
        std::printf("  %-22s %5ux%-5u depth %2u type %u%s  png %zu bytes\n", im.name.c_str(),
                    im.width, im.height, im.bitDepth, im.colorType,
                    im.interlaced ? " Adam7" : "", im.png.size());

    std::vector<BenchRow> all;
    for (auto &entry : Sections()) {
        if (!chosen(entry.first)) continue;
        std::vector<BenchRow> rows;
        entry.second(images, rows);
        std::printf("\n== %s ==\n", entry.first.c_str());
        std::printf("%-30s %-8s %9s %-10s %9s %7s  %s\n", "image", "ours", "MB/s", "theirs",
                    "MB/s", "ratio", "note");
        for (BenchRow &r : rows) {
            if (r.section.empty()) r.section = entry.first;
            std::printf("%-30s %-8s %9.1f %-10s %9.1f %7.2f  %s\n", r.image.c_str(),
                        r.ours.c_str(), r.oursMBs, r.theirs.c_str(), r.theirsMBs, Ratio(r),
                        r.note.c_str());
            all.push_back(r);
        }
        std::fflush(stdout);
    }

    std::printf("\n== summary against the goals ==\n");
    int met = 0, missed = 0;
    for (const BenchRow &r : all) {
        const Goal *g = GoalFor(r);
        if (!g) continue;
        bool ok = Ratio(r) >= g->minRatio;
        (ok ? met : missed)++;
        std::printf("%-4s %-14s %-30s %-10s %5.2fx (goal %.1fx: %s)\n", ok ? "ok" : "MISS",
                    r.section.c_str(), r.image.c_str(), r.theirs.c_str(), Ratio(r), g->minRatio, g->text);
    }
    std::printf("%d rows meet their goal, %d miss it\n", met, missed);
    return 0;
}
