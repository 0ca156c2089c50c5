// testutil.h - small helpers shared by the I/O tests: a temporary directory
// removed with its contents, UTF-16 paths, file contents, and tag lists.
#ifndef QORPNG_TESTS_IO_TESTUTIL_H
#define QORPNG_TESTS_IO_TESTUTIL_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "host/qort.h"

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qorpng-io-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// UTF-8 to UTF-16 for the BMP, enough for test names.
inline std::u16string U16(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            out += static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            i += 2;
        } else {
            out += static_cast<char16_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                         (utf8[i + 2] & 0x3F));
            i += 3;
        }
    }
    return out;
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Adds a tag with one 32-bit value.
inline void AddLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagNew(number, QORT_TYPE_LONG, 0);
    QortTagListAdd(list, tag);
    QortTagSetValue(tag, value);
}

// Adds tag 4104 holding a narrow name of `count` bytes (the name's own
// length when count is -1).
inline void AddNarrowName(TagList *list, const std::string &name, int count = -1) {
    Tag *tag = QortTagNew(QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, 0);
    QortTagListAdd(list, tag);
    QortTagSetData(tag, 0, QORT_TYPE_ASCII,
                   count < 0 ? static_cast<uint32_t>(name.size()) : static_cast<uint32_t>(count),
                   name.c_str());
}

// Adds tag 4104 holding a wide name of `count` units (flag 0x10).
inline void AddWideName(TagList *list, const std::u16string &name, int count = -1) {
    Tag *tag = QortTagNew(QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, 0);
    QortTagListAdd(list, tag);
    QortTagSetFlags(tag, QORT_FLAG_WIDE);
    QortTagSetData(tag, 0, QORT_TYPE_UNDEFINED,
                   count < 0 ? static_cast<uint32_t>(name.size()) : static_cast<uint32_t>(count),
                   name.c_str());
}

#endif
