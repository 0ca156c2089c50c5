// rammodule.cpp - a RAM-file module for the routing tests, built in several
// variants from this one source (see CMakeLists.txt):
//   RAM_VERSION   version of the set the module hands out (4, 3 or 2)
//   RAM_EXPORT_W  exports RIOGetIOFuncsW
//   RAM_EXPORT_A  exports RIOGetIOFuncs (handing out a version-3 set that
//                 must not be used when RIOGetIOFuncsW exists)
//   RAM_NULL      the exports hand out no set
//   RAM_BARE      the set holds openRead and openWrite only (default 0)
// Files live in a map; the module records the last name it was given and
// how often each export was called, for the tests to read.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/ramio.h"

#ifndef RAM_BARE
#define RAM_BARE 0
#endif

namespace {

struct OpenFile {
    std::string name;  // key in gFiles
    size_t position;   // next byte read or written
};

std::mutex gLock;
std::map<std::string, std::vector<uint8_t>> gFiles;
std::vector<OpenFile> gOpen;  // handle = index + 1
std::string gLastName;        // "W:" or "A:" and the name in UTF-8
std::atomic<int> gCallsW{0}, gCallsA{0};

// The name as UTF-8 with its width noted; wide names are re-encoded.
std::string Key(const void *name, bool wide) {
    if (!wide) return std::string(static_cast<const char *>(name));
    std::string out;
    for (const char16_t *p = static_cast<const char16_t *>(name); *p; ++p) {
        char16_t c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// "mem:zero" is the name whose opens report 0, which the driver must take
// as a failure.
int64_t Open(const void *name, bool wide, bool create) {
    std::lock_guard<std::mutex> lock(gLock);
    std::string key = Key(name, wide);
    gLastName = (wide ? "W:" : "A:") + key;
    if (key == "mem:zero") return 0;
    if (create) gFiles[key].clear();
    else if (!gFiles.count(key)) return -77;
    gOpen.push_back(OpenFile{key, 0});
    return static_cast<int64_t>(gOpen.size());
}

template <bool Wide>
int64_t OpenWrite(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    return Open(name, Wide, true);
}
template <bool Wide>
int64_t OpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    return Open(name, Wide, false);
}
template <bool Wide>
int32_t Remove(const void *name, uint16_t value) {
    std::lock_guard<std::mutex> lock(gLock);
    std::string key = Key(name, Wide);
    gLastName = (Wide ? "W:" : "A:") + key;
    // The 16-bit value comes back, so that the caller can see it arrived.
    return gFiles.erase(key) ? value : -78;
}
int32_t Close(int64_t handle) { return handle > 0 ? 5 : -79; }  // 5: a result of its own
int32_t Write(int64_t handle, const void *bytes, uint32_t count) {
    std::lock_guard<std::mutex> lock(gLock);
    OpenFile &f = gOpen.at(static_cast<size_t>(handle - 1));
    std::vector<uint8_t> &data = gFiles[f.name];
    if (data.size() < f.position + count) data.resize(f.position + count);
    std::memcpy(data.data() + f.position, bytes, count);
    f.position += count;
    return 0;
}
int32_t Read(int64_t handle, void *dest, uint32_t count) {
    std::lock_guard<std::mutex> lock(gLock);
    OpenFile &f = gOpen.at(static_cast<size_t>(handle - 1));
    const std::vector<uint8_t> &data = gFiles[f.name];
    size_t n = f.position < data.size() ? std::min<size_t>(count, data.size() - f.position) : 0;
    std::memcpy(dest, data.data() + f.position, n);
    f.position += n;
    return static_cast<int32_t>(n);
}
int64_t Seek(int64_t handle, int64_t offset, uint32_t origin) {
    std::lock_guard<std::mutex> lock(gLock);
    OpenFile &f = gOpen.at(static_cast<size_t>(handle - 1));
    int64_t base = origin == 2 ? static_cast<int64_t>(gFiles[f.name].size())
                 : origin == 1 ? static_cast<int64_t>(f.position) : 0;
    f.position = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(f.position);
}

QorIOFns MakeSet(uint16_t version, bool wide) {
    QorIOFns set{};
    set.version = version;
    set.openWrite = wide ? OpenWrite<true> : OpenWrite<false>;
    set.openRead = wide ? OpenRead<true> : OpenRead<false>;
    if (RAM_BARE) return set;
    set.remove = wide ? Remove<true> : Remove<false>;
    set.close = Close;
    set.write = Write;
    set.read = Read;
    set.seek = Seek;
    return set;
}

const QorIOFns gSet = MakeSet(RAM_VERSION, RAM_VERSION == 4);
const QorIOFns gNarrowSet = MakeSet(3, false);

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

#if RAM_EXPORT_W
EXPORT const QorIOFns *RIOGetIOFuncsW(void) {
    ++gCallsW;
    return RAM_NULL ? nullptr : &gSet;
}
#endif
#if RAM_EXPORT_A
EXPORT const QorIOFns *RIOGetIOFuncs(void) {
    ++gCallsA;
#if RAM_EXPORT_W
    return RAM_NULL ? nullptr : &gNarrowSet;
#else
    return RAM_NULL ? nullptr : &gSet;
#endif
}
#endif

// For the tests: the last name received and the calls of each export.
EXPORT void RamTestState(char *lastName, size_t size, int *callsW, int *callsA) {
    std::lock_guard<std::mutex> lock(gLock);
    std::snprintf(lastName, size, "%s", gLastName.c_str());
    *callsW = gCallsW;
    *callsA = gCallsA;
}
