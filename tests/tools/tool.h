// tool.h - running the qorpng program from the tests: its exit status, its
// standard output and its standard error; scratch folders; PAM files.
#ifndef QORPNG_TESTS_TOOLS_TOOL_H
#define QORPNG_TESTS_TOOLS_TOOL_H

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool {

const std::string kTool = std::string(QORPNG_BUILD_DIR) + "/bin/qorpng";

struct Result {
    int status;       // the exit status, or -1 when a signal ended it
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
};

// Runs `qorpng ARGS` through /bin/sh (ARGS quoted by the caller where
// needed). With `input` set, standard input is a pipe fed from that file
// (so the program cannot seek in it); `before` goes in front of the command
// (a "cd DIR &&", a "ulimit -v N;").
inline Result Tool(const std::string &args, const std::string &input = "",
                const std::string &before = "") {
    char errName[] = "/tmp/qorpng-tool-err-XXXXXX";
    int fd = mkstemp(errName);
    close(fd);
    std::string cmd = before + " " + (input.empty() ? "" : "cat '" + input + "' | ") + kTool + " " +
                      args + " 2>" + errName;
    Result r;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errName);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    unlink(errName);
    return r;
}

inline std::vector<uint8_t> Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string SlurpText(const std::string &path) {
    std::vector<uint8_t> b = Slurp(path);
    return std::string(b.begin(), b.end());
}

inline void WriteText(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/qorpng-tool-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &f) const { return path_ + "/" + f; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A PAM file's header fields and samples.
struct Pam {
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupltype;
    std::vector<uint32_t> samples;
};

inline bool ParsePam(const std::vector<uint8_t> &b, Pam *pam) {
    std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 200));
    size_t end = head.find("ENDHDR\n");
    if (head.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
    char tupl[40] = {0};
    if (std::sscanf(head.c_str(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %39s",
                    &pam->width, &pam->height, &pam->depth, &pam->maxval, tupl) != 5)
        return false;
    pam->tupltype = tupl;
    size_t pos = end + 7, count = size_t{pam->width} * pam->height * pam->depth;
    size_t size = pam->maxval > 255 ? 2 : 1;
    if (b.size() != pos + count * size) return false;
    pam->samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        pam->samples[i] = size == 2 ? (b[pos + 2 * i] << 8) | b[pos + 2 * i + 1] : b[pos + i];
    return true;
}

}  // namespace tool

#endif
