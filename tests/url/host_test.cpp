// host_test.cpp - URL targets through the driver table and the default I/O
// sets, as a host uses them: whole PNG pages decoded over http and ftp must
// equal the same files decoded from local paths; the I/O set's URL handles
// read, seek, refuse writes and close; a URL that cannot be fetched fails
// with -4515 without a local open; and answers the client does not keep are
// decoded from their download.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/atom.h"
#include "url/host.h"
#include "support/testdata.h"
#include "url/servers.h"

using namespace urltest;

namespace {

// A 300 x 200 RGB image of noise, written by libpng: large enough (about
// 180 KB) that the driver reads it in many pieces and ftp skips span
// several 8192-byte reads.
void WriteNoisePng(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    const uint32_t width = 300, height = 200;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(width * 3);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (png_byte &b : row) {
            state = state * 1103515245u + 12345u;
            b = static_cast<png_byte>(state >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

struct Atom {
    explicit Atom(const std::string &text) : value(PlatAtomAddW(Wide(text).c_str())) {}
    ~Atom() { if (value) PlatAtomDelete(value); }
    uint32_t value;
};

class UrlHost : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // no test may hang: a stuck server or loop kills the run
        for (const char *name : kSuite) {
            std::string png;
            ASSERT_TRUE(testdata::Read(testdata::SuitePath(name), &png));
            WriteFileBytes(root / name, png);
        }
        WriteNoisePng(root / "noise.png");
        ASSERT_GT(http.port(), 0) << "the HTTP server did not start";
        ASSERT_GT(ftp.port(), 0) << "the FTP server did not start";
    }
    void TearDown() override { alarm(0); }

    // Suite images: non-interlaced and interlaced, palette, 16-bit, alpha.
    static constexpr const char *kSuite[] = {"basn2c08.png", "basi6a16.png", "basn3p04.png",
                                             "basi0g01.png", "basn4a16.png"};
    TempDir root, cache, logs;
    CacheDirScope scope{cache.path()};
    HttpServer http{root.path(), logs / "requests"};
    FtpServer ftp{root.path()};
};
constexpr const char *UrlHost::kSuite[];

TEST_F(UrlHost, PagesReadOverHttpAndFtpEqualTheLocalFiles) {
    Atom base(http.url("/"));
    std::vector<std::string> names(std::begin(kSuite), std::end(kSuite));
    names.push_back("noise.png");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        urlhost::Outcome local = urlhost::ReadDocument(root / name, 0);
        ASSERT_EQ(local.open, 0);
        ASSERT_EQ(local.pageOpen, 0);
        ASSERT_FALSE(local.rows.empty());
        struct Way {
            const char *what;
            std::string name;
            uint32_t base;
        } ways[] = {
            {"http, bare name against the base", name, base.value},
            {"http, cached by the first", http.url("/" + name), 0},
            {"ftp", ftp.url("/" + name), 0},
        };
        for (const Way &w : ways) {
            SCOPED_TRACE(w.what);
            urlhost::Outcome remote = urlhost::ReadDocument(w.name, w.base);
            EXPECT_EQ(remote.open, 0);
            EXPECT_EQ(remote.pageOpen, 0);
            EXPECT_EQ(remote.lastRead, local.lastRead);
            EXPECT_TRUE(remote.rows == local.rows) << remote.rows.size() << " bytes, not " << local.rows.size();
        }
        EXPECT_EQ(http.Requests("/" + name), 1);  // downloaded once, then read from the cache
    }
}

TEST_F(UrlHost, UnfetchableTargetsFailToOpen) {
    Atom base(http.url("/"));
    struct Case {
        const char *what;
        std::string name;
        uint32_t base;
    } cases[] = {
        {"404", http.url("/missing.png"), 0},
        {"404 against the base", "missing.png", base.value},
        {"closed mid-transfer", http.url("/truncate/noise.png"), 0},
        {"ftp, no such file", ftp.url("/missing.png"), 0},
        {"longer than the handle's name", std::string(300, 'n') + ".png", base.value},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(urlhost::ReadDocument(c.name, c.base).open, QORPNG_ERR_OPEN_READ);
    }
    EXPECT_TRUE(ListDir(cache.path()).empty());
}

// Here a URL is also a valid relative path ("https:/127.0.0.1:PORT/x.png"):
// a file planted there must never be read as the resource that could not
// be fetched.
TEST_F(UrlHost, UnfetchableUrlsNeverOpenALocalFile) {
    TempDir keys, tlsLogs, work;
    ASSERT_TRUE(MakeLoopbackCertificate(keys.path()));
    HttpServer https(root.path(), tlsLogs / "requests", {keys / "cert.pem", keys / "key.pem"});
    ASSERT_GT(https.port(), 0);
    CwdScope inWork(work.path());
    ASSERT_TRUE(inWork.ok());
    const std::string png = ReadFileBytes(root / "basn2c08.png");
    const std::string cases[] = {
        https.url("/basn2c08.png"),  // a certificate nobody trusts
        http.url("/missing.png"),
        "http://127.0.0.1:1/basn2c08.png",  // nobody listening
        "HTTP://127.0.0.1:1/basn2c08.png",
        ftp.url("/missing.png"),
    };
    for (const std::string &url : cases) {
        SCOPED_TRACE(url);
        const std::string planted = work / url;
        ASSERT_EQ(system(("mkdir -p '" + planted.substr(0, planted.rfind('/')) + "'").c_str()), 0);
        WriteFileBytes(planted, png);
        ASSERT_EQ(urlhost::ReadDocument("./" + url, 0).open, 0)
            << "the control: the planted file opens as a local path";
        EXPECT_EQ(urlhost::ReadDocument(url, 0).open, QORPNG_ERR_OPEN_READ);
    }
    EXPECT_EQ(https.Requests("/basn2c08.png"), 0);
    EXPECT_TRUE(ListDir(cache.path()).empty());
}

// Answers the client does not keep are decoded from their download, each
// open downloading again: one that forbids storing, ones fetched with
// credentials, and any when there is no cache directory at all.
TEST_F(UrlHost, AnswersNotKeptAreReadFromTheirDownload) {
    const urlhost::Outcome local = urlhost::ReadDocument(root / "noise.png", 0);
    ASSERT_EQ(local.open, 0);
    const std::string ftpWithUser =
        "ftp://user:password@127.0.0.1:" + std::to_string(ftp.port()) + "/noise.png";
    const std::string httpWithUser =
        "http://user:password@127.0.0.1:" + std::to_string(http.port()) + "/private/noise.png";
    struct Case {
        const char *what;
        std::string url;
        bool noCache;
    } cases[] = {
        {"no-store", http.url("/nostore/noise.png"), false},
        {"http with credentials", httpWithUser, false},
        {"ftp with credentials", ftpWithUser, false},
        {"no cache directory", http.url("/noise.png"), true},
    };
    TempDir work;
    CwdScope inWork(work.path());
    ASSERT_TRUE(inWork.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope cacheVar("QORPNG_INET_CACHE", c.noCache ? nullptr : cache.path().c_str());
        EnvScope xdg("XDG_CACHE_HOME", c.noCache ? nullptr : getenv("XDG_CACHE_HOME"));
        EnvScope home("HOME", c.noCache ? nullptr : getenv("HOME"));
        for (int round = 0; round < 2; ++round) {
            urlhost::Outcome remote = urlhost::ReadDocument(c.url, 0);
            EXPECT_EQ(remote.open, 0);
            EXPECT_EQ(remote.pageOpen, 0);
            EXPECT_EQ(remote.lastRead, local.lastRead);
            EXPECT_TRUE(remote.rows == local.rows) << remote.rows.size() << " bytes, not " << local.rows.size();
        }
        EXPECT_TRUE(ListDir(cache.path()).empty());
        EXPECT_TRUE(ListDir(work.path()).empty());
    }
    EXPECT_EQ(http.Requests("/nostore/noise.png"), 2);
    EXPECT_EQ(http.Requests("/private/noise.png"), 2);
    EXPECT_EQ(http.Requests("/noise.png"), 2);
}

// A literal space in an absolute URL is encoded as in a relative name.
TEST_F(UrlHost, AbsoluteUrlWithASpaceIsRead) {
    WriteFileBytes(root / "noise copy.png", ReadFileBytes(root / "noise.png"));
    const urlhost::Outcome local = urlhost::ReadDocument(root / "noise.png", 0);
    Atom base(http.url("/"));
    for (const urlhost::Outcome &remote :
         {urlhost::ReadDocument(http.url("/noise copy.png"), 0), urlhost::ReadDocument("noise copy.png", base.value)}) {
        EXPECT_EQ(remote.open, 0);
        EXPECT_TRUE(remote.rows == local.rows);
    }
    EXPECT_EQ(http.Requests("/noise%20copy.png"), 1);  // the second read came from the cache
}

TEST_F(UrlHost, DefaultSetsServeUrlHandles) {
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(urlhost::T().New(&doc), 0);
    QorIOFns wide{}, narrow{};
    urlhost::T().GetIOFnsW(doc, &wide);
    urlhost::T().GetIOFns(doc, &narrow);
    ASSERT_EQ(wide.version, QORIO_VERSION_WIDE);
    ASSERT_EQ(narrow.version, QORIO_VERSION_NARROW);
    const std::string file = ReadFileBytes(root / "noise.png");
    const int64_t size = static_cast<int64_t>(file.size());

    // The narrow set reads the same atom as the wide one.
    Atom base(http.url("/"));
    int64_t h = narrow.openRead("noise.png", QORPNG_FORMAT_ID, 0, base.value, 0);
    ASSERT_GT(h, 0);
    std::string got(file.size(), '\0');
    EXPECT_EQ(narrow.read(h, &got[0], static_cast<uint32_t>(got.size())), size);
    EXPECT_TRUE(got == file);
    EXPECT_EQ(narrow.seek(h, 0, 2), size);
    EXPECT_EQ(narrow.seek(h, 8, 0), 8);
    EXPECT_EQ(narrow.seek(h, -1, 0), 4294967295LL);  // http seek failure: all ones, not negative
    EXPECT_EQ(narrow.write(h, "x", 1), QORPNG_ERR_ACCESS);
    EXPECT_EQ(narrow.close(h), 0);

    // ftp through the wide set: seeks by re-open and skip.
    std::u16string url = Wide(ftp.url("/noise.png"));
    h = wide.openRead(url.c_str(), QORPNG_FORMAT_ID, 0, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(wide.seek(h, 0, 2), size);
    EXPECT_EQ(wide.seek(h, 0, 0), 0);
    EXPECT_EQ(wide.seek(h, 100, 1), 100);
    char piece[16];
    ASSERT_EQ(wide.read(h, piece, sizeof piece), 16);
    EXPECT_EQ(std::string(piece, 16), file.substr(100, 16));
    EXPECT_EQ(wide.seek(h, -16, 2), size - 16);
    ASSERT_EQ(wide.read(h, piece, sizeof piece), 16);
    EXPECT_EQ(std::string(piece, 16), file.substr(file.size() - 16));
    EXPECT_EQ(wide.write(h, "x", 1), QORPNG_ERR_ACCESS);
    EXPECT_EQ(wide.close(h), 0);
    urlhost::T().Free(doc);
}

}  // namespace
