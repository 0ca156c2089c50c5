// fileio.h - the driver's default I/O functions for local files and RAM
// files (the URL branch of each lives in url.cpp), the RAM-module table
// they consult, and the release of a handle record.
//
// The functions have exactly the types of the QorIOFns slots, so that the
// two default sets can hold them: names are `const void *`, UTF-16 for the
// wide forms (suffix W) and UTF-8 for the narrow ones, which convert their
// name and call the wide form.
#ifndef QORPNG_IO_FILEIO_H
#define QORPNG_IO_FILEIO_H

#include <cstdint>

#include "io/handle.h"

int64_t DefaultOpenWriteW(const void *name, uint32_t formatId, uint32_t arg3, uint32_t arg4,
                          uint32_t flags);
int64_t DefaultOpenReadW(const void *name, uint32_t formatId, uint32_t arg3,
                         uint32_t baseUrlRef, uint32_t flags);
int32_t DefaultRemoveW(const void *name, uint16_t value);
int64_t DefaultOpenWrite(const void *name, uint32_t formatId, uint32_t arg3, uint32_t arg4,
                         uint32_t flags);
int64_t DefaultOpenRead(const void *name, uint32_t formatId, uint32_t arg3,
                        uint32_t baseUrlRef, uint32_t flags);
int32_t DefaultRemove(const void *name, uint16_t value);
int32_t DefaultClose(int64_t handle);
int32_t DefaultRead(int64_t handle, void *buffer, uint32_t count);
int32_t DefaultWrite(int64_t handle, const void *bytes, uint32_t count);
int64_t DefaultSeek(int64_t handle, int64_t offset, uint32_t origin);

// The entry of the RAM-module table that serves `name` (loading its module
// at the first use), or null. When `record` is given its ramEntry is set to
// the result. Thread-safe: the table is shared by the whole process.
RamModuleEntry *RamModuleLookup(QorIOHandle *record, const char16_t *name);

// Closes the Internet handles a record holds, unloads the client and frees
// the record.
void ReleaseHandleRecord(QorIOHandle *record);

#endif
