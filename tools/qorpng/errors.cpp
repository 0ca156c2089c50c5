// errors.cpp - the table of the driver's error codes and their meanings.
#include "errors.h"

#include <qorpng/qorpng.h>

namespace {

struct Meaning {
    int32_t code;
    const char *text;
};

const Meaning kMeanings[] = {
    {QORPNG_ERR_FAILED, "operation failed"},
    {QORPNG_ERR_NO_PAGE, "no page to read"},
    {QORPNG_ERR_SHORT_HEADER, "file ends inside its header"},
    {QORPNG_ERR_BAD_FORMAT, "not a valid or supported PNG file or format"},
    {QORPNG_ERR_NO_MEMORY, "out of memory"},
    {QORPNG_ERR_INVALID_ARG, "invalid argument"},
    {QORPNG_ERR_MISSING_TAG, "a tag needed to open the target is missing"},
    {QORPNG_ERR_WRITE_FILE, "writing the file failed"},
    {QORPNG_ERR_CLOSE_FILE, "closing the file failed"},
    {QORPNG_ERR_CREATE_FILE, "the file cannot be created"},
    {QORPNG_ERR_DISK_FULL, "the disk is full"},
    {QORPNG_ERR_INVALID_HANDLE, "invalid handle"},
    {QORPNG_ERR_WRITE, "writing to the target failed"},
    {QORPNG_ERR_ACCESS, "access denied"},
    {QORPNG_ERR_NOT_FOUND, "file or path not found"},
    {QORPNG_ERR_OPEN_READ, "cannot be opened for reading"},
    {QORPNG_ERR_SEEK, "a seek failed"},
    {QORPNG_ERR_NO_FUNCTION, "a needed function is not available"},
    {QORPNG_ERR_NO_MORE_DATA, "the image data end too early"},
    {QORPNG_ERR_SYSTEM, "system failure"},
    {QORPNG_ERR_DELETE_FILE, "deleting the file failed"},
    {QORPNG_ERR_LOCK, "lock violation"},
    {QORPNG_ERR_SHARING, "sharing violation"},
    {QORPNG_ERR_READ_FILE, "reading the file failed"},
    {QORPNG_ERR_HOST_VERSION, "the host tag library is too old"},
    {QORPNG_ERR_PAGE_INDEX, "page index out of range"},
    {QORPNG_ERR_BIT_DEPTH, "unsupported PNG bit depth"},
};

}  // namespace

const char *ErrorMeaning(int32_t code) {
    for (const Meaning &m : kMeanings)
        if (m.code == code) return m.text;
    if (code <= -6000 && code > -7000) return "tag library error";
    return "unknown error";
}
