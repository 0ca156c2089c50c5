// handle.h - the record behind every handle of the driver's default I/O
// functions (local files, RAM files, URLs), and the process-wide table of
// RAM-file modules.
#ifndef QORPNG_IO_HANDLE_H
#define QORPNG_IO_HANDLE_H

#include <cstdint>

#include "platform/platform.h"
#include <qorpng/qorpng.h>

// Room of QorIOHandle::name: 259 characters and the terminator.
constexpr uint32_t kHandleNameChars = 260;

// One entry of the RAM-module table: a name prefix and the module that
// serves names beginning with it.
struct RamModuleEntry {
    const char16_t *prefix;      // e.g. u"mem:"; null ends the table
    const char16_t *moduleName;  // e.g. u"dudired"
    uint32_t loadFailed;         // 1 once loading failed or the set was refused (final)
    PlatModule module;           // null until loaded
    const QorIOFns *fns;         // the module's set; null until obtained
};

// An Internet handle of the client (an opaque pointer-sized value).
typedef void *InetHandle;

struct QorIOHandle {
    RamModuleEntry *ramEntry;    // RAM module serving this handle; null for files and URLs
    int64_t ramHandle;           // the RAM module's handle; valid when > 0
    PlatFile file;               // the local file
    InetHandle inetSession;      // URL: cache-only session
    InetHandle inetUrl;          // URL: URL handle; non-null marks a URL handle
    PlatModule inetModule;       // URL: the Internet client, loaded for this record
    void *inetReadFile;          // URL: cached address of InternetReadFile
    void *inetSetFilePointer;    // URL: cached address of InternetSetFilePointer
    uint32_t skipSeek;           // URL: 1 when seeks re-open and skip (ftp)
    int32_t urlPosition;         // URL: bytes read since the URL was last opened (skipSeek)
    int32_t knownSize;           // URL: size once learned; 0 = not known
    uint32_t reopenForWrite;     // file opened read-only though write access was asked
    char16_t name[kHandleNameChars];  // name as opened: path, combined URL or RAM name
    uint32_t access;             // access for the re-open for writing (PLAT_ACCESS_*)
    uint32_t share;              // share mode of every open of the file (PLAT_SHARE_*)
};

// A handle is the record's address shifted right by one bit: always
// positive, so negative results stay free for error codes.
inline int64_t HandleFromRecord(QorIOHandle *record) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(record) >> 1);
}
// The record of a handle, or null for a value no open can have given: 0,
// -1 (an instance without a document) and the negative codes of a failed
// open. Such a value must never become an address.
inline QorIOHandle *RecordFromHandle(int64_t handle) {
    if (handle <= 0) return nullptr;
    return reinterpret_cast<QorIOHandle *>(static_cast<uintptr_t>(handle) << 1);
}

#endif
