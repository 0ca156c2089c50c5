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
#include <sys/stat.h>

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
