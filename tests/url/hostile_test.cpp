// hostile_test.cpp - the Internet client (libwininet.so) against servers
// that misbehave, and against a cache directory that others may have
// touched. Every download is bounded in time, in size and by the free space
// it leaves; only a complete 200 answer is kept; the cache is trusted only
// when the directory and the entry are the user's own; an https URL stays
// on TLS; credentials are never written down.
//
// Each case asserts the open's result and last error and what the cache
// directory holds afterwards. Where bytes matter, the process's file-size
// limit is set to the cap: a write past it would fail and turn the
// expected error into another one, so the result shows that no file ever
// grew beyond the cap.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "hostlibs/wininet/wininet.h"
#include "platform/platform.h"
#include "url/servers.h"

using namespace urltest;

namespace {

// What one open through a fresh session gave: whether it opened, the last
// error when it did not, and the bytes the handle read.
struct Result {
    bool opened = false;
    uint32_t error = 0;
    std::string bytes;
};

Result Open(const std::string &url, uint32_t flags) {
    Result r;
    HINTERNET session = InternetOpenW(u"QorFile", INET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, flags);
    if (!session) {
        r.error = PlatGetLastError();
        return r;
    }
    HINTERNET h = InternetOpenUrlW(session, Wide(url).c_str(), nullptr, 0, 0, 0);
    r.error = PlatGetLastError();
    r.opened = h != nullptr;
    if (h) {
        char piece[4096];
        uint32_t got = 0;
        while (InternetReadFile(h, piece, sizeof piece, &got) && got) r.bytes.append(piece, got);
        InternetCloseHandle(h);
    }
    InternetCloseHandle(session);
    return r;
}
Result Online(const std::string &url) { return Open(url, 0); }
Result Offline(const std::string &url) { return Open(url, INET_FLAG_OFFLINE); }

// 30000 bytes whose every position is recognisable.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7) % 251);
    return s;
}

// The process's file-size limit for the life of the object; a write past
// it fails with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_;
    void (*oldHandler_)(int);
};

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // no test may hang: a stuck server or loop kills the run
        WriteFileBytes(root / "data.bin", payload);
        ASSERT_GT(http.port(), 0) << "the HTTP server did not start";
    }
    void TearDown() override { alarm(0); }
    std::vector<std::string> Cached() const { return ListDir(cache.path()); }
    void ClearCache() const {
        for (const std::string &name : Cached()) RemoveTree(cache / name);
    }
    // The one entry in the cache, or "" when there is not exactly one.
    std::string OnlyEntry() const {
        std::vector<std::string> names = Cached();
        return names.size() == 1 ? cache / names[0] : std::string();
    }

    TempDir root, cache, logs;
    CacheDirScope scope{cache.path()};
    HttpServer http{root.path(), logs / "requests"};
    std::string payload = Pattern(30000);
};

// ---- Bounded downloads -----------------------------------------------------

TEST_F(Hostile, TricklingServerMeetsTheDeadline) {
    // 5 bytes a second: above the low-speed limit, and 100000 bytes long.
    EnvScope deadline("QORPNG_INET_TIMEOUT", "1");
    Result r = Online(http.url("/trickle"));
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, INET_ERROR_TIMEOUT);
    EXPECT_EQ(http.Requests("/trickle"), 1);
    EXPECT_TRUE(Cached().empty());
}

TEST_F(Hostile, MaximumSizeHoldsForAnnouncedAndGrowingBodies) {
    WriteFileBytes(root / "exact.bin", Pattern(1024));
    WriteFileBytes(root / "over.bin", Pattern(1025));
    struct Case {
        const char *setting;
        const char *path;
        uint32_t error;  // 0: opens and is kept
    } cases[] = {
        {"1K", "/exact.bin", 0},
        {"1K", "/over.bin", INET_ERROR_FILE_TOO_LARGE},          // announced length
        {"1K", "/chunked/exact.bin", 0},
        {"1K", "/chunked/over.bin", INET_ERROR_FILE_TOO_LARGE},  // no length: grows past
        {"1024", "/over.bin", INET_ERROR_FILE_TOO_LARGE},
        {"1x", "/over.bin", 0},                                  // not a size: the default holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.path);
        EnvScope size("QORPNG_INET_MAX_SIZE", c.setting);
        Result r = Online(http.url(c.path));
        EXPECT_EQ(r.opened, c.error == 0);
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
        } else {
            EXPECT_EQ(r.bytes.size(), std::string(c.path).find("exact") != std::string::npos ? 1024u : 1025u);
        }
        EXPECT_EQ(Cached().size(), c.error ? 0u : 1u);
        ClearCache();
    }
}

TEST_F(Hostile, NoWriteGoesPastTheCap) {
    // The server sends up to 64 MiB; the file-size limit is the cap itself
    // (0 for a length refused before any byte is written).
    const rlim_t cap = 1 << 20;
    EnvScope size("QORPNG_INET_MAX_SIZE", "1M");
    struct Case {
        const char *path;
        rlim_t limit;
    } cases[] = {
        {"/huge", 0},      // Content-Length 10 GiB
        {"/endless", cap}, // no length, zeros until the client hangs up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Result r;
        {
            FileSizeLimit limit(c.limit);
            r = Online(http.url(c.path));
        }
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.error, INET_ERROR_FILE_TOO_LARGE);
        EXPECT_TRUE(Cached().empty());
    }
}

// The results are looked at only once the limit is lifted: a failure
// printed to a file while it holds would be lost.
TEST_F(Hostile, FailedWritesAndTooLittleSpaceLeaveNothing) {
    Result diskFills;
    {
        // A disk that fills mid-way: the write fails, the file goes.
        FileSizeLimit limit(256 << 10);
        diskFills = Online(http.url("/endless"));
    }
    EXPECT_FALSE(diskFills.opened);
    EXPECT_EQ(diskFills.error, INET_ERROR_CACHE_WRITE);
    EXPECT_TRUE(Cached().empty());

    // More free space asked for than any disk has: refused with and
    // without a length, before a byte is written.
    EnvScope keepFree("QORPNG_INET_KEEP_FREE", "4000000T");
    for (const char *path : {"/data.bin", "/chunked/data.bin"}) {
        SCOPED_TRACE(path);
        Result r;
        {
            FileSizeLimit limit(0);
            r = Online(http.url(path));
        }
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.error, PLAT_ERROR_DISK_FULL);
        EXPECT_TRUE(Cached().empty());
    }
}

TEST_F(Hostile, StalePartialFilesAreSweptLiveOnesKept) {
    const std::string oldFree = cache / ".partial-oldfree";
    const std::string oldLocked = cache / ".partial-oldlocked";
    const std::string fresh = cache / ".partial-fresh";
    const std::string other = cache / "notes.txt";
    for (const std::string &path : {oldFree, oldLocked, fresh, other}) WriteFileBytes(path, "bytes");
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string &path : {oldFree, oldLocked, other})
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
    // A download of another process still writing holds its file locked.
    int held = open(oldLocked.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_TRUE(Online(http.url("/data.bin")).opened);
    close(held);
    struct stat st;
    EXPECT_NE(stat(oldFree.c_str(), &st), 0) << "the stale partial file is still there";
    EXPECT_EQ(stat(oldLocked.c_str(), &st), 0);
    EXPECT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(stat(other.c_str(), &st), 0);
}

// ---- What is kept ----------------------------------------------------------

TEST_F(Hostile, OnlyCompleteOkAnswersAreKept) {
    struct Case {
        std::string path;
        uint32_t error;  // 0: opens with the payload and is kept
    } cases[] = {
        {"/data.bin", 0},
        {"/chunked/data.bin", 0},
        {"/closed/data.bin", 0},  // no length, ended by an orderly close
        {"/redirect?to=" + http.url("/data.bin"), 0},
        {"/truncate/data.bin", INET_ERROR_CONNECTION_ABORTED},
        {"/cutheaders/data.bin", INET_ERROR_CONNECTION_ABORTED},
        {"/cutchunked/data.bin", INET_ERROR_CONNECTION_ABORTED},
        {"/cutreset/data.bin", INET_ERROR_CONNECTION_ABORTED},
        {"/status/203/data.bin", INET_ERROR_HTTP_STATUS},
        {"/status/204/data.bin", INET_ERROR_HTTP_STATUS},
        {"/status/206/data.bin", INET_ERROR_HTTP_STATUS},
        {"/status/304/data.bin", INET_ERROR_HTTP_STATUS},
        {"/status/399/data.bin", INET_ERROR_HTTP_STATUS},
        {"/missing.bin", INET_ERROR_HTTP_STATUS},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int code : {300, 301, 302, 303, 305, 306, 307, 308})  // 3xx without a Location
        all.push_back({"/status/" + std::to_string(code) + "/data.bin", INET_ERROR_HTTP_STATUS});
    for (const Case &c : all) {
        SCOPED_TRACE(c.path);
        const std::string url = http.url(c.path);
        Result r = Online(url);
        EXPECT_EQ(r.opened, c.error == 0);
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
            EXPECT_TRUE(Cached().empty());
            EXPECT_FALSE(Offline(url).opened);  // nothing for later opens to trip over
        } else {
            EXPECT_TRUE(r.bytes == payload);
            EXPECT_EQ(Cached().size(), 1u);
            EXPECT_TRUE(Offline(url).bytes == payload);
        }
        ClearCache();
    }
}

TEST_F(Hostile, NoStoreAnswerIsServedOnceAndNotKept) {
    const std::string url = http.url("/nostore/data.bin");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Result r = Online(url);
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.bytes == payload);
        EXPECT_TRUE(Cached().empty());
        EXPECT_FALSE(Offline(url).opened);
        EXPECT_EQ(http.Requests("/nostore/data.bin"), round);
    }
}

TEST_F(Hostile, FtpKeepsOnlyCompleteTransfers) {
    FtpServer ftp(root.path());
    ASSERT_GT(ftp.port(), 0) << "the FTP server did not start";
    ASSERT_EQ(mkdir((root / "cut").c_str(), 0700), 0);
    WriteFileBytes(root / "cut/data.bin", payload);  // sent in part, then a 426
    Result cut = Online(ftp.url("/cut/data.bin"));
    EXPECT_FALSE(cut.opened);
    EXPECT_TRUE(Cached().empty());
    Result whole = Online(ftp.url("/data.bin"));
    EXPECT_TRUE(whole.opened);
    EXPECT_TRUE(whole.bytes == payload);
    EXPECT_EQ(Cached().size(), 1u);
}

// ---- Entry age and revalidation --------------------------------------------

void SetAge(const std::string &path, time_t seconds) {
    const timespec then[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), then, 0);
}

TEST_F(Hostile, EntriesOlderThanTheMaximumAgeAreNotServedOffline) {
    const std::string url = http.url("/data.bin");
    ASSERT_TRUE(Online(url).opened);
    const std::string entry = OnlyEntry();
    ASSERT_FALSE(entry.empty());
    struct Case {
        const char *maxAge;  // null: unset
        time_t age;
        bool served;
    } cases[] = {
        {nullptr, 10 * 365 * 86400, true},  // the default: however old
        {"3600", 600, true},
        {"3600", 7200, false},
        {"0", 1, false},
        {"soon", 7200, true},  // not a number: the default holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.maxAge ? c.maxAge : "unset") + ", " + std::to_string(c.age) + " s old");
        EnvScope maxAge("QORPNG_INET_MAX_AGE", c.maxAge);
        SetAge(entry, c.age);
        Result r = Offline(url);
        EXPECT_EQ(r.opened, c.served);
        if (!c.served) {
            EXPECT_EQ(r.error, PLAT_ERROR_FILE_NOT_FOUND);
        }
    }
}

TEST_F(Hostile, RevalidationKeepsAnUnchangedEntryAndRenewsItsAge) {
    const std::string url = http.url("/etag/data.bin");
    ASSERT_TRUE(Online(url).opened);
    const std::string entry = OnlyEntry();
    ASSERT_FALSE(entry.empty());
    // The server's file changes but keeps its ETag: a 304 answer means the
    // client reads its own entry, not the server's new bytes.
    WriteFileBytes(root / "data.bin", std::string(payload.size(), 'n'));
    SetAge(entry, 7200);
    EnvScope maxAge("QORPNG_INET_MAX_AGE", "3600");
    EXPECT_FALSE(Offline(url).opened);
    Result r = Online(url);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.bytes == payload);
    EXPECT_EQ(http.Requests("304 /etag/data.bin"), 1);
    EXPECT_EQ(OnlyEntry(), entry);
    Result again = Offline(url);  // young again
    EXPECT_TRUE(again.opened);
    EXPECT_TRUE(again.bytes == payload);
}

// ---- Entries that are not whole or not the user's own ----------------------

TEST_F(Hostile, DamagedEntriesAreNotServed) {
    const std::string url = http.url("/data.bin");
    ASSERT_TRUE(Online(url).opened);
    const std::string entry = OnlyEntry();
    ASSERT_FALSE(entry.empty());
    const std::string whole = ReadFileBytes(entry);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"cut at half", whole.substr(0, whole.size() / 2)},
        {"the resource alone", whole.substr(0, payload.size())},
        {"a byte more", whole + "x"},
        {"a byte more before the trailer", "x" + whole},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(entry, c.bytes);
        EXPECT_FALSE(Offline(url).opened);
    }
    WriteFileBytes(entry, whole);  // the control: the entry as written is served
    EXPECT_TRUE(Offline(url).bytes == payload);
}

TEST_F(Hostile, EntriesThatAreNotPlainOwnFilesAreNotServed) {
    const std::string url = http.url("/data.bin");
    ASSERT_TRUE(Online(url).opened);
    const std::string entry = OnlyEntry();
    ASSERT_FALSE(entry.empty());
    const std::string elsewhere = root / "elsewhere.entry";
    ASSERT_EQ(rename(entry.c_str(), elsewhere.c_str()), 0);
    // The entry put back as a plain file of the user's own.
    auto restore = [&] {
        RemoveTree(entry);
        WriteFileBytes(entry, ReadFileBytes(elsewhere));
        chmod(entry.c_str(), 0600);
    };
    enum Kind { Symlink, Fifo, Directory, WritableByOthers, OtherOwner };
    const struct Case {
        const char *what;
        Kind kind;
    } cases[] = {
        {"symbolic link to a whole entry", Symlink},
        {"FIFO", Fifo},  // a plain open would block on it for ever
        {"directory", Directory},
        {"writable by others", WritableByOthers},
        {"another user's", OtherOwner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == OtherOwner && geteuid() != 0) continue;  // only root can give a file away
        restore();
        switch (c.kind) {
        case Symlink: RemoveTree(entry); ASSERT_EQ(symlink(elsewhere.c_str(), entry.c_str()), 0); break;
        case Fifo: RemoveTree(entry); ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); break;
        case Directory: RemoveTree(entry); ASSERT_EQ(mkdir(entry.c_str(), 0700), 0); break;
        case WritableByOthers: ASSERT_EQ(chmod(entry.c_str(), 0666), 0); break;
        case OtherOwner: ASSERT_EQ(chown(entry.c_str(), 65534, 65534), 0); break;
        }
        Result r = Offline(url);
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.error, PLAT_ERROR_FILE_NOT_FOUND);
    }
    restore();  // the control: the same bytes as a plain own file are served
    EXPECT_TRUE(Offline(url).bytes == payload);
}

// ---- The cache directory ---------------------------------------------------

TEST_F(Hostile, DirectoryOthersCanWriteIsNotTrusted) {
    const std::string url = http.url("/data.bin");
    ASSERT_TRUE(Online(url).opened);
    const std::string entry = OnlyEntry();
    ASSERT_FALSE(entry.empty());
    // Forge the entry: other bytes of the same length, the trailer intact.
    std::string forged = ReadFileBytes(entry);
    forged.replace(0, 6, "forged");
    WriteFileBytes(entry, forged);
    ASSERT_EQ(Offline(url).bytes.substr(0, 6), "forged");  // the control: in a private directory it is served

    struct Case {
        const char *what;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"sticky and writable by all (1777)", 01777, geteuid()},
        {"writable by the group", 0770, geteuid()},
        {"another user's", 0700, 65534},
    };
    int requests = http.Requests("/data.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != geteuid() && geteuid() != 0) continue;  // only root can give a directory away
        ASSERT_EQ(chmod(cache.path().c_str(), c.mode), 0);
        ASSERT_EQ(chown(cache.path().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(Offline(url).opened);
        Result r = Online(url);  // downloaded, served from the download, not written there
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.bytes == payload);
        EXPECT_EQ(http.Requests("/data.bin"), ++requests);
        EXPECT_TRUE(ReadFileBytes(entry) == forged);
        EXPECT_EQ(Cached().size(), 1u);
        ASSERT_EQ(chown(cache.path().c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(cache.path().c_str(), 0700), 0);
    }
}

TEST_F(Hostile, OnlyAbsoluteDirectoriesAndPrivateOnesAreMade) {
    TempDir home, work;
    CwdScope inWork(work.path());  // nothing may land under the current directory
    ASSERT_TRUE(inWork.ok());
    const std::string url = http.url("/data.bin");
    const std::string homeCache = home / ".cache/qorpng-inet";
    const std::string xdgDir = home / "xdg";
    struct Case {
        const char *what;
        const char *cacheVar;
        const char *xdg;
        const char *home;
        std::string expected;  // "": no cache at all
    } cases[] = {
        {"relative QORPNG_INET_CACHE", "rel", nullptr, home.path().c_str(), homeCache},
        {"relative XDG_CACHE_HOME", nullptr, "rel", home.path().c_str(), homeCache},
        {"relative HOME", nullptr, nullptr, "rel", ""},
        {"nothing set", nullptr, nullptr, nullptr, ""},
        {"XDG_CACHE_HOME", nullptr, xdgDir.c_str(), "rel", xdgDir + "/qorpng-inet"},
    };
    int requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope cacheVar("QORPNG_INET_CACHE", c.cacheVar);
        EnvScope xdg("XDG_CACHE_HOME", c.xdg);
        EnvScope homeVar("HOME", c.home);
        Result r = Online(url);
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.bytes == payload);
        EXPECT_EQ(http.Requests("/data.bin"), ++requests);
        EXPECT_TRUE(ListDir(work.path()).empty()) << "made " << ListDir(work.path())[0];
        if (c.expected.empty()) {
            EXPECT_FALSE(Offline(url).opened);  // no cache: the next open downloads again
        } else {
            EXPECT_EQ(ListDir(c.expected).size(), 1u);
            struct stat st;
            ASSERT_EQ(stat(c.expected.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(Offline(url).opened);
            RemoveTree(c.expected);
        }
    }
    EXPECT_TRUE(ListDir(cache.path()).empty());
}

// ---- Redirects keep TLS ----------------------------------------------------

TEST_F(Hostile, HttpsRedirectsOnlyToHttps) {
    TempDir keys;
    ASSERT_TRUE(MakeLoopbackCertificate(keys.path()));
    EnvScope trust("QORPNG_INET_CA_BUNDLE", (keys / "cert.pem").c_str());
    TempDir tlsLogs;
    HttpServer https(root.path(), tlsLogs / "requests", {keys / "cert.pem", keys / "key.pem"});
    FtpServer ftp(root.path());
    ASSERT_GT(https.port(), 0);
    ASSERT_GT(ftp.port(), 0);
    struct Case {
        std::string from;
        std::string to;
        bool follows;
    } cases[] = {
        {https.url("/redirect"), http.url("/data.bin"), false},
        {https.url("/redirect"), ftp.url("/data.bin"), false},
        {https.url("/redirect"), https.url("/data.bin"), true},
        {http.url("/redirect"), https.url("/data.bin"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        Result r = Online(c.from + "?to=" + c.to);
        EXPECT_EQ(r.opened, c.follows);
        EXPECT_EQ(Cached().size(), c.follows ? 1u : 0u);
        if (c.follows) {
            EXPECT_TRUE(r.bytes == payload);
        } else {
            EXPECT_EQ(r.error, INET_ERROR_REDIRECT_FAILED);  // a redirect refused, not an unknown scheme
        }
        ClearCache();
    }
    EXPECT_EQ(http.Requests("/data.bin"), 0);  // nothing went out in plain text
}

// ---- Credentials -----------------------------------------------------------

// True when some file under dir holds the text.
bool AnyFileHolds(const std::string &dir, const std::string &text) {
    for (const std::string &name : ListDir(dir)) {
        struct stat st;
        std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) ? AnyFileHolds(path, text)
                                : ReadFileBytes(path).find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(Hostile, CredentialsAreNeverWrittenDown) {
    FtpServer ftp(root.path());
    ASSERT_GT(ftp.port(), 0);
    const std::string port = std::to_string(http.port());
    const std::string httpUrl = "http://user:password@127.0.0.1:" + port + "/private/data.bin";
    const std::string ftpUrl = "ftp://user:password@127.0.0.1:" + std::to_string(ftp.port()) + "/data.bin";
    for (const std::string &url : {httpUrl, ftpUrl}) {
        SCOPED_TRACE(url);
        // By default: served from the download, nothing kept.
        Result r = Online(url);
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.bytes == payload);
        EXPECT_TRUE(Cached().empty());
        EXPECT_FALSE(Offline(url).opened);
        {
            // Allowed: kept, but the entry holds neither user nor password.
            EnvScope allow("QORPNG_INET_CACHE_CREDENTIALS", "1");
            EXPECT_TRUE(Online(url).opened);
            EXPECT_EQ(Cached().size(), 1u);
            EXPECT_FALSE(AnyFileHolds(cache.path(), "password"));
            EXPECT_FALSE(AnyFileHolds(cache.path(), "user"));
            EXPECT_TRUE(Offline(url).bytes == payload);
            // Other credentials, or none, do not reach that entry.
            std::string other = url;
            other.replace(other.find("password"), 8, "guessed!");
            EXPECT_FALSE(Offline(other).opened);
            std::string none = url;
            none.erase(none.find("user:"), 14);
            EXPECT_FALSE(Offline(none).opened);
        }
        EXPECT_FALSE(Offline(url).opened);  // allowed no more: not looked up either
        ClearCache();
    }
    EXPECT_EQ(http.Requests("/private/data.bin"), 2);
    EXPECT_TRUE(Online("http://127.0.0.1:" + port + "/private/data.bin").error == INET_ERROR_HTTP_STATUS);
}

// ---- URLs that need encoding -----------------------------------------------

TEST_F(Hostile, AbsoluteUrlWithASpaceIsFetched) {
    WriteFileBytes(root / "a b.bin", payload);
    char16_t combined[256];
    uint32_t length = 255;
    ASSERT_EQ(InternetCombineUrlW(u"", Wide(http.url("/a b.bin")).c_str(), combined, &length, 0), 1);
    Result r = Online(Narrow(combined));
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.bytes == payload);
    EXPECT_EQ(http.Requests("/a%20b.bin"), 1);
}

}  // namespace
