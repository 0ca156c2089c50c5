// version_test.cpp - the host library version check, one child process per
// case: each child loads its own copy of the driver with a tag library of
// the case's version beside it, so that the version is read afresh, and
// its standard error is the message box.
#include <gtest/gtest.h>

#include "support/failing_new.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBuild = QORPNG_BUILD_DIR;

std::string Slurp(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private library directory: the driver, the platform and string
// libraries, and the tag library of one version case under its soname.
class LibraryDir {
public:
    explicit LibraryDir(const std::string &variant) {
        char pattern[] = "/tmp/qorpng-version-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        const fs::path lib = kBuild + "/lib";
        for (const char *name : {"libqorpng.so.1", "libqorplatform.so.1", "libqorlocz.so.1"})
            fs::copy_file(lib / name, dir_ / name);  // follows the build's symlinks
        fs::copy_file(fs::path(kBuild) / "versions" / variant / "libdevodadu.so.1",
                      dir_ / "libdevodadu.so.1");
    }
    ~LibraryDir() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path &path() const { return dir_; }

private:
    fs::path dir_;
};

struct ChildResult {
    int status = -1;
    std::string out;  // the lines the child printed
    std::string err;  // the message boxes it showed
};

// Runs version_child on the case's libraries with these steps.
ChildResult RunChild(const LibraryDir &libs, const std::vector<std::string> &steps) {
    ChildResult r;
    fs::path out = libs.path() / "stdout.txt", err = libs.path() / "stderr.txt";
    std::vector<std::string> args = {kBuild + "/bin/version_child", libs.path().string()};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

// The message box for an old library, as the platform layer writes it:
// the caption, then the four lines.
std::string Warning(const std::string &versionText) {
    return "Can't load file driver\n"
           "Couldn't load file driver for Portable Network Graphics (*.PNG) files.\n"
           "It requires a ZAREDUD library of version 51.180 or newer.\n"
           "The loaded version of ZAREDUD " + versionText + ".\n"
           "You may receive this warning for other file drivers also.\n";
}

std::string Repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct VersionCase {
    const char *variant;      // folder under build/versions
    bool passes;              // the format operations answer
    const char *versionText;  // the third line's ending when they do not
};

// FileVersion texts: 51.180.0.0, 51.179.2.0, 50.999, 52.0, 51, empty; a
// block whose first translation has no FileVersion; no block at all.
const VersionCase kCases[] = {
    {"v51_180", true, nullptr},
    {"v51_179", false, "is version 51.179"},
    {"v50_999", false, "is version 50.999"},
    {"v52_0", true, nullptr},
    {"v51", false, "is version 51.0"},
    {"empty", false, "has no version information"},
    {"nofirst", true, nullptr},  // its second translation's 50.1 is not looked at
    {"noblock", true, nullptr},
};

class VersionCheck : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCheck, EveryFormatOperation) {
    const VersionCase &c = GetParam();
    LibraryDir libs(c.variant);
    ChildResult r = RunChild(libs, {"count", "countnull", "name", "namew"});
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.passes) {
        EXPECT_EQ(r.out,
                  "count 0 7\n"
                  "countnull -6001\n"  // the tag library's refusal, passed through
                  "name 6 Binary\n"
                  "namew 6\n");
        EXPECT_EQ(r.err, "") << "a passing check showed a message";
    } else {
        EXPECT_EQ(r.out,
                  "count 0 0\n"      // no save format and no error
                  "countnull 0\n"
                  "name -4594 untouched\n"
                  "namew -4594\n");
        // Each of the four operations showed the box.
        EXPECT_EQ(r.err, Repeat(Warning(c.versionText), 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionCheck, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.variant); });

// The box comes at every call, but the version is read once: after the
// first call the library file is replaced by a current one, and the second
// call still sees the old version.
TEST(VersionCheckOnce, ReadOnceShownEveryTime) {
    LibraryDir libs("v51_179");
    fs::path current = libs.path() / "current.so";
    fs::copy_file(fs::path(kBuild) / "versions/v51_180/libdevodadu.so.1", current);
    ChildResult r = RunChild(libs, {"count", "swap:" + current.string(), "count"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "count 0 0\ncount 0 0\n");
    EXPECT_EQ(r.err, Repeat(Warning("is version 51.179"), 2));
}

// Without memory for the version information the check passes silently;
// without memory for the family name, or for the copy of a substitute
// text, the English text is used.
TEST(VersionCheckOnce, AllocationFailures) {
    LibraryDir libs("v51_179");
    // Allocation 1 is the family name, 2 the version information.
    ChildResult noVersion = RunChild(libs, {"failalloc:2", "count"});
    EXPECT_EQ(noVersion.out, "count 0 7\n");
    EXPECT_EQ(noVersion.err, "");
    ChildResult noName = RunChild(libs, {"failalloc:1", "count"});
    EXPECT_EQ(noName.out, "count 0 0\n");
    EXPECT_EQ(noName.err, Warning("is version 51.179"));
    // Allocation 3 is the copy of the first substitute asked for, that of
    // the version text; the caption's copy comes later and succeeds.
    ChildResult noCopy = RunChild(libs, {"subst:is version %d.%d=ist Version %d.%d",
                                         "subst:Can't load file driver=Treiber fehlt",
                                         "failalloc:3", "count"});
    EXPECT_EQ(noCopy.out, "count 0 0\n");
    const std::string english = Warning("is version 51.179");
    EXPECT_EQ(noCopy.err, "Treiber fehlt\n" + english.substr(english.find('\n') + 1));
}

// The check, its warning and the format operations use no C++ heap, so no
// std::bad_alloc can leave them: with every operator new of the child
// failing, an old library's warning still comes with the host's
// substitutes, and a current library's formats are still listed. (An
// exception would end the child.)
TEST(VersionCheckOnce, WithoutTheCppHeap) {
    if (!failingnew::Available()) GTEST_SKIP() << "operator new cannot be replaced under this sanitizer";
    LibraryDir old("v51_179");
    ChildResult r = RunChild(old, {"subst:is version %d.%d=ist Version %d.%d",
                                   "subst:Can't load file driver=Treiber fehlt", "failnew",
                                   "count", "name"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "count 0 0\nname -4594 untouched\n");
    std::string warning = Warning("ist Version 51.179");
    warning = "Treiber fehlt\n" + warning.substr(warning.find('\n') + 1);
    EXPECT_EQ(r.err, Repeat(warning, 2));

    LibraryDir current("v51_180");
    r = RunChild(current, {"failnew", "count", "name", "namew"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "count 0 7\nname 6 Binary\nnamew 6\n");
    EXPECT_EQ(r.err, "");
}

// Substitutes from the string library: one with the English conversions is
// used, one with other conversions is not (the English text is), and a
// text that is not a format is used as it stands, percent signs and all.
TEST(VersionCheckOnce, SubstituteTexts) {
    LibraryDir libs("v51_179");
    ChildResult r = RunChild(
        libs, {
                  "subst:Couldn't load file driver for %s files.=Kein Treiber f\xC3\xBCr %s-Dateien.",
                  "subst:It requires a ZAREDUD library of version %d.%d or newer.=Version %s n\xC3\xB6tig.",
                  "subst:is version %d.%d=ist Version %d.%d",
                  "subst:The loaded version of ZAREDUD %s.=Geladen: %d %n",
                  "subst:You may receive this warning for other file drivers also.=100% sicher %s",
                  "subst:Can't load file driver=Treiber fehlt",
                  "subst:Portable Network Graphics (*.PNG)=PNG-Grafik",
                  "count",
              });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "count 0 0\n");
    EXPECT_EQ(r.err,
              "Treiber fehlt\n"
              "Kein Treiber f\xC3\xBCr PNG-Grafik-Dateien.\n"
              "It requires a ZAREDUD library of version 51.180 or newer.\n"
              "The loaded version of ZAREDUD ist Version 51.179.\n"
              "100% sicher %s\n");
}

// First calls from several threads at once: each thread gets the same
// answer, and an old library's box comes once per call. (The ThreadSanitizer
// build checks the once-only read and the lazy lookup for races.)
TEST(VersionCheckOnce, ConcurrentFirstCalls) {
    LibraryDir current("v51_180");
    ChildResult r = RunChild(current, {"threads:8"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "threads\ncount 0 7\nnamew 6\n");
    EXPECT_EQ(r.err, "");
    LibraryDir old("v51_179");
    r = RunChild(old, {"threads:8"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "threads\ncount 0 0\nnamew -4594\n");
    EXPECT_EQ(r.err.size(), 16 * Warning("is version 51.179").size());
}

// A current library without GetFormatNameProcExW: the wide name operation
// gives -4518, also when asked again; the narrow one works.
TEST(VersionCheckOnce, WideNameWithoutTheFunction) {
    LibraryDir libs("noprocw");
    ChildResult r = RunChild(libs, {"namew", "namew", "name"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "namew -4518\nnamew -4518\nname 6 Binary\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
