/*
 * version.h - version information of module files, and the message box
 * (libqorplatform.so).
 *
 * A module carries its version information as an ELF section named
 * ".qorver" (the build writes it with the qorver_block() function of
 * hostlibs/devodadu/versionblock.cmake). The section holds one block, all
 * numbers little-endian, packed:
 *
 *   offset 0   4 bytes  "QVB1"
 *          4   u32      size of the whole block in bytes, header included
 *          8   u32      number of entries
 *         12   entries, back to back, each:
 *              u16      key length in bytes, terminator included (>= 1)
 *              u16      value length in bytes (0: the entry has no data)
 *              key      the query path, NUL-terminated ASCII, for example
 *                       "\VarFileInfo\Translation" or
 *                       "\StringFileInfo\040904b0\FileVersion"
 *              value    the translation entry: (u16 language, u16 code page)
 *                       pairs; a string entry: the text with its NUL, or
 *                       nothing for an empty text
 *
 * A query for a path names an entry by its key (ASCII letters compared
 * without regard to case) and gives the entry's value and length; a path
 * that no entry has fails. So the three outcomes a reader tells apart are
 * all expressible: no block (the size query fails), a missing entry (the
 * query fails), an entry without data (length 0).
 */
#ifndef QORPNG_PLATFORM_VERSION_H
#define QORPNG_PLATFORM_VERSION_H

#include <stdint.h>

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_ERROR_RESOURCE_DATA_NOT_FOUND 1812u /* malformed block       */
#define PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND 1813u /* file has no block     */

/* Bytes of the version information of the module file at `path`, 0 when
 * the file cannot be read, is not an ELF file or has no ".qorver" section
 * (last error 2, 1812 or 1813). */
QORPLAT_API uint32_t PlatVersionInfoSize(const char *path);

/* Reads the version information of `path` into `data` (at most `size`
 * bytes, as PlatVersionInfoSize gave). Returns 1, or 0 when the file cannot
 * be read or the block is malformed (its header or an entry reaching past
 * its size, or a size above `size`). */
QORPLAT_API int PlatVersionInfoGet(const char *path, uint32_t size, void *data);

/* Looks `subBlock` up in a block that PlatVersionInfoGet read: on success
 * stores the entry's value (inside `data`) and its length in bytes, and
 * returns 1; returns 0 when no entry has that key. */
QORPLAT_API int PlatVersionQuery(const void *data, const char *subBlock, const void **value,
                                 uint32_t *length);

/* Message box flags, as the Windows ones. */
#define PLAT_MB_OK 0x0u
#define PLAT_MB_ICONEXCLAMATION 0x30u
#define PLAT_IDOK 1

/* Shows a message box without an owner window and returns the button the
 * user chose. Here the box is written to standard error - the caption on
 * one line, the text below it, each line ending in a newline - and "the
 * user" closes it at once: the result is PLAT_IDOK. */
QORPLAT_API int PlatMessageBox(const char *caption, const char *text, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_PLATFORM_VERSION_H */
