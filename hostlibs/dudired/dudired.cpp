// dudired.cpp - the RAM-file module: named byte vectors in memory, the
// QorIOFns through which the driver opens, reads, writes, seeks, closes and
// removes them, and the host's put/get functions. One mutex guards the file
// table and the handle table; a handle holds its file by shared ownership,
// so a removed or replaced name does not pull bytes from under an open
// handle.
#include "hostlibs/dudired/dudired.h"

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// openWrite flags bit 15: create only when the name is free.
constexpr uint32_t kCreateNew = 0x8000;
// openRead flags bits 0 and 1: 0 asks for read access only.
constexpr uint32_t kAccessMask = 0x3;

struct RamFile {
    std::vector<unsigned char> bytes;  // the file's contents, size = file size
};

struct OpenHandle {
    std::shared_ptr<RamFile> file;  // never null while the handle is open
    int64_t position;               // next byte to read or write, >= 0
    bool writable;                  // false for openRead with access 0
};

struct Store {
    std::mutex lock;
    std::map<std::u16string, std::shared_ptr<RamFile>> files;
    std::map<int64_t, OpenHandle> handles;
    int64_t nextHandle = 1;  // handles count up from 1; never reused
};

Store &TheStore() {
    static Store *store = new Store;  // never destroyed: usable in atexit code
    return *store;
}

const char16_t *Wide(const void *name) { return static_cast<const char16_t *>(name); }

// Looks a handle up; null when it is not open. Call with the lock held.
OpenHandle *FindHandle(Store &s, int64_t handle) {
    auto it = s.handles.find(handle);
    return it == s.handles.end() ? nullptr : &it->second;
}

// A UTF-8 name as UTF-16; false when it is null or not valid UTF-8.
bool ToWide(const char *name, std::u16string &out) {
    if (!name) return false;
    int units = PlatUtf8ToWide(name, -1, nullptr, 0);
    if (units <= 0) return false;
    out.resize(static_cast<size_t>(units));
    if (PlatUtf8ToWide(name, -1, &out[0], units) != units) return false;
    out.resize(static_cast<size_t>(units) - 1);  // drop the NUL
    return true;
}

// ---- The I/O set -----------------------------------------------------------

int64_t RamOpen(std::shared_ptr<RamFile> file, bool writable) {
    Store &s = TheStore();
    int64_t handle = s.nextHandle++;
    s.handles.emplace(handle, OpenHandle{std::move(file), 0, writable});
    return handle;
}

int64_t RamOpenWrite(const void *name, uint32_t, uint32_t, uint32_t, uint32_t flags) {
    if (!name) return QORPNG_ERR_CREATE_FILE;
    Store &s = TheStore();
    try {
        std::lock_guard<std::mutex> guard(s.lock);
        std::u16string key(Wide(name));
        auto it = s.files.find(key);
        if (it != s.files.end()) {
            if (flags & kCreateNew) return QORPNG_ERR_CREATE_FILE;
            it->second->bytes.clear();  // emptied in place, as a created-over file
            return RamOpen(it->second, true);
        }
        auto file = std::make_shared<RamFile>();
        s.files.emplace(std::move(key), file);
        return RamOpen(std::move(file), true);
    } catch (const std::bad_alloc &) {
        return QORPNG_ERR_NO_MEMORY;
    }
}

int64_t RamOpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t flags) {
    if (!name) return QORPNG_ERR_OPEN_READ;
    Store &s = TheStore();
    try {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.files.find(Wide(name));
        if (it == s.files.end()) return QORPNG_ERR_OPEN_READ;
        return RamOpen(it->second, (flags & kAccessMask) != 0);
    } catch (const std::bad_alloc &) {
        return QORPNG_ERR_NO_MEMORY;
    }
}

int32_t RamClose(int64_t handle) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.handles.erase(handle) ? 0 : QORPNG_ERR_INVALID_HANDLE;
}

int32_t RamRead(int64_t handle, void *dest, uint32_t count) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    OpenHandle *h = FindHandle(s, handle);
    if (!h) return QORPNG_ERR_INVALID_HANDLE;
    const auto &bytes = h->file->bytes;
    uint64_t size = bytes.size();
    uint64_t pos = static_cast<uint64_t>(h->position);
    if (pos >= size || count == 0) return 0;
    // The result is a signed 32-bit count.
    uint64_t n = size - pos;
    if (n > count) n = count;
    if (n > INT32_MAX) n = INT32_MAX;
    if (!dest) return QORPNG_ERR_INVALID_ARG;
    std::memcpy(dest, bytes.data() + pos, n);
    h->position += static_cast<int64_t>(n);
    return static_cast<int32_t>(n);
}

int32_t RamWrite(int64_t handle, const void *src, uint32_t count) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    OpenHandle *h = FindHandle(s, handle);
    if (!h) return QORPNG_ERR_INVALID_HANDLE;
    if (!h->writable) return QORPNG_ERR_ACCESS;
    if (count == 0) return 0;
    if (!src) return QORPNG_ERR_INVALID_ARG;
    auto &bytes = h->file->bytes;
    uint64_t pos = static_cast<uint64_t>(h->position);
    uint64_t end = pos + count;  // pos < 2^63, so this cannot wrap
    try {
        if (end > bytes.max_size()) throw std::bad_alloc();
        if (end > bytes.size()) bytes.resize(end);  // a gap past the end reads as zeros
    } catch (const std::bad_alloc &) {
        return QORPNG_ERR_NO_MEMORY;
    } catch (const std::length_error &) {
        return QORPNG_ERR_NO_MEMORY;
    }
    std::memcpy(bytes.data() + pos, src, count);
    h->position = static_cast<int64_t>(end);
    return 0;
}

int64_t RamSeek(int64_t handle, int64_t offset, uint32_t origin) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    OpenHandle *h = FindHandle(s, handle);
    if (!h) return QORPNG_ERR_INVALID_HANDLE;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = h->position; break;
    case 2: base = static_cast<int64_t>(h->file->bytes.size()); break;
    default: return QORPNG_ERR_INVALID_ARG;
    }
    // base is >= 0: reject a sum below 0 or above INT64_MAX without overflow.
    if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return QORPNG_ERR_SEEK;
    h->position = base + offset;
    return h->position;
}

int32_t RemoveName(const std::u16string &name) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.files.erase(name) ? 0 : QORPNG_ERR_NOT_FOUND;
}

int32_t RamRemove(const void *name, uint16_t) {
    if (!name) return QORPNG_ERR_INVALID_ARG;
    return RemoveName(Wide(name));
}

constexpr QorIOFns MakeSet() {
    QorIOFns set{};
    set.version = QORIO_VERSION_WIDE;
    set.openWrite = RamOpenWrite;
    set.remove = RamRemove;
    set.openRead = RamOpenRead;
    set.close = RamClose;
    set.write = RamWrite;
    set.read = RamRead;
    set.seek = RamSeek;
    return set;
}

const QorIOFns kRamSet = MakeSet();

// ---- The host's functions --------------------------------------------------

int32_t Put(const std::u16string &name, const void *bytes, size_t size) {
    if (size && !bytes) return QORPNG_ERR_INVALID_ARG;
    Store &s = TheStore();
    try {
        // Build the new file outside the lock; handles open on the old one
        // keep it.
        auto file = std::make_shared<RamFile>();
        const unsigned char *p = static_cast<const unsigned char *>(bytes);
        if (size) file->bytes.assign(p, p + size);
        std::lock_guard<std::mutex> guard(s.lock);
        s.files[name] = std::move(file);
        return 0;
    } catch (const std::bad_alloc &) {
        return QORPNG_ERR_NO_MEMORY;
    } catch (const std::length_error &) {
        return QORPNG_ERR_NO_MEMORY;
    }
}

int32_t Get(const std::u16string &name, void *buffer, size_t size, size_t *total) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.files.find(name);
    if (it == s.files.end()) return QORPNG_ERR_NOT_FOUND;
    const auto &bytes = it->second->bytes;
    if (total) *total = bytes.size();
    size_t n = bytes.size() < size ? bytes.size() : size;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n && !buffer) return QORPNG_ERR_INVALID_ARG;
    if (n) std::memcpy(buffer, bytes.data(), n);
    return static_cast<int32_t>(n);
}

int32_t Exists(const std::u16string &name) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.files.count(name) ? 1 : 0;
}

}  // namespace

extern "C" {

const QorIOFns *RIOGetIOFuncsW(void) { return &kRamSet; }

int32_t DudiPutW(const char16_t *name, const void *bytes, size_t size) {
    if (!name) return QORPNG_ERR_INVALID_ARG;
    return Put(name, bytes, size);
}

int32_t DudiPut(const char *name, const void *bytes, size_t size) {
    std::u16string wide;
    if (!ToWide(name, wide)) return QORPNG_ERR_INVALID_ARG;
    return Put(wide, bytes, size);
}

int32_t DudiGetW(const char16_t *name, void *buffer, size_t size, size_t *total) {
    if (!name) return QORPNG_ERR_INVALID_ARG;
    return Get(name, buffer, size, total);
}

int32_t DudiGet(const char *name, void *buffer, size_t size, size_t *total) {
    std::u16string wide;
    if (!ToWide(name, wide)) return QORPNG_ERR_INVALID_ARG;
    return Get(wide, buffer, size, total);
}

int32_t DudiRemoveW(const char16_t *name) {
    if (!name) return QORPNG_ERR_INVALID_ARG;
    return RemoveName(name);
}

int32_t DudiRemove(const char *name) {
    std::u16string wide;
    if (!ToWide(name, wide)) return QORPNG_ERR_INVALID_ARG;
    return RemoveName(wide);
}

int32_t DudiExistsW(const char16_t *name) { return name ? Exists(name) : 0; }

int32_t DudiExists(const char *name) {
    std::u16string wide;
    return ToWide(name, wide) ? Exists(wide) : 0;
}

void DudiClear(void) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files.clear();
}

int32_t DudiOpenCount(void) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int32_t>(s.handles.size());
}

}  // extern "C"
