// bench_files.cpp - the sections on PNG files found on the machine rather
// than generated:
// - "system": the 40 largest distinct PNG files under /usr (or the folders
//   in QORPNG_BENCH_SYSTEM_DIRS, separated by ':'), decoded whole by the
//   driver, libpng, libspng and stb_image; one row per file against
//   stb_image (the notes give libpng and libspng), then the aggregate
//   (total time over all the files) against each peer;
// - "inflate-system": the same files' IDAT streams, our inflater against
//   libdeflate, per file and in aggregate;
// - "icons": up to 600 PNG icons of 16x16 to 64x64 pixels from an icon
//   theme (QORPNG_BENCH_ICONS, by default /usr/share/icons/Tango, Debian's
//   tango-icon-theme), sampled evenly over their sorted paths; the
//   geometric mean of the per-icon speed ratio against each peer, and
//   against libpng by icon size.
// Files the driver refuses (grey or palette at 2 bits) or whose decoded
// bytes differ from libpng's are counted and left out. A folder that does
// not exist leaves its section empty.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"

namespace {

namespace fs = std::filesystem;

struct FoundPng {
    std::string path;
    std::vector<uint8_t> bytes;
    PngFacts facts;
};

std::vector<uint8_t> ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) end = text.size();
        if (end > at) parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// (size, path) of every regular *.png file under `roots`, symbolic links
// not followed.
std::vector<std::pair<uintmax_t, std::string>> ListPngs(const std::vector<std::string> &roots) {
    std::vector<std::pair<uintmax_t, std::string>> found;
    for (const std::string &root : roots) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry &e = *it;
            if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
            std::string p = e.path().string();
            if (p.size() < 4 || p.compare(p.size() - 4, 4, ".png") != 0) continue;
            found.push_back({e.file_size(ec), p});
        }
    }
    return found;
}

// Why a file is left out, or "" when every decoder reads it and the driver
// gives libpng's bytes.
std::string Judge(const FoundPng &f) {
    std::vector<uint8_t> ours, theirs, spng;
    if (!LibpngDecode(f.bytes, theirs)) return "libpng fails";
    DriverServe("judge.png", f.bytes);
    if (!DriverDecode("judge.png", f.facts, ours)) return "driver refuses";
    if (ours != theirs) return "DIFFERS from libpng";
    if (!SpngDecode(f.bytes, spng)) return "libspng fails";
    if (!StbDecode(f.bytes)) return "stb_image fails";
    return "";
}

// The `count` largest distinct PNG files that every decoder reads.
const std::vector<FoundPng> &SystemPngs() {
    static const std::vector<FoundPng> files = [] {
        const char *dirs = std::getenv("QORPNG_BENCH_SYSTEM_DIRS");
        std::vector<std::pair<uintmax_t, std::string>> all =
            ListPngs(Split(dirs && *dirs ? dirs : "/usr", ':'));
        std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::vector<FoundPng> chosen;
        std::map<std::string, int> left;
        for (const auto &entry : all) {
            if (chosen.size() == 40) break;
            FoundPng f{entry.second, ReadWhole(entry.second), {}};
            if (!ReadPngFacts(f.bytes, &f.facts)) continue;
            bool copy = false;
            for (const FoundPng &c : chosen) copy = copy || c.bytes == f.bytes;
            if (copy) continue;
            std::string why = Judge(f);
            if (!why.empty()) {
                ++left[why];
                continue;
            }
            chosen.push_back(std::move(f));
        }
        for (const auto &l : left) std::printf("system files left out: %d (%s)\n", l.second, l.first.c_str());
        return chosen;
    }();
    return files;
}

const std::vector<FoundPng> &IconPngs() {
    static const std::vector<FoundPng> files = [] {
        const char *dir = std::getenv("QORPNG_BENCH_ICONS");
        std::vector<std::pair<uintmax_t, std::string>> all =
            ListPngs({dir && *dir ? dir : "/usr/share/icons/Tango"});
        std::vector<FoundPng> icons;
        std::sort(all.begin(), all.end(),
                  [](const auto &a, const auto &b) { return a.second < b.second; });
        std::vector<FoundPng> sized;
        for (const auto &entry : all) {
            FoundPng f{entry.second, ReadWhole(entry.second), {}};
            if (!ReadPngFacts(f.bytes, &f.facts)) continue;
            if (f.facts.width < 16 || f.facts.width > 64 || f.facts.height < 16 || f.facts.height > 64) continue;
            sized.push_back(std::move(f));
        }
        const size_t want = 600;
        std::map<std::string, int> left;
        for (size_t i = 0; i < want && i < sized.size(); ++i) {
            FoundPng &f = sized[sized.size() <= want ? i : i * sized.size() / want];
            std::string why = Judge(f);
            if (!why.empty()) {
                ++left[why];
                continue;
            }
            icons.push_back(f);
        }
        for (const auto &l : left) std::printf("icons left out: %d (%s)\n", l.second, l.first.c_str());
        return icons;
    }();
    return files;
}

std::string Short(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.size() > 30 ? name.substr(0, 27) + "..." : name;
}

std::string Facts(const PngFacts &f) {
    char text[64];
    std::snprintf(text, sizeof text, "%ux%u type %u depth %u%s", f.width, f.height, f.colorType,
                  f.bitDepth, f.interlaced ? " Adam7" : "");
    return text;
}

const char *const kPeers[] = {"libpng", "libspng", "stb_image"};

// Seconds per decode of each file: driver, libpng, libspng, stb_image.
std::vector<std::vector<double>> TimeDecodes(const std::vector<FoundPng> &files, double minSeconds) {
    std::vector<std::vector<double>> times;
    for (size_t i = 0; i < files.size(); ++i) {
        const FoundPng &f = files[i];
        std::string name = "file-" + std::to_string(i) + ".png";
        DriverServe(name, f.bytes);
        std::vector<uint8_t> ours, theirs, spng;
        times.push_back(MeasureAlternating({[&] { DriverDecode(name, f.facts, ours); },
                                            [&] { LibpngDecode(f.bytes, theirs); },
                                            [&] { SpngDecode(f.bytes, spng); },
                                            [&] { StbDecode(f.bytes); }},
                                           7, minSeconds));
    }
    return times;
}

double HostBytes(const FoundPng &f) { return static_cast<double>(f.facts.HostRowBytes()) * f.facts.height; }

void SystemSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    const std::vector<FoundPng> &files = SystemPngs();
    std::vector<std::vector<double>> t = TimeDecodes(files, 0.02);
    double bytes = 0, total[4] = {};
    for (size_t i = 0; i < files.size(); ++i) {
        const double b = HostBytes(files[i]);
        BenchRow row;
        row.image = Short(files[i].path);
        row.ours = "qorpng";
        row.theirs = "stb_image";
        row.oursMBs = b / t[i][0] / 1e6;
        row.theirsMBs = b / t[i][3] / 1e6;
        char note[160];
        std::snprintf(note, sizeof note, "%s; libpng %.2fx, libspng %.2fx", Facts(files[i].facts).c_str(),
                      t[i][1] / t[i][0], t[i][2] / t[i][0]);
        row.note = note;
        rows.push_back(row);
        bytes += b;
        for (int k = 0; k < 4; ++k) total[k] += t[i][k];
    }
    if (files.empty()) return;
    for (int p = 0; p < 3; ++p) {
        BenchRow row;
        row.image = "(all " + std::to_string(files.size()) + " files)";
        row.ours = "qorpng";
        row.theirs = kPeers[p];
        row.oursMBs = bytes / total[0] / 1e6;
        row.theirsMBs = bytes / total[p + 1] / 1e6;
        row.note = "total time";
        rows.push_back(row);
    }
}

void InflateSystemSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    const std::vector<FoundPng> &files = SystemPngs();
    double bytes = 0, ours = 0, theirs = 0;
    for (const FoundPng &f : files) {
        BenchRow row;
        row.image = Short(f.path);
        row.ours = "qorpng";
        row.theirs = "libdeflate";
        const std::vector<uint8_t> stream = IdatOf(f.bytes);
        const std::vector<uint8_t> expect = ZlibUncompress(stream);
        std::vector<uint8_t> out(expect.size());
        if (expect.empty() || OursInflate(stream, expect.size(), &expect) != expect.size() ||
            !LibdeflateInflate(stream, out) || out != expect) {
            row.note = "OUTPUT DIFFERS FROM ZLIB'S";
            rows.push_back(row);
            continue;
        }
        std::vector<double> t = MeasureAlternating(
            {[&] { OursInflate(stream, expect.size(), nullptr); }, [&] { LibdeflateInflate(stream, out); }}, 7, 0.02);
        row.oursMBs = static_cast<double>(expect.size()) / t[0] / 1e6;
        row.theirsMBs = static_cast<double>(expect.size()) / t[1] / 1e6;
        row.note = Facts(f.facts);
        rows.push_back(row);
        bytes += static_cast<double>(expect.size());
        ours += t[0];
        theirs += t[1];
    }
    if (files.empty()) return;
    BenchRow row;
    row.image = "(all " + std::to_string(files.size()) + " files)";
    row.ours = "qorpng";
    row.theirs = "libdeflate";
    row.oursMBs = bytes / ours / 1e6;
    row.theirsMBs = bytes / theirs / 1e6;
    row.note = "total time";
    rows.push_back(row);
}

void IconsSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    const std::vector<FoundPng> &files = IconPngs();
    if (files.empty()) return;
    std::vector<std::vector<double>> t = TimeDecodes(files, 0.001);
    // Geometric means: the mean of the logarithms of the ratios. The rows
    // carry them as MB/s of a notional byte count so that the ratio
    // column shows the mean ratio.
    auto addRow = [&](const std::string &image, const char *peer, double logSum, size_t n,
                      double oursMBs) {
        BenchRow row;
        row.image = image;
        row.ours = "qorpng";
        row.theirs = peer;
        row.oursMBs = oursMBs;
        row.theirsMBs = oursMBs / std::exp(logSum / static_cast<double>(n));
        row.note = "geometric mean over " + std::to_string(n) + " icons";
        rows.push_back(row);
    };
    double bytes = 0, ourTime = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        bytes += HostBytes(files[i]);
        ourTime += t[i][0];
    }
    for (int p = 0; p < 3; ++p) {
        double logSum = 0;
        for (size_t i = 0; i < files.size(); ++i) logSum += std::log(t[i][p + 1] / t[i][0]);
        addRow("(all icons)", kPeers[p], logSum, files.size(), bytes / ourTime / 1e6);
    }
    std::map<uint32_t, std::vector<size_t>> bySize;
    for (size_t i = 0; i < files.size(); ++i) bySize[files[i].facts.width].push_back(i);
    for (const auto &entry : bySize) {
        double logSum = 0, b = 0, ours = 0;
        for (size_t i : entry.second) {
            logSum += std::log(t[i][1] / t[i][0]);
            b += HostBytes(files[i]);
            ours += t[i][0];
        }
        addRow("(" + std::to_string(entry.first) + " pixels wide)", "libpng", logSum,
               entry.second.size(), b / ours / 1e6);
    }
}

const bool kRegisteredSystem = RegisterBenchSection("system", SystemSection);
const bool kRegisteredInflate = RegisterBenchSection("inflate-system", InflateSystemSection);
const bool kRegisteredIcons = RegisterBenchSection("icons", IconsSection);

}  // namespace

std::vector<std::vector<uint8_t>> IconFiles() {
    std::vector<std::vector<uint8_t>> files;
    for (const FoundPng &f : IconPngs()) files.push_back(f.bytes);
    return files;
}

std::vector<std::vector<uint8_t>> SystemFiles() {
    std::vector<std::vector<uint8_t>> files;
    for (const FoundPng &f : SystemPngs()) files.push_back(f.bytes);
    return files;
}
