// options.h - the qorpng program's command line: a table of commands, each
// with a table of options, from which both the parser and the help texts
// come. A new option is one row in its command's table (its names, its
// value's name, a line of help and the function that takes its value); a new
// command is one more Command.
//
// Forms accepted: --name VALUE, --name=VALUE, -x VALUE, -xVALUE, flags as
// --name or -x; "--" ends the options; "-" alone is an argument (standard
// input or output).
#ifndef QORPNG_TOOLS_OPTIONS_H
#define QORPNG_TOOLS_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Output forms of decode.
enum class OutputFormat { FromName, Pam, Ppm, Pgm, Pbm, Raw };

// Everything the options of any command set; each command reads its own.
struct Options {
    bool help = false;
    bool quiet = false;    // no progress bar, no notes
    bool json = false;     // info: JSON
    bool viaRam = false;   // info, decode: read through a "mem:" RAM file
    bool palette = false;  // encode: palette image when the colours allow
    OutputFormat format = OutputFormat::FromName;  // decode
    uint32_t dpi = 0;      // encode: 0 = no resolution
    unsigned jobs = 1;     // decode, encode: worker threads
    unsigned threads = 0;  // encode: write threads per image; 0 = not given
    unsigned level = 0;    // encode: compact level 1 to 9; 0 = not given (the default level)
    bool exact = false;    // encode: the driver's exact stream instead of a compact file
    std::string outDir;    // decode, encode: -o
    std::vector<std::string> args;  // the operands
};

// One option of a command. `take` gets the value ("" for a flag) and
// returns "" or what is wrong with the value, e.g. "needs a number from 1
// to 256, not '0'".
struct OptionSpec {
    const char *longName;   // without the dashes: "dpi"
    char shortName;         // 'j', or 0
    const char *valueName;  // "N", or nullptr for a flag
    const char *help;       // one line
    std::function<std::string(const std::string &value, Options *options)> take;
};

struct Command {
    const char *name;
    const char *summary;      // one line for the program's usage
    const char *synopsis;     // the usage lines after "usage: "
    const char *description;  // what it does, a few lines
    std::vector<OptionSpec> options;
};

// The commands of the program, in the order the usage lists them.
const std::vector<Command> &Commands();
const Command *FindCommand(const std::string &name);

// Parses argv[first..argc) for `command`. On a usage error returns false
// with *error saying what was wrong ("unknown option '--frob'", "-j needs a
// number from 1 to 256, not '0'", "--dpi needs a value").
bool ParseOptions(const Command &command, int argc, char **argv, int first, Options *options,
                  std::string *error);

// The help of a command, generated from its table; and the program's usage.
std::string CommandHelp(const Command &command);
std::string ProgramUsage();

// Reads a whole number from `text` within [low, high]; false otherwise.
bool ParseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t *value);

#endif
