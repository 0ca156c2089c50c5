// memio.h - the in-memory I/O set of the tests, the benchmark and the fuzz
// target: named byte vectors behind the seven functions of a QorIOFns
// (version 4, UTF-16 names). A test puts files in the store, installs Set()
// with QorPngSetIOFns, and afterwards reads what was written, how many calls
// were made and the size of every write. Seams make the Nth write, seek or
// read fail, and a file can be made to misbehave on every read or seek. The
// functions are plain C callbacks, so the store is one process-wide object
// used from one thread; Reset() gives a fresh one.
#ifndef QORPNG_TESTS_SUPPORT_MEMIO_H
#define QORPNG_TESTS_SUPPORT_MEMIO_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

namespace memio {

// One named file of the store and how it behaves.
struct File {
    std::vector<uint8_t> bytes;  // the contents; a write past the end grows them
    uint32_t readLimit = 0;      // most bytes one read gives (0: no cap)
    bool failReads = false;      // every read answers -1
    bool zeroReads = false;      // every read answers 0 (the file shrank under the reader)
    bool failSeeks = false;      // every seek answers -1 (the position stays)
    bool failedSeekRewinds = false;  // with failSeeks: a failed seek also moves the file
                                     // to its start (where it leaves a file is anyone's guess)
};

// A handle's file and position.
struct OpenFile {
    std::u16string name;  // key of the file in Store::files
    int64_t pos = 0;      // byte offset of the next read or write (>= 0)
};

struct Store {
    std::map<std::u16string, File> files;  // every file, by name
    std::map<int64_t, OpenFile> open;      // open handles
    int64_t nextHandle = 100;              // the handle the next open gives (> 0)
    bool readOnly = false;   // openWrite fails (create error), write and remove fail (access)
    bool noReadOpen = false; // openRead answers "not found" whatever the store holds
    long opens = 0;                         // handles given so far (never falls)
    long writes = 0, seeks = 0, reads = 0;  // calls so far (on open handles)
    long failWriteAt = 0;    // the Nth write (from 1) fails with "disk full"; 0 = never
    long failSeekAt = 0;     // the Nth seek (from 1) fails with a seek error; 0 = never
    long failReadAt = 0;     // the Nth read (from 1) answers -1; 0 = never
    std::vector<uint32_t> writeSizes;  // count of every successful write, in order

    void Reset() { *this = Store(); }
    // Restart the counters and seams, keeping the files.
    void Arm(long writeN, long seekN, long readN = 0) {
        writes = seeks = reads = 0;
        failWriteAt = writeN;
        failSeekAt = seekN;
        failReadAt = readN;
        writeSizes.clear();
    }
};

inline Store &S() {
    static Store store;
    return store;
}

inline std::u16string Name(const void *name) { return std::u16string(static_cast<const char16_t *>(name)); }
// The store's key of an ASCII name.
inline std::u16string Wide(const std::string &name) { return std::u16string(name.begin(), name.end()); }

// Puts a file in the store (replacing any of that name) and returns it, so
// that a test can set how it behaves.
inline File &Put(const std::string &name, std::vector<uint8_t> bytes) {
    File &f = S().files[Wide(name)];
    f = File{};
    f.bytes = std::move(bytes);
    return f;
}
// The file of an open handle, or null.
inline File *FileOf(int64_t h) {
    auto it = S().open.find(h);
    return it == S().open.end() ? nullptr : &S().files[it->second.name];
}

// Whether `h` is an open handle, and how many are open.
inline bool IsOpen(int64_t h) { return S().open.count(h) != 0; }
inline int OpenCount() { return static_cast<int>(S().open.size()); }

// Opens the named file (which need not exist yet) as the next handle.
inline int64_t OpenName(const std::u16string &name) {
    ++S().opens;
    int64_t h = S().nextHandle++;
    S().open[h] = OpenFile{name, 0};
    return h;
}

inline int64_t OpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (S().noReadOpen) return QORPNG_ERR_NOT_FOUND;
    auto it = S().files.find(Name(name));
    if (it == S().files.end()) return QORPNG_ERR_NOT_FOUND;
    return OpenName(it->first);
}

// Creates or truncates the file; its vector keeps its capacity.
inline int64_t OpenWrite(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (S().readOnly) return QORPNG_ERR_CREATE_FILE;
    std::u16string n = Name(name);
    S().files[n].bytes.clear();
    return OpenName(n);
}

inline int32_t Remove(const void *name, uint16_t) {
    if (S().readOnly) return QORPNG_ERR_ACCESS;
    return S().files.erase(Name(name)) ? 0 : QORPNG_ERR_NOT_FOUND;
}

inline int32_t Close(int64_t h) { return S().open.erase(h) ? 0 : QORPNG_ERR_INVALID_HANDLE; }

inline int32_t Write(int64_t h, const void *bytes, uint32_t count) {
    auto it = S().open.find(h);
    if (it == S().open.end()) return QORPNG_ERR_INVALID_HANDLE;
    if (S().readOnly) return QORPNG_ERR_ACCESS;
    if (++S().writes == S().failWriteAt) return QORPNG_ERR_DISK_FULL;
    std::vector<uint8_t> &file = S().files[it->second.name].bytes;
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
    if (++S().reads == S().failReadAt) return -1;
    const File &file = S().files[it->second.name];
    if (file.failReads) return -1;
    if (file.zeroReads) return 0;
    int64_t left = static_cast<int64_t>(file.bytes.size()) - it->second.pos;
    int64_t n = std::min<int64_t>(left, count);
    if (file.readLimit) n = std::min<int64_t>(n, file.readLimit);
    if (n <= 0) return 0;
    std::memcpy(dest, file.bytes.data() + it->second.pos, static_cast<size_t>(n));
    it->second.pos += n;
    return static_cast<int32_t>(n);
}

inline int64_t Seek(int64_t h, int64_t offset, uint32_t origin) {
    auto it = S().open.find(h);
    if (it == S().open.end()) return QORPNG_ERR_INVALID_HANDLE;
    if (++S().seeks == S().failSeekAt) return QORPNG_ERR_SEEK;
    const File &file = S().files[it->second.name];
    if (file.failSeeks) {
        if (file.failedSeekRewinds) it->second.pos = 0;
        return -1;
    }
    int64_t base = origin == 0 ? 0
                 : origin == 1 ? it->second.pos
                               : static_cast<int64_t>(file.bytes.size());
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
