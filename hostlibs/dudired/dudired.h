/*
 * dudired.h - the RAM-file module (libdudired.so, "dudired").
 *
 * The module keeps files in memory under their full names ("mem:..."
 * included) and serves them to the driver through the QorIOFns that its
 * export "RIOGetIOFuncsW" returns (version 4: UTF-16 names). A host puts
 * bytes into a RAM file and takes them out again with the functions below,
 * in a UTF-16 form (suffix W) and a UTF-8 convenience form.
 *
 * Working of the I/O set:
 * - openWrite creates the file, or empties an existing one (handles open
 *   on it see it empty); with flags bit 15 (0x8000) it fails with -4508
 *   when the file exists. Its handle reads and writes.
 * - openRead opens an existing file; a missing one fails with -4515 and
 *   gives no handle. Access comes from flags bits 0 and 1 as for local
 *   files: 0 reads only (a write then fails with -4513), 1, 2 or 3 also
 *   write. The other arguments are not used.
 * - A handle is above 0 and has its own position, starting at 0; several
 *   handles may be open on one file. read returns the count read, 0 at or
 *   past the end; write writes every byte and returns 0, filling any gap
 *   between the end and the position with zeros; seek (origin 0 start,
 *   1 current, 2 end) returns the new position, -4517 for a position below
 *   0 and -4501 for another origin. An unknown handle gives -4510.
 * - remove deletes the name (-4514 when missing); handles still open on
 *   the file keep working on its bytes until they are closed.
 * - Running out of memory gives -4500.
 *
 * Every function is thread-safe: one lock guards the files and handles.
 */
#ifndef QORPNG_DUDIRED_H
#define QORPNG_DUDIRED_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include <qorpng/qorpng.h>

#if defined(DUDIRED_BUILD)
#define DUDIRED_API __attribute__((visibility("default")))
#else
#define DUDIRED_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The module's I/O set: version 4, all seven functions filled. */
DUDIRED_API const QorIOFns *RIOGetIOFuncsW(void);

/* Creates or replaces the RAM file `name` with `size` bytes copied from
 * `bytes` (null allowed when size is 0). Returns 0, -4501 for a null name,
 * -4500 when memory cannot be had. */
DUDIRED_API int32_t DudiPutW(const char16_t *name, const void *bytes, size_t size);
DUDIRED_API int32_t DudiPut(const char *name, const void *bytes, size_t size);

/* Copies the first min(size, file size) bytes of `name` into `buffer`
 * (null allowed when size is 0) and stores the file's whole size in *total
 * when total is not null; so a call with size 0 asks for the size. Returns
 * the count copied, or -4514 when the file does not exist, -4501 for a null
 * name. A file larger than 2 GiB copies at most 2^31-1 bytes a call. */
DUDIRED_API int32_t DudiGetW(const char16_t *name, void *buffer, size_t size, size_t *total);
DUDIRED_API int32_t DudiGet(const char *name, void *buffer, size_t size, size_t *total);

/* Deletes a RAM file: 0, or -4514 when it does not exist. */
DUDIRED_API int32_t DudiRemoveW(const char16_t *name);
DUDIRED_API int32_t DudiRemove(const char *name);

/* 1 when the RAM file exists, else 0. */
DUDIRED_API int32_t DudiExistsW(const char16_t *name);
DUDIRED_API int32_t DudiExists(const char *name);

/* Deletes every RAM file (open handles keep theirs until closed). */
DUDIRED_API void DudiClear(void);

/* The number of handles open now, for tests that check every open was
 * closed. */
DUDIRED_API int32_t DudiOpenCount(void);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_DUDIRED_H */
