// fileio.cpp - the default I/O functions: local files, RAM files served by
// a companion module, and the routing of URL handles to url.cpp.
//
// A handle is a QorIOHandle record (handle.h). Which branch serves it is
// decided by the record: ramEntry set = RAM file, inetUrl set = URL, else a
// local file. Every failure code derived from a system failure goes
// through MapLastError with the operation's own code as fallback.
#include <cstring>
#include <mutex>

#include "base/heap.h"
#include "host/ramio.h"
#include "io/fileio.h"
#include "io/iofns.h"
#include "io/url.h"
#include "platform/platform.h"

namespace {

// The process-wide table of RAM-file modules, ended by a null prefix. The
// mutex guards every field of every entry: a lookup runs at each open and
// remove, and a first use from several threads must neither load a module
// twice nor let a thread see an entry half written.
RamModuleEntry gRamModules[] = {
    {u"mem:", u"dudired", 0, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr},
};
std::mutex gRamModulesLock;

// SetErrorMode(32768) around a module load: on this platform a missing
// module never shows a box, so the load is all there is.
PlatModule LoadModuleQuietly(const char16_t *name) { return PlatModuleLoad(name); }

bool HasPrefix(const char16_t *name, const char16_t *prefix) {
    for (; *prefix; ++prefix, ++name)
        if (*name != *prefix) return false;
    return true;
}

// Copies a name into the record's `name`. A name that does not fit the 259
// characters is refused rather than cut: a truncated name would address
// another file when the record re-opens it.
bool StoreName(QorIOHandle *record, const char16_t *name) {
    size_t length = PlatWideLength(name);
    if (length >= kHandleNameChars) return false;
    std::memcpy(record->name, name, (length + 1) * sizeof(char16_t));
    return true;
}

// The failure of an operation on a handle that no open gave: the system's
// invalid-handle error through the mapping, as a closed handle fails there.
int32_t BadHandle(int32_t ownCode) {
    PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    return MapLastError(ownCode);
}

bool NameFits(const char16_t *name) { return PlatWideLength(name) < kHandleNameChars; }

// The openWrite failure for a name that does not fit: the last error says
// why (invalid name), which the mapping leaves as the create failure.
int64_t NameTooLongForWrite() {
    PlatSetLastError(PLAT_ERROR_INVALID_NAME);
    return MapLastError(QORPNG_ERR_CREATE_FILE);
}

QorIOHandle *NewRecord() {
    return static_cast<QorIOHandle *>(LocalRecordAlloc(sizeof(QorIOHandle)));
}

// Access and share decoded from the openRead flags (bits 0-1, 4-7).
uint32_t AccessFromFlags(uint32_t flags) {
    switch (flags & 3) {
    case 0: return PLAT_ACCESS_READ;
    case 1: return PLAT_ACCESS_WRITE;
    default: return PLAT_ACCESS_READ | PLAT_ACCESS_WRITE;
    }
}

uint32_t ShareFromFlags(uint32_t flags) {
    switch (flags & 240) {
    case 16: return 0;
    case 32: return PLAT_SHARE_READ;
    case 48: return PLAT_SHARE_WRITE;
    default: return PLAT_SHARE_READ | PLAT_SHARE_WRITE;
    }
}

// The name of a narrow default function as UTF-16, or the failure code:
// -4500 when memory ran out, else `ownCode` (not valid UTF-8).
class WideName {
public:
    explicit WideName(const void *narrow)
        : text_(AnsiToWide(static_cast<const char *>(narrow))) {}
    ~WideName() {
        if (text_) GlobalLockedFree(text_);
    }
    WideName(const WideName &) = delete;
    WideName &operator=(const WideName &) = delete;
    const char16_t *get() const { return text_; }
    static int32_t Failure(int32_t ownCode) {
        return PlatGetLastError() == PLAT_ERROR_NOT_ENOUGH_MEMORY ? QORPNG_ERR_NO_MEMORY
                                                                   : ownCode;
    }

private:
    char16_t *text_;
};

}  // namespace

RamModuleEntry *RamModuleLookup(QorIOHandle *record, const char16_t *name) {
    RamModuleEntry *served = nullptr;
    {
        std::lock_guard<std::mutex> lock(gRamModulesLock);
        for (RamModuleEntry *entry = gRamModules; entry->prefix; ++entry) {
            if (!HasPrefix(name, entry->prefix)) continue;
            if (!entry->module && !entry->loadFailed) {
                entry->module = LoadModuleQuietly(entry->moduleName);
                if (!entry->module) entry->loadFailed = 1;
            }
            if (entry->module && !entry->fns) {
                void *get = PlatModuleSymbol(entry->module, QORIO_RAM_EXPORT_W);
                if (!get) get = PlatModuleSymbol(entry->module, QORIO_RAM_EXPORT);
                if (get) entry->fns = reinterpret_cast<RIOGetIOFuncsFn>(get)();
            }
            // Sets older than the narrow kind have another layout: refuse
            // the module for good.
            if (entry->fns && entry->fns->version < QORIO_VERSION_NARROW) {
                PlatModuleFree(entry->module);
                entry->loadFailed = 1;
                entry->module = nullptr;
                entry->fns = nullptr;
            }
            if (entry->fns) served = entry;
            break;
        }
    }
    if (record) record->ramEntry = served;
    return served;
}

void ReleaseHandleRecord(QorIOHandle *record) {
    if (record->inetModule) UrlReleaseHandles(record);
    LocalRecordFree(record);
}

// ---- Opens -----------------------------------------------------------------

int64_t DefaultOpenWriteW(const void *nameArg, uint32_t formatId, uint32_t arg3, uint32_t arg4,
                          uint32_t flags) {
    const auto *name = static_cast<const char16_t *>(nameArg);
    QorIOHandle *record = NewRecord();
    if (!record) return MapLastError(QORPNG_ERR_NO_MEMORY);
    if (!NameFits(name)) {
        LocalRecordFree(record);
        return NameTooLongForWrite();
    }
    if (RamModuleLookup(record, name)) {
        const QorIOFns *set = record->ramEntry->fns;
        if (set->openWrite)
            record->ramHandle = IOOpenWrite(set, name, formatId, arg3, arg4, flags);
        if (record->ramHandle > 0) {
            StoreName(record, name);
            return HandleFromRecord(record);
        }
        ReleaseHandleRecord(record);
        return MapLastError(QORPNG_ERR_CREATE_FILE);
    }
    uint32_t access = (flags & QORIO_CREATE_READONLY) ? PLAT_ACCESS_READ
                                                      : PLAT_ACCESS_READ | PLAT_ACCESS_WRITE;
    uint32_t disposition = (flags & QORIO_CREATE_NEW_ONLY) ? PLAT_CREATE_NEW : PLAT_CREATE_ALWAYS;
    uint32_t attributes = PLAT_ATTR_NORMAL | (flags & (PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN |
                                                       PLAT_ATTR_SYSTEM));
    record->file = PlatFileOpen(name, access, PLAT_SHARE_READ | PLAT_SHARE_WRITE, disposition,
                                attributes);
    if (record->file == PLAT_INVALID_FILE) {
        LocalRecordFree(record);
        return MapLastError(QORPNG_ERR_CREATE_FILE);
    }
    return HandleFromRecord(record);
}

int64_t DefaultOpenReadW(const void *nameArg, uint32_t formatId, uint32_t arg3,
                         uint32_t baseUrlRef, uint32_t flags) {
    const auto *name = static_cast<const char16_t *>(nameArg);
    QorIOHandle *record = NewRecord();
    if (!record) return MapLastError(QORPNG_ERR_NO_MEMORY);
    record->access = AccessFromFlags(flags);
    record->share = ShareFromFlags(flags);
    // The file is opened for reading only; the first write re-opens it
    // with the access asked for.
    if (record->access & PLAT_ACCESS_WRITE) record->reopenForWrite = 1;

    if (RamModuleLookup(record, name)) {
        const QorIOFns *set = record->ramEntry->fns;
        if (NameFits(name) && set->openRead)
            record->ramHandle = IOOpenRead(set, name, formatId, arg3, baseUrlRef, flags);
        if (record->ramHandle > 0) {
            StoreName(record, name);
            return HandleFromRecord(record);
        }
        ReleaseHandleRecord(record);
        return QORPNG_ERR_OPEN_READ;
    }
    if (UrlAttemptOpen(record, name, baseUrlRef)) return HandleFromRecord(record);
    // A URL that cannot be fetched is not looked for as a local file: here
    // such a name is a valid relative path, and a file planted there would
    // be read as the resource.
    if (UrlIsUrlName(name)) {
        ReleaseHandleRecord(record);
        return QORPNG_ERR_OPEN_READ;
    }

    const char16_t *path = HasPrefixNoCase(name, "file://") ? name + 7 : name;
    if (!StoreName(record, path)) {
        ReleaseHandleRecord(record);
        return QORPNG_ERR_OPEN_READ;
    }
    record->file = PlatFileOpen(record->name, PLAT_ACCESS_READ, record->share,
                                PLAT_OPEN_EXISTING, PLAT_ATTR_NORMAL);
    if (record->file == PLAT_INVALID_FILE) {
        ReleaseHandleRecord(record);
        return QORPNG_ERR_OPEN_READ;
    }
    return HandleFromRecord(record);
}

int32_t DefaultRemoveW(const void *nameArg, uint16_t value) {
    const auto *name = static_cast<const char16_t *>(nameArg);
    if (RamModuleEntry *entry = RamModuleLookup(nullptr, name)) {
        int32_t code = MapLastError(QORPNG_ERR_NO_FUNCTION);
        if (entry->fns->remove) return IORemove(entry->fns, name, value);
        return code;
    }
    if (!PlatFileDelete(name)) return MapLastError(QORPNG_ERR_DELETE_FILE);
    return 0;
}

int64_t DefaultOpenWrite(const void *name, uint32_t formatId, uint32_t arg3, uint32_t arg4,
                         uint32_t flags) {
    WideName wide(name);
    if (!wide.get()) return WideName::Failure(QORPNG_ERR_CREATE_FILE);
    return DefaultOpenWriteW(wide.get(), formatId, arg3, arg4, flags);
}

// The base URL reference is an atom (platform/atom.h), one number for the
// narrow and the wide form of its text, so it passes unchanged.
int64_t DefaultOpenRead(const void *name, uint32_t formatId, uint32_t arg3, uint32_t baseUrlRef,
                        uint32_t flags) {
    WideName wide(name);
    if (!wide.get()) return WideName::Failure(QORPNG_ERR_OPEN_READ);
    return DefaultOpenReadW(wide.get(), formatId, arg3, baseUrlRef, flags);
}

int32_t DefaultRemove(const void *name, uint16_t value) {
    WideName wide(name);
    if (!wide.get()) return WideName::Failure(QORPNG_ERR_DELETE_FILE);
    return DefaultRemoveW(wide.get(), value);
}

// ---- Handle operations -----------------------------------------------------

int32_t DefaultClose(int64_t handle) {
    if (handle == 0) return 0;
    QorIOHandle *record = RecordFromHandle(handle);
    if (!record) return BadHandle(QORPNG_ERR_CLOSE_FILE);
    if (record->ramEntry) {
        int32_t code = MapLastError(QORPNG_ERR_NO_FUNCTION);
        const QorIOFns *set = record->ramEntry->fns;
        if (set->close) code = IOClose(set, record->ramHandle);
        // The handle is not used again either way.
        ReleaseHandleRecord(record);
        return code;
    }
    if (record->inetUrl) {
        ReleaseHandleRecord(record);
        return 0;
    }
    // A file that a failed re-open for writing left without a handle fails
    // as the system fails a close of an invalid handle (error 6), not with
    // whatever error an earlier call left behind.
    int ok = 0;
    if (record->file == PLAT_INVALID_FILE) PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    else ok = PlatFileClose(record->file);
    if (!ok) {
        int32_t code = MapLastError(QORPNG_ERR_CLOSE_FILE);
        ReleaseHandleRecord(record);
        return code;
    }
    ReleaseHandleRecord(record);
    return 0;
}

int32_t DefaultRead(int64_t handle, void *buffer, uint32_t count) {
    QorIOHandle *record = RecordFromHandle(handle);
    if (!record) return BadHandle(QORPNG_ERR_READ_FILE);
    if (record->ramEntry) {
        int32_t code = MapLastError(QORPNG_ERR_NO_FUNCTION);
        const QorIOFns *set = record->ramEntry->fns;
        if (set->read) return IORead(set, record->ramHandle, buffer, count);
        return code;
    }
    if (record->inetUrl) return UrlRead(record, buffer, count);
    // The count read comes back as a signed 32-bit result: ask for no more
    // than it can carry, or a read of 2 GiB or more would consume the bytes
    // and report a negative value, a failure.
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    uint32_t done = 0;
    if (!PlatFileRead(record->file, buffer, count, &done))
        return MapLastError(QORPNG_ERR_READ_FILE);
    return static_cast<int32_t>(done);
}

namespace {

// The first write on a file that openRead opened for reading although
// writing was asked for: re-open it with the access asked for at the same
// position. When that is refused, the file is opened for reading again and
// the write fails with -4505; `reopenForWrite` stays set, so the next
// write tries once more and fails with the system's own error.
int32_t ReopenForWrite(QorIOHandle *record) {
    int64_t position = 0;
    if (!PlatFileSeek(record->file, 0, PLAT_SEEK_CURRENT, &position))
        return MapLastError(QORPNG_ERR_SEEK);
    // From here the old file handle is gone, also when the close reports a
    // failure (the system releases the descriptor all the same): never use
    // its number again, the system may give it to the next file opened.
    const PlatFile old = record->file;
    record->file = PLAT_INVALID_FILE;
    if (!PlatFileClose(old)) return MapLastError(QORPNG_ERR_CLOSE_FILE);
    bool fellBack = false;
    record->file = PlatFileOpen(record->name, record->access, record->share, PLAT_OPEN_EXISTING,
                                PLAT_ATTR_NORMAL);
    if (record->file == PLAT_INVALID_FILE) {
        record->access = PLAT_ACCESS_READ;
        fellBack = true;
        record->file = PlatFileOpen(record->name, PLAT_ACCESS_READ, record->share,
                                    PLAT_OPEN_EXISTING, PLAT_ATTR_NORMAL);
        if (record->file == PLAT_INVALID_FILE) return MapLastError(QORPNG_ERR_OPEN_READ);
    }
    if (!PlatFileSeek(record->file, position, PLAT_SEEK_BEGIN, nullptr))
        return MapLastError(QORPNG_ERR_SEEK);
    if (fellBack) return QORPNG_ERR_WRITE_FILE;
    return 0;
}

}  // namespace

int32_t DefaultWrite(int64_t handle, const void *bytes, uint32_t count) {
    QorIOHandle *record = RecordFromHandle(handle);
    if (!record) return BadHandle(QORPNG_ERR_WRITE_FILE);
    if (record->ramEntry) {
        int32_t code = MapLastError(QORPNG_ERR_NO_FUNCTION);
        const QorIOFns *set = record->ramEntry->fns;
        if (set->write) return IOWrite(set, record->ramHandle, bytes, count);
        return code;
    }
    if (record->inetUrl) return QORPNG_ERR_ACCESS;  // URLs are read-only
    if (record->reopenForWrite) {
        int32_t code = ReopenForWrite(record);
        if (code != 0) return code;
    }
    uint32_t done = 0;
    if (!PlatFileWrite(record->file, bytes, count, &done)) {
        if (PlatGetLastError() == PLAT_ERROR_DISK_FULL) return QORPNG_ERR_DISK_FULL;
        return MapLastError(QORPNG_ERR_WRITE_FILE);
    }
    if (done != count) return QORPNG_ERR_DISK_FULL;
    record->reopenForWrite = 0;
    return 0;
}

int64_t DefaultSeek(int64_t handle, int64_t offset, uint32_t origin) {
    QorIOHandle *record = RecordFromHandle(handle);
    if (!record) return BadHandle(QORPNG_ERR_SEEK);
    if (record->ramEntry) {
        int64_t code = MapLastError(QORPNG_ERR_NO_FUNCTION);
        const QorIOFns *set = record->ramEntry->fns;
        if (set->seek) return IOSeek(set, record->ramHandle, offset, origin);
        return code;
    }
    if (record->inetUrl) return UrlSeek(record, offset, origin);
    int64_t position = 0;
    if (!PlatFileSeek(record->file, offset, origin, &position))
        return MapLastError(QORPNG_ERR_SEEK);
    return position;
}
