// ram_test.cpp - routing of "mem:" names to a RAM-file module, and the
// other process-wide state, each case in a process of its own: io_ramhost
// runs with a private copy of the libraries in a temporary directory that
// holds the test's module as libdudired.so, or no module at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "testutil.h"

namespace {

// The directory of copies: driver, platform, tag library (by default the
// one built for the project) and the module given, if any.
class HostDir {
public:
    explicit HostDir(const char *module, const char *tagLibrary = QORPNG_TEST_DEVODADU) {
        Copy(QORPNG_TEST_DRIVER, "libqorpng.so.1");
        Copy(QORPNG_TEST_PLATFORM, "libqorplatform.so.1");
        Copy(QORPNG_TEST_QORLOCZ, "libqorlocz.so.1");
        Copy(tagLibrary, "libdevodadu.so.1");
        if (module) Copy(module, "libdudired.so");
    }
    // Runs a scenario; its output as key -> rest of line.
    std::map<std::string, std::string> Run(const std::string &scenario,
                                           const std::string &extra = "") {
        std::string cmd = std::string("'") + QORPNG_TEST_RAMHOST + "' '" + dir_.path() + "' " +
                          scenario + (extra.empty() ? "" : " '" + extra + "'");
        std::map<std::string, std::string> out;
        FILE *p = popen(cmd.c_str(), "r");
        char line[512];
        while (p && fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            size_t space = s.find(' ');
            out[s.substr(0, space)] = space == std::string::npos ? "" : s.substr(space + 1);
        }
        int status = p ? pclose(p) : -1;
        EXPECT_EQ(status, 0) << cmd;
        return out;
    }
    std::string operator/(const std::string &name) const { return dir_ / name; }

private:
    void Copy(const char *from, const char *to) {
        std::string cmd = std::string("cp '") + from + "' '" + (dir_ / to) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    TempDir dir_;
};

TEST(RamFiles, WideModuleServesMemNamesAndIsAskedThroughTheWideExport) {
    HostDir dir(QORPNG_TEST_MODULE_V4);
    auto out = dir.Run("ram");
    EXPECT_EQ(out["ram_create_ok"], "1");
    EXPECT_EQ(out["ram_write"], "0");
    EXPECT_EQ(out["ram_seek_end"], "5");
    EXPECT_EQ(out["ram_close"], "5");  // the module's close result, unchanged
    EXPECT_EQ(out["ram_read"], "5 hello");
    EXPECT_FALSE(FileExists(dir / "mem:a"));
    // Both exports exist: only RIOGetIOFuncsW was asked, once.
    EXPECT_EQ(out["calls_w"], "1");
    EXPECT_EQ(out["calls_a"], "0");
    // The prefix in capitals is a local path.
    EXPECT_EQ(out["upper_read"], "5 hello");
    EXPECT_EQ(out["upper_local_file"], "1");
    // An open that gives 0 is a failure.
    EXPECT_EQ(out["zero_read"], "-4515");
    EXPECT_EQ(out["zero_write"], "-4508");
    EXPECT_EQ(out["missing_read"], "-4515");
    EXPECT_EQ(out["remove"], "7");  // the module's result, with the 16-bit value
    // A narrow name above ASCII arrives at the wide module as UTF-16.
    EXPECT_EQ(out["narrow_read"], "5 hello");
    EXPECT_EQ(out["module_name"], u8"W:mem:\u00e9\u20ac");
}

TEST(RamFiles, NarrowOnlyModuleGetsUtf8Names) {
    HostDir dir(QORPNG_TEST_MODULE_NARROW);
    auto out = dir.Run("narrowmodule");
    EXPECT_EQ(out["ram_read"], "5 hello");
    EXPECT_EQ(out["module_name"], u8"A:mem:\u00e9\u20ac");
    EXPECT_EQ(out["calls_a"], "1");
}

TEST(RamFiles, WithoutTheModuleMemNamesAreLocalPathsForTheLifeOfTheProcess) {
    HostDir dir(nullptr);
    // The module appears between the two opens; it is not looked for again.
    auto out = dir.Run("none", QORPNG_TEST_MODULE_V4);
    EXPECT_EQ(out["first_read"], "5 hello");
    EXPECT_EQ(out["first_local_file"], "1");
    EXPECT_EQ(out["second_read"], "5 hello");
    EXPECT_EQ(out["second_local_file"], "1");
    EXPECT_EQ(out["module_loaded"], "0");
}

TEST(RamFiles, ModuleWithAVersion2SetIsUnloadedAndNeverUsed) {
    HostDir dir(QORPNG_TEST_MODULE_V2);
    auto out = dir.Run("refused");
    EXPECT_EQ(out["first_read"], "5 hello");
    EXPECT_EQ(out["first_local_file"], "1");
    EXPECT_EQ(out["second_local_file"], "1");
    EXPECT_EQ(out["module_loaded"], "0");
}

TEST(RamFiles, ModuleWithoutASetStaysLoadedAndIsAskedAgain) {
    HostDir dir(QORPNG_TEST_MODULE_NULL);
    auto out = dir.Run("nullset");
    EXPECT_EQ(out["first_local_file"], "1");
    EXPECT_EQ(out["second_local_file"], "1");
    EXPECT_EQ(out["module_loaded"], "1");
    EXPECT_EQ(out["calls_w"], "4");  // two round trips, asked at each of the four opens
}

TEST(RamFiles, SlotsMissingFromTheModuleSetGiveTheMappedMinus4518) {
    HostDir dir(QORPNG_TEST_MODULE_BARE);
    auto out = dir.Run("bare");
    EXPECT_EQ(out["bare_open_ok"], "1");
    EXPECT_EQ(out["bare_write"], "-4518");
    EXPECT_EQ(out["bare_read"], "-4518");
    EXPECT_EQ(out["bare_seek"], "-4518");
    EXPECT_EQ(out["bare_remove"], "-4518");
    EXPECT_EQ(out["bare_read_after_error_2"], "-4514");  // an earlier error replaces it
    EXPECT_EQ(out["bare_close"], "-4518");
    EXPECT_EQ(out["bare_local_file"], "0");  // the module served the name
}

TEST(RamFiles, ConcurrentFirstUseLoadsTheModuleOnce) {
    HostDir dir(QORPNG_TEST_MODULE_V4);
    auto out = dir.Run("threads");
    EXPECT_EQ(out["threads_ok"], "16");
    EXPECT_EQ(out["calls_w"], "1");
}

TEST(TargetName, WideNameWithoutQortTagUnicodeGetCountIsMinus4518Always) {
    HostDir dir(nullptr, QORPNG_TEST_DEVODADU_NOUNICODE);
    auto out = dir.Run("nounicode");
    EXPECT_EQ(out["open_first"], "-4518");
    EXPECT_EQ(out["open_second"], "-4518");
}

}  // namespace
