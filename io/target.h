// target.h - the instance's target: opening it by what the instance's tags
// say (the name, tag 4104, narrow or wide, and the open parameters, tags
// 2311, 2323, 2324, 2314) for reading or for creating; and reading, writing
// and seeking the open target with the document's `position` kept equal to
// the target's.
#ifndef QORPNG_IO_TARGET_H
#define QORPNG_IO_TARGET_H

#include <cstdint>

#include "base/instance.h"
#include "host/qort.h"
#include <qorpng/qorpng.h>

// A handle, or a negative code.
int64_t OpenTargetForRead(const QorIOFns *io, TagList *tags);
// Called only when OpenTargetForRead gave the negative `readResult`.
int64_t OpenTargetForWrite(const QorIOFns *io, TagList *tags, int64_t readResult);

// ---- The open target (doc->handle through doc->io) ---------------------------
// Reads up to `count` bytes into `dest` and moves `position` by what came:
// the count read (0 at the end of the target), or a negative value when the
// read failed (a set that claims more bytes than were asked for has failed).
int32_t TargetRead(QorPngDoc *doc, void *dest, uint32_t count);
// Writes all `count` bytes: 0, with `position` moved on and `end` kept at
// the highest position written; or -4512, with `position` -1 since where
// the file stands is no longer known.
int32_t TargetWrite(QorPngDoc *doc, const void *bytes, uint32_t count);
// Seeks and stores the result in `position`; returns it for the caller to
// compare with the position it asked for.
int64_t TargetSeek(QorPngDoc *doc, int64_t offset, uint32_t origin);

// ---- Opening ---------------------------------------------------------------
// What the tags say about the target; owns the name.
struct OpenParams {
    char16_t *name = nullptr;  // tag 4104 up to its first NUL; a GlobalLockedAlloc block
    uint32_t formatId = 0;     // tag 2311: the format identifier, 0x130000 for PNG
    uint32_t arg3 = 0;         // tag 2323: third open argument, passed through
    uint32_t arg4 = 0;         // tag 2324: fourth open argument (base URL atom for openRead)
    uint32_t mode = 0;         // tag 2314: access, share and the bits 16 (create) and 17 (skip read)

    OpenParams() = default;
    ~OpenParams();
    OpenParams(const OpenParams &) = delete;
    OpenParams &operator=(const OpenParams &) = delete;
};

// Reads tag 4104 into *name, a NUL-terminated block of GlobalLockedAlloc
// that the caller frees with GlobalLockedFree: 0; -4502 without the tag;
// -4518 for a wide name when the tag library has no
// QortTagUnicodeGetCount; -4500 when memory cannot be had; -4515 for a
// narrow name that is not UTF-8; or the tag library's code.
int32_t GetTargetName(TagList *tags, char16_t **name);
// The name and the values of tags 2311, 2323, 2324 and 2314, in this order:
// 0, or the first failure (as GetTargetName; -4502 for a missing tag).
int32_t GetOpenParams(TagList *tags, OpenParams *params);

#endif
