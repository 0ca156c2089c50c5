// exports_test.cpp - the platform layer and the stand-in host libraries
// each carry a versioned soname and export only their own C functions: no
// symbol of another prefix, and no C++ symbol (a std:: template
// instantiation exported from one of them would bind every host to this
// build of the C++ library).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Library {
    const char *file;                   // the built library (its real file)
    const char *soname;                 // lib<name>.so.<major>
    std::vector<std::string> prefixes;  // every exported symbol begins with one
};

// The output of `command`, line by line; the exit status in *status.
std::vector<std::string> Lines(const std::string &command, int *status) {
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return lines;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    *status = pclose(p);
    return lines;
}

TEST(StandInExports, VersionedSonameAndOnlyTheirOwnCFunctions) {
    const std::string major = QORPNG_TEST_MAJOR;
    const Library libraries[] = {
        {QORPNG_TEST_PLATFORM, "libqorplatform.so.", {"Plat"}},
        {QORPNG_TEST_DEVODADU, "libdevodadu.so.", {"Qort", "GetFormatNameProcExW"}},
        {QORPNG_TEST_QORLOCZ, "libqorlocz.so.", {"Qorl"}},
        {QORPNG_TEST_DUDIRED, "libdudired.so.", {"Dudi", "RIOGetIOFuncs"}},
        {QORPNG_TEST_WININET, "libwininet.so.", {"Internet"}},
    };
    for (const Library &lib : libraries) {
        SCOPED_TRACE(lib.file);
        int status = 0;
        std::vector<std::string> dynamic =
            Lines(std::string("readelf -d '") + lib.file + "'", &status);
        ASSERT_EQ(status, 0);
        std::string soname;
        for (const std::string &l : dynamic) {
            size_t at = l.find("Library soname: [");
            if (at != std::string::npos) soname = l.substr(at + 17, l.find(']', at) - at - 17);
        }
        EXPECT_EQ(soname, lib.soname + major);

        std::vector<std::string> symbols =
            Lines(std::string("nm -D --defined-only --format=posix '") + lib.file + "'", &status);
        ASSERT_EQ(status, 0);
        size_t exported = 0;
        for (const std::string &l : symbols) {
            std::string name = l.substr(0, l.find(' '));
            bool own = false;
            for (const std::string &p : lib.prefixes) own = own || name.rfind(p, 0) == 0;
            EXPECT_TRUE(own) << "exports " << name;
            ++exported;
        }
        EXPECT_GT(exported, 0u);
    }
}

}  // namespace
