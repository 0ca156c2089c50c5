// branch_test.cpp - the driver's URL branch (UrlAttemptOpen, UrlRead,
// UrlSeek, UrlSkipSeek, UrlReopen, UrlReleaseHandles) on handle records of
// the test's own, against loopback HTTP and FTP servers and a private cache.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/iofns.h"
#include "io/url.h"
#include "platform/atom.h"
#include "url/servers.h"

using namespace urltest;

namespace {

// A zero-filled handle record as the default openRead allocates it,
// released as ReleaseHandleRecord does.
struct RecordDeleter {
    void operator()(QorIOHandle *record) const {
        UrlReleaseHandles(record);
        LocalRecordFree(record);
    }
};
using Record = std::unique_ptr<QorIOHandle, RecordDeleter>;
Record NewRecord() { return Record(static_cast<QorIOHandle *>(LocalRecordAlloc(sizeof(QorIOHandle)))); }

// An atom for the duration of a test.
struct Atom {
    explicit Atom(const std::string &text) : value(PlatAtomAddW(Wide(text).c_str())) {}
    ~Atom() { if (value) PlatAtomDelete(value); }
    uint32_t value;
};

// 20000 bytes whose every position is recognisable: byte i is i*7 mod 251.
std::string Pattern() {
    std::string s(20000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7) % 251);
    return s;
}

std::string ReadSome(QorIOHandle *record, uint32_t count) {
    std::string out(count, '\0');
    int32_t got = UrlRead(record, &out[0], count);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

class UrlBranch : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // no test may hang: a stuck server or loop kills the run
        WriteFileBytes(root / "data.bin", data);
        ASSERT_EQ(mkdir((root / "dir").c_str(), 0700), 0);
        WriteFileBytes(root / "dir/a.bin", "in the directory");
        ASSERT_GT(http.port(), 0) << "the HTTP server did not start";
    }
    void TearDown() override { alarm(0); }
    TempDir root, cache, logs;
    CacheDirScope scope{cache.path()};
    HttpServer http{root.path(), logs / "requests"};
    std::string data = Pattern();
};

TEST_F(UrlBranch, BareNameIsResolvedAgainstTheBaseUrl) {
    Atom base(http.url("/dir/"));
    Record r = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(r.get(), u"a.bin", base.value));
    EXPECT_EQ(Narrow(r->name), http.url("/dir/a.bin"));
    EXPECT_EQ(ReadSome(r.get(), 100), "in the directory");
    EXPECT_EQ(r->skipSeek, 0u);
    EXPECT_EQ(r->file, PLAT_INVALID_FILE);
}

TEST_F(UrlBranch, PrefixesAreComparedWithoutCase) {
    std::string url = http.url("/data.bin");
    std::string upper = "HTTP" + url.substr(4);
    Record r = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(r.get(), Wide(upper).c_str(), 0));
    EXPECT_EQ(ReadSome(r.get(), 5), data.substr(0, 5));
}

TEST_F(UrlBranch, DownloadsOnceThenReadsFromTheCache) {
    std::u16string url = Wide(http.url("/data.bin"));
    {
        Record first = NewRecord();
        ASSERT_TRUE(UrlAttemptOpen(first.get(), url.c_str(), 0));
        EXPECT_EQ(http.Requests("/data.bin"), 1);
        EXPECT_EQ(ReadSome(first.get(), 20000), data);
    }
    Record second = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(second.get(), url.c_str(), 0));
    EXPECT_EQ(http.Requests("/data.bin"), 1);  // no second session went out
    EXPECT_EQ(ReadSome(second.get(), 20000), data);
}

TEST_F(UrlBranch, ConcurrentFirstOpensAllReadTheWholeResource) {
    // Each open downloads through its own session into a temporary file and
    // renames it over the entry: no reader ever sees a half-written entry.
    constexpr int kThreads = 6;
    std::u16string url = Wide(http.url("/data.bin"));
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Record r = NewRecord();
            if (UrlAttemptOpen(r.get(), url.c_str(), 0)) got[i] = ReadSome(r.get(), 30000);
        });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(got[i] == data) << "thread " << i;
    EXPECT_EQ(ListDir(cache.path()).size(), 1u);  // one entry, no temporary files left
}

TEST_F(UrlBranch, NamesThatAreNotUrlsGiveUpWithoutTheClient) {
    struct Case {
        const char *what;
        std::u16string name;
        uint32_t base;
    } cases[] = {
        {"local path", Wide(root / "data.bin"), 0},
        {"file URL", Wide("file://" + (root / "data.bin")), 0},
        {"unknown atom is no base", u"data.bin", 0xFFFFFFF0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Record r = NewRecord();
        EXPECT_FALSE(UrlAttemptOpen(r.get(), c.name.c_str(), c.base));
        EXPECT_EQ(r->inetModule, nullptr);  // the client is loaded only when a name calls for it
        EXPECT_EQ(r->inetUrl, nullptr);
    }
}

TEST_F(UrlBranch, UnreachableResourcesGiveUpAndLeaveNoEntry) {
    Atom fileBase("file://" + root.path() + "/");
    struct Case {
        const char *what;
        std::u16string name;
        uint32_t base;
    } cases[] = {
        {"404", Wide(http.url("/missing.bin")), 0},
        {"closed mid-transfer", Wide(http.url("/truncate/data.bin")), 0},
        {"base of another scheme", u"data.bin", fileBase.value},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Record r = NewRecord();
        EXPECT_FALSE(UrlAttemptOpen(r.get(), c.name.c_str(), c.base));
        EXPECT_EQ(r->inetUrl, nullptr);
        EXPECT_NE(r->inetModule, nullptr);  // kept for the release, with any session
        EXPECT_TRUE(ListDir(cache.path()).empty());
    }
    EXPECT_EQ(http.Requests("/truncate/data.bin"), 1);
}

TEST_F(UrlBranch, CombinedUrlThatDoesNotFitTheNameIsRefused) {
    // The combined URL must fit the record's 259 characters; one more is
    // refused before anything goes out, never cut to a different URL.
    std::string prefix = http.url("/dir/");
    std::string fits(kHandleNameChars - 1 - prefix.size(), 'f');
    std::string longer = fits + "g";
    WriteFileBytes(root / ("dir/" + fits), "fits");
    Atom base(prefix);
    Record ok = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(ok.get(), Wide(fits).c_str(), base.value));
    EXPECT_EQ(Narrow(ok->name), prefix + fits);
    Record refused = NewRecord();
    EXPECT_FALSE(UrlAttemptOpen(refused.get(), Wide(longer).c_str(), base.value));
    EXPECT_EQ(http.Requests("/dir/" + longer), 0);
}

TEST_F(UrlBranch, HttpSeeksGoToTheClientAndFailAsAllOnes) {
    Record r = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(r.get(), Wide(http.url("/data.bin")).c_str(), 0));
    struct Case {
        int64_t offset;
        uint32_t origin;
        int64_t expected;
    } cases[] = {
        {0, 2, 20000},          // the end: the size
        {100, 0, 100},
        {50, 1, 150},
        {-10, 2, 19990},
        {30, 7, 30},            // an unknown origin counts from the start
        {-1, 0, 4294967295LL},  // before the start: the client fails
        {1, 2, 4294967295LL},   // beyond the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        EXPECT_EQ(UrlSeek(r.get(), c.offset, c.origin), c.expected);
    }
    EXPECT_EQ(ReadSome(r.get(), 4), data.substr(30, 4));  // failures did not move it
}

TEST_F(UrlBranch, ReopenThatFailsLeavesReadsFailing) {
    Record r = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(r.get(), Wide(http.url("/data.bin")).c_str(), 0));
    for (const std::string &n : ListDir(cache.path())) unlink((cache / n).c_str());
    UrlReopen(r.get());  // the cache-only session no longer finds it
    EXPECT_EQ(r->inetUrl, nullptr);
    char byte;
    EXPECT_EQ(UrlRead(r.get(), &byte, 1), -1);
    EXPECT_EQ(r->file, PLAT_INVALID_FILE);  // the file functions cannot read another descriptor
}

// An answer the client does not keep (here: fetched with credentials) is
// read from its download; an ftp seek backwards then re-opens through the
// download's own session, which fetches the resource again.
TEST_F(UrlBranch, FtpAnswerNotKeptSeeksByFetchingAgain) {
    FtpServer ftp{root.path()};
    ASSERT_GT(ftp.port(), 0) << "the FTP server did not start";
    const std::string url = "ftp://user:password@127.0.0.1:" + std::to_string(ftp.port()) + "/data.bin";
    Record r = NewRecord();
    ASSERT_TRUE(UrlAttemptOpen(r.get(), Wide(url).c_str(), 0));
    EXPECT_EQ(r->skipSeek, 1u);
    EXPECT_EQ(ReadSome(r.get(), 10), data.substr(0, 10));
    EXPECT_EQ(UrlSeek(r.get(), 0, 2), 20000);
    EXPECT_EQ(UrlSeek(r.get(), 100, 0), 100);
    EXPECT_EQ(ReadSome(r.get(), 50), data.substr(100, 50));
    EXPECT_TRUE(ListDir(cache.path()).empty());
}

class FtpBranch : public UrlBranch {
protected:
    void SetUp() override {
        UrlBranch::SetUp();
        ASSERT_GT(ftp.port(), 0) << "the FTP server did not start";
        ASSERT_TRUE(UrlAttemptOpen(r.get(), Wide(ftp.url("/data.bin")).c_str(), 0));
        ASSERT_EQ(r->skipSeek, 1u);
    }
    // The position the handle reports, checked against the bytes it reads
    // next (which moves it by the count read).
    void ExpectAt(int64_t position) {
        EXPECT_EQ(r->urlPosition, position);
        if (position < static_cast<int64_t>(data.size())) {
            EXPECT_EQ(ReadSome(r.get(), 3), data.substr(static_cast<size_t>(position), 3));
            EXPECT_EQ(UrlSkipSeek(r.get(), position, 0), position);
        }
    }
    FtpServer ftp{root.path()};
    Record r = NewRecord();
};

TEST_F(FtpBranch, EndSeekLearnsTheSizeThenZeroReopens) {
    EXPECT_EQ(UrlSeek(r.get(), 0, 2), 20000);
    EXPECT_EQ(r->knownSize, 20000);
    EXPECT_EQ(UrlSeek(r.get(), 0, 0), 0);
    ExpectAt(0);
    EXPECT_EQ(UrlSeek(r.get(), -16, 2), 19984);
    ExpectAt(19984);
    // Later end seeks take the known size as it is, without reading to the
    // end again: a smaller size planted here is what they use.
    r->knownSize = 500;
    EXPECT_EQ(UrlSeek(r.get(), -100, 2), 400);
    ExpectAt(400);
}

TEST_F(FtpBranch, NegativeEndSeekBeforeTheSizeIsKnown) {
    EXPECT_EQ(UrlSeek(r.get(), -20000, 2), 0);
    EXPECT_EQ(r->knownSize, 20000);
    ExpectAt(0);
}

TEST_F(FtpBranch, SeeksFromTheCurrentPosition) {
    struct Case {
        int64_t offset;
        uint32_t origin;
        int64_t expected;
    } cases[] = {
        {100, 1, 100},       // +100
        {0, 1, 100},         // nothing
        {9000, 1, 9100},     // more than one 8192-byte piece
        {-9050, 1, 50},      // back: re-open and skip
        {19900, 0, 19900},
        {100, 1, 20000},     // +100 where only 100 remain
        {100, 1, 20000},     // at the end: nothing more to read
        {-5, 1, 19995},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        EXPECT_EQ(UrlSeek(r.get(), c.offset, c.origin), c.expected);
        ExpectAt(c.expected);
    }
}

TEST_F(FtpBranch, TargetsOutsideTheResourceEnd) {
    // Each would read forever (beyond the end) or skip a negative count
    // (before the start) if the skipping did not stop at the resource.
    EXPECT_EQ(UrlSeek(r.get(), 1000000, 0), 20000);
    EXPECT_EQ(UrlSeek(r.get(), -5, 0), 0);
    ExpectAt(0);
    EXPECT_EQ(UrlSeek(r.get(), 10, 0), 10);
    EXPECT_EQ(UrlSeek(r.get(), -50, 1), 0);
    ExpectAt(0);
    r->knownSize = 20000;
    EXPECT_EQ(UrlSeek(r.get(), 5000, 2), 20000);
    EXPECT_EQ(UrlSeek(r.get(), -30000, 2), 0);
    ExpectAt(0);
}

}  // namespace

namespace {

// Offsets at the ends of the 64-bit range: the position they ask for is
// beyond the end or before the start, never a sum that wraps around.
TEST_F(FtpBranch, OffsetsAtTheEndsOfTheRange) {
    EXPECT_EQ(UrlSeek(r.get(), 0, 2), 20000);  // learns the size
    EXPECT_EQ(UrlSeek(r.get(), 0, 0), 0);
    EXPECT_EQ(UrlSeek(r.get(), INT64_MAX, 2), 20000);
    EXPECT_EQ(UrlSeek(r.get(), INT64_MIN, 2), 0);
    EXPECT_EQ(UrlSeek(r.get(), 10, 0), 10);
    EXPECT_EQ(UrlSeek(r.get(), INT64_MIN, 1), 0);
    ExpectAt(0);
}

}  // namespace
