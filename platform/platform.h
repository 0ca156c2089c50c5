/*
 * platform.h - the operating-system services the driver and the stand-in
 * host libraries call (libqorplatform.so).
 *
 * The driver was designed against a Windows kernel; this layer gives it the
 * same services on Linux: files with access, share and disposition modes,
 * modules, two heaps, UTF-16/UTF-8 conversion and a per-thread last error in
 * Windows error numbers, so that the driver's error mapping works unchanged.
 *
 * Last error. Every call below that fails sets the calling thread's last
 * error from errno through PlatErrnoToWin (platform.cpp holds the table);
 * a call that succeeds leaves it as it was, as the Windows services do.
 */
#ifndef QORPNG_PLATFORM_H
#define QORPNG_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(QORPLAT_BUILD)
#define QORPLAT_API __attribute__((visibility("default")))
#else
#define QORPLAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Last error (Windows error numbers) -------------------------------- */

#define PLAT_ERROR_SUCCESS 0u
#define PLAT_ERROR_INVALID_FUNCTION 1u
#define PLAT_ERROR_FILE_NOT_FOUND 2u
#define PLAT_ERROR_PATH_NOT_FOUND 3u
#define PLAT_ERROR_TOO_MANY_OPEN_FILES 4u
#define PLAT_ERROR_ACCESS_DENIED 5u
#define PLAT_ERROR_INVALID_HANDLE 6u
#define PLAT_ERROR_NOT_ENOUGH_MEMORY 8u
#define PLAT_ERROR_INVALID_ACCESS 12u
#define PLAT_ERROR_CURRENT_DIRECTORY 16u
#define PLAT_ERROR_NO_MORE_FILES 18u
#define PLAT_ERROR_NOT_DOS_DISK 26u
#define PLAT_ERROR_SHARING_VIOLATION 32u
#define PLAT_ERROR_LOCK_VIOLATION 33u
#define PLAT_ERROR_SHARING_BUFFER_EXCEEDED 36u
#define PLAT_ERROR_HANDLE_EOF 38u
#define PLAT_ERROR_NOT_SUPPORTED 50u
#define PLAT_ERROR_FILE_EXISTS 80u
#define PLAT_ERROR_INVALID_PARAMETER 87u
#define PLAT_ERROR_INSUFFICIENT_BUFFER 122u
#define PLAT_ERROR_INVALID_NAME 123u
#define PLAT_ERROR_GEN_FAILURE 31u
#define PLAT_ERROR_WRITE_PROTECT 19u
#define PLAT_ERROR_NOT_SAME_DEVICE 17u
#define PLAT_ERROR_IO_DEVICE 1117u
#define PLAT_ERROR_BROKEN_PIPE 109u
#define PLAT_ERROR_DISK_FULL 112u
#define PLAT_ERROR_NEGATIVE_SEEK 131u
#define PLAT_ERROR_DIR_NOT_EMPTY 145u
#define PLAT_ERROR_BUSY 170u
#define PLAT_ERROR_ALREADY_EXISTS 183u
#define PLAT_ERROR_FILENAME_EXCED_RANGE 206u
#define PLAT_ERROR_MORE_DATA 234u
#define PLAT_ERROR_NO_UNICODE_TRANSLATION 1113u
#define PLAT_ERROR_MOD_NOT_FOUND 126u
#define PLAT_ERROR_PROC_NOT_FOUND 127u

QORPLAT_API uint32_t PlatGetLastError(void);
QORPLAT_API void PlatSetLastError(uint32_t error);
/* The Windows error number for an errno value (table in platform.cpp). */
QORPLAT_API uint32_t PlatErrnoToWin(int err);

/* ---- Files ------------------------------------------------------------- */

typedef intptr_t PlatFile;
#define PLAT_INVALID_FILE ((PlatFile)-1)

/* access */
#define PLAT_ACCESS_READ 0x1u
#define PLAT_ACCESS_WRITE 0x2u
/* share: what other opens of the same file may do */
#define PLAT_SHARE_READ 0x1u
#define PLAT_SHARE_WRITE 0x2u
/* disposition */
#define PLAT_CREATE_NEW 1u      /* create; fail when the file exists          */
#define PLAT_CREATE_ALWAYS 2u   /* create, or replace an existing file        */
#define PLAT_OPEN_EXISTING 3u   /* open; fail when the file does not exist    */
/* attributes of a created file */
#define PLAT_ATTR_READONLY 0x1u /* mode without write bits                    */
#define PLAT_ATTR_HIDDEN 0x2u   /* not expressed on Linux                     */
#define PLAT_ATTR_SYSTEM 0x4u   /* not expressed on Linux                     */
#define PLAT_ATTR_NORMAL 0x80u
/* seek methods */
#define PLAT_SEEK_BEGIN 0u
#define PLAT_SEEK_CURRENT 1u
#define PLAT_SEEK_END 2u

/* Opens or creates a file. The name is UTF-16, converted to UTF-8 for the
 * system. Share modes hold as on Windows: an open of a file already open
 * succeeds only when its access is what each earlier open lets others do
 * and each earlier open's access is what it lets others do; otherwise it
 * fails with error 32 (sharing violation) and changes nothing (a file to be
 * replaced is truncated only after the check). Within the process this is
 * exact; other processes see it through advisory open-file-description
 * locks held while the file is open, where the file system has them (an
 * open for writing only is checked against them but cannot take one). The
 * read-only attribute binds every
 * process, root included, as it does on Windows: opening with write access,
 * or replacing (PLAT_CREATE_ALWAYS), an existing regular file whose mode has
 * no write bit fails with error 5. Returns PLAT_INVALID_FILE on failure. */
QORPLAT_API PlatFile PlatFileOpen(const char16_t *name, uint32_t access, uint32_t share,
                                  uint32_t disposition, uint32_t attributes);
/* Each returns 1 on success and 0 on failure. Reading a file opened for
 * writing only, or writing one opened for reading only, fails with error 5
 * (access denied), as on Windows. */
QORPLAT_API int PlatFileRead(PlatFile file, void *buffer, uint32_t count, uint32_t *done);
QORPLAT_API int PlatFileWrite(PlatFile file, const void *bytes, uint32_t count,
                              uint32_t *done);
QORPLAT_API int PlatFileSeek(PlatFile file, int64_t offset, uint32_t method,
                             int64_t *newPosition);
QORPLAT_API int PlatFileClose(PlatFile file);
QORPLAT_API int PlatFileDelete(const char16_t *name);

/* ---- Modules ----------------------------------------------------------- */

typedef void *PlatModule;

/* Maps a module name as the driver spells it ("devodadu.dll", "dudired",
 * "WININET") to its Linux file name: a trailing ".dll" is dropped, the rest
 * lower-cased, "lib" put in front and ".so" behind. A name that already
 * holds a "/" or ends in ".so" is used as it is. Writes at most size bytes
 * with the NUL; returns 1, or 0 when it does not fit. */
QORPLAT_API int PlatModuleFileNameFor(const char *name, char *out, size_t size);
/* Loads a module: first from the directory of libqorplatform.so (beside the
 * driver), then through the system's search. A name that the mapping above
 * turns into lib<name>.so is looked for under its versioned soname,
 * lib<name>.so.<major> (the toolkit's modules carry the project's major
 * version), before the plain file name. Null on failure (last error 126). */
QORPLAT_API PlatModule PlatModuleLoad(const char16_t *name);
QORPLAT_API PlatModule PlatModuleLoadA(const char *name);
/* Finds a module that is already loaded, without loading it, under the
 * same names as PlatModuleLoad; the handle holds no reference of its own
 * (as GetModuleHandle). */
QORPLAT_API PlatModule PlatModuleFind(const char *name);
QORPLAT_API void *PlatModuleSymbol(PlatModule module, const char *symbol);
QORPLAT_API int PlatModuleFree(PlatModule module);
/* The full path of a loaded module's file; returns the length written
 * without the NUL, 0 on failure (also when it does not fit). */
QORPLAT_API uint32_t PlatModuleFileName(PlatModule module, char *out, uint32_t size);

/* ---- Heaps ------------------------------------------------------------- */

#define PLAT_MEM_ZERO 0x1u

/* The local heap, for records. */
QORPLAT_API void *PlatLocalAlloc(size_t size, uint32_t options);
QORPLAT_API void PlatLocalFree(void *block);
/* The global heap, for buffers and tables. */
QORPLAT_API void *PlatGlobalAlloc(size_t size, uint32_t options);
QORPLAT_API void PlatGlobalFree(void *block);

/* Test seam: the n-th allocation (counted from 1, over both heaps) from now
 * on fails with last error 8; 0 turns the seam off. The count is
 * process-wide. */
QORPLAT_API void PlatAllocFailAt(long n);
/* Allocations made since the last PlatAllocFailAt (or since load). */
QORPLAT_API long PlatAllocCount(void);
/* Bytes of both heaps in use now, and the most in use at once since the
 * last PlatHeapResetPeak (for memory reports). */
QORPLAT_API size_t PlatHeapBytesInUse(void);
QORPLAT_API size_t PlatHeapPeakBytes(void);
QORPLAT_API void PlatHeapResetPeak(void);

/* ---- Code pages -------------------------------------------------------- */

/* UTF-16 to UTF-8 and back, as the Windows conversions: srcLength -1 means
 * up to and including the NUL. With dstSize 0 returns the size needed;
 * otherwise the units written. 0 on failure: an invalid sequence (unpaired
 * surrogate, malformed UTF-8) gives last error 1113, too small a
 * destination 122. */
QORPLAT_API int PlatWideToUtf8(const char16_t *src, int srcLength, char *dst, int dstSize);
QORPLAT_API int PlatUtf8ToWide(const char *src, int srcLength, char16_t *dst, int dstSize);

/* Length of a NUL-terminated wide string in 16-bit units. */
QORPLAT_API size_t PlatWideLength(const char16_t *text);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_PLATFORM_H */
