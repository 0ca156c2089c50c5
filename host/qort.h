/*
 * qort.h - the host's tag library (libdevodadu.so, "devodadu.dll").
 *
 * Every TagList and Tag belongs to this library. A tag has a number (TIFF
 * or private), a field type (2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 for
 * 16-bit characters of a wide string), flags and zero or more items of its
 * type. The driver links these operations directly (the host toolkit
 * imports them by ordinal); QortTagUnicodeGetCount and GetFormatNameProcExW
 * are looked up by name in the already loaded module.
 *
 * Working of this stand-in:
 * - A tag's value is a sequence of items of its field type; an ASCII item
 *   is one byte. Type 7 addresses the value as 16-bit units: a wide string
 *   is stored with QortTagSetData(tag, 0, 7, units, text) on a tag whose
 *   flags carry QORT_FLAG_WIDE. QortTagGetCount gives the value's size in
 *   items of the tag's own type (bytes for an ASCII tag, also when it holds
 *   a wide string); QortTagUnicodeGetCount gives it in 16-bit units.
 * - Reading with another integer type (3 and 4) converts item by item; a
 *   value that does not fit the type asked for is QORT_ERR_RANGE. Reading or
 *   writing items outside the value, or with a type the tag cannot convert,
 *   returns a negative code and touches nothing. QortTagSetData grows the
 *   value to cover what it writes (new items zero); QortTagSetCount sizes
 *   it; QortTagSetValue makes it the one item given.
 * - Setting a value sets flag QORT_FLAG_CHANGED (0x4).
 * - A list holds at most one tag of each number; a list and its tags are
 *   used by one thread at a time.
 *
 * Negative results are error codes of the library's own (QORT_ERR_*); the
 * driver passes them on unchanged.
 */
#ifndef QORPNG_QORT_H
#define QORPNG_QORT_H

#include <stdint.h>

#include <qorpng/qorpng.h> /* field types QORT_TYPE_*, flags QORT_FLAG_* */

#if defined(QORT_BUILD)
#define QORT_API __attribute__((visibility("default")))
#else
#define QORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the tag library. */
#define QORT_ERR_NULL (-6001)      /* a null list or tag                        */
#define QORT_ERR_NO_MEMORY (-6002) /* memory could not be had                   */
#define QORT_ERR_RANGE (-6003)     /* items outside the tag's value              */
#define QORT_ERR_TYPE (-6004)      /* a field type the tag cannot convert to     */
#define QORT_ERR_NO_VALUE (-6005)  /* the tag holds no value                     */
#define QORT_ERR_DUPLICATE (-6006) /* the list already holds this tag or number  */

QORT_API int32_t QortTagListNew(TagList **out);
QORT_API int32_t QortTagListFree(TagList *list);
QORT_API Tag *QortTagListFind(TagList *list, uint32_t number);
QORT_API int32_t QortTagListAdd(TagList *list, Tag *tag);
QORT_API int32_t QortTagListCount(TagList *list);
QORT_API Tag *QortTagListGetAt(TagList *list, int32_t index);

/* A new tag has no value and belongs to the caller until QortTagListAdd
 * succeeds; QortTagFree releases a tag that no list owns. */
QORT_API Tag *QortTagNew(uint32_t number, uint32_t fieldType, uint32_t reserved);
QORT_API int32_t QortTagFree(Tag *tag);
QORT_API int32_t QortTagGetFlags(Tag *tag, uint32_t *flags);
QORT_API int32_t QortTagGetCount(Tag *tag, uint32_t *count);
QORT_API int32_t QortTagGetData(Tag *tag, uint32_t first, uint32_t fieldType,
                                uint32_t count, void *buffer);
QORT_API int32_t QortTagGetValue(Tag *tag, uint32_t *value);
QORT_API int32_t QortTagSetFlags(Tag *tag, uint32_t flags);
QORT_API int32_t QortTagSetCount(Tag *tag, uint32_t count);
QORT_API int32_t QortTagSetData(Tag *tag, uint32_t index, uint32_t fieldType,
                                uint32_t count, const void *data);
QORT_API int32_t QortTagSetValue(Tag *tag, uint32_t value);

/* Looked up by name by the driver. */
QORT_API int32_t QortTagUnicodeGetCount(Tag *tag, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_QORT_H */
