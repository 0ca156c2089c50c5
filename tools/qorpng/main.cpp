// main.cpp - the qorpng program: a host that reads and writes PNG files
// through the driver.
//
//   qorpng info [--json] [--via-ram] TARGET...
//   qorpng decode [--raw] [--via-ram] TARGET OUT      | -o DIR [-j N] TARGET...
//   qorpng encode [--dpi N] [--palette] IN OUT.png    | -o DIR [-j N] IN...
//   qorpng formats
//
// Exit status: 0 when every target succeeded, 1 when any failed, 2 for
// wrong usage.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "driver.h"
#include "errors.h"
#include "host/qort.h"
#include "hostlibs/dudired/dudired.h"
#include "pnm.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char *kUsage =
    "usage: qorpng <command> [options] ...\n"
    "commands:\n"
    "  info     show a PNG file's attributes\n"
    "  decode   PNG to PAM, PGM, PPM or PBM (or the raw rows)\n"
    "  encode   PAM, PGM, PPM or PBM to PNG\n"
    "  formats  the driver's name and save formats\n"
    "Run 'qorpng <command> --help' for a command's options.\n";

const char *kInfoHelp =
    "usage: qorpng info [--json] [--via-ram] TARGET...\n"
    "Shows width, height, bits per sample, samples per pixel, photometric\n"
    "interpretation, resolution and palette size of each TARGET (a path, an\n"
    "http, https or ftp URL, or with --via-ram a file read through a RAM file).\n"
    "  --json      one JSON object per target, in a JSON array\n"
    "  --via-ram   copy each file into a \"mem:\" RAM file and read it from there\n";

const char *kDecodeHelp =
    "usage: qorpng decode [--raw] [--via-ram] TARGET OUT\n"
    "       qorpng decode [--raw] [--via-ram] -o DIR [-j N] TARGET...\n"
    "Writes the image as PAM, PGM, PPM or PBM, chosen by OUT's extension\n"
    "(16-bit samples big-endian, 1- and 4-bit samples unpacked, palettes\n"
    "resolved to RGB). With -o, each TARGET becomes DIR/NAME.pam.\n"
    "  --raw       write the rows exactly as the driver delivered them\n"
    "  --via-ram   read each file through a \"mem:\" RAM file\n"
    "  -o DIR      output folder for several targets\n"
    "  -j N        worker threads (one driver instance each), default 1\n";

const char *kEncodeHelp =
    "usage: qorpng encode [--dpi N] [--palette] IN OUT.png\n"
    "       qorpng encode [--dpi N] [--palette] -o DIR [-j N] IN...\n"
    "Reads a PBM, PGM, PPM or PAM file (8 or 16 bits; grey, grey with alpha,\n"
    "RGB, RGBA) and writes it as PNG through the driver. Grey with alpha is\n"
    "written as RGBA, which the driver can write. With -o, each IN becomes\n"
    "DIR/NAME.png.\n"
    "  --dpi N     set the resolution tags to N pixels per inch\n"
    "  --palette   write a 4- or 8-bit palette image when the input has at\n"
    "              most 16 or 256 colours\n"
    "  -o DIR, -j N as for decode\n";

const char *kFormatsHelp =
    "usage: qorpng formats\n"
    "Shows the driver's name and its save formats.\n";

struct Options {
    bool json = false, viaRam = false, raw = false, palette = false;
    uint32_t dpi = 0;
    unsigned jobs = 1;
    std::string outDir;
    std::vector<std::string> args;
};

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t q = name.find('?');
    if (q != std::string::npos) name.resize(q);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "image" : name;
}

std::mutex gPrintLock;

void Report(const std::string &target, const std::string &message) {
    std::lock_guard<std::mutex> lock(gPrintLock);
    std::fprintf(stderr, "qorpng: %s: %s\n", target.c_str(), message.c_str());
}

void ReportDriver(const std::string &target, const Failure &f) {
    Report(target, f.step + " failed: error " + std::to_string(f.code) + " (" +
                       ErrorMeaning(f.code) + ")");
}

// A RAM file holding the bytes of a local file, removed when done.
class RamCopy {
public:
    bool Make(const std::string &path, std::string *name) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(path, &bytes)) return false;
        static std::atomic<unsigned> counter{0};
        name_ = "mem:qorpng-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
                "-" + BaseName(path) + ".png";
        if (DudiPut(name_.c_str(), bytes.data(), bytes.size()) != 0) return false;
        *name = name_;
        return true;
    }
    ~RamCopy() {
        if (!name_.empty()) DudiRemove(name_.c_str());
    }

private:
    std::string name_;
};

// Reads `target` (through a RAM file with --via-ram); reports failures.
bool ReadTarget(const Driver &driver, const Options &opt, const std::string &target,
                bool pixels, Image *image) {
    RamCopy ram;
    std::string name = target;
    if (opt.viaRam && !ram.Make(target, &name)) {
        Report(target, "cannot be copied into a RAM file (missing or unreadable)");
        return false;
    }
    Failure f;
    if (!driver.Read(name, pixels, image, &f)) {
        ReportDriver(target, f);
        return false;
    }
    return true;
}

const char *PhotometricName(uint32_t p) {
    switch (p) {
    case 0: return "min-is-white";
    case 1: return "min-is-black";
    case 2: return "rgb";
    case 3: return "palette";
    case 64: return "rgb-alpha";
    default: return "unknown";
    }
}

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

int RunInfo(const Driver &driver, const Options &opt) {
    if (opt.args.empty()) {
        std::fputs(kInfoHelp, stderr);
        return kExitUsage;
    }
    int status = 0;
    bool first = true;
    if (opt.json) std::printf("[");
    for (const std::string &target : opt.args) {
        Image im;
        if (!ReadTarget(driver, opt, target, false, &im)) {
            status = kExitFailed;
            continue;
        }
        size_t paletteSize = im.photometric == 3 ? im.colorMap.size() / 3 : 0;
        char res[64] = "none";
        if (im.hasResolution)
            std::snprintf(res, sizeof res, "%u/%u x %u/%u dpi", im.xRes[0], im.xRes[1],
                          im.yRes[0], im.yRes[1]);
        if (opt.json) {
            std::printf("%s\n  {\"target\": %s, \"width\": %u, \"height\": %u, "
                        "\"bitsPerSample\": %u, \"samplesPerPixel\": %u, "
                        "\"photometric\": %s, \"photometricValue\": %u, ",
                        first ? "" : ",", JsonString(target).c_str(), im.width, im.height,
                        im.bitsPerSample, im.samplesPerPixel,
                        JsonString(PhotometricName(im.photometric)).c_str(), im.photometric);
            if (im.hasResolution)
                std::printf("\"resolution\": {\"x\": [%u, %u], \"y\": [%u, %u]}, ", im.xRes[0],
                            im.xRes[1], im.yRes[0], im.yRes[1]);
            else
                std::printf("\"resolution\": null, ");
            std::printf("\"paletteSize\": %zu}", paletteSize);
        } else {
            std::printf("%s\n  width              %u\n  height             %u\n"
                        "  bits per sample    %u\n  samples per pixel  %u\n"
                        "  photometric        %s (%u)\n  resolution         %s\n"
                        "  palette size       %zu\n",
                        target.c_str(), im.width, im.height, im.bitsPerSample,
                        im.samplesPerPixel, PhotometricName(im.photometric), im.photometric, res,
                        paletteSize);
        }
        first = false;
    }
    if (opt.json) std::printf("\n]\n");
    return status;
}

bool DecodeOne(const Driver &driver, const Options &opt, const std::string &target,
               const std::string &out) {
    Image im;
    if (!ReadTarget(driver, opt, target, true, &im)) return false;
    std::vector<uint8_t> bytes;
    std::string error;
    if (opt.raw) {
        bytes = std::move(im.rows);
    } else {
        Raster r;
        if (!RasterFromImage(im, &r, &error) || !WritePnm(r, KindForPath(out), &bytes, &error)) {
            Report(target, error);
            return false;
        }
    }
    if (!WriteFile(out, bytes)) {
        Report(out, "cannot be written");
        return false;
    }
    return true;
}

bool EncodeOne(const Driver &driver, const Options &opt, const std::string &in,
               const std::string &out) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(in, &bytes)) {
        Report(in, "cannot be read (missing or unreadable)");
        return false;
    }
    Raster r;
    Image im;
    std::string error, note;
    EncodeOptions eo;
    eo.dpi = opt.dpi;
    eo.palette = opt.palette;
    if (!ReadPnm(bytes, &r, &error) || !ImageFromRaster(r, eo, &im, &note, &error)) {
        Report(in, error);
        return false;
    }
    if (!note.empty()) Report(in, note);
    Failure f;
    if (!driver.Write(out, im, &f)) {
        ReportDriver(out, f);
        return false;
    }
    return true;
}

// Runs `work` over every input on opt.jobs threads; a progress bar on a
// terminal's standard error.
int RunMany(const Driver &driver, const Options &opt,
            const std::vector<std::pair<std::string, std::string>> &jobs,
            bool (*work)(const Driver &, const Options &, const std::string &,
                         const std::string &)) {
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> anyFailed{false};
    const bool bar = isatty(STDERR_FILENO) && jobs.size() > 1;
    auto progress = [&]() {
        if (!bar) return;
        std::lock_guard<std::mutex> lock(gPrintLock);
        size_t d = done.load(), n = jobs.size(), width = 40, fill = d * width / n;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(fill, '#').c_str(),
                     std::string(width - fill, '.').c_str(), d, n);
        if (d == n) std::fputc('\n', stderr);
    };
    // The table is shared; every image gets its own driver instance, so
    // each thread works on instances of its own.
    auto worker = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (!work(driver, opt, jobs[i].first, jobs[i].second)) anyFailed = true;
            ++done;
            progress();
        }
    };
    unsigned n = std::max(1u, std::min<unsigned>(opt.jobs, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    for (auto &t : threads) t.join();
    return anyFailed ? kExitFailed : 0;
}

const char *TagName(uint32_t tag) {
    switch (tag) {
    case QORPNG_TAG_COMPRESSION: return "compression";
    case QORPNG_TAG_SAMPLES_PER_PIXEL: return "samples/pixel";
    case QORPNG_TAG_BITS_PER_SAMPLE: return "bits/sample";
    case QORPNG_TAG_PHOTOMETRIC: return "photometric";
    case QORPNG_TAG_PLANAR_CONFIG: return "planar";
    default: return nullptr;
    }
}

// The driver's name and every save format with the tag values it implies,
// as the host tag library lists them from the driver's descriptor.
int RunFormats(const Driver &driver) {
    std::printf("driver: %s\n", driver.Name().c_str());
    uint16_t count = 0;
    int32_t r = driver.FormatCount(&count);
    if (r < 0) {
        std::fprintf(stderr, "qorpng: formats: error %d (%s)\n", r, ErrorMeaning(r));
        return kExitFailed;
    }
    std::printf("save formats: %u\n", count);
    for (uint16_t i = 0; i < count; ++i) {
        char name[256] = {0};
        QortSaveFormat format{};
        QortFormatAttributes attributes{};
        r = driver.FormatName(i, name, sizeof name, &format, &attributes);
        if (r < 0) {
            std::fprintf(stderr, "qorpng: formats: format %u: error %d (%s)\n", i, r,
                         ErrorMeaning(r));
            return kExitFailed;
        }
        std::printf("  %-14s code 0x%08x ", name, format.code);
        for (uint32_t k = 0; k < attributes.count && k < 7; ++k) {
            const char *tag = TagName(attributes.pairs[k].tag);
            if (tag) std::printf(" %s=%u", tag, attributes.pairs[k].value);
            else std::printf(" tag%u=%u", attributes.pairs[k].tag, attributes.pairs[k].value);
        }
        std::printf("\n");
    }
    return 0;
}

bool ParseOptions(int argc, char **argv, Options *opt, bool *help) {
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") *help = true;
        else if (a == "--json") opt->json = true;
        else if (a == "--via-ram") opt->viaRam = true;
        else if (a == "--raw") opt->raw = true;
        else if (a == "--palette") opt->palette = true;
        else if (a == "--dpi") {
            if (!value(&v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos ||
                v.size() > 6 || std::stoul(v) == 0)
                return false;
            opt->dpi = static_cast<uint32_t>(std::stoul(v));
        } else if (a == "-j") {
            if (!value(&v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos ||
                v.size() > 3 || std::stoul(v) == 0)
                return false;
            opt->jobs = static_cast<unsigned>(std::stoul(v));
        } else if (a == "-o") {
            if (!value(&opt->outDir)) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            opt->args.push_back(a);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *help = command == "info"     ? kInfoHelp
                       : command == "decode" ? kDecodeHelp
                       : command == "encode" ? kEncodeHelp
                       : command == "formats" ? kFormatsHelp
                                              : nullptr;
    if (!help) {
        std::fprintf(stderr, "qorpng: unknown command '%s'\n%s", command.c_str(), kUsage);
        return kExitUsage;
    }
    Options opt;
    bool wantHelp = false;
    if (!ParseOptions(argc, argv, &opt, &wantHelp)) {
        std::fputs(help, stderr);
        return kExitUsage;
    }
    if (wantHelp) {
        std::fputs(help, stdout);
        return 0;
    }
    const char *libDir = std::getenv("QORPNG_LIB_DIR");
    std::string dir = libDir ? libDir : "";
    Driver driver;
    std::string error;
    if (!driver.Load(dir, &error)) {
        std::fprintf(stderr, "qorpng: %s\n", error.c_str());
        return kExitFailed;
    }
    if (command == "info") return RunInfo(driver, opt);
    if (command == "formats") {
        if (!opt.args.empty()) {
            std::fputs(help, stderr);
            return kExitUsage;
        }
        return RunFormats(driver);
    }
    // decode and encode: IN OUT, or -o DIR with any number of inputs.
    std::vector<std::pair<std::string, std::string>> jobs;
    const bool decode = command == "decode";
    if (opt.outDir.empty()) {
        if (opt.args.size() != 2) {
            std::fputs(help, stderr);
            return kExitUsage;
        }
        jobs.emplace_back(opt.args[0], opt.args[1]);
    } else {
        if (opt.args.empty()) {
            std::fputs(help, stderr);
            return kExitUsage;
        }
        for (const std::string &in : opt.args)
            jobs.emplace_back(in, opt.outDir + "/" + BaseName(in) +
                                      (decode ? (opt.raw ? ".raw" : ".pam") : ".png"));
    }
    return RunMany(driver, opt, jobs, decode ? DecodeOne : EncodeOne);
}
