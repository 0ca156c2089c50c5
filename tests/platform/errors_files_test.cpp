// errors_files_test.cpp - the errno table and the file services: access,
// dispositions, share modes as advisory locks, the read-only attribute,
// 64-bit positions and deletion, each failure with the Windows error the
// driver's error mapping expects.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

TEST(PlatErrors, ErrnoTable) {
    struct Case {
        int err;
        uint32_t win;
    } cases[] = {
        {0, 0},         {ENOENT, 2},   {ENOTDIR, 3},  {ELOOP, 3},     {EMFILE, 4},
        {ENFILE, 4},    {EACCES, 5},   {EPERM, 5},    {EISDIR, 5},    {EBADF, 6},
        {ENOMEM, 8},    {EROFS, 19},   {EWOULDBLOCK, 32}, {EEXIST, 80}, {EINVAL, 87},
        {EOVERFLOW, 87}, {ENOSPC, 112}, {EDQUOT, 112}, {EFBIG, 112},   {ESPIPE, 131},
        {ENAMETOOLONG, 206}, {EIO, 1117}, {EILSEQ, 1113}, {ENOSYS, 1}, {EPIPE, 109},
        {ECHILD, 31},  // anything else: general failure
    };
    for (const Case &c : cases) EXPECT_EQ(PlatErrnoToWin(c.err), c.win) << "errno " << c.err;
}

TEST(PlatErrors, LastErrorIsPerThreadAndKeptOnSuccess) {
    PlatSetLastError(1234);
    EXPECT_EQ(PlatGetLastError(), 1234u);
    void *p = PlatLocalAlloc(8, 0);  // a success leaves the last error alone
    PlatLocalFree(p);
    EXPECT_EQ(PlatGetLastError(), 1234u);
    uint32_t other = 1;
    std::thread([&] { other = PlatGetLastError(); }).join();
    EXPECT_EQ(other, 0u);
}

// A scratch directory, removed afterwards, and UTF-16 names inside it.
class PlatFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qorplat-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::u16string Name(const std::string &leaf) const {
        std::string path = dir_ + "/" + leaf;
        return std::u16string(path.begin(), path.end());  // ASCII paths
    }
    PlatFile Open(const std::string &leaf, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes = PLAT_ATTR_NORMAL) {
        return PlatFileOpen(Name(leaf).c_str(), access, share, disposition, attributes);
    }
    std::string dir_;
};

constexpr uint32_t kRW = PLAT_ACCESS_READ | PLAT_ACCESS_WRITE;
constexpr uint32_t kShareAll = PLAT_SHARE_READ | PLAT_SHARE_WRITE;

TEST_F(PlatFiles, DispositionsAndAccess) {
    PlatSetLastError(0);
    EXPECT_EQ(Open("f", kRW, kShareAll, PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open("no/f", kRW, kShareAll, PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);  // ENOENT for a missing folder

    PlatFile f = Open("f", kRW, kShareAll, PLAT_CREATE_NEW);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    uint32_t done = 0;
    EXPECT_EQ(PlatFileWrite(f, "hello", 5, &done), 1);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(PlatFileClose(f), 1);
    EXPECT_EQ(Open("f", kRW, kShareAll, PLAT_CREATE_NEW), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_EXISTS);

    // Read-only access: reading works, a write is "access denied".
    f = Open("f", PLAT_ACCESS_READ, kShareAll, PLAT_OPEN_EXISTING);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    char buffer[8] = {};
    EXPECT_EQ(PlatFileRead(f, buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(PlatFileRead(f, buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(done, 0u);  // the end
    EXPECT_EQ(PlatFileWrite(f, "x", 1, &done), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatFileClose(f), 1);
    // Write-only: a read is denied.
    f = Open("f", PLAT_ACCESS_WRITE, kShareAll, PLAT_OPEN_EXISTING);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileRead(f, buffer, 1, &done), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatFileClose(f), 1);
    // Create-always replaces the contents.
    f = Open("f", kRW, kShareAll, PLAT_CREATE_ALWAYS);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    int64_t end = -1;
    EXPECT_EQ(PlatFileSeek(f, 0, PLAT_SEEK_END, &end), 1);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(PlatFileClose(f), 1);
    // A folder is not a file.
    EXPECT_EQ(PlatFileOpen(Name("").substr(0, Name("").size() - 1).c_str(), PLAT_ACCESS_READ,
                           kShareAll, PLAT_OPEN_EXISTING, PLAT_ATTR_NORMAL),
              PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    // Names: null, empty and not valid UTF-16.
    EXPECT_EQ(PlatFileOpen(nullptr, kRW, kShareAll, PLAT_CREATE_ALWAYS, 0), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileOpen(u"", kRW, kShareAll, PLAT_CREATE_ALWAYS, 0), PLAT_INVALID_FILE);
    const char16_t broken[] = {u'/', u't', u'm', u'p', u'/', 0xD800, 0};
    EXPECT_EQ(PlatFileOpen(broken, kRW, kShareAll, PLAT_CREATE_ALWAYS, 0), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_NAME);
    EXPECT_EQ(Open("g", kRW, kShareAll, 9), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
}

// The read-only attribute makes a file that nobody opens for writing or
// replaces, root included, as on Windows.
TEST_F(PlatFiles, ReadOnlyAttribute) {
    PlatFile f = Open("ro", kRW, kShareAll, PLAT_CREATE_NEW, PLAT_ATTR_NORMAL | PLAT_ATTR_READONLY);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    uint32_t done;
    EXPECT_EQ(PlatFileWrite(f, "x", 1, &done), 1) << "the creating handle may write";
    EXPECT_EQ(PlatFileClose(f), 1);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(Open("ro", kRW, kShareAll, PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("ro", PLAT_ACCESS_READ, kShareAll, PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    f = Open("ro", PLAT_ACCESS_READ, kShareAll, PLAT_OPEN_EXISTING);
    EXPECT_NE(f, PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileClose(f), 1);
}

// Share modes as the system's rule has them, for two opens with read
// access: the second opens only when each lets the other read. A second
// open that conflicts fails with a sharing violation. (Every pair of access
// and share modes, and other processes: tests/robustness/files_test.cpp.)
TEST_F(PlatFiles, ShareModes) {
    PlatFile seed = Open("s", kRW, kShareAll, PLAT_CREATE_ALWAYS);
    ASSERT_NE(seed, PLAT_INVALID_FILE);
    ASSERT_EQ(PlatFileClose(seed), 1);
    struct Case {
        uint32_t first, second;  // share modes of two opens
        bool secondOpens;
    } cases[] = {
        {0, 0, false},                                // exclusive, exclusive
        {0, PLAT_SHARE_READ, false},                  // exclusive, shared
        {PLAT_SHARE_READ, 0, false},                  // shared, exclusive
        {PLAT_SHARE_READ, PLAT_SHARE_READ, true},     // both shared
        {PLAT_SHARE_WRITE, PLAT_SHARE_READ, false},   // write-only share is exclusive
        {kShareAll, 0, false},                        // the second denies the first's reading
        {0, kShareAll, false},                        // the first denies the second's
        {kShareAll, kShareAll, true},
    };
    for (const Case &c : cases) {
        PlatFile a = Open("s", PLAT_ACCESS_READ, c.first, PLAT_OPEN_EXISTING);
        ASSERT_NE(a, PLAT_INVALID_FILE);
        PlatSetLastError(0);
        PlatFile b = Open("s", PLAT_ACCESS_READ, c.second, PLAT_OPEN_EXISTING);
        EXPECT_EQ(b != PLAT_INVALID_FILE, c.secondOpens) << c.first << " then " << c.second;
        if (b != PLAT_INVALID_FILE) {
            EXPECT_EQ(PlatFileClose(b), 1);
        } else {
            EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
        }
        EXPECT_EQ(PlatFileClose(a), 1);
    }
    // The share mode goes with the close.
    PlatFile a = Open("s", PLAT_ACCESS_READ, 0, PLAT_OPEN_EXISTING);
    ASSERT_NE(a, PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileClose(a), 1);
    a = Open("s", PLAT_ACCESS_READ, 0, PLAT_OPEN_EXISTING);
    EXPECT_NE(a, PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileClose(a), 1);
}

TEST_F(PlatFiles, SixtyFourBitSeeks) {
    PlatFile f = Open("big", kRW, kShareAll, PLAT_CREATE_ALWAYS);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    const int64_t far = (int64_t{5} << 30) + 3;  // past 4 GiB: a sparse file
    int64_t pos = 0;
    ASSERT_EQ(PlatFileSeek(f, far, PLAT_SEEK_BEGIN, &pos), 1);
    EXPECT_EQ(pos, far);
    uint32_t done;
    ASSERT_EQ(PlatFileWrite(f, "z", 1, &done), 1);
    EXPECT_EQ(PlatFileSeek(f, 0, PLAT_SEEK_END, &pos), 1);
    EXPECT_EQ(pos, far + 1);
    EXPECT_EQ(PlatFileSeek(f, -1, PLAT_SEEK_CURRENT, &pos), 1);
    EXPECT_EQ(pos, far);
    char c = 0;
    EXPECT_EQ(PlatFileRead(f, &c, 1, &done), 1);
    EXPECT_EQ(c, 'z');
    // Before the start; an unknown method.
    EXPECT_EQ(PlatFileSeek(f, -far - 2, PLAT_SEEK_CURRENT, &pos), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(PlatFileSeek(f, 0, 3, &pos), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatFileClose(f), 1);
    EXPECT_EQ(PlatFileClose(f), 0) << "a closed handle";
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
}

TEST_F(PlatFiles, Delete) {
    PlatFile f = Open("d", kRW, kShareAll, PLAT_CREATE_ALWAYS);
    ASSERT_NE(f, PLAT_INVALID_FILE);
    EXPECT_EQ(PlatFileClose(f), 1);
    EXPECT_EQ(PlatFileDelete(Name("d").c_str()), 1);
    EXPECT_FALSE(fs::exists(dir_ + "/d"));
    EXPECT_EQ(PlatFileDelete(Name("d").c_str()), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
}

}  // namespace
