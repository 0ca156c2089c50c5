// testdata.h - the files the tests read from the repository: the PNG
// conformance suite in tests/data/pngsuite (QORPNG_PNGSUITE_DIR, set by the
// build). A file or folder that cannot be read is a test failure that names
// it and gives the system's reason, so a test stops there instead of
// decoding an empty buffer or walking a missing folder.
#ifndef QORPNG_TESTS_SUPPORT_TESTDATA_H
#define QORPNG_TESTS_SUPPORT_TESTDATA_H

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testdata {

inline std::string SuiteDir() { return QORPNG_PNGSUITE_DIR; }
inline std::string SuitePath(const std::string &name) { return SuiteDir() + "/" + name; }

// Reads the whole of `path` into *bytes. Use as ASSERT_TRUE(Read(...)).
inline ::testing::AssertionResult Read(const std::string &path, std::vector<uint8_t> *bytes) {
    bytes->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return ::testing::AssertionFailure()
               << "test data file " << path << " cannot be opened: " << std::strerror(errno);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return ::testing::AssertionFailure() << "test data file " << path << " cannot be read";
    if (bytes->empty()) return ::testing::AssertionFailure() << "test data file " << path << " is empty";
    return ::testing::AssertionSuccess();
}

// The same, as a string of bytes.
inline ::testing::AssertionResult Read(const std::string &path, std::string *bytes) {
    std::vector<uint8_t> v;
    ::testing::AssertionResult r = Read(path, &v);
    bytes->assign(v.begin(), v.end());
    return r;
}

// The names of the suite's .png files, sorted. Fails when the folder cannot
// be read or holds fewer than `atLeast` of them.
inline ::testing::AssertionResult SuiteNames(std::vector<std::string> *names, size_t atLeast = 150) {
    names->clear();
    DIR *dir = opendir(SuiteDir().c_str());
    if (!dir)
        return ::testing::AssertionFailure() << "the PNG conformance suite " << SuiteDir()
                                             << " cannot be opened: " << std::strerror(errno);
    while (dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) names->push_back(n);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    if (names->size() < atLeast)
        return ::testing::AssertionFailure() << "the PNG conformance suite " << SuiteDir()
                                             << " holds " << names->size() << " .png files, "
                                             << "fewer than the " << atLeast << " expected";
    return ::testing::AssertionSuccess();
}

}  // namespace testdata

#endif
