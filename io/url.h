// url.h - the URL branch of the default I/O functions: http, https and ftp
// targets read through the Internet client (libwininet.so) and its cache.
#ifndef QORPNG_IO_URL_H
#define QORPNG_IO_URL_H

#include <cstdint>

#include "io/handle.h"

// True when the name begins with "http:", "https:" or "ftp:" (any case): a
// URL, never a local path, even when it cannot be fetched.
bool UrlIsUrlName(const char16_t *name);
// The URL attempt of the default openRead, on a record already allocated:
// true when the record now holds a URL handle (name = the combined URL,
// file = PLAT_INVALID_FILE). baseUrlRef is an atom (platform/atom.h) or 0
// for no base; an unknown atom counts as none. A combined URL that does not
// fit `name` is refused, never cut.
// On false the record may still hold the client module and a session,
// which UrlReleaseHandles closes.
bool UrlAttemptOpen(QorIOHandle *record, const char16_t *name, uint32_t baseUrlRef);
// read/seek on a URL handle (inetUrl set). UrlRead gives the count read or
// -1; UrlSeek the new position, 4294967295 when the client fails (never a
// negative code: callers compare with the position they asked for).
int32_t UrlRead(QorIOHandle *record, void *buffer, uint32_t count);
int64_t UrlSeek(QorIOHandle *record, int64_t offset, uint32_t origin);
// ftp seeks (skipSeek 1): UrlReopen opens the record's name again through
// its session at position 0 (on failure inetUrl is null and reads fail);
// UrlSkipSeek moves by re-opening and reading forward, and returns
// urlPosition. It always ends: a target beyond the end stops at the end, one
// before the start at 0.
void UrlReopen(QorIOHandle *record);
int64_t UrlSkipSeek(QorIOHandle *record, int64_t offset, uint32_t origin);
// The Internet part of ReleaseHandleRecord: closes inetUrl, then
// inetSession, then unloads the module.
void UrlReleaseHandles(QorIOHandle *record);

#endif
