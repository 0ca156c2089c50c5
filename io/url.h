// url.h - the URL branch of the default I/O functions: http, https and ftp
// targets read through the Internet client (libwininet.so) and its cache.
#ifndef QORPNG_IO_URL_H
#define QORPNG_IO_URL_H

#include <cstdint>

#include "io/handle.h"

// The URL attempt of the default openRead, on a record already allocated:
// true when the record now holds a URL handle (name = the combined URL).
// On false the record may still hold the client module and a session,
// which UrlReleaseHandles closes.
bool UrlAttemptOpen(QorIOHandle *record, const char16_t *name, uint32_t baseUrlRef);
// read/seek on a URL handle (inetUrl set).
int32_t UrlRead(QorIOHandle *record, void *buffer, uint32_t count);
int64_t UrlSeek(QorIOHandle *record, int64_t offset, uint32_t origin);
// The Internet part of ReleaseHandleRecord: closes inetUrl, then
// inetSession, then unloads the module.
void UrlReleaseHandles(QorIOHandle *record);

#endif
