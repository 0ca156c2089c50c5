// cli_test.cpp - the qorpng program as a shell user meets it: "-" for
// standard input and output (through pipes, byte for byte the same as with
// files), plain Netpbm input, usage errors that say what was wrong, one
// failure line with the system's or the server's reason, no half-written
// output, out of memory as one line, the progress bar on a terminal, and
// --version.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testdata.h"
#include "tools/tool.h"
#include "url/servers.h"

namespace {

using namespace tool;

const std::string kSuite = testdata::SuiteDir();

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> names;
        ASSERT_TRUE(testdata::SuiteNames(&names));
    }
    TempDir dir;
};

// Files and "-" give the same bytes: standard input is a pipe here, so a PNG
// read from it must pass through the program's temporary file.
TEST_F(Cli, StandardInputAndOutputGiveTheSameBytesAsFiles) {
    struct Case {
        std::string files, streams;  // the same job with files and with "-"
        std::string input;           // the file piped in for the streams form
        std::string output;          // the file the files form writes
    };
    const std::string in16 = kSuite + "/basn2c16.png", pal = kSuite + "/basn3p04.png",
                      inter = kSuite + "/basi0g04.png";
    ASSERT_EQ(Tool("decode " + in16 + " " + dir / "rgb16.pam").status, 0);
    ASSERT_EQ(Tool("decode " + pal + " " + dir / "pal.ppm").status, 0);
    const Case cases[] = {
        {"decode " + in16 + " " + dir / "a.pam", "decode - -", in16, dir / "a.pam"},
        {"decode " + pal + " " + dir / "a.ppm", "decode --format ppm - -", pal, dir / "a.ppm"},
        {"decode --raw " + inter + " " + dir / "a.raw", "decode --format raw - -", inter, dir / "a.raw"},
        {"decode --via-ram " + inter + " " + dir / "b.pam", "decode --via-ram - -", inter, dir / "b.pam"},
        {"encode " + dir / "rgb16.pam " + dir / "a.png", "encode - -", dir / "rgb16.pam", dir / "a.png"},
        {"encode --dpi 300 " + dir / "pal.ppm " + dir / "b.png", "encode --dpi=300 - -", dir / "pal.ppm",
         dir / "b.png"},
        // The palette needs two passes over the input: from a pipe it is
        // kept in a temporary file for the second.
        {"encode --palette " + dir / "pal.ppm " + dir / "c.png", "encode --palette - -", dir / "pal.ppm",
         dir / "c.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.streams);
        Result files = Tool(c.files);
        ASSERT_EQ(files.status, 0) << files.err;
        // Run in the scratch folder: no file named "-" may appear there.
        Result streams = Tool(c.streams, c.input, "cd '" + dir.path() + "' &&");
        ASSERT_EQ(streams.status, 0) << streams.err;
        EXPECT_FALSE(Exists(dir / "-"));
        std::vector<uint8_t> want = Slurp(c.output);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(std::vector<uint8_t>(streams.out.begin(), streams.out.end()) == want);
    }
    // info reads standard input too, and names it so.
    Result file = Tool("info " + pal);
    Result piped = Tool("info -", pal);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, piped.out.find('\n')), "standard input");
    EXPECT_EQ(piped.out.substr(piped.out.find('\n')), file.out.substr(file.out.find('\n')));
    // Standard input can be read once only.
    Result twice = Tool("info - -", pal);
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("standard input (-) can be read only once"), std::string::npos) << twice.err;
}

// Plain P1, P2 and P3 files read exactly like their binary twins: the PNG
// files written from them are the same bytes.
TEST_F(Cli, PlainNetpbmReadsLikeBinary) {
    const std::string bits = "\x40\xA0";  // rows 010 and 101, a byte each
    struct Case {
        const char *name;
        std::string plain, binary;
    } cases[] = {
        // Digits with or without whitespace between them, comments anywhere.
        {"P1", "P1\n# a comment\n3 2\n010\n1 0 # end of row\n1\n", "P4\n3 2\n" + bits},
        {"P2 at 4 bits", "P2\n3 1\n15\n0 7\n15\n", "P5\n3 1\n15\n" + std::string("\x00\x07\x0F", 3)},
        {"P2 at 16 bits", "P2 2 1 65535 1 65535", "P5\n2 1\n65535\n" + std::string("\x00\x01\xFF\xFF", 4)},
        {"P3", "P3 2 1 255\n255 0 0   0 128 255\n",
         "P6\n2 1\n255\n" + std::string("\xFF\x00\x00\x00\x80\xFF", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / "plain.pnm", c.plain);
        WriteText(dir / "binary.pnm", c.binary);
        Result plain = Tool("encode " + dir / "plain.pnm " + dir / "plain.png");
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(Tool("encode " + dir / "binary.pnm " + dir / "binary.png").status, 0);
        EXPECT_TRUE(Slurp(dir / "plain.png") == Slurp(dir / "binary.png"));
    }
    struct Bad {
        const char *name, *text, *needle;
    } bad[] = {
        {"a pixel of 2 in P1", "P1 2 1 0 2", "a plain PBM pixel that is neither 0 nor 1"},
        {"P2 cut short", "P2 2 2 255 1 2 3", "the file ends inside its pixel data"},
        {"P3 above its maximum", "P3 1 1 15 1 2 16", "a sample exceeds the maximum value"},
        {"a word in P2", "P2 1 1 255 x", "a plain sample that is not a number"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        WriteText(dir / "bad.pnm", b.text);
        Result r = Tool("encode " + dir / "bad.pnm " + dir / "bad.png");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qorpng: " + dir / "bad.pnm: " + b.needle + "\n");
        EXPECT_FALSE(Exists(dir / "bad.png"));
    }
}

TEST_F(Cli, UsageErrorsSayWhatWasWrong) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"", "usage: qorpng <command>"},
        {"frobnicate", "qorpng: unknown command 'frobnicate'"},
        {"--frob", "qorpng: unknown option '--frob' (options follow the command)"},
        {"decode --frob a.png b.pam", "qorpng: decode: unknown option '--frob'"},
        {"decode -x a.png b.pam", "qorpng: decode: unknown option '-x'"},
        {"decode -j 0 -o out a.png", "qorpng: decode: -j needs a whole number from 1 to 256, not '0'"},
        {"encode --jobs=300 -o out a.pam", "qorpng: encode: --jobs needs a whole number from 1 to 256, not '300'"},
        {"encode --dpi x a.pam b.png", "qorpng: encode: --dpi needs a whole number from 1 to 999999, not 'x'"},
        {"encode -t 0 a.pam b.png", "qorpng: encode: -t needs a whole number from 1 to 64, not '0'"},
        {"encode --threads=65 a.pam b.png", "qorpng: encode: --threads needs a whole number from 1 to 64, not '65'"},
        {"encode --level 0 a.pam b.png", "qorpng: encode: --level needs a whole number from 1 to 9, not '0'"},
        {"encode --level=10 a.pam b.png", "qorpng: encode: --level needs a whole number from 1 to 9, not '10'"},
        {"encode --exact --level 3 a.pam b.png", "qorpng: encode: --exact and --level cannot be given together"},
        {"encode --exact=1 a.pam b.png", "qorpng: encode: --exact takes no value"},
        {"decode --level 3 a.png b.pam", "qorpng: decode: unknown option '--level'"},
        {"decode -t 2 a.png b.pam", "qorpng: decode: unknown option '-t'"},
        {"encode a.pam b.png --dpi", "qorpng: encode: --dpi needs a value (N)"},
        {"decode --format gif a.png -", "qorpng: decode: --format needs one of pam, ppm, pgm, pbm, raw, not 'gif'"},
        {"decode --quiet=yes a.png b.pam", "qorpng: decode: --quiet takes no value"},
        {"decode onlyone.png", "qorpng: decode: needs an input and an output (or -o DIR and the inputs), got 1 operand"},
        {"decode a.png b.bin", "qorpng: decode: cannot tell the output format from 'b.bin': name it .pam, .ppm, .pgm or .pbm, or give --format"},
        {"info", "qorpng: info: needs at least one target"},
        {"formats extra", "qorpng: formats: takes no operands"},
        {"encode -o out", "qorpng: encode: needs at least one input with -o"},
        {"info --palette a.png", "qorpng: info: unknown option '--palette'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.compare(0, c.message.size(), c.message), 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Help goes to standard output and succeeds; it lists every option.
    Result help = Tool("encode --help");
    EXPECT_EQ(help.status, 0);
    for (const char *option :
         {"--dpi N", "--palette", "--level N", "--exact", "-o, --output-dir DIR", "-j, --jobs N", "-q, --quiet"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
    // "--" ends the options: a file whose name begins with a dash.
    ASSERT_EQ(Tool("decode " + kSuite + "/basn0g08.png " + dir / "g.pgm").status, 0);
    Result dashed = Tool("encode -- -g.pgm out.png", "", "cd '" + dir.path() + "' && cp g.pgm ./-g.pgm &&");
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(Exists(dir / "out.png"));
}

// Every failure is one line naming the target, the step and the driver's
// code; an open adds what the system or the server said.
TEST_F(Cli, FailuresAreOneLineWithTheReason) {
    std::vector<uint8_t> full = Slurp(kSuite + "/basn2c08.png");
    ASSERT_GT(full.size(), 100u);
    WriteText(dir / "cut.png", std::string(full.begin(), full.begin() + 20));  // inside IHDR
    WriteText(dir / "text.png", "this is not a PNG file at all\n");
    mkdir((dir / "folder.png").c_str(), 0700);
    urltest::TempDir root, cache, logs;
    urltest::CacheDirScope scope(cache.path());  // the program inherits it
    urltest::HttpServer http(root.path(), logs / "requests");
    ASSERT_GT(http.port(), 0) << "the HTTP server did not start";

    struct Case {
        std::string args, line;
    } cases[] = {
        {"info " + dir / "missing.png",
         dir / "missing.png: opening failed: error -4515 (cannot be opened for reading): No such file or directory"},
        {"decode " + dir / "folder.png " + dir / "o.pam",
         dir / "folder.png: opening failed: error -4515 (cannot be opened for reading): Is a directory"},
        {"info " + http.url("/missing.png"),
         http.url("/missing.png") +
             ": opening failed: error -4515 (cannot be opened for reading): the server answered HTTP/1.1 404 Not Found"},
        {"encode " + dir / "g.pgm /nonexistent-dir/o.png",
         "/nonexistent-dir/o.png: creating failed: error -4514 (file or path not found): No such file or directory"},
        {"encode " + dir / "g.pgm " + dir / "folder.png",
         dir / "folder.png: creating failed: error -4513 (access denied): Is a directory"},
        {"decode " + dir / "cut.png " + dir / "o.pam",
         dir / "cut.png: opening the page failed: error -4415 (file ends inside its header)"},
        {"decode " + dir / "text.png " + dir / "o.pam",
         dir / "text.png: opening failed: error -4453 (not a valid or supported PNG file or format)"},
        {"decode " + kSuite + "/xd3n2c08.png " + dir / "o.pam",
         kSuite + "/xd3n2c08.png: opening the page failed: error -15001 (unsupported PNG bit depth)"},
        {"decode " + kSuite + "/basn2c08.png /nonexistent-dir/o.pam",
         "/nonexistent-dir/o.pam: cannot be written: No such file or directory"},
        {"decode " + kSuite + "/basn2c08.png " + dir / "c.pbm",
         kSuite + "/basn2c08.png: PBM holds only 1-bit grey images"},
        {"encode " + dir / "missing.pam " + dir / "o.png", dir / "missing.pam: cannot be read: No such file or directory"},
        {"encode " + dir / "text.png " + dir / "o.png", dir / "text.png: not a PBM, PGM, PPM or PAM file"},
    };
    ASSERT_EQ(Tool("decode " + kSuite + "/basn0g08.png " + dir / "g.pgm").status, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qorpng: " + c.line + "\n");
    }
    if (geteuid() != 0) {  // root reads every file
        WriteText(dir / "locked.png", std::string(full.begin(), full.end()));
        chmod((dir / "locked.png").c_str(), 0);
        Result r = Tool("info " + dir / "locked.png");
        EXPECT_EQ(r.err, "qorpng: " + dir / "locked.png" +
                             ": opening failed: error -4515 (cannot be opened for reading): Permission denied\n");
    }
    // A failing target among good ones: the others are still done, status 1.
    Result r = Tool("info " + kSuite + "/basn0g08.png " + dir / "text.png " + kSuite + "/basn2c08.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("basn2c08.png"), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Write threads, asked for with -t, with QORPNG_THREADS or by default, and
// shared among -j jobs, never change a byte of the file.
TEST_F(Cli, WriteThreadsGiveTheSameFile) {
    // 256 x 300 RGB of noise and gradients: about seven deflate blocks.
    std::string ppm = "P6\n256 300\n255\n";
    uint32_t x = 7;
    for (int i = 0; i < 256 * 300 * 3; ++i)
        ppm += static_cast<char>((i / 3) % 256 + (((x = x * 1103515245u + 12345u) >> 29)));
    WriteText(dir / "grad.ppm", ppm);
    ASSERT_EQ(Tool("encode -t 1 " + dir / "grad.ppm " + dir / "one.png").status, 0);
    const std::vector<uint8_t> one = Slurp(dir / "one.png");
    ASSERT_GT(one.size(), 100000u);
    struct Case {
        std::string before, args;
    } cases[] = {
        {"", "encode -t 4 " + dir / "grad.ppm " + dir / "out.png"},
        {"", "encode " + dir / "grad.ppm " + dir / "out.png"},
        {"QORPNG_THREADS=3", "encode " + dir / "grad.ppm " + dir / "out.png"},
        {"QORPNG_THREADS=0", "encode " + dir / "grad.ppm " + dir / "out.png"},
        {"", "encode -j 2 -t 8 -o " + dir / "many " + dir / "grad.ppm " + dir / "grad.ppm"},
    };
    ASSERT_EQ(0, mkdir((dir / "many").c_str(), 0755));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before + " " + c.args);
        Result r = Tool(c.args, "", c.before);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string written = c.args.find("-o ") != std::string::npos ? dir / "many/grad.png" : dir / "out.png";
        EXPECT_TRUE(Slurp(written) == one);
    }
}

// A job that fails part-way leaves no output file behind.
TEST_F(Cli, NoHalfWrittenOutput) {
    // Noise that does not compress: the image data stop after a few rows.
    std::string noise = "P5\n64 256\n255\n";
    uint32_t x = 1;
    for (int i = 0; i < 64 * 256; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
    WriteText(dir / "noise.pgm", noise);
    ASSERT_EQ(Tool("encode " + dir / "noise.pgm " + dir / "noise.png").status, 0);
    std::vector<uint8_t> full = Slurp(dir / "noise.png");
    ASSERT_GT(full.size(), 8000u);
    WriteText(dir / "short.png", std::string(full.begin(), full.begin() + 4000));
    Result r = Tool("decode " + dir / "short.png " + dir / "short.pam");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reading the rows failed"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "short.pam"));
    // A PAM whose rows stop half-way.
    ASSERT_EQ(Tool("decode " + kSuite + "/basn2c08.png " + dir / "full.pam").status, 0);
    std::string pam = SlurpText(dir / "full.pam");
    WriteText(dir / "half.pam", pam.substr(0, pam.size() / 2));
    r = Tool("encode " + dir / "half.pam " + dir / "half.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qorpng: " + dir / "half.pam: the file ends inside its pixel data\n");
    EXPECT_FALSE(Exists(dir / "half.png"));
}

// Images too big for the memory: one line, status 1, no crash. The program
// runs under an address-space limit; the sanitizers need the address space
// (and AddressSanitizer's operator new ends the process instead of
// throwing), so their builds leave this to the plain one.
TEST_F(Cli, OutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs the plain build: the sanitizers cannot run under an address-space limit";
#endif
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "needs the plain build: the sanitizers cannot run under an address-space limit";
#endif
#endif
    const std::string limited = "ulimit -v 2097152;";  // KiB: 2 GiB
    // A PAM row of 4294967295 RGBA pixels at 16 bits: 32 GiB.
    WriteText(dir / "wide.pam", "P7\nWIDTH 4294967295\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    Result r = Tool("encode " + dir / "wide.pam " + dir / "wide.png", "", limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qorpng: " + dir / "wide.pam: out of memory\n");
    EXPECT_FALSE(Exists(dir / "wide.png"));
    // A 60000 x 60000 interlaced RGB header: the whole image, 10.8 GB, is
    // more than a page may hold by default, and the page open refuses it.
    std::vector<uint8_t> png = Slurp(kSuite + "/basi2c08.png");
    ASSERT_GT(png.size(), 33u);
    const uint8_t ihdr[] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 1};
    std::copy(std::begin(ihdr), std::end(ihdr), png.begin() + 16);  // the CRC is not checked
    WriteText(dir / "huge.png", std::string(png.begin(), png.end()));
    r = Tool("decode " + dir / "huge.png " + dir / "huge.pam", "", limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qorpng: " + dir / "huge.png: opening the page failed: error -4701 (the page would "
                     "need more memory than its limit allows)\n");
    EXPECT_FALSE(Exists(dir / "huge.pam"));
}

// Runs the program on a pseudo-terminal (no output processing, so bytes
// arrive as written) with standard output to /dev/null; what it wrote to
// the terminal, and its exit status.
std::string OnTerminal(const std::string &args, int *status) {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::string cmd = kTool + " " + args;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The lines of terminal output as the terminal shows them: each ends in
// '\n', and what shows is what follows its last '\r'.
std::vector<std::string> ShownLines(const std::string &out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out.substr(start, nl - start);
        size_t cr = line.rfind('\r');
        lines.push_back(cr == std::string::npos ? line : line.substr(cr + 1));
    }
    return lines;
}

TEST_F(Cli, ProgressBarOnATerminalNeverMixedIntoErrors) {
    // One tall image: the bar counts its rows, from 0 to the last, and is
    // erased at the end.
    std::string pam = "P7\nWIDTH 64\nHEIGHT 3000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    for (int i = 0; i < 64 * 3000 * 3; ++i) pam += static_cast<char>(i * 7 % 251);
    WriteText(dir / "tall.pam", pam);
    int status = 0;
    std::string out = OnTerminal("encode " + dir / "tall.pam " + dir / "tall.png", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("] 0/3000 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("] 3000/3000 rows"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), std::string::npos) << "the bar leaves no line behind";
    // Erased at the end: "\r", as many spaces as the bar had, "\r".
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), '\r');
    const size_t erase = out.rfind('\r', out.size() - 2);
    ASSERT_NE(erase, std::string::npos);
    EXPECT_EQ(out.find_first_not_of(' ', erase + 1), out.size() - 1) << out;
    out = OnTerminal("decode " + dir / "tall.png " + dir / "tall2.pam", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("] 3000/3000 rows"), std::string::npos) << out;
    EXPECT_TRUE(Slurp(dir / "tall2.pam") == Slurp(dir / "tall.pam"));
    // --quiet: nothing at all.
    EXPECT_EQ(OnTerminal("decode --quiet " + dir / "tall.png " + dir / "tall3.pam", &status), "");

    // Many files, one of them broken: the bar counts files, and the error is
    // a line of its own, the bar erased before it.
    WriteText(dir / "broken.png", "not a PNG");
    out = OnTerminal("decode -o " + dir.path() + " " + kSuite + "/basn0g08.png " + dir / "broken.png " +
                         kSuite + "/basn2c08.png",
                     &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("] 3/3 files"), std::string::npos) << out;
    std::vector<std::string> lines = ShownLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0], "qorpng: " + dir / "broken.png" +
                            ": opening failed: error -4453 (not a valid or supported PNG file or format)");
    // Not on a terminal (standard error a file): no bar.
    Result r = Tool("decode " + dir / "tall.png " + dir / "tall4.pam");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, VersionNamesTheProgramAndTheDriver) {
    Result r = Tool("--version");
    EXPECT_EQ(r.status, 0);
    const std::string first = "qorpng " QORPNG_VERSION "\n";
    ASSERT_EQ(r.out.compare(0, first.size(), first), 0) << r.out;
    const std::string second = r.out.substr(first.size());
    EXPECT_EQ(second.compare(0, 7, "driver "), 0) << second;
    EXPECT_NE(second.find("/libqorpng.so.1"), std::string::npos) << second;
    EXPECT_NE(second.find(", interface version 99\n"), std::string::npos) << second;
}

}  // namespace
