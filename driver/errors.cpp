// errors.cpp - the message text of every code the driver returns or
// records (QorPngErrorText), and the recording of an operation's failure.
#include "driver/errors.h"

#include "base/instance.h"

// Keeps a failure code in the document and turns codes into fixed English text. RecordError
// overwrites lastError with whatever it is given, zero included, and hands the same code back, so
// a caller can record and return in one statement, as QorPngDocOpen does after a failed open or
// signature check. The text lookup takes only the number and reads no document, so it works
// equally on a returned code and on a recorded one.
int32_t RecordError(QorPngDoc *doc, int32_t code) {
    doc->lastError = code;
    return code;
}

// The result is never null and points to a string literal, which lives as long as the program and
// must not be freed or changed.
extern "C" const char *QorPngErrorText(int32_t code) {
    // Case values must differ, so two constants sharing a number would not compile.
    switch (code) {
    case QORPNG_OK: return "no error";
    case QORPNG_ERR_FAILED: return "operation failed";
    case QORPNG_ERR_NO_PAGE: return "no page to read";
    case QORPNG_ERR_SHORT_HEADER: return "file ends inside its header";
    case QORPNG_ERR_BAD_FORMAT: return "not a valid or supported PNG file or format";
    case QORPNG_ERR_NO_MEMORY: return "out of memory";
    case QORPNG_ERR_INVALID_ARG: return "invalid argument";
    case QORPNG_ERR_MISSING_TAG: return "a tag needed to open the target is missing";
    case QORPNG_ERR_WRITE_FILE: return "writing the file failed";
    case QORPNG_ERR_CLOSE_FILE: return "closing the file failed";
    case QORPNG_ERR_CREATE_FILE: return "the file cannot be created";
    case QORPNG_ERR_DISK_FULL: return "the disk is full";
    case QORPNG_ERR_INVALID_HANDLE: return "invalid handle";
    case QORPNG_ERR_WRITE: return "writing to the target failed";
    case QORPNG_ERR_ACCESS: return "access denied";
    case QORPNG_ERR_NOT_FOUND: return "file or path not found";
    case QORPNG_ERR_OPEN_READ: return "cannot be opened for reading";
    case QORPNG_ERR_SEEK: return "a seek failed";
    case QORPNG_ERR_NO_FUNCTION: return "a needed function is not available";
    case QORPNG_ERR_NO_MORE_DATA: return "no more image data";
    case QORPNG_ERR_SYSTEM: return "system failure";
    case QORPNG_ERR_DELETE_FILE: return "deleting the file failed";
    case QORPNG_ERR_LOCK: return "lock violation";
    case QORPNG_ERR_SHARING: return "sharing buffer exceeded";
    case QORPNG_ERR_READ_FILE: return "reading the file failed";
    case QORPNG_ERR_HOST_VERSION: return "the host tag library is too old";
    case QORPNG_ERR_PAGE_INDEX: return "page index out of range";
    case QORPNG_ERR_BIT_DEPTH: return "unsupported PNG bit depth";
    case QORPNG_ERR_INTERNAL: return "internal error of the driver";
    case QORPNG_ERR_PAGE_MEMORY: return "the page would need more memory than its limit allows";
    case QORPNG_ERR_ROW_COUNT: return "the rows written do not match the image height";
    case QORPNG_ERR_CHUNK_CRC:
        return "a chunk does not match its CRC (a header chunk when the page is opened, an IDAT chunk when it is read)";
    case QORPNG_ERR_ADLER32: return "the image data do not match their Adler-32";
    // Leaves the switch for the range test below, so a code named above keeps its own text even if
    // it lies in that range.
    default: break;
    }
    // The host tag library's own codes pass through the driver unchanged.
    if (code <= -6001 && code >= -6999) return "tag library error";
    // Reached by unnamed codes outside -6999 to -6001, both ends excluded: -6000 and -7000 would
    // end here, -6001 would not.
    return "unknown error";
}
