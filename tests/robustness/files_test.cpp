// files_test.cpp - the default file functions where files are shared: the
// share modes between opens of one file, within this process and across
// processes, and a close that the system fails in a way a test cannot
// arrange through a real file system (this program puts its own close() in
// front of the C library's, so that a close can report failure after it
// released the descriptor, as Linux does for EIO).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/fileio.h"
#include "io/handle.h"
#include "platform/platform.h"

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

// ---- Share modes -----------------------------------------------------------
// openRead's flags: bits 0-1 the access, bits 4-7 what others may do (0
// read and write, 16 nothing, 32 read, 48 write). openWrite creates or
// replaces with read and write access and lets others read and write.
constexpr uint32_t kShareNone = 0x10, kShareRead = 0x20;

int64_t OpenRead(const std::string &path, uint32_t flags) {
    std::u16string wide = U16(path);
    return DefaultOpenReadW(wide.c_str(), 0, 0, 0, flags);
}
int64_t OpenWrite(const std::string &path) {
    std::u16string wide = U16(path);
    return DefaultOpenWriteW(wide.c_str(), 0, 0, 0, 0);
}

// An open for writing where a reader lets nobody else write: refused with
// the create code, and the reader's file is not truncated under it. Where
// the reader lets others write, the same open goes through.
TEST(ShareModes, AWriterMeetsTheReadersShareMode) {
    Scratch scratch;
    const std::string f = scratch.Put("f.png", "contents");
    for (uint32_t share : {kShareNone, kShareRead}) {
        SCOPED_TRACE(share);
        int64_t reader = OpenRead(f, share);
        ASSERT_GT(reader, 0);
        EXPECT_EQ(OpenWrite(f), QORPNG_ERR_CREATE_FILE);
        EXPECT_EQ(Contents(f), "contents");
        char got[8] = {};
        EXPECT_EQ(DefaultRead(reader, got, 8), 8);
        EXPECT_EQ(DefaultClose(reader), 0);
    }
    int64_t reader = OpenRead(f, 0);  // others may read and write
    ASSERT_GT(reader, 0);
    int64_t writer = OpenWrite(f);
    EXPECT_GT(writer, 0);
    EXPECT_EQ(Contents(f), "");
    EXPECT_EQ(DefaultClose(writer), 0);
    EXPECT_EQ(DefaultClose(reader), 0);
}

// A reader that lets nobody write, or nobody at all, is refused while the
// file is open for writing; once the writer has closed it opens.
TEST(ShareModes, AReaderMeetsTheWritersAccess) {
    Scratch scratch;
    const std::string f = scratch.Put("g.png", "x");
    int64_t writer = OpenWrite(f);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(OpenRead(f, kShareNone), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(OpenRead(f, kShareRead), QORPNG_ERR_OPEN_READ);
    int64_t shared = OpenRead(f, 0);
    EXPECT_GT(shared, 0);
    EXPECT_EQ(DefaultClose(shared), 0);
    EXPECT_EQ(DefaultClose(writer), 0);
    int64_t alone = OpenRead(f, kShareNone);
    EXPECT_GT(alone, 0);
    EXPECT_EQ(DefaultClose(alone), 0);
}

// The system's rule at the platform layer, over every access and share
// mode of two opens: the second opens only when each one's access is what
// the other lets others do; a refusal is a sharing violation (32) and
// changes nothing.
TEST(ShareModes, EveryPairOfOpens) {
    Scratch scratch;
    const std::string path = scratch.Put("h.png", "abc");
    const std::u16string name = U16(path);
    const uint32_t accesses[] = {PLAT_ACCESS_READ, PLAT_ACCESS_WRITE,
                                 PLAT_ACCESS_READ | PLAT_ACCESS_WRITE};
    const uint32_t shares[] = {0, PLAT_SHARE_READ, PLAT_SHARE_WRITE,
                               PLAT_SHARE_READ | PLAT_SHARE_WRITE};
    auto allows = [](uint32_t share, uint32_t access) {
        return ((access & PLAT_ACCESS_READ) == 0 || (share & PLAT_SHARE_READ)) &&
               ((access & PLAT_ACCESS_WRITE) == 0 || (share & PLAT_SHARE_WRITE));
    };
    for (uint32_t a1 : accesses)
        for (uint32_t s1 : shares)
            for (uint32_t a2 : accesses)
                for (uint32_t s2 : shares) {
                    SCOPED_TRACE(::testing::Message() << "first " << a1 << "/" << s1 << ", second "
                                                      << a2 << "/" << s2);
                    PlatFile first = PlatFileOpen(name.c_str(), a1, s1, PLAT_OPEN_EXISTING,
                                                  PLAT_ATTR_NORMAL);
                    ASSERT_NE(first, PLAT_INVALID_FILE);
                    PlatSetLastError(0);
                    // The second replaces the file when it may write, as a
                    // create would: a refusal must leave it whole.
                    const uint32_t disposition =
                        (a2 & PLAT_ACCESS_WRITE) ? PLAT_CREATE_ALWAYS : PLAT_OPEN_EXISTING;
                    PlatFile second = PlatFileOpen(name.c_str(), a2, s2, disposition, PLAT_ATTR_NORMAL);
                    const bool expected = allows(s1, a2) && allows(s2, a1);
                    EXPECT_EQ(second != PLAT_INVALID_FILE, expected);
                    if (second != PLAT_INVALID_FILE) {
                        EXPECT_EQ(PlatFileClose(second), 1);
                    } else {
                        EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
                        EXPECT_EQ(Contents(path), "abc");
                    }
                    EXPECT_EQ(PlatFileClose(first), 1);
                    if (Contents(path) != "abc") scratch.Put("h.png", "abc");
                }
}

// Across processes the share modes hold as advisory locks: a child that
// opened the file letting nobody in keeps this process out (and its file
// whole) until it closes it.
TEST(ShareModes, AnotherProcessIsKeptOutToo) {
    Scratch scratch;
    const std::string f = scratch.Put("p.png", "child's");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int64_t h = OpenRead(f, kShareNone);
        char c = h > 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(h > 0 && DefaultClose(h) == 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(OpenRead(f, 0), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(OpenWrite(f), QORPNG_ERR_CREATE_FILE);
    EXPECT_EQ(Contents(f), "child's");
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int64_t h = OpenRead(f, kShareNone);
    EXPECT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
