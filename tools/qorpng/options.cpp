// options.cpp - the command and option tables and their parser.
#include "options.h"

#include <algorithm>
#include <cstring>

namespace {

// Flags.
OptionSpec Flag(const char *longName, char shortName, const char *help, bool Options::*field) {
    // The lambda copies the member pointer, so one function serves each flag: it ignores its value
    // argument and sets the given field. The null valueName is what makes ParseOptions refuse a
    // value for the option.
    return {longName, shortName, nullptr, help, [field](const std::string &, Options *o) {
                o->*field = true;
                return std::string();
            }};
}

// These shared rows are built during static initialisation and copied into the tables by
// MakeCommands. Commands() must therefore not be called from another file's static initialiser,
// which could run before them.
const OptionSpec kHelp = Flag("help", 'h', "show this help", &Options::help);
const OptionSpec kQuiet = Flag("quiet", 'q', "no progress bar and no notes on standard error",
                               &Options::quiet);
const OptionSpec kViaRam = Flag("via-ram", 0, "read each file through a \"mem:\" RAM file",
                                &Options::viaRam);

// Worded to follow the option's name, which ParseOptions puts in front: "-j needs a whole number
// from 1 to 256, not '0'".
std::string NotANumber(const std::string &value, uint64_t low, uint64_t high) {
    return "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + value + "'";
}

const OptionSpec kJobs = {"jobs", 'j', "N", "worker threads, one driver instance each (1 to 256)",
                          [](const std::string &v, Options *o) {
                              uint64_t n;
                              // The limits stand in the check, the message and the help text, and
                              // must be changed together. n is set only when ParseNumber succeeds,
                              // and the upper limit keeps the cast lossless.
                              if (!ParseNumber(v, 1, 256, &n)) return NotANumber(v, 1, 256);
                              o->jobs = static_cast<unsigned>(n);
                              return std::string();
                          }};

const OptionSpec kThreads = {
    "threads", 't', "N",
    "write threads per image (1 to 64); default $QORPNG_THREADS, else every processor, shared among the -j jobs",
    [](const std::string &v, Options *o) {
        uint64_t n;
        if (!ParseNumber(v, 1, 64, &n)) return NotANumber(v, 1, 64);
        o->threads = static_cast<unsigned>(n);
        return std::string();
    }};

const OptionSpec kLevel = {
    "level", 0, "N", "compact level, 1 (fastest) to 9 (smallest); default 6",
    [](const std::string &v, Options *o) {
        uint64_t n;
        // As 0 is out of range, a level still at 0 after parsing means that --level was absent;
        // the default of 6 named in the help is not filled in here.
        if (!ParseNumber(v, 1, 9, &n)) return NotANumber(v, 1, 9);
        o->level = static_cast<unsigned>(n);
        return std::string();
    }};

// A function, not a constant, because decode and encode have different help lines for this option.
// An empty name, as from --output-dir=, is refused: it would look the same as no -o at all.
OptionSpec OutDir(const char *what) {
    return {"output-dir", 'o', "DIR", what, [](const std::string &v, Options *o) {
                if (v.empty()) return std::string("needs a folder name");
                o->outDir = v;
                return std::string();
            }};
}

// Names match exactly, in lower case. On a miss *format is left as it was. FromName has no row
// here, so --format cannot select it.
bool FormatByName(const std::string &name, OutputFormat *format) {
    static const struct {
        const char *name;
        OutputFormat format;
    } kFormats[] = {{"pam", OutputFormat::Pam}, {"ppm", OutputFormat::Ppm},
                    {"pgm", OutputFormat::Pgm}, {"pbm", OutputFormat::Pbm},
                    {"raw", OutputFormat::Raw}};
    for (const auto &f : kFormats)
        if (name == f.name) {
            *format = f.format;
            return true;
        }
    return false;
}

std::vector<Command> MakeCommands() {
    std::vector<Command> commands;
    commands.push_back(
        {"info", "show a PNG file's attributes", "qorpng info [options] TARGET...",
         "Shows width, height, bits per sample, samples per pixel, photometric\n"
         "interpretation, resolution and palette size of each TARGET: a path, an\n"
         "http, https or ftp URL, or - for standard input.",
         {Flag("json", 0, "one JSON object per target, in a JSON array", &Options::json), kViaRam,
          kQuiet, kHelp}});
    commands.push_back(
        {"decode", "PNG to PAM, PPM, PGM or PBM (or the raw rows)", "qorpng decode [options] IN OUT\n       qorpng decode [options] -o DIR IN...",
         "Writes each PNG image (a path, a URL or - for standard input) as PAM, PPM,\n"
         "PGM or PBM, chosen by --format or by OUT's extension; OUT - is standard\n"
         "output (PAM unless --format says otherwise). 16-bit samples are written\n"
         "big-endian, 1-, 2- and 4-bit samples unpacked, palettes resolved to RGB;\n"
         "PAM and raw rows keep the alpha of grey with alpha and of tRNS (as RGBA).\n"
         "Rows are written as the driver delivers them.",
         {{"format", 0, "F", "pam, ppm, pgm, pbm, or raw (the rows as the driver delivers them)",
           [](const std::string &v, Options *o) {
               // The format goes straight into the options. --raw writes the same field, so when
               // both are given the later one wins.
               if (!FormatByName(v, &o->format))
                   return "needs one of pam, ppm, pgm, pbm, raw, not '" + v + "'";
               return std::string();
           }},
          {"raw", 0, nullptr, "the same as --format raw",
           [](const std::string &, Options *o) {
               o->format = OutputFormat::Raw;
               return std::string();
           }},
          kViaRam, OutDir("write each IN as DIR/NAME.pam (or the --format's extension)"), kJobs,
          kQuiet, kHelp}});
    commands.push_back(
        {"encode", "PAM, PPM, PGM or PBM to PNG", "qorpng encode [options] IN OUT.png\n       qorpng encode [options] -o DIR IN...",
         "Reads a Netpbm image (PBM, PGM, PPM, plain or binary, or PAM; 1 to 16 bits;\n"
         "grey, grey with alpha, RGB, RGBA; - for standard input) and writes it as PNG\n"
         "through the driver; OUT - is standard output. Grey with alpha is written as\n"
         "RGBA, which the driver can write. Rows are read as they are written.\n"
         "Files are compact: each row gets the PNG filter expected to compress best and\n"
         "the image data a stronger deflate encoder (--level); --exact writes what the\n"
         "driver writes for any host (filter None, its own fixed deflate design).",
         {{"dpi", 0, "N", "set the resolution tags to N pixels per inch (1 to 999999)",
           [](const std::string &v, Options *o) {
               uint64_t n;
               if (!ParseNumber(v, 1, 999999, &n)) return NotANumber(v, 1, 999999);
               o->dpi = static_cast<uint32_t>(n);
               return std::string();
           }},
          Flag("palette", 0,
               "write a 4- or 8-bit palette image when the input has at most 16 or 256 colours",
               &Options::palette),
          kLevel,
          Flag("exact", 0, "write the driver's exact stream, as a host gets it, not a compact file",
               &Options::exact),
          OutDir("write each IN as DIR/NAME.png"), kJobs, kThreads, kQuiet, kHelp}});
    // The quiet row is made anew here because its help line differs from kQuiet's; both set the
    // same field.
    commands.push_back(
        {"check", "verify PNG files: structure, chunk CRCs, Adler-32", "qorpng check [options] FILE...",
         "Reads each FILE (a path, a URL or - for standard input) to its last row with\n"
         "the driver's verified reading and prints one line for it: \"OK: FILE\" and\n"
         "its attributes, or \"ERROR: FILE: \" and the first problem found: chunks out\n"
         "of order (IHDR not first, PLTE misplaced, IDAT chunks not consecutive, an\n"
         "unknown critical chunk), a chunk whose CRC does not match, image data that\n"
         "do not match their Adler-32, a damaged or short file, no IEND chunk, data\n"
         "after it. The order of a URL's chunks is not walked.\n"
         "Exit status 0 when every file is sound, 1 otherwise.",
         {Flag("quiet", 'q', "print only the files with problems", &Options::quiet), kHelp}});
    commands.push_back({"formats", "the driver's name and save formats", "qorpng formats",
                        "Shows the driver's name and its save formats with the tag values\n"
                        "each implies.",
                        {kHelp}});
    return commands;
}

const OptionSpec *FindLong(const Command &c, const std::string &name) {
    for (const OptionSpec &o : c.options)
        if (name == o.longName) return &o;
    return nullptr;
}

const OptionSpec *FindShort(const Command &c, char name) {
    // Options without a letter hold 0, which the first test skips so that it cannot count as a
    // match.
    for (const OptionSpec &o : c.options)
        if (o.shortName && o.shortName == name) return &o;
    return nullptr;
}

std::string Shown(const OptionSpec &o) {
    std::string s = "--" + std::string(o.longName);
    if (o.shortName) s = std::string("-") + o.shortName + ", " + s;
    if (o.valueName) s += std::string(" ") + o.valueName;
    return s;
}

}  // namespace

const std::vector<Command> &Commands() {
    // Built on the first call and not changed afterwards, which is why the pointers from
    // FindCommand stay valid.
    static const std::vector<Command> commands = MakeCommands();
    return commands;
}

const Command *FindCommand(const std::string &name) {
    for (const Command &c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

bool ParseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t *value) {
    // At most 18 digits fit in 64 bits, so stoull cannot throw, and the digit test keeps out the
    // signs and spaces that stoull would accept. Leading zeros pass: "007" is 7. *value is written
    // only on success.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t v = std::stoull(text);
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool ParseOptions(const Command &command, int argc, char **argv, int first, Options *options,
                  std::string *error) {
    bool operandsOnly = false;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" and an empty argument are operands, so past this test there are at least two
        // characters and a[1] below exists. Operands and options may be mixed; after "--" even
        // "-q" is an operand.
        if (operandsOnly || a == "-" || a.empty() || a[0] != '-') {
            options->args.push_back(a);
            continue;
        }
        if (a == "--") {
            operandsOnly = true;
            continue;
        }
        const OptionSpec *spec = nullptr;
        std::string shown, value;
        bool hasValue = false;
        if (a.compare(0, 2, "--") == 0) {
            // Only the first '=' splits, so --output-dir=a=b gives "a=b". An '=' with nothing
            // after it still counts as a value, an empty one.
            size_t eq = a.find('=');
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            spec = FindLong(command, name);
            shown = "--" + name;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                hasValue = true;
            }
        } else {
            spec = FindShort(command, a[1]);
            shown = a.substr(0, 2);
            // What follows the letter is its value: -j8 gives "8". Flags therefore cannot be
            // bundled: -qh is -q with the value "h" and is refused below.
            if (a.size() > 2) {
                value = a.substr(2);
                hasValue = true;
            }
        }
        // A long option is reported without its value, --frob=3 as '--frob', a short one as typed.
        if (!spec) {
            *error = "unknown option '" + (a.compare(0, 2, "--") == 0 ? shown : a) + "'";
            return false;
        }
        if (!spec->valueName) {
            if (hasValue) {
                *error = shown + " takes no value";
                return false;
            }
        } else if (!hasValue) {
            if (i + 1 >= argc) {
                *error = shown + " needs a value (" + spec->valueName + ")";
                return false;
            }
            // The next argument is taken whatever it looks like, so --output-dir -q makes "-q" the
            // folder. The increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        // Options take effect one by one, so a repeated option keeps its last value, and after a
        // failure *options still holds what came before the error.
        std::string wrong = spec->take(value, options);
        if (!wrong.empty()) {
            *error = shown + " " + wrong;
            return false;
        }
    }
    return true;
}

std::string CommandHelp(const Command &command) {
    std::string s = "usage: " + std::string(command.synopsis) + "\n" + command.description + "\n";
    if (!command.options.empty()) {
        s += "options:\n";
        // The first pass finds the widest left column, the second pads to it. For info the widest
        // is "-q, --quiet" with 11 characters, so "--json" gets 11 - 6 + 2 = 7 spaces.
        size_t width = 0;
        for (const OptionSpec &o : command.options) width = std::max(width, Shown(o).size());
        for (const OptionSpec &o : command.options) {
            std::string left = Shown(o);
            s += "  " + left + std::string(width - left.size() + 2, ' ') + o.help + "\n";
        }
    }
    return s;
}

std::string ProgramUsage() {
    std::string s =
        "usage: qorpng <command> [options] ...\n"
        "       qorpng --version | --help\n"
        "commands:\n";
    for (const Command &c : Commands()) {
        // Names are padded to 9 columns: "info" gets 5 spaces. A name longer than 9 characters
        // would make the unsigned subtraction wrap and ask for a huge string, so the column must
        // be widened along with such a name.
        s += "  " + std::string(c.name) + std::string(9 - std::strlen(c.name), ' ') + c.summary +
             "\n";
    }
    s += "Run 'qorpng <command> --help' for a command's options.\n";
    return s;
}
