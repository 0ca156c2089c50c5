// absent_test.cpp - without the Internet client, URL names fail to open
// (never as local paths), and the load is not tried again: run in child
// processes that have their own copy of the driver's libraries
// in a scratch directory, with or without libwininet.so beside them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/testdata.h"
#include "url/servers.h"
#include <qorpng/qorpng.h>

using namespace urltest;

namespace {

const std::string kBuild = QORPNG_BUILD_DIR;

void CopyFile(const std::string &from, const std::string &to, mode_t mode) {
    WriteFileBytes(to, ReadFileBytes(from));
    chmod(to.c_str(), mode);
}

// A scratch install: bin/url_child and lib/ with the build's libraries,
// the Internet client only if asked.
struct Install {
    explicit Install(bool withClient) {
        mkdir((dir / "bin").c_str(), 0700);
        mkdir((dir / "lib").c_str(), 0700);
        CopyFile(kBuild + "/bin/url_child", dir / "bin/url_child", 0700);
        // Every library of the build (the driver, the platform layer and
        // the host's libraries), each under every name it has there.
        for (const std::string &lib : ListDir(kBuild + "/lib")) {
            if (lib.rfind("lib", 0) != 0 || lib.find(".so") == std::string::npos) continue;
            if (lib.rfind("libwininet.so", 0) == 0 && !withClient) continue;
            CopyFile(kBuild + "/lib/" + lib, dir / ("lib/" + lib), 0600);
        }
    }
    // Runs the child with a clean library path; its stdout, or "" on failure.
    std::string Run(const std::string &args) const {
        std::string command = "env -u LD_LIBRARY_PATH -u LD_PRELOAD timeout 60 " + (dir / "bin/url_child") +
                              " " + args + " 2>&1";
        FILE *p = popen(command.c_str(), "r");
        if (!p) return "";
        std::string out;
        char buf[128];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "exit " + std::to_string(status);
    }
    TempDir dir;
};

class ClientAbsent : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // no test may hang: a stuck server or loop kills the run
        std::string png;
        ASSERT_TRUE(testdata::Read(testdata::SuitePath("basn2c08.png"), &png));
        WriteFileBytes(root / "img.png", png);
        ASSERT_GT(http.port(), 0) << "the HTTP server did not start";
    }
    void TearDown() override { alarm(0); }
    TempDir root, cache, logs;
    CacheDirScope scope{cache.path()};  // inherited by the children
    HttpServer http{root.path(), logs / "requests"};
};

TEST_F(ClientAbsent, UrlFailsToOpenAndTheLoadIsNotRetried) {
    // The control: the same scratch install with the client reads the URL,
    // so a failure below is the client's absence and nothing else.
    Install with(true);
    EXPECT_EQ(with.Run(http.url("/img.png")), "0\n");

    Install without(false);
    std::string expected = std::to_string(QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(without.Run(http.url("/img.png") + " " + kBuild + "/lib/libwininet.so " +
                          (without.dir / "lib")),
              expected + " " + expected + "\n");
    EXPECT_EQ(http.Requests("/img.png"), 1);  // only the control's download reached the server
}

}  // namespace
