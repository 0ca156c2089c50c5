// files_test.cpp - the default file functions when the system fails them in
// ways a test cannot arrange through a real file system: this program puts
// its own close() in front of the C library's, so that a close can report
// failure after it released the descriptor, as Linux does for EIO.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "io/fileio.h"
#include "io/handle.h"

namespace {
bool gFailNextClose = false;  // the next close() releases the descriptor and fails with EIO
}

extern "C" int close(int fd) {
    long r = syscall(SYS_close, fd);
    if (r == 0 && gFailNextClose) {
        gFailNextClose = false;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(r);
}

namespace {

// A scratch directory under /tmp, removed with what it holds.
struct Scratch {
    std::string dir;
    Scratch() {
        char pattern[] = "/tmp/qorpng-robust-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Put(const std::string &name, const std::string &bytes) const {
        std::string path = dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
};

std::u16string U16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::string Contents(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    if (f) std::fclose(f);
    return out;
}

// openRead with access read and write opens the file for reading; the first
// write re-opens it. When the close of that re-open fails, the descriptor
// is gone all the same: the system may hand its number to the next file
// opened, which later writes of the handle must never reach.
TEST(ReopenForWrite, AFailedCloseLeavesNoDescriptorBehind) {
    Scratch scratch;
    std::string a = scratch.Put("a.png", "abcd");
    std::string b = scratch.Put("b.png", "BBBB");
    std::u16string wide = U16(a);
    int64_t h = DefaultOpenReadW(wide.c_str(), 0, 0, 0, 2);
    ASSERT_GT(h, 0);
    const int released = static_cast<int>(RecordFromHandle(h)->file);

    gFailNextClose = true;
    EXPECT_EQ(DefaultWrite(h, "x", 1), QORPNG_ERR_CLOSE_FILE);
    // Another file now gets the released number.
    int other = open(b.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(other, released);

    EXPECT_LT(DefaultWrite(h, "y", 1), 0);
    EXPECT_LT(DefaultSeek(h, 0, 0), 0);
    EXPECT_LT(DefaultClose(h), 0);
    // The other file's descriptor is still open, and neither file changed.
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    EXPECT_EQ(Contents(a), "abcd");
    EXPECT_EQ(Contents(b), "BBBB");
    char byte = 0;
    EXPECT_EQ(pread(other, &byte, 1, 0), 1);
    close(other);
}

}  // namespace
