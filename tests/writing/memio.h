// memio.h - an in-memory I/O set for the writing tests: named byte vectors
// behind the six functions of a QorIOFns (version 4, UTF-16 names), with a
// log of every write's size and a seam that fails the Nth write or seek.
// The functions are plain C callbacks, so the store is one process-wide
// object; the tests use it from one thread.
#ifndef QORPNG_TESTS_WRITING_MEMIO_H
#define QORPNG_TESTS_WRITING_MEMIO_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

namespace memio {

struct OpenFile {
    std::u16string name;
    int64_t pos = 0;
};

struct Store {
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::map<int64_t, OpenFile> open;
    int64_t nextHandle = 100;
    long writes = 0, seeks = 0;     // calls so far
    long failWriteAt = 0;           // the Nth write (from 1) fails; 0 = never
    long failSeekAt = 0;            // the Nth seek (from 1) fails; 0 = never
    std::vector<uint32_t> writeSizes;  // count of every successful write, in order

    void Reset() { *this = Store(); }
    // Restart the counters and seams, keeping the files.
    void Arm(long writeN, long seekN) {
        writes = seeks = 0;
        failWriteAt = writeN;
        failSeekAt = seekN;
        writeSizes.clear();
    }
};

inline Store &S() {
    static Store store;
    return store;
}

inline std::u16string Name(const void *name) { return std::u16string(static_cast<const char16_t *>(name)); }

inline int64_t OpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    auto it = S().files.find(Name(name));
    if (it == S().files.end()) return QORPNG_ERR_NOT_FOUND;
    int64_t h = S().nextHandle++;
    S().open[h] = OpenFile{it->first, 0};
    return h;
}

inline int64_t OpenWrite(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    std::u16string n = Name(name);
    S().files[n].clear();
    int64_t h = S().nextHandle++;
    S().open[h] = OpenFile{n, 0};
    return h;
}

inline int32_t Remove(const void *name, uint16_t) {
    return S().files.erase(Name(name)) ? 0 : QORPNG_ERR_NOT_FOUND;
}

inline int32_t Close(int64_t h) { return S().open.erase(h) ? 0 : QORPNG_ERR_INVALID_HANDLE; }

inline int32_t Write(int64_t h, const void *bytes, uint32_t count) {
    auto it = S().open.find(h);
    if (it == S().open.end()) return QORPNG_ERR_INVALID_HANDLE;
    if (++S().writes == S().failWriteAt) return QORPNG_ERR_DISK_FULL;
    std::vector<uint8_t> &file = S().files[it->second.name];
    size_t end = static_cast<size_t>(it->second.pos) + count;
    if (file.size() < end) file.resize(end);
    if (count) std::memcpy(file.data() + it->second.pos, bytes, count);
    it->second.pos = static_cast<int64_t>(end);
    S().writeSizes.push_back(count);
    return 0;
}

inline int32_t Read(int64_t h, void *dest, uint32_t count) {
    auto it = S().open.find(h);
    if (it == S().open.end()) return QORPNG_ERR_INVALID_HANDLE;
    const std::vector<uint8_t> &file = S().files[it->second.name];
    int64_t left = static_cast<int64_t>(file.size()) - it->second.pos;
    uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (n) std::memcpy(dest, file.data() + it->second.pos, n);
    it->second.pos += n;
    return static_cast<int32_t>(n);
}

inline int64_t Seek(int64_t h, int64_t offset, uint32_t origin) {
    auto it = S().open.find(h);
    if (it == S().open.end()) return QORPNG_ERR_INVALID_HANDLE;
    if (++S().seeks == S().failSeekAt) return QORPNG_ERR_SEEK;
    int64_t base = origin == 0 ? 0
                 : origin == 1 ? it->second.pos
                               : static_cast<int64_t>(S().files[it->second.name].size());
    if (base + offset < 0) return QORPNG_ERR_SEEK;
    it->second.pos = base + offset;
    return it->second.pos;
}

inline QorIOFns Set() {
    QorIOFns set;
    std::memset(&set, 0, sizeof set);
    set.version = QORIO_VERSION_WIDE;
    set.openWrite = OpenWrite;
    set.remove = Remove;
    set.openRead = OpenRead;
    set.close = Close;
    set.write = Write;
    set.read = Read;
    set.seek = Seek;
    return set;
}

}  // namespace memio

#endif
