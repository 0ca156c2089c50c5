// dudired_test.cpp - the RAM-file module through its I/O set, as the driver
// calls it, and through the host's put/get functions.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hostlibs/dudired/dudired.h"
#include "host/ramio.h"
#include "platform/platform.h"

namespace {

// Tests an in-memory file store from both of its sides: a table of function pointers that takes
// UTF-16 names and gives out 64-bit handles, and plain functions that take narrow names and whole
// buffers. Both sides work on one store, so bytes put by name are read through a handle, and bytes
// written through a handle are fetched back by name and compared. The fixture empties the store
// before a test and compares the count of open handles after it, so a test has to close what it
// opens.
const QorIOFns &Set() { return *RIOGetIOFuncsW(); }

// Asks for the size with a null buffer first, then copies the whole file. A missing file gives an
// empty vector, just as an empty file does, so a test that must tell them apart uses DudiExists.
std::vector<unsigned char> Contents(const char *name) {
    size_t total = 0;
    if (DudiGet(name, nullptr, 0, &total) < 0) return {};
    std::vector<unsigned char> out(total);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_EQ(DudiGet(name, out.data(), out.size(), nullptr), static_cast<int32_t>(total));
    return out;
}

class Dudired : public ::testing::Test {
protected:
    // The count is taken after the clear and compared as a difference, so a handle leaked by an
    // earlier test does not fail this one.
    void SetUp() override { DudiClear(); openBefore = DudiOpenCount(); }
    // A failed ASSERT between an open and its close leaves the test early, so this check then
    // fails as well.
    void TearDown() override { EXPECT_EQ(DudiOpenCount(), openBefore) << "a handle was left open"; }
    int32_t openBefore = 0;
};

TEST_F(Dudired, DriverFindsTheWideSetByModuleName) {
    PlatModule module = PlatModuleLoadA("dudired");
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<RIOGetIOFuncsFn>(PlatModuleSymbol(module, QORIO_RAM_EXPORT_W));
    ASSERT_NE(get, nullptr);
    const QorIOFns *set = get();
    ASSERT_EQ(set, RIOGetIOFuncsW());  // the same module, not a second copy
    EXPECT_EQ(set->version, QORIO_VERSION_WIDE);
    // The casts give the list elements one common type; the members' own function pointer types
    // would not deduce to a single list.
    for (auto fn : {(void *)set->openWrite, (void *)set->remove, (void *)set->openRead,
                    (void *)set->close, (void *)set->write, (void *)set->read, (void *)set->seek})
        EXPECT_NE(fn, nullptr);
    PlatModuleFree(module);
}

TEST_F(Dudired, PutGetAndSizeQuery) {
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(DudiPut("mem:a", bytes, sizeof bytes), 0);
    size_t total = 0;
    // With no buffer the return value is 0, not the length; the size comes back only through the
    // last argument.
    EXPECT_EQ(DudiGet("mem:a", nullptr, 0, &total), 0);
    EXPECT_EQ(total, 5u);
    unsigned char part[3] = {};
    // Reset so that the 5 checked below has to come from this call and not from the size query.
    total = 0;
    EXPECT_EQ(DudiGet("mem:a", part, sizeof part, &total), 3);  // truncated copy
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(part[2], 3);
    unsigned char big[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(DudiGet("mem:a", big, sizeof big, nullptr), 5);
    EXPECT_EQ(big[5], 9) << "bytes past the file were touched";
    // Put replaces; an empty file exists and is distinct from a missing one.
    ASSERT_EQ(DudiPut("mem:a", nullptr, 0), 0);
    EXPECT_EQ(DudiExists("mem:a"), 1);
    // total still holds 5 here, so the 0 expected next shows that the size is written for an empty
    // file too.
    EXPECT_EQ(DudiGet("mem:a", nullptr, 0, &total), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(DudiRemove("mem:a"), 0);
    EXPECT_EQ(DudiExists("mem:a"), 0);
    EXPECT_EQ(DudiGet("mem:a", nullptr, 0, &total), QORPNG_ERR_NOT_FOUND);
    EXPECT_EQ(DudiRemove("mem:a"), QORPNG_ERR_NOT_FOUND);
    // Null data is accepted with length 0, as above, but not with a length of 1.
    EXPECT_EQ(DudiPut("mem:a", nullptr, 1), QORPNG_ERR_INVALID_ARG);
    EXPECT_EQ(DudiPut(nullptr, bytes, 1), QORPNG_ERR_INVALID_ARG);
}

TEST_F(Dudired, Utf8AndUtf16NamesAreTheSameFile) {
    // "mem:ä😀" - a two-byte character and a surrogate pair.
    const char *narrow = "mem:\xC3\xA4\xF0\x9F\x98\x80";
    // Seven UTF-16 units before the terminator (4 + 1 + 2) against ten UTF-8 bytes (4 + 2 + 4), so
    // the two spellings match only if the names are really converted.
    const char16_t wide[] = u"mem:\u00E4\U0001F600";
    ASSERT_EQ(DudiPut(narrow, "xy", 2), 0);
    EXPECT_EQ(DudiExistsW(wide), 1);
    EXPECT_EQ(DudiExistsW(u"MEM:\u00E4\U0001F600"), 0);  // names are case-sensitive
    int64_t h = Set().openRead(wide, 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    char buf[4] = {};
    EXPECT_EQ(Set().read(h, buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    EXPECT_EQ(Set().close(h), 0);
    EXPECT_EQ(DudiRemoveW(wide), 0);
    EXPECT_EQ(DudiExists(narrow), 0);
    // C3 opens a two-byte sequence, but the terminator follows it.
    EXPECT_EQ(DudiPut("mem:\xC3", "x", 1), QORPNG_ERR_INVALID_ARG);  // malformed UTF-8
}

TEST_F(Dudired, OpenReadOfMissingFileGivesNoHandle) {
    int32_t before = DudiOpenCount();
    // Even with the access value that permits writing (2), openRead does not create a file.
    EXPECT_EQ(Set().openRead(u"mem:missing", 0, 0, 0, 2), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(Set().openRead(nullptr, 0, 0, 0, 2), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(DudiOpenCount(), before);
    EXPECT_EQ(DudiExists("mem:missing"), 0) << "a failed open created the file";
}

TEST_F(Dudired, ReadsStopAtTheEnd) {
    ASSERT_EQ(DudiPut("mem:r", "abcdef", 6), 0);
    int64_t h = Set().openRead(u"mem:r", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    char buf[8] = {};
    EXPECT_EQ(Set().read(h, buf, 4), 4);
    EXPECT_EQ(Set().read(h, buf, 4), 2);  // the last two bytes
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(Set().read(h, buf, 4), 0);  // at the end
    // Seeking beyond the six bytes succeeds; the read there reports 0 bytes, not an error.
    EXPECT_EQ(Set().seek(h, 100, 0), 100);
    EXPECT_EQ(Set().read(h, buf, 4), 0);  // past the end
    EXPECT_EQ(Set().close(h), 0);
}

TEST_F(Dudired, SeekOrigins) {
    ASSERT_EQ(DudiPut("mem:s", "0123456789", 10), 0);
    int64_t h = Set().openRead(u"mem:s", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    // The cases share one handle and run in order, each starting where the one before left off: 3,
    // 3 + 2 = 5, 5 - 1 = 4, the end at 10, then 10 - 10 = 0. Reordering them changes the expected
    // results.
    struct Case {
        int64_t offset;
        uint32_t origin;
        int64_t result;  // new position or error
    } cases[] = {
        {3, 0, 3},     // from the start
        {2, 1, 5},     // from the current position
        {-1, 1, 4},    // backwards
        {0, 2, 10},    // the end gives the size
        {-10, 2, 0},   // back to the start from the end
        {-1, 0, QORPNG_ERR_SEEK},   // before the start
        {-11, 2, QORPNG_ERR_SEEK},  // before the start, from the end
        {INT64_MAX, 2, QORPNG_ERR_SEEK},  // past the largest position
        {0, 3, QORPNG_ERR_INVALID_ARG},   // no such origin
    };
    for (const Case &c : cases)
        EXPECT_EQ(Set().seek(h, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
    // A failed seek left the position where the last good one put it.
    EXPECT_EQ(Set().seek(h, 0, 1), 0);
    EXPECT_EQ(Set().close(h), 0);
}

TEST_F(Dudired, WritePastTheEndFillsWithZeros) {
    int64_t h = Set().openWrite(u"mem:w", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    // write returns 0 on success, not a byte count as read does.
    EXPECT_EQ(Set().write(h, "ab", 2), 0);
    EXPECT_EQ(Set().seek(h, 5, 0), 5);
    // The position is 5 and the file has two bytes, so this write makes the size 6 and bytes 2 to
    // 4 become the gap.
    EXPECT_EQ(Set().write(h, "z", 1), 0);
    EXPECT_EQ(Set().seek(h, 1, 0), 1);
    EXPECT_EQ(Set().write(h, "B", 1), 0);  // overwrite inside
    EXPECT_EQ(Set().seek(h, 0, 2), 6);
    EXPECT_EQ(Set().close(h), 0);
    EXPECT_EQ(Contents("mem:w"), (std::vector<unsigned char>{'a', 'B', 0, 0, 0, 'z'}));
}

TEST_F(Dudired, CreateReplacesAndCreateNewRefuses) {
    ASSERT_EQ(DudiPut("mem:c", "old contents", 12), 0);
    int64_t reader = Set().openRead(u"mem:c", 0, 0, 0, 0);
    ASSERT_GT(reader, 0);
    // With 0x8000 as the last argument an existing name is refused; with 0, as in the next call,
    // the existing file is emptied in place, so handles already open on it see the change.
    EXPECT_EQ(Set().openWrite(u"mem:c", 0, 0, 0, 0x8000), QORPNG_ERR_CREATE_FILE);
    int64_t writer = Set().openWrite(u"mem:c", 0, 0, 0, 0);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(Set().seek(reader, 0, 2), 0) << "the open reader sees the emptied file";
    EXPECT_EQ(Set().write(writer, "new", 3), 0);
    char buf[4] = {};
    // The seek to the end of the emptied file left the reader at 0, so it reads the new bytes from
    // their start.
    EXPECT_EQ(Set().read(reader, buf, 4), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    EXPECT_EQ(Set().close(writer), 0);
    EXPECT_EQ(Set().close(reader), 0);
    int64_t fresh = Set().openWrite(u"mem:c2", 0, 0, 0, 0x8000);  // free name: created
    EXPECT_GT(fresh, 0);
    EXPECT_EQ(Set().close(fresh), 0);
    EXPECT_EQ(DudiExists("mem:c2"), 1);
}

TEST_F(Dudired, HandlesKeepTheirOwnPositions) {
    ASSERT_EQ(DudiPut("mem:p", "abcdef", 6), 0);
    int64_t a = Set().openRead(u"mem:p", 0, 0, 0, 2);
    int64_t b = Set().openRead(u"mem:p", 0, 0, 0, 2);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    char x = 0;
    EXPECT_EQ(Set().seek(a, 4, 0), 4);
    // b still stands at 0 although a has moved to 4; this read takes b to 1.
    EXPECT_EQ(Set().read(b, &x, 1), 1);
    EXPECT_EQ(x, 'a');
    EXPECT_EQ(Set().write(b, "B", 1), 0);  // b at 1, writes over 'b'
    EXPECT_EQ(Set().read(a, &x, 1), 1);
    EXPECT_EQ(x, 'e');
    EXPECT_EQ(Set().seek(a, 1, 0), 1);
    EXPECT_EQ(Set().read(a, &x, 1), 1);
    EXPECT_EQ(x, 'B') << "a write through one handle is seen through the other";
    EXPECT_EQ(Set().close(a), 0);
    EXPECT_EQ(Set().close(b), 0);
}

TEST_F(Dudired, AccessAndHandleChecks) {
    ASSERT_EQ(DudiPut("mem:ro", "abc", 3), 0);
    int64_t h = Set().openRead(u"mem:ro", 0, 0, 0, 0);  // access bits 0: read only
    ASSERT_GT(h, 0);
    EXPECT_EQ(Set().write(h, "x", 1), QORPNG_ERR_ACCESS);
    EXPECT_EQ(Contents("mem:ro"), (std::vector<unsigned char>{'a', 'b', 'c'}));
    EXPECT_EQ(Set().close(h), 0);
    // A closed or never-opened handle.
    char buf[1];
    // h was closed just above and nothing has been opened since, so its number cannot belong to
    // another handle. The last value does not fit in 32 bits.
    for (int64_t bad : {h, int64_t{0}, int64_t{-5}, int64_t{1} << 40}) {
        EXPECT_EQ(Set().read(bad, buf, 1), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(Set().write(bad, buf, 1), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(Set().seek(bad, 0, 0), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(Set().close(bad), QORPNG_ERR_INVALID_HANDLE);
    }
}

TEST_F(Dudired, RemoveKeepsOpenHandlesWorking) {
    ASSERT_EQ(DudiPut("mem:rm", "abc", 3), 0);
    int64_t h = Set().openRead(u"mem:rm", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    // Removing takes away the name only: later opens fail, while h goes on reading the bytes.
    EXPECT_EQ(Set().remove(u"mem:rm", 0), 0);
    EXPECT_EQ(Set().remove(u"mem:rm", 0), QORPNG_ERR_NOT_FOUND);
    EXPECT_EQ(Set().openRead(u"mem:rm", 0, 0, 0, 0), QORPNG_ERR_OPEN_READ);
    char buf[3];
    EXPECT_EQ(Set().read(h, buf, 3), 3);
    EXPECT_EQ(buf[2], 'c');
    EXPECT_EQ(Set().close(h), 0);
    // A put under the name of an open file leaves the handle on the old bytes.
    ASSERT_EQ(DudiPut("mem:rm", "old", 3), 0);
    h = Set().openRead(u"mem:rm", 0, 0, 0, 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(DudiPut("mem:rm", "newer", 5), 0);
    // The size is 3, from "old"; 5 would mean the handle had moved to the new contents.
    EXPECT_EQ(Set().seek(h, 0, 2), 3);
    EXPECT_EQ(Set().close(h), 0);
}

// Threads write their own files through handles while others put, get and
// remove names; every file must come out whole. Meant for the
// ThreadSanitizer build as much as for the plain one.
TEST_F(Dudired, ConcurrentUse) {
    constexpr int kThreads = 8, kWrites = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            std::u16string name = u"mem:t" + std::u16string(1, char16_t(u'a' + t));
            int64_t h = Set().openWrite(name.c_str(), 0, 0, 0, 0);
            // A fatal assertion here returns from the lambda only; the other threads carry on and
            // are still joined.
            ASSERT_GT(h, 0);
            for (int i = 0; i < kWrites; ++i) {
                // Shifting the values by t makes each thread's sequence different, so a byte that
                // lands in another thread's file shows up. The largest is 199 + 7 = 206, which
                // fits a byte.
                unsigned char b = static_cast<unsigned char>(i + t);
                ASSERT_EQ(Set().write(h, &b, 1), 0);
                // Each thread has its own scratch name, so no other thread can remove it between
                // the put and the get; what they contend for is the store itself.
                std::string other = "mem:scratch" + std::to_string(t);
                ASSERT_EQ(DudiPut(other.c_str(), &b, 1), 0);
                ASSERT_EQ(DudiGet(other.c_str(), nullptr, 0, nullptr), 0);
                ASSERT_EQ(DudiRemove(other.c_str()), 0);
            }
            ASSERT_EQ(Set().close(h), 0);
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string name = std::string("mem:t") + char('a' + t);
        auto bytes = Contents(name.c_str());
        // Fatal, because the loop below indexes kWrites bytes.
        ASSERT_EQ(bytes.size(), size_t(kWrites)) << name;
        for (int i = 0; i < kWrites; ++i) EXPECT_EQ(bytes[i], static_cast<unsigned char>(i + t));
    }
}

}  // namespace
