// main.cpp - the qorpng program: a host that reads and writes PNG files
// through the driver.
//
//   qorpng info [options] TARGET...
//   qorpng decode [options] IN OUT    | -o DIR [-j N] IN...
//   qorpng encode [options] IN OUT    | -o DIR [-j N] IN...   (-t N: write threads,
//                                       --level N: compact level, --exact: the host stream)
//   qorpng check [options] FILE...
//   qorpng formats
//   qorpng --version
//
// Images stream through the program a row at a time: decode writes each row
// as the driver delivers it, encode hands each row to the driver as it is
// read, so the program holds a few rows besides what the driver holds. "-"
// is standard input or output wherever a file goes; a PNG read from a pipe
// or written to one passes through a temporary file, since the driver seeks
// in it.
//
// Pages are read with the driver's full-fidelity options: 2-bit images are
// read, and grey with alpha and tRNS keep their alpha where the output can
// hold it; check reads with verification on. Pages are written compact
// (instance tag 0xF402) unless encode is given --exact.
//
// Exit status: 0 when every target succeeded, 1 when any failed (out of
// memory included), 2 for wrong usage.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "driver.h"
#include "errors.h"
#include "files.h"
#include "host/qort.h"
#include "hostlibs/dudired/dudired.h"
#include "options.h"
#include "pnm.h"
#include "progress.h"
#include "structure.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// encode's compact level when --level is not given (the level the driver's
// header recommends).
constexpr unsigned kDefaultCompactLevel = 6;

// What every job needs.
struct Context {
    const Driver &driver;
    std::string libDir;     // where the driver and its libraries are
    const Options &options;
    bool rowProgress;       // one image: the bar counts its rows
    unsigned writeThreads = 1;  // encode: the driver's write threads per image
};

std::string BaseName(const std::string &path) {
    if (path == "-") return "stdin";
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t q = name.find('?');
    if (q != std::string::npos) name.resize(q);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "image" : name;
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "opening failed: error -4515 (cannot be opened for reading)".
std::string DriverMessage(const Failure &f) {
    if (f.code == 0) return f.step;
    return f.step + " failed: error " + std::to_string(f.code) + " (" + ErrorMeaning(f.code) + ")";
}

// A failed open or create of `target` (opened as `name`, which differs for
// "-" and RAM copies), with the reason the system or the server gives.
std::string OpenFailureMessage(const Context &c, const std::string &target, const std::string &name,
                               const Failure &f) {
    std::string reason;
    const bool format = f.code == QORPNG_ERR_BAD_FORMAT || f.code == QORPNG_ERR_SHORT_HEADER ||
                        f.code == QORPNG_ERR_SEEK;
    if (target != "-" && name == target && !format) {
        if (f.step == "opening") reason = IsUrl(target) ? UrlReason(c.libDir, target) : ReadReason(target);
        else if (f.step == "creating") reason = CreateReason(target);
    }
    const std::string shown = f.step == "creating" ? OutputName(target) : InputName(target);
    return shown + ": " + DriverMessage(f) + (reason.empty() ? "" : ": " + reason);
}

void ReportOpenFailure(const Context &c, const std::string &target, const std::string &name,
                       const Failure &f) {
    Report().Error(OpenFailureMessage(c, target, name, f));
}

// A RAM file holding the bytes of a local file, removed when done.
class RamCopy {
public:
    bool Make(const std::string &path, std::string *name, std::string *error) {
        std::string bytes;
        if (!ReadWholeFile(path, &bytes, error)) return false;
        static std::atomic<unsigned> counter{0};
        name_ = "mem:qorpng-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                BaseName(path) + ".png";
        if (DudiPut(name_.c_str(), bytes.data(), bytes.size()) != 0) {
            *error = "cannot be copied into a RAM file";
            name_.clear();
            return false;
        }
        *name = name_;
        return true;
    }
    ~RamCopy() {
        if (!name_.empty()) DudiRemove(name_.c_str());
    }

private:
    std::string name_;
};

// Opens `target` for reading with `options`: standard input through a
// temporary file, with --via-ram through a RAM file. Reports failures.
bool OpenForReading(const Context &c, const std::string &target, TempFile *spool, RamCopy *ram,
                    ReadPage *page, const ReadOptions &options) {
    std::string name = target, error;
    if (target == "-") {
        if (!SpoolStandardInput(spool, &error)) {
            Report().Error("standard input: " + error);
            return false;
        }
        name = spool->path();
    }
    if (c.options.viaRam && !ram->Make(name, &name, &error)) {
        Report().Error(InputName(target) + ": " + error);
        return false;
    }
    Failure f;
    if (!page->Open(name, &f, options)) {
        ReportOpenFailure(c, target, name, f);
        return false;
    }
    return true;
}

// The attributes of the file as it is: 2-bit images read, grey with alpha
// with its alpha.
const ReadOptions kInfoReading = {false, QORPNG_FIDELITY_DEPTH2 | QORPNG_FIDELITY_GREY_ALPHA};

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
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\', out += static_cast<char>(ch);
        else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else out += static_cast<char>(ch);
    }
    return out + "\"";
}

int RunInfo(const Context &c) {
    const Options &opt = c.options;
    int status = 0;
    bool first = true;
    if (opt.json) std::printf("[");
    for (const std::string &target : opt.args) {
        TempFile spool;
        RamCopy ram;
        ReadPage page(c.driver);
        if (!OpenForReading(c, target, &spool, &ram, &page, kInfoReading)) {
            status = kExitFailed;
            continue;
        }
        const Attributes &a = page.attributes();
        size_t paletteSize = a.photometric == QORPNG_PHOTOMETRIC_PALETTE ? a.colorMap.size() / 3 : 0;
        char res[64] = "none";
        if (a.hasResolution)
            std::snprintf(res, sizeof res, "%u/%u x %u/%u dpi", a.xRes[0], a.xRes[1], a.yRes[0],
                          a.yRes[1]);
        if (opt.json) {
            std::printf("%s\n  {\"target\": %s, \"width\": %u, \"height\": %u, "
                        "\"bitsPerSample\": %u, \"samplesPerPixel\": %u, "
                        "\"photometric\": %s, \"photometricValue\": %u, ",
                        first ? "" : ",", JsonString(target).c_str(), a.width, a.height,
                        a.bitsPerSample, a.samplesPerPixel,
                        JsonString(PhotometricName(a.photometric)).c_str(), a.photometric);
            if (a.hasResolution)
                std::printf("\"resolution\": {\"x\": [%u, %u], \"y\": [%u, %u]}, ", a.xRes[0],
                            a.xRes[1], a.yRes[0], a.yRes[1]);
            else
                std::printf("\"resolution\": null, ");
            std::printf("\"paletteSize\": %zu}", paletteSize);
        } else {
            std::printf("%s\n  width              %u\n  height             %u\n"
                        "  bits per sample    %u\n  samples per pixel  %u\n"
                        "  photometric        %s (%u)\n  resolution         %s\n"
                        "  palette size       %zu\n",
                        InputName(target).c_str(), a.width, a.height, a.bitsPerSample,
                        a.samplesPerPixel, PhotometricName(a.photometric), a.photometric, res,
                        paletteSize);
        }
        std::fflush(stdout);
        first = false;
    }
    if (opt.json) std::printf("\n]\n");
    return status;
}

// The Netpbm kind that decode writes to `out`.
PnmKind KindFor(OutputFormat format, const std::string &out) {
    switch (format) {
    case OutputFormat::Pam: return PnmKind::Pam;
    case OutputFormat::Ppm: return PnmKind::Ppm;
    case OutputFormat::Pgm: return PnmKind::Pgm;
    case OutputFormat::Pbm: return PnmKind::Pbm;
    case OutputFormat::Raw: return PnmKind::Unknown;
    case OutputFormat::FromName: break;
    }
    return out == "-" ? PnmKind::Pam : KindForPath(out);
}

// Ends a job's progress bar (one image) before its failure is reported.
class RowBar {
public:
    RowBar(const Context &c, uint64_t rows) : on_(c.rowProgress) {
        if (on_) Report().Start(rows, "rows");
    }
    ~RowBar() { Done(); }
    void Advance() {
        if (on_) Report().Advance();
    }
    void Done() {
        if (on_) Report().Finish();
        on_ = false;
    }

private:
    bool on_;
};

bool DecodeOne(const Context &c, const std::string &in, const std::string &out) {
    TempFile spool;
    RamCopy ram;
    ReadPage page(c.driver);
    const bool raw = c.options.format == OutputFormat::Raw;
    const PnmKind kind = KindFor(c.options.format, out);
    // Alpha, of grey with alpha and from tRNS, where the output holds it.
    ReadOptions reading;
    reading.fidelity = QORPNG_FIDELITY_DEPTH2;
    if (raw || kind == PnmKind::Pam) reading.fidelity |= QORPNG_FIDELITY_GREY_ALPHA | QORPNG_FIDELITY_TRNS_RGBA;
    if (!OpenForReading(c, in, &spool, &ram, &page, reading)) return false;
    const Attributes &a = page.attributes();
    RasterShape shape;
    std::string header, error;
    if (!raw && (!ShapeOfPage(a, &shape, &error) || !PnmHeader(shape, kind, &header, &error))) {
        Report().Error(InputName(in) + ": " + error);
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(a.RowBytes())), bytes;
    std::vector<uint16_t> samples(raw ? 0 : static_cast<size_t>(shape.RowSamples()));
    OutputFile output;
    if (!output.Open(out, &error) || !output.Write(header.data(), header.size(), &error)) {
        Report().Error(OutputName(out) + ": " + error);
        return false;
    }
    RowBar bar(c, a.height);
    for (uint32_t y = 0; y < a.height; ++y) {
        Failure f;
        if (!page.ReadRow(row.data(), &f)) {
            output.Discard();
            bar.Done();
            Report().Error(InputName(in) + ": " + DriverMessage(f));
            return false;
        }
        const uint8_t *data = row.data();
        size_t size = row.size();
        if (!raw) {
            SamplesFromRow(a, shape, row.data(), samples.data());
            PnmRow(shape, kind, samples.data(), &bytes);
            data = bytes.data();
            size = bytes.size();
        }
        if (!output.Write(data, size, &error)) {
            output.Discard();
            bar.Done();
            Report().Error(OutputName(out) + ": " + error);
            return false;
        }
        bar.Advance();
    }
    bar.Done();
    if (!output.Close(&error)) {
        Report().Error(OutputName(out) + ": " + error);
        return false;
    }
    return true;
}

// The input of encode: a Netpbm stream, read once or (for a palette) twice.
class NetpbmInput {
public:
    explicit NetpbmInput(const std::string &name) : name_(name) {}
    // Standard input that must be read twice goes to a temporary file first.
    bool Open(bool twice, std::string *error) {
        if (name_ == "-" && twice) {
            if (!SpoolStandardInput(&spool_, error)) return false;
            source_ = spool_.path();
        } else {
            source_ = name_;
        }
        return Rewind(error);
    }
    // Opens the source again at its start.
    bool Rewind(std::string *error) {
        file_ = std::make_unique<InputFile>();
        return file_->Open(source_, error) && reader_.Open(file_->get(), error);
    }
    PnmReader &reader() { return reader_; }

private:
    std::string name_, source_;
    TempFile spool_;
    std::unique_ptr<InputFile> file_;
    PnmReader reader_;
};

bool EncodeOne(const Context &c, const std::string &in, const std::string &out) {
    EncodeOptions eo;
    eo.dpi = c.options.dpi;
    eo.palette = c.options.palette;
    std::string error;
    NetpbmInput input(in);
    if (!input.Open(eo.palette, &error)) {
        Report().Error(InputName(in) + ": " + error);
        return false;
    }
    const RasterShape shape = input.reader().shape();
    std::vector<uint16_t> samples(static_cast<size_t>(shape.RowSamples()));
    const bool palette = PaletteCandidate(shape, eo);
    RowBar bar(c, palette ? 2 * uint64_t{shape.height} : shape.height);
    auto fail = [&](const std::string &message) {
        bar.Done();
        Report().Error(message);
        return false;
    };

    // A palette needs every colour before the header is written: a first
    // pass gathers them.
    PaletteBuilder colours;
    if (palette) {
        for (uint32_t y = 0; y < shape.height; ++y) {
            if (!input.reader().ReadRow(samples.data(), &error)) return fail(InputName(in) + ": " + error);
            colours.AddRow(shape, samples.data());
            bar.Advance();
        }
        colours.Finish();
        if (!input.Rewind(&error)) return fail(InputName(in) + ": " + error);
    }
    std::string note;
    const Attributes a = PageForRaster(shape, eo, palette ? &colours : nullptr, &note);
    if (!note.empty()) Report().Note(InputName(in) + ": " + note);

    TempFile spool;
    std::string target = out;
    if (out == "-") {
        if (!spool.Create(&error)) return fail("standard output: " + error);
        target = spool.path();
    }
    auto page = std::make_unique<WritePage>(c.driver);
    // A file left unfinished is removed: the page is closed first.
    auto discard = [&]() {
        page.reset();
        if (out != "-") unlink(target.c_str());
    };
    Failure f;
    const unsigned level = c.options.exact ? 0 : c.options.level ? c.options.level : kDefaultCompactLevel;
    if (!page->Create(target, a, c.writeThreads, level, &f)) {
        bar.Done();
        discard();
        ReportOpenFailure(c, out, target, f);
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(a.RowBytes()));
    for (uint32_t y = 0; y < shape.height; ++y) {
        if (!input.reader().ReadRow(samples.data(), &error)) {
            discard();
            return fail(InputName(in) + ": " + error);
        }
        RowFromSamples(shape, a, palette ? &colours : nullptr, samples.data(), row.data());
        if (!page->WriteRow(row.data(), &f)) {
            discard();
            return fail(OutputName(out) + ": " + DriverMessage(f));
        }
        bar.Advance();
    }
    if (!page->Finish(&f)) {
        discard();
        return fail(OutputName(out) + ": " + DriverMessage(f));
    }
    page.reset();
    bar.Done();
    if (out == "-" && !CopyToStandardOutput(target, &error)) {
        Report().Error("standard output: " + error);
        return false;
    }
    return true;
}

using Job = std::pair<std::string, std::string>;
using JobFn = bool (*)(const Context &, const std::string &, const std::string &);

// The driver's write threads per image: -t, else $QORPNG_THREADS (0 or
// absent: every online processor), never more than the processors that each
// of the `jobs` files written at once has to itself, so that jobs x threads
// stays within the processors.
unsigned WriteThreadsPerImage(const Options &opt, unsigned jobs) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned cores = online > 0 ? static_cast<unsigned>(online) : 1;
    unsigned wanted = opt.threads;
    uint64_t fromEnvironment = 0;
    const char *env = std::getenv("QORPNG_THREADS");
    if (!wanted && env && *env && ParseNumber(env, 0, 64, &fromEnvironment) && fromEnvironment)
        wanted = static_cast<unsigned>(fromEnvironment);
    if (!wanted) wanted = cores;
    const unsigned share = std::max(1u, cores / std::max(1u, jobs));
    return std::min(wanted, share);
}

// Runs `work` over every job on the option's threads; a job that runs out of
// memory fails alone.
int RunMany(const Context &base, const std::vector<Job> &jobs, JobFn work) {
    Context c = base;
    c.rowProgress = jobs.size() == 1;
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    if (jobs.size() > 1) Report().Start(jobs.size(), "files");
    // The table is shared; every image gets its own driver instance, so
    // each thread works on instances of its own.
    auto worker = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            bool ok = false;
            try {
                ok = work(c, jobs[i].first, jobs[i].second);
            } catch (const std::bad_alloc &) {
                Report().Error(InputName(jobs[i].first) + ": out of memory");
            } catch (const std::length_error &) {
                Report().Error(InputName(jobs[i].first) + ": out of memory");
            }
            if (!ok) anyFailed = true;
            if (jobs.size() > 1) Report().Advance();
        }
    };
    unsigned n = std::max(1u, std::min<unsigned>(c.options.jobs, static_cast<unsigned>(jobs.size())));
    c.writeThreads = WriteThreadsPerImage(c.options, n);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    for (auto &t : threads) t.join();
    Report().Finish();
    return anyFailed ? kExitFailed : 0;
}

// check: one line per file on standard output, "OK: NAME (attributes)" or
// "ERROR: NAME: problem", the first problem of: the order and placement of
// the chunks (a local file or standard input), reading every row with the
// chunk CRCs and the Adler-32 verified, the end of the file (IEND, what
// follows it, the CRCs of the chunks after the image data). True when the
// file is sound.
bool CheckOne(const Context &c, const std::string &target) {
    auto problem = [&](const std::string &line) {
        std::printf("ERROR: %s\n", line.c_str());
        std::fflush(stdout);
        return false;
    };
    std::string name = target, error;
    TempFile spool;
    if (target == "-" && !SpoolStandardInput(&spool, &error)) return problem("standard input: " + error);
    if (target == "-") name = spool.path();
    ChunkStructure structure;
    if (!IsUrl(target)) {
        if (FILE *file = std::fopen(name.c_str(), "rb")) {
            if (!WalkChunkStructure(file, &structure)) structure = {};
            std::fclose(file);
        }
    }
    if (!structure.order.empty()) return problem(InputName(target) + ": " + structure.order);
    ReadPage page(c.driver);
    Failure f;
    const ReadOptions checking = {true, kInfoReading.fidelity};
    if (!page.Open(name, &f, checking)) {
        if (f.code == QORPNG_ERR_CHUNK_CRC)
            return problem(InputName(target) + ": CRC error in a chunk before the image data");
        return problem(OpenFailureMessage(c, target, name, f));
    }
    const Attributes &a = page.attributes();
    std::vector<uint8_t> row(static_cast<size_t>(a.RowBytes()));
    for (uint32_t y = 0; y < a.height; ++y) {
        if (page.ReadRow(row.data(), &f)) continue;
        if (f.code == QORPNG_ERR_CHUNK_CRC) return problem(InputName(target) + ": CRC error in an IDAT chunk");
        if (f.code == QORPNG_ERR_ADLER32)
            return problem(InputName(target) + ": Adler-32 error in the image data");
        return problem(InputName(target) + ": row " + std::to_string(y) + ": " + DriverMessage(f));
    }
    if (!structure.tail.empty()) return problem(InputName(target) + ": " + structure.tail);
    if (!c.options.quiet)
        std::printf("OK: %s (%ux%u, %u-bit %s, %u sample%s per pixel)\n", InputName(target).c_str(),
                    a.width, a.height, a.bitsPerSample, PhotometricName(a.photometric),
                    a.samplesPerPixel, a.samplesPerPixel == 1 ? "" : "s");
    std::fflush(stdout);
    return true;
}

int RunCheck(const Context &c) {
    int status = 0;
    for (const std::string &target : c.options.args)
        if (!CheckOne(c, target)) status = kExitFailed;
    return status;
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
        Report().Error("formats: error " + std::to_string(r) + " (" + ErrorMeaning(r) + ")");
        return kExitFailed;
    }
    std::printf("save formats: %u\n", count);
    for (uint16_t i = 0; i < count; ++i) {
        char name[256] = {0};
        QortSaveFormat format{};
        QortFormatAttributes attributes{};
        r = driver.FormatName(i, name, sizeof name, &format, &attributes);
        if (r < 0) {
            Report().Error("formats: format " + std::to_string(i) + ": error " + std::to_string(r) +
                           " (" + ErrorMeaning(r) + ")");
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

int Usage(const std::string &command, const std::string &problem) {
    Report().Error((command.empty() ? "" : command + ": ") + problem);
    std::fprintf(stderr, "Run 'qorpng%s --help' for %s.\n",
                 command.empty() ? "" : (" " + command).c_str(),
                 command.empty() ? "the commands" : "its options");
    return kExitUsage;
}

// The operands of decode and encode as jobs; "" or the usage problem.
std::string MakeJobs(const std::string &command, const Options &opt, std::vector<Job> *jobs) {
    const bool decode = command == "decode";
    if (opt.outDir.empty()) {
        if (opt.args.size() != 2)
            return "needs an input and an output (or -o DIR and the inputs), got " +
                   std::to_string(opt.args.size()) + " operand" + (opt.args.size() == 1 ? "" : "s");
        jobs->emplace_back(opt.args[0], opt.args[1]);
        if (decode && opt.format == OutputFormat::FromName && opt.args[1] != "-" &&
            KindForPath(opt.args[1]) == PnmKind::Unknown)
            return "cannot tell the output format from '" + opt.args[1] +
                   "': name it .pam, .ppm, .pgm or .pbm, or give --format";
        return "";
    }
    if (opt.args.empty()) return "needs at least one input with -o";
    std::string ext = ".png";
    if (decode) {
        switch (opt.format) {
        case OutputFormat::Ppm: ext = ".ppm"; break;
        case OutputFormat::Pgm: ext = ".pgm"; break;
        case OutputFormat::Pbm: ext = ".pbm"; break;
        case OutputFormat::Raw: ext = ".raw"; break;
        default: ext = ".pam"; break;
        }
    }
    for (const std::string &in : opt.args) jobs->emplace_back(in, opt.outDir + "/" + BaseName(in) + ext);
    return "";
}

// Loads the driver from $QORPNG_LIB_DIR, else from beside the program;
// reports a failure.
bool LoadDriver(Driver *driver) {
    const char *libDir = std::getenv("QORPNG_LIB_DIR");
    std::string error;
    if (driver->Load(libDir ? libDir : "", &error)) return true;
    Report().Error(error);
    return false;
}

int PrintVersion() {
    std::printf("qorpng %s\n", QORPNG_VERSION);
    Driver driver;
    if (!LoadDriver(&driver)) return kExitFailed;
    std::printf("driver %s, interface version %d\n", driver.Path().c_str(), QORPNG_INTERFACE_VERSION);
    return 0;
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(ProgramUsage().c_str(), stderr);
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(ProgramUsage().c_str(), stdout);
        return 0;
    }
    if (first == "--version" || first == "-V") return PrintVersion();
    const Command *command = FindCommand(first);
    if (!command) {
        return Usage("", first[0] == '-' ? "unknown option '" + first + "' (options follow the command)"
                                         : "unknown command '" + first + "'");
    }
    Options opt;
    std::string problem;
    if (!ParseOptions(*command, argc, argv, 2, &opt, &problem)) return Usage(command->name, problem);
    if (opt.help) {
        std::fputs(CommandHelp(*command).c_str(), stdout);
        return 0;
    }
    const std::string name = command->name;
    if (name == "formats" && !opt.args.empty()) return Usage(name, "takes no operands");
    if ((name == "info" || name == "check") && opt.args.empty())
        return Usage(name, "needs at least one target");
    if (name == "encode" && opt.exact && opt.level)
        return Usage(name, "--exact and --level cannot be given together");
    std::vector<Job> jobs;
    if ((name == "decode" || name == "encode") && !(problem = MakeJobs(name, opt, &jobs)).empty())
        return Usage(name, problem);
    // Standard input can be read once.
    size_t stdinUses = name == "info" || name == "check" ? std::count(opt.args.begin(), opt.args.end(), "-")
                                      : std::count_if(jobs.begin(), jobs.end(),
                                                      [](const Job &j) { return j.first == "-"; });
    if (stdinUses > 1) return Usage(name, "standard input (-) can be read only once");

    Report().Configure(isatty(STDERR_FILENO) && !opt.quiet, !opt.quiet);
    Driver driver;
    if (!LoadDriver(&driver)) return kExitFailed;
    Context c{driver, DirectoryOf(driver.Path()), opt, false};
    if (name == "info") return RunInfo(c);
    if (name == "check") return RunCheck(c);
    if (name == "formats") return RunFormats(driver);
    return RunMany(c, jobs, name == "decode" ? DecodeOne : EncodeOne);
}

}  // namespace

int main(int argc, char **argv) {
    InstallCleanupHandlers();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    Report().Finish();
    Report().Error("out of memory");
    return kExitFailed;
}
