// client_test.cpp - the Internet client (libwininet.so) on its own: URL
// combination, the offline and online sessions against a loopback HTTP
// server, the cache entries it leaves (or must not leave), and positioning.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hostlibs/wininet/wininet.h"
#include "platform/platform.h"
#include "support/failing_new.h"
#include "url/servers.h"

using namespace urltest;

namespace {

// ---- URL combination -------------------------------------------------------

struct CombineCase {
    const char *base;
    const char *relative;
    const char *expected;  // null: the combination fails
};

TEST(InetCombine, ResolvesReferencesAsRfc3986) {
    const CombineCase cases[] = {
        {"http://h/dir/", "a.png", "http://h/dir/a.png"},        // directory base
        {"http://h/dir/page.html", "a.png", "http://h/dir/a.png"},  // last segment replaced
        {"http://h/a/b/", "../c.png", "http://h/a/c.png"},         // dot segments
        {"http://h/a/", "/root.png", "http://h/root.png"},         // absolute path
        {"http://h/a/", "//other/x.png", "http://other/x.png"},    // network path
        {"http://h/a/", "ftp://f/x.png", "ftp://f/x.png"},         // absolute name wins
        {"ftp://f/pub/", "x.png", "ftp://f/pub/x.png"},
        {"", "HTTP://Host/A.png", "HTTP://Host/A.png"},             // empty base: unchanged
        {"", "a.png", nullptr},                                     // empty base, relative name
    };
    for (const CombineCase &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        char16_t buffer[256] = {};
        uint32_t length = 255;
        int ok = InternetCombineUrlW(Wide(c.base).c_str(), Wide(c.relative).c_str(), buffer,
                                     &length, 0);
        if (!c.expected) {
            EXPECT_EQ(ok, 0);
            continue;
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(Narrow(buffer), c.expected);
        EXPECT_EQ(length, std::string(c.expected).size());
    }
}

std::u16string Combine(const std::u16string &base, const std::u16string &name) {
    char16_t buffer[256] = {};
    uint32_t length = 255;
    if (!InternetCombineUrlW(base.c_str(), name.c_str(), buffer, &length, 0)) return u"(failed)";
    return buffer;
}

// An absolute name with characters a URL cannot carry as they are comes
// back encoded exactly as the same name relative to a base does.
TEST(InetCombine, AbsoluteNamesAreEncodedAsRelativeOnes) {
    const std::u16string base = u"http://h/dir/";
    const std::u16string names[] = {
        u"a b.png",        // a space in the path
        u"a b.png?q r",    // and in the query
        u"\u00e9 \u4e2d.png",  // non-ASCII: its UTF-8 bytes encoded
        u"a%20b c.png",    // an encoding already there stays as it is
        u"plain.png",      // nothing to encode
    };
    for (const std::u16string &name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        std::u16string relative = Combine(base, name);
        ASSERT_NE(relative, u"(failed)");
        EXPECT_EQ(Combine(u"", base + name), relative);
    }
    EXPECT_EQ(Combine(u"", u"http://h/dir/a b.png"), u"http://h/dir/a%20b.png");
    EXPECT_EQ(Combine(u"", u"ftp://h/a b.png"), u"ftp://h/a%20b.png");
}

TEST(InetCombine, BufferTooSmallFailsAndTellsTheRoomNeeded) {
    const std::u16string base = u"http://h/dir/";
    const std::u16string name = u"a.png";  // combined: 18 characters
    char16_t buffer[32];
    uint32_t length = 18;  // no room for the terminator
    EXPECT_EQ(InternetCombineUrlW(base.c_str(), name.c_str(), buffer, &length, 0), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 19u);
    length = 19;  // exactly enough
    ASSERT_EQ(InternetCombineUrlW(base.c_str(), name.c_str(), buffer, &length, 0), 1);
    EXPECT_EQ(Narrow(buffer), "http://h/dir/a.png");
}

// ---- Sessions and the cache -----------------------------------------------

class InetClient : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // no test may hang: a stuck server or loop kills the run
        WriteFileBytes(root / "data.bin", payload);
        ASSERT_GT(server.port(), 0) << "the HTTP server did not start";
    }
    void TearDown() override { alarm(0); }
    HINTERNET Session(uint32_t flags) {
        return InternetOpenW(u"QorFile", INET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, flags);
    }
    // The whole resource behind a URL handle, read in small pieces.
    static std::string ReadAll(HINTERNET url) {
        std::string out;
        char piece[1000];
        uint32_t got = 0;
        while (InternetReadFile(url, piece, sizeof piece, &got) && got) out.append(piece, got);
        return out;
    }

    TempDir root, cache, logs;
    CacheDirScope scope{cache.path()};
    HttpServer server{root.path(), logs / "requests"};
    std::string payload = std::string(100000, 'x') + "end";
};

TEST_F(InetClient, OfflineSessionOpensOnlyWhatIsCached) {
    HINTERNET offline = Session(INET_FLAG_OFFLINE);
    ASSERT_NE(offline, nullptr);
    std::u16string url = Wide(server.url("/data.bin"));
    EXPECT_EQ(InternetOpenUrlW(offline, url.c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(server.Requests("/data.bin"), 0);  // offline never goes to the network

    HINTERNET online = Session(0);
    HINTERNET fetched = InternetOpenUrlW(online, url.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(ReadAll(fetched), payload);
    EXPECT_EQ(server.Requests("/data.bin"), 1);

    HINTERNET cached = InternetOpenUrlW(offline, url.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(ReadAll(cached), payload);
    EXPECT_EQ(server.Requests("/data.bin"), 1);
    // Handles close in any order; a second close of the same handle fails.
    EXPECT_EQ(InternetCloseHandle(online), 1);
    EXPECT_EQ(InternetCloseHandle(fetched), 1);
    EXPECT_EQ(InternetCloseHandle(fetched), 0);
    EXPECT_EQ(InternetCloseHandle(cached), 1);
    EXPECT_EQ(InternetCloseHandle(offline), 1);
}

TEST_F(InetClient, ProxyFromTheEnvironmentCarriesTheRequest) {
    // The loopback server stands in for the proxy: it gets the request in
    // absolute form and serves the path. The host name cannot resolve, so
    // only a request through the proxy can succeed.
    setenv("http_proxy", server.url("").c_str(), 1);
    HINTERNET online = Session(0);
    HINTERNET h = InternetOpenUrlW(online, u"http://qorpng.invalid/data.bin", nullptr, 0, 0, 0);
    unsetenv("http_proxy");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadAll(h), payload);
    EXPECT_EQ(server.Requests("http://qorpng.invalid/data.bin"), 1);
    InternetCloseHandle(h);
    InternetCloseHandle(online);
}

TEST_F(InetClient, FailedTransfersLeaveNoEntry) {
    struct Case {
        const char *what;
        std::string url;
    } cases[] = {
        {"status 404", server.url("/missing.bin")},
        {"closed mid-transfer", server.url("/truncate/data.bin")},
        {"scheme file", "file://" + (root / "data.bin")},
        {"redirect to file", server.url("/redirect?to=file://" + (root / "data.bin"))},
        {"nobody listening", "http://127.0.0.1:1/data.bin"},
    };
    HINTERNET online = Session(0);
    ASSERT_NE(online, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InternetOpenUrlW(online, Wide(c.url).c_str(), nullptr, 0, 0, 0), nullptr);
        EXPECT_TRUE(ListDir(cache.path()).empty()) << "left " << ListDir(cache.path())[0];
    }
    EXPECT_EQ(server.Requests("/truncate/data.bin"), 1);  // the server was really reached
    InternetCloseHandle(online);
}

// The calling thread's last failed online open in the server's words: the
// status line of an HTTP error, libcurl's description of a refused
// connection; nothing after a success or an offline miss. A buffer too
// small is told the room it needs.
TEST_F(InetClient, LastResponseInfoTellsWhatTheServerSaid) {
    auto said = []() {
        char16_t text[256] = {};
        uint32_t length = 256, error = 99;
        if (!InternetGetLastResponseInfoW(&error, text, &length)) return std::string("(failed)");
        EXPECT_EQ(error, 0u);
        std::string s = Narrow(text);
        EXPECT_EQ(length, s.size());
        return s;
    };
    HINTERNET online = Session(0), offline = Session(INET_FLAG_OFFLINE);
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(InternetOpenUrlW(online, Wide(server.url("/missing.bin")).c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(PlatGetLastError(), INET_ERROR_HTTP_STATUS);
    EXPECT_EQ(said(), "HTTP/1.1 404 Not Found");
    // Too small, then no buffer: the room with the terminator; no length.
    char16_t small[4];
    uint32_t length = 4;
    EXPECT_EQ(InternetGetLastResponseInfoW(nullptr, small, &length), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 23u);
    length = 100;
    EXPECT_EQ(InternetGetLastResponseInfoW(nullptr, nullptr, &length), 0);
    EXPECT_EQ(length, 23u);
    EXPECT_EQ(InternetGetLastResponseInfoW(nullptr, small, nullptr), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);

    EXPECT_EQ(InternetOpenUrlW(online, u"http://127.0.0.1:1/data.bin", nullptr, 0, 0, 0), nullptr);
    EXPECT_NE(said().find("onnect"), std::string::npos) << said();
    HINTERNET h = InternetOpenUrlW(online, Wide(server.url("/data.bin")).c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(InternetOpenUrlW(offline, Wide(server.url("/other.bin")).c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(said(), "");
    // Each thread has its own.
    EXPECT_EQ(InternetOpenUrlW(online, Wide(server.url("/missing.bin")).c_str(), nullptr, 0, 0, 0), nullptr);
    std::string other = "(not run)";
    std::thread([&] { other = said(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(said(), "HTTP/1.1 404 Not Found");
    InternetCloseHandle(h);
    InternetCloseHandle(offline);
    InternetCloseHandle(online);
}

TEST_F(InetClient, EntryOfAnotherUrlIsNotServed) {
    std::u16string url = Wide(server.url("/data.bin"));
    HINTERNET online = Session(0);
    InternetCloseHandle(InternetOpenUrlW(online, url.c_str(), nullptr, 0, 0, 0));
    std::vector<std::string> entries = ListDir(cache.path());
    ASSERT_EQ(entries.size(), 1u);
    // Rewrite the header as if the file belonged to a URL with the same hash.
    std::string entry = ReadFileBytes(cache / entries[0]);
    size_t at = entry.find("/data.bin\n");
    ASSERT_NE(at, std::string::npos);
    entry.replace(at, 9, "/other.bn");
    WriteFileBytes(cache / entries[0], entry);

    HINTERNET offline = Session(INET_FLAG_OFFLINE);
    EXPECT_EQ(InternetOpenUrlW(offline, url.c_str(), nullptr, 0, 0, 0), nullptr);
    InternetCloseHandle(offline);
    InternetCloseHandle(online);
}

// Open descriptors of the process.
size_t OpenDescriptors() { return ListDir("/proc/self/fd").size(); }

// Each C++ allocation of the operations that build strings fails in turn:
// the operation fails with last error 8 (no exception reaches its C
// caller), and leaves no descriptor and no file in the cache behind; the
// call that finally allocates nothing that fails succeeds.
TEST_F(InetClient, RunningOutOfMemoryFailsTheCallAndLeavesNothing) {
    if (!failingnew::Available()) GTEST_SKIP() << "operator new cannot be replaced under this sanitizer";
    const std::u16string url = Wide(server.url("/data.bin"));
    HINTERNET online = Session(0);
    HINTERNET offline = Session(INET_FLAG_OFFLINE);
    ASSERT_NE(online, nullptr);
    ASSERT_NE(offline, nullptr);
    char16_t combined[256];
    struct Case {
        const char *what;
        std::function<bool()> call;  // true: it succeeded (what it opened is closed)
    } cases[] = {
        {"combine", [&] {
             uint32_t length = 255;
             return InternetCombineUrlW(u"http://h/dir/", u"a.png", combined, &length, 0) == 1;
         }},
        {"session", [&] {
             HINTERNET h = InternetOpenW(u"QorFile", INET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
             return h && InternetCloseHandle(h);
         }},
        {"online open", [&] {
             HINTERNET h = InternetOpenUrlW(online, url.c_str(), nullptr, 0, 0, 0);
             return h && InternetCloseHandle(h);
         }},
        {"offline open", [&] {
             HINTERNET h = InternetOpenUrlW(offline, url.c_str(), nullptr, 0, 0, 0);
             return h && InternetCloseHandle(h);
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t descriptors = OpenDescriptors();
        for (long n = 1;; ++n) {
            failingnew::FailNewAt(n);
            bool ok = c.call();
            long used = failingnew::NewCount();
            failingnew::FailNewAt(0);
            const uint32_t error = PlatGetLastError();
            EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n;
            for (const std::string &name : ListDir(cache.path()))
                EXPECT_EQ(name.find(".partial-"), std::string::npos) << "allocation " << n;
            if (used < n) {  // nothing failed
                EXPECT_TRUE(ok);
                EXPECT_GT(n, 1) << "the call allocated nothing, so nothing was tested";
                break;
            }
            EXPECT_FALSE(ok) << "allocation " << n;
            EXPECT_EQ(error, PLAT_ERROR_NOT_ENOUGH_MEMORY) << "allocation " << n;
        }
    }
    InternetCloseHandle(offline);
    InternetCloseHandle(online);
}

TEST_F(InetClient, FilePointerStaysWithinTheResource) {
    std::u16string url = Wide(server.url("/data.bin"));
    HINTERNET online = Session(0);
    HINTERNET h = InternetOpenUrlW(online, url.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    struct Case {
        int32_t distance;
        uint32_t method;
        uint32_t expected;
    } cases[] = {
        {0, 2, size},                               // end: the size
        {-3, 2, size - 3},                          // back from the end
        {1, 1, size - 2},                           // from the current position
        {10, 0, 10},
        {-11, 1, INET_INVALID_SET_FILE_POINTER},    // before the start
        {1, 2, INET_INVALID_SET_FILE_POINTER},      // beyond the end
        {0, 3, INET_INVALID_SET_FILE_POINTER},      // no such method
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + " from " + std::to_string(c.method));
        EXPECT_EQ(InternetSetFilePointer(h, c.distance, nullptr, c.method, 0), c.expected);
    }
    // A failed move leaves the position where it was (10): the next read
    // starts there.
    char got[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(InternetSetFilePointer(h, -4, nullptr, 2, 0), size - 4);
    ASSERT_EQ(InternetReadFile(h, got, sizeof got, &count), 1);
    EXPECT_EQ(std::string(got, count), "xend");
    // A session is not a URL handle.
    EXPECT_EQ(InternetSetFilePointer(online, 0, nullptr, 0, 0), INET_INVALID_SET_FILE_POINTER);
    EXPECT_EQ(InternetReadFile(online, got, sizeof got, &count), 0);
    InternetCloseHandle(h);
    InternetCloseHandle(online);
}

}  // namespace

namespace {

// An https server with a certificate of its own for 127.0.0.1, made by the
// openssl command-line tool.
class InetTls : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);
        WriteFileBytes(root / "data.bin", "secret bytes");
        ASSERT_TRUE(MakeLoopbackCertificate(keys.path())) << "openssl could not make a certificate";
        server.reset(new HttpServer(root.path(), logs / "requests", {keys / "cert.pem", keys / "key.pem"}));
        ASSERT_GT(server->port(), 0) << "the https server did not start";
    }
    void TearDown() override {
        unsetenv("QORPNG_INET_CA_BUNDLE");
        alarm(0);
    }
    // Opens the URL through a fresh online session; true when it opened.
    bool Fetch(const std::string &url) {
        HINTERNET session = InternetOpenW(u"QorFile", INET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET h = InternetOpenUrlW(session, Wide(url).c_str(), nullptr, 0, 0, 0);
        if (h) InternetCloseHandle(h);
        InternetCloseHandle(session);
        return h != nullptr;
    }
    TempDir root, cache, logs, keys;
    CacheDirScope scope{cache.path()};
    std::unique_ptr<HttpServer> server;
};

TEST_F(InetTls, UntrustedCertificateIsRefusedTrustedOneIsRead) {
    std::string url = server->url("/data.bin");
    EXPECT_FALSE(Fetch(url));
    EXPECT_EQ(PlatGetLastError(), INET_ERROR_SECURE_FAILURE);
    EXPECT_EQ(server->Requests("/data.bin"), 0);  // nothing was asked over the unverified link
    EXPECT_TRUE(ListDir(cache.path()).empty());

    setenv("QORPNG_INET_CA_BUNDLE", (keys / "cert.pem").c_str(), 1);
    EXPECT_TRUE(Fetch(url));
    EXPECT_EQ(server->Requests("/data.bin"), 1);
}

}  // namespace
