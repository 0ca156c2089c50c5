// fileio_test.cpp - the default I/O functions on local files: the open
// modes, the re-open for writing and its fall-back, creating, seeking,
// closing, deleting, names (file:// prefix, narrow forms, the 259-character
// limit of the handle record) and every allocation failure of the opens.
//
// Names beginning "mem:" are left to ram_test.cpp: the RAM-module table is
// process-wide and its module is looked for beside the platform library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fileio.h"
#include "io/iofns.h"
#include "platform/platform.h"
#include "testutil.h"

namespace {

constexpr uint32_t kPng = QORPNG_FORMAT_ID;

int64_t OpenRead(const std::string &path, uint32_t flags) {
    return DefaultOpenReadW(U16(path).c_str(), kPng, 0, 0, flags);
}
int64_t OpenWrite(const std::string &path, uint32_t flags) {
    return DefaultOpenWriteW(U16(path).c_str(), kPng, 0, 0, flags);
}
std::string ReadAll(int64_t h) {
    char buf[256];
    int32_t n = DefaultRead(h, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(LocalFile, ReadWriteAccessReopensOnFirstWriteAtTheSamePosition) {
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    int64_t h = OpenRead(dir / "f", 2);  // read and write access
    ASSERT_GT(h, 0);
    char four[4];
    ASSERT_EQ(DefaultRead(h, four, 4), 4);
    EXPECT_EQ(DefaultWrite(h, "AB", 2), 0);  // the re-open, then the write at 4
    // Later writes do not re-open: with the file now read-only a re-open
    // would fail, yet the write goes through the handle already open.
    chmod((dir / "f").c_str(), 0444);
    EXPECT_EQ(DefaultWrite(h, "C", 1), 0);
    EXPECT_EQ(DefaultSeek(h, 0, 1), 7);
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "0123ABC789");
}

TEST(LocalFile, ReopenRefusedFirstWriteFailsSecondGetsTheAccessError) {
    TempDir dir;
    WriteFile(dir / "ro", "abcdef");
    chmod((dir / "ro").c_str(), 0444);
    int64_t h = OpenRead(dir / "ro", 3);
    ASSERT_GT(h, 0);
    char two[2];
    ASSERT_EQ(DefaultRead(h, two, 2), 2);
    EXPECT_EQ(DefaultWrite(h, "X", 1), QORPNG_ERR_WRITE_FILE);
    // The fall-back re-opened the file for reading at the same position.
    EXPECT_EQ(DefaultSeek(h, 0, 1), 2);
    EXPECT_EQ(ReadAll(h), "cdef");
    EXPECT_EQ(DefaultWrite(h, "X", 1), QORPNG_ERR_ACCESS);
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(dir / "ro"), "abcdef");
}

// A re-open that fails past the close of the old file: the handle keeps no
// file, so later operations fail as on an invalid handle and never reach
// the file that the system gives the freed descriptor to next.
TEST(LocalFile, ReopenThatFailsPastTheCloseLeavesNoFileBehind) {
    TempDir dir;
    WriteFile(dir / "gone", "abcdef");
    int64_t h = OpenRead(dir / "gone", 2);
    ASSERT_GT(h, 0);
    char two[2];
    ASSERT_EQ(DefaultRead(h, two, 2), 2);
    ASSERT_EQ(unlink((dir / "gone").c_str()), 0);  // both re-opens now fail
    EXPECT_EQ(DefaultWrite(h, "X", 1), QORPNG_ERR_NOT_FOUND);  // the mapped -4515
    WriteFile(dir / "other", "012345");
    int64_t other = OpenRead(dir / "other", 2);  // likely the freed descriptor
    ASSERT_GT(other, 0);
    char four[4];
    EXPECT_EQ(DefaultWrite(h, "X", 1), QORPNG_ERR_INVALID_HANDLE);
    EXPECT_EQ(DefaultSeek(h, 0, 0), QORPNG_ERR_INVALID_HANDLE);
    EXPECT_EQ(DefaultRead(h, four, 4), QORPNG_ERR_INVALID_HANDLE);
    // The close reports the invalid handle, whatever error came before.
    PlatSetLastError(0);
    EXPECT_EQ(DefaultClose(h), QORPNG_ERR_INVALID_HANDLE);
    EXPECT_EQ(ReadAll(other), "012345");
    EXPECT_EQ(DefaultClose(other), 0);
    EXPECT_EQ(ReadFile(dir / "other"), "012345");
}

// Share modes from openRead's flags (bits 4 to 7). Both opens read (the
// file is opened for reading whatever the access bits), so the second opens
// only when each lets the other read.
TEST(LocalFile, ShareModeDecodedFromTheFlags) {
    struct Case {
        uint32_t first, second;  // flags of the two opens
        bool secondOpens;
    };
    const Case cases[] = {
        {0x00, 0x10, false},  // 0: others read and write; the second lets nobody read
        {0x00, 0x00, true},
        {0x10, 0x10, false},  // 16: none
        {0x10, 0x20, false},
        {0x20, 0x20, true},   // 32: others may read, so may a second reader
        {0x20, 0x10, false},
        {0x30, 0x20, false},  // 48: others may write but not read
        {0x40, 0x10, false},  // any other value: read and write
        {0x40, 0x20, true},
        {0xF0, 0x20, true},
        {0x13, 0x10, false},  // the access bits leave the share mode alone
    };
    TempDir dir;
    WriteFile(dir / "f", "x");
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        int64_t first = OpenRead(dir / "f", c.first);
        ASSERT_GT(first, 0);
        int64_t second = OpenRead(dir / "f", c.second);
        if (c.secondOpens) {
            EXPECT_GT(second, 0);
            if (second > 0) {
                EXPECT_EQ(DefaultClose(second), 0);
            }
        } else {
            EXPECT_EQ(second, QORPNG_ERR_OPEN_READ);
        }
        EXPECT_EQ(DefaultClose(first), 0);
    }
    // The re-open for writing keeps the share mode.
    int64_t h = OpenRead(dir / "f", 0x12);
    ASSERT_GT(h, 0);
    ASSERT_EQ(DefaultWrite(h, "y", 1), 0);
    EXPECT_EQ(OpenRead(dir / "f", 0x10), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(DefaultClose(h), 0);
}

TEST(LocalFile, WriteOnAFullDeviceIsMinus4509) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Created for writing, and opened for reading then re-opened.
    int64_t handles[] = {OpenWrite("/dev/full", 0), OpenRead("/dev/full", 2)};
    for (int64_t h : handles) {
        ASSERT_GT(h, 0);
        EXPECT_EQ(DefaultWrite(h, "x", 1), QORPNG_ERR_DISK_FULL);
        EXPECT_EQ(DefaultClose(h), 0);
    }
}

// A read asked for 2 GiB or more returns a count that fits its signed
// result. The file is sparse; the buffer is one 1 MiB block of memory
// mapped again and again over the whole range, so the test needs no more.
TEST(LocalFile, ReadOf2GiBOrMoreReturnsAPositiveCount) {
    TempDir dir;
    const std::string path = dir / "sparse";
    const size_t size = (size_t{1} << 31) + 4096;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    const size_t window = size_t{1} << 20;
    const size_t span = (size + window - 1) / window * window;
    int block = memfd_create("window", 0);
    ASSERT_GE(block, 0);
    ASSERT_EQ(ftruncate(block, static_cast<off_t>(window)), 0);
    char *buffer = static_cast<char *>(
        mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(buffer, MAP_FAILED);
    for (size_t at = 0; at < span; at += window)
        ASSERT_NE(mmap(buffer + at, window, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, block,
                       0),
                  MAP_FAILED);
    int64_t h = OpenRead(path, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultRead(h, buffer, static_cast<uint32_t>(size)), 0x7FFFFFFF);
    EXPECT_EQ(DefaultSeek(h, 0, 1), 0x7FFFFFFF);
    EXPECT_EQ(DefaultRead(h, buffer, static_cast<uint32_t>(size)), 4097);
    EXPECT_EQ(DefaultClose(h), 0);
    munmap(buffer, span);
    close(block);
}

TEST(LocalFile, ReadAccessOnlyNeverReopens) {
    TempDir dir;
    WriteFile(dir / "f", "abc");
    int64_t h = OpenRead(dir / "f", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultWrite(h, "X", 1), QORPNG_ERR_ACCESS);  // a read-only handle
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "abc");
}

TEST(LocalFile, OpenReadOfAMissingFileIsMinus4515WhateverTheLastError) {
    TempDir dir;
    for (uint32_t lastError : {0u, 5u, 2u}) {
        PlatSetLastError(lastError);
        EXPECT_EQ(OpenRead(dir / "missing", 0), QORPNG_ERR_OPEN_READ);
    }
}

TEST(LocalFile, CreateNewOnlyRefusesAnExistingFileDefaultReplacesIt) {
    TempDir dir;
    WriteFile(dir / "f", "old contents");
    PlatSetLastError(0);
    EXPECT_EQ(OpenWrite(dir / "f", QORIO_CREATE_NEW_ONLY), QORPNG_ERR_CREATE_FILE);
    EXPECT_EQ(ReadFile(dir / "f"), "old contents");
    int64_t h = OpenWrite(dir / "f", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultSeek(h, 0, 2), 0);  // truncated
    EXPECT_EQ(DefaultWrite(h, "new", 3), 0);
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "new");
    h = OpenWrite(dir / "g", QORIO_CREATE_NEW_ONLY);  // absent: created
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_TRUE(FileExists(dir / "g"));
}

TEST(LocalFile, ReadOnlyAttributeBindsLaterOpensForWriting) {
    TempDir dir;
    int64_t h = OpenWrite(dir / "ro", QORIO_CREATE_READONLY);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Replacing it is refused with the access error (tests run as root,
    // whom the system itself would let through).
    EXPECT_EQ(OpenWrite(dir / "ro", 0), QORPNG_ERR_ACCESS);
    h = OpenRead(dir / "ro", 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
}

TEST(LocalFile, SeekResults) {
    TempDir dir;
    WriteFile(dir / "f", std::string(1000, 'x'));
    int64_t h = OpenRead(dir / "f", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultSeek(h, 0, 2), 1000);      // from the end: the size
    EXPECT_EQ(DefaultSeek(h, -10, 1), 990);
    EXPECT_EQ(DefaultSeek(h, 5, 0), 5);
    EXPECT_EQ(DefaultSeek(h, 1LL << 33, 0), 1LL << 33);  // 64-bit positions
    EXPECT_EQ(DefaultSeek(h, 0, 3), QORPNG_ERR_INVALID_ARG);  // origin the system rejects
    EXPECT_EQ(DefaultSeek(h, -1, 0), QORPNG_ERR_SEEK);        // before the start
    EXPECT_EQ(DefaultClose(h), 0);
}

TEST(LocalFile, CloseOfHandleZeroIsZero) {
    PlatSetLastError(6);
    EXPECT_EQ(DefaultClose(0), 0);
}

TEST(LocalFile, FilePrefixIsDroppedInAnyCase) {
    TempDir dir;
    WriteFile(dir / "p", "data");
    for (const char *prefix : {"file://", "FILE://", "FiLe://"}) {
        int64_t h = OpenRead(prefix + (dir / "p"), 0);
        ASSERT_GT(h, 0) << prefix;
        EXPECT_EQ(ReadAll(h), "data");
        EXPECT_EQ(std::u16string(RecordFromHandle(h)->name), U16(dir / "p"));
        EXPECT_EQ(DefaultClose(h), 0);
    }
}

TEST(LocalFile, NamesUpTo259CharactersOpenLongerOnesAreRefusedNotCut) {
    TempDir dir;
    std::string fits = dir.path() + "/";
    fits += std::string(259 - fits.size(), 'n');
    ASSERT_EQ(fits.size(), 259u);
    int64_t h = OpenWrite(fits, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
    h = OpenRead(fits, 2);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultWrite(h, "ok", 2), 0);  // the re-open uses the stored name
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(fits), "ok");

    // One more: the stored name would lose its last character and the
    // re-open would address the file above.
    std::string longer = fits + "n";
    WriteFile(longer, "other");
    EXPECT_EQ(OpenRead(longer, 2), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(OpenRead("file://" + longer, 0), QORPNG_ERR_OPEN_READ);
    PlatSetLastError(0);
    EXPECT_EQ(OpenWrite(longer, 0), QORPNG_ERR_CREATE_FILE);
    EXPECT_EQ(ReadFile(longer), "other");
    EXPECT_EQ(ReadFile(fits), "ok");
}

TEST(LocalFile, RemoveDeletesAndMapsItsFailure) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    EXPECT_EQ(DefaultRemoveW(U16(dir / "f").c_str(), 99), 0);
    EXPECT_FALSE(FileExists(dir / "f"));
    EXPECT_EQ(DefaultRemoveW(U16(dir / "f").c_str(), 0), QORPNG_ERR_NOT_FOUND);
}

TEST(LocalFile, NarrowFunctionsTakeUtf8Names) {
    TempDir dir;
    const std::string name = dir / u8"\u00e9t\u00e9\u20ac.png";
    int64_t h = DefaultOpenWrite(name.c_str(), kPng, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultWrite(h, "png", 3), 0);
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(ReadFile(name), "png");
    h = DefaultOpenRead(name.c_str(), kPng, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(h), "png");
    EXPECT_EQ(DefaultClose(h), 0);
    EXPECT_EQ(DefaultRemove(name.c_str(), 0), 0);
    EXPECT_FALSE(FileExists(name));
    // Bytes that are not UTF-8 name no file.
    EXPECT_EQ(DefaultOpenRead("\xff\xfe", kPng, 0, 0, 0), QORPNG_ERR_OPEN_READ);
}

TEST(LocalFile, HandlesArePositiveAndRecoverTheirRecord) {
    TempDir dir;
    int64_t a = OpenWrite(dir / "a", 0), b = OpenWrite(dir / "b", 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(HandleFromRecord(RecordFromHandle(a)), a);
    EXPECT_EQ(DefaultClose(a), 0);
    EXPECT_EQ(DefaultClose(b), 0);
}

// Runs `open` with the n-th allocation failing, n = 1, 2, ... until it
// succeeds; every failure must be `code` and leave no memory behind.
template <typename Open>
void EveryAllocationFailure(Open open, int64_t code) {
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 50) << "never succeeded";
        size_t before = PlatHeapBytesInUse();
        PlatAllocFailAt(n);
        int64_t h = open();
        PlatAllocFailAt(0);
        if (h > 0) {
            EXPECT_EQ(DefaultClose(h), 0);
            EXPECT_EQ(PlatHeapBytesInUse(), before);
            return;
        }
        EXPECT_EQ(h, code) << "allocation " << n;
        EXPECT_EQ(PlatHeapBytesInUse(), before) << "allocation " << n;
    }
}

TEST(LocalFile, EveryAllocationFailureOfTheOpens) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    const std::string path = dir / "f";
    // The record: the mapped -4500, and the heap reports "not enough
    // memory" (8), which maps to -4523.
    EveryAllocationFailure([&] { return OpenRead(path, 2); }, QORPNG_ERR_SYSTEM);
    EveryAllocationFailure([&] { return OpenWrite(path, 0); }, QORPNG_ERR_SYSTEM);
    // The narrow forms: their name conversion fails with -4500 itself.
    int64_t h = -1;
    for (long n = 1; n < 50 && h <= 0; ++n) {
        size_t before = PlatHeapBytesInUse();
        PlatAllocFailAt(n);
        h = DefaultOpenRead(path.c_str(), kPng, 0, 0, 0);
        PlatAllocFailAt(0);
        if (h <= 0) {
            EXPECT_TRUE(h == QORPNG_ERR_NO_MEMORY || h == QORPNG_ERR_SYSTEM) << h;
            EXPECT_EQ(PlatHeapBytesInUse(), before);
        }
        if (n == 1) {
            EXPECT_EQ(h, QORPNG_ERR_NO_MEMORY);
        }
    }
    ASSERT_GT(h, 0);
    EXPECT_EQ(DefaultClose(h), 0);
}

TEST(DefaultSets, WideAndNarrowSetsHoldTheirFunctionsAndZeroElsewhere) {
    QorIOFns wide, narrow;
    std::memset(&wide, 0xAB, sizeof wide);
    std::memset(&narrow, 0xAB, sizeof narrow);
    DefaultWideSet(&wide);
    DefaultNarrowSet(&narrow);
    EXPECT_EQ(wide.version, 4);
    EXPECT_EQ(narrow.version, 3);
    EXPECT_EQ(wide.openRead, &DefaultOpenReadW);
    EXPECT_EQ(wide.openWrite, &DefaultOpenWriteW);
    EXPECT_EQ(wide.remove, &DefaultRemoveW);
    EXPECT_EQ(narrow.openRead, &DefaultOpenRead);
    EXPECT_EQ(narrow.openWrite, &DefaultOpenWrite);
    EXPECT_EQ(narrow.remove, &DefaultRemove);
    for (const QorIOFns *set : {&wide, &narrow}) {
        EXPECT_EQ(set->close, &DefaultClose);
        EXPECT_EQ(set->read, &DefaultRead);
        EXPECT_EQ(set->write, &DefaultWrite);
        EXPECT_EQ(set->seek, &DefaultSeek);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(set);
        for (size_t i = 2; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;
        for (size_t i = 64; i < 104; ++i) EXPECT_EQ(bytes[i], 0) << i;
    }
}

}  // namespace
