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

#include <stddef.h>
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

/* ---- Save formats ----------------------------------------------------------
 *
 * A driver describes its format families and their save formats with a
 * constant descriptor: for each family a header followed by its format
 * entries, the families back to back. Both records are packed, numbers
 * little-endian, pointers 8 bytes; the library reads them byte by byte, so
 * the descriptor needs no alignment.
 */
#define QORT_FAMILY_HEADER_SIZE 36u
#define QORT_FAMILY_TEXT 8u         /* pointer: name, NUL, pattern, NUL, NUL  */
#define QORT_FAMILY_FORMAT_ID 16u   /* u32: the family's format identifier    */
#define QORT_FAMILY_ENTRY_COUNT 28u /* u32: format entries that follow         */
#define QORT_FORMAT_ENTRY_SIZE 212u
#define QORT_FORMAT_NAME 0u         /* pointer: the save format's name        */
#define QORT_FORMAT_CODE 8u         /* u32: the save format's code            */
#define QORT_FORMAT_COMPRESSION_NAME 16u  /* pointer: the compression's name  */
#define QORT_FORMAT_COMPRESSION 24u /* u32: the compression value             */

/* The record of a chosen save format that QortGetFormatName fills and
 * hands to the driver's attribute callback. */
typedef struct QortSaveFormat {
    const char *familyText;      /* the family's text (name, pattern pair)    */
    const char *formatName;      /* the save format's name                    */
    uint32_t formatId;           /* the family's format identifier            */
    uint32_t index;              /* the format's index over all families      */
    uint32_t code;               /* the save format's code                    */
    uint32_t compression;        /* its compression value                     */
    const char *compressionName; /* its compression's name                    */
} QortSaveFormat;

/* The tag values a save format implies, as the callback writes them: the
 * first `count` (at most 7) pairs are valid. */
typedef struct QortFormatAttributes {
    uint32_t count;
    struct {
        uint32_t tag;   /* tag number                                       */
        uint32_t value; /* the value the save format gives the tag          */
    } pairs[7];
} QortFormatAttributes;

#if defined(__cplusplus)
static_assert(offsetof(QortSaveFormat, code) == 24, "code at byte 24");
static_assert(offsetof(QortSaveFormat, compression) == 28, "compression at byte 28");
static_assert(sizeof(QortFormatAttributes) == 60, "count and seven pairs");
#endif

/* The driver's callback: fills `attributes` (a QortFormatAttributes) for
 * the chosen `format` (a QortSaveFormat); `unused` is 0. Returns 0. */
typedef int32_t (*QortFormatAttributesFn)(const void *format, uintptr_t unused,
                                          void *attributes);

/* Stores in *count the number of save formats of the first `families`
 * families of `descriptor`. `context` and `flags` are the host's and are not
 * used by this library. Returns 0, QORT_ERR_NULL for a null count or
 * descriptor. */
QORT_API int32_t QortGetFormatCount(uintptr_t context, uint32_t flags, uint16_t *count,
                                    uint32_t families, const void *descriptor);

/* Describes save format `index` (counted over the families in order):
 * - nameBuffer (a char buffer) and nameSize (its size in bytes): receives
 *   the format's name with its NUL; a null nameBuffer only asks for the
 *   length.
 * - format: a QortSaveFormat to fill, or 0.
 * - attributes: a QortFormatAttributes to fill, or 0; the library fills the
 *   save-format record (its own when `format` is 0) and calls `callback`
 *   with it and `attributes`.
 * Returns the name's length without the NUL; QORT_ERR_RANGE for an index
 * past the last format or a name buffer too small (nothing is written
 * then), QORT_ERR_NULL for a null descriptor, or the callback's own
 * negative result. */
QORT_API int32_t QortGetFormatName(uintptr_t nameBuffer, uint32_t nameSize, uint16_t index,
                                   uintptr_t format, uintptr_t attributes, uint32_t families,
                                   const void *descriptor, QortFormatAttributesFn callback);

/* Looked up by name by the driver: QortGetFormatName with the name in
 * UTF-16 when `wide` is 1 (nameBuffer a char16_t buffer, nameSize in
 * 16-bit units, the result in 16-bit units); any other `wide` is the
 * narrow form. */
QORT_API int32_t GetFormatNameProcExW(uintptr_t nameBuffer, uint32_t nameSize, uint16_t index,
                                      uintptr_t format, uintptr_t attributes,
                                      uint32_t families, const void *descriptor,
                                      QortFormatAttributesFn callback, uint32_t wide);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_QORT_H */
