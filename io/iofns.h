// iofns.h - the I/O function set of an instance: the dispatch layer through
// which every read, write, seek, open and close of a target goes, the two
// default sets, the code-page conversions and the mapping of system errors
// to toolkit codes.
#ifndef QORPNG_IO_IOFNS_H
#define QORPNG_IO_IOFNS_H

#include <cstddef>
#include <cstdint>

#include "base/heap.h"
#include <qorpng/qorpng.h>

// ---- Dispatch layer ------------------------------------------------------
// Names are always wide here; a set whose version is not 4 gets them
// converted to narrow (UTF-8) copies that are freed after the call.
int64_t IOOpenRead(const QorIOFns *set, const char16_t *name, uint32_t formatId,
                   uint32_t arg3, uint32_t arg4, uint32_t flags);
int64_t IOOpenWrite(const QorIOFns *set, const char16_t *name, uint32_t formatId,
                    uint32_t arg3, uint32_t arg4, uint32_t flags);
int32_t IORemove(const QorIOFns *set, const char16_t *name, uint16_t value);
int32_t IOClose(const QorIOFns *set, int64_t handle);
int32_t IORead(const QorIOFns *set, int64_t handle, void *buffer, uint32_t count);
int32_t IOWrite(const QorIOFns *set, int64_t handle, const void *bytes, uint32_t count);
int64_t IOSeek(const QorIOFns *set, int64_t handle, int64_t offset, uint32_t origin);

// The two default sets (version 4 wide, version 3 narrow).
void DefaultWideSet(QorIOFns *out);
void DefaultNarrowSet(QorIOFns *out);

// ---- Code pages ----------------------------------------------------------
// UTF-16 <-> UTF-8 ("the system ANSI code page"). Each returns a block of the
// GlobalLockedAlloc kind, freed with GlobalLockedFree, or null when the
// conversion fails or memory cannot be had.
char *WideToAnsi(const char16_t *wide);
char16_t *AnsiToWide(const char *ansi);

// True when `text` begins with the lower-case ASCII `prefix`, the letters
// of `text` compared without case ("http:", "file://").
bool HasPrefixNoCase(const char16_t *text, const char *prefix);

// ---- Errors --------------------------------------------------------------
// The toolkit code for the calling thread's last system error, or
// `fallback` when the table has none for it (0 included).
int32_t MapLastError(int32_t fallback);

#endif
