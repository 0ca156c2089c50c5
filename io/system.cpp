// system.cpp - the code-page conversions, the name prefix test and the
// mapping of system errors to toolkit error codes.
#include <cstring>

#include "base/heap.h"
#include "io/iofns.h"
#include "platform/platform.h"

// Converts names between UTF-16 and UTF-8, tests name prefixes and turns system errors into
// toolkit codes. Each conversion runs twice, first to measure and then to fill a block of exactly
// that size, which passes to the caller.
char *WideToAnsi(const char16_t *wide) {
    int size = PlatWideToUtf8(wide, -1, nullptr, 0);
    if (size <= 0) return nullptr;
    char *out = static_cast<char *>(GlobalLockedAlloc(static_cast<size_t>(size), 0));
    if (!out) return nullptr;
    // A count that differs from the measured one is a failure, so no partly converted text gets
    // out.
    if (PlatWideToUtf8(wide, -1, out, size) != size) {
        GlobalLockedFree(out);
        return nullptr;
    }
    return out;
}

char16_t *AnsiToWide(const char *ansi) {
    int units = PlatUtf8ToWide(ansi, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto *out = static_cast<char16_t *>(
        GlobalLockedAlloc(static_cast<size_t>(units) * sizeof(char16_t), 0));
    if (!out) return nullptr;
    if (PlatUtf8ToWide(ansi, -1, out, units) != units) {
        GlobalLockedFree(out);
        return nullptr;
    }
    return out;
}

bool HasPrefixNoCase(const char16_t *text, const char *prefix) {
    for (; *prefix; ++prefix, ++text) {
        char16_t c = *text;
        // Only the text is folded, so an upper-case letter in the prefix can never match.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        // A text shorter than the prefix fails here on its terminator, before anything past it is
        // read.
        if (c != static_cast<char16_t>(*prefix)) return false;
    }
    return true;
}

int32_t MapLastError(int32_t fallback) {
    // Call this before another system call can replace the error.
    switch (PlatGetLastError()) {
    case PLAT_ERROR_INVALID_FUNCTION:
    case PLAT_ERROR_INVALID_PARAMETER:
        return QORPNG_ERR_INVALID_ARG;
    case PLAT_ERROR_FILE_NOT_FOUND:
    case PLAT_ERROR_PATH_NOT_FOUND:
    case PLAT_ERROR_NO_MORE_FILES:
        return QORPNG_ERR_NOT_FOUND;
    case PLAT_ERROR_TOO_MANY_OPEN_FILES:
    // Memory exhaustion is not told apart here; NarrowName checks for it itself.
    case PLAT_ERROR_NOT_ENOUGH_MEMORY:
    case PLAT_ERROR_CURRENT_DIRECTORY:
    case PLAT_ERROR_NOT_DOS_DISK:
    case PLAT_ERROR_BROKEN_PIPE:
    case PLAT_ERROR_FILENAME_EXCED_RANGE:
    case PLAT_ERROR_MORE_DATA:
        return QORPNG_ERR_SYSTEM;
    case PLAT_ERROR_ACCESS_DENIED:
    case PLAT_ERROR_INVALID_ACCESS:
        return QORPNG_ERR_ACCESS;
    case PLAT_ERROR_INVALID_HANDLE:
        return QORPNG_ERR_INVALID_HANDLE;
    case PLAT_ERROR_LOCK_VIOLATION:
        return QORPNG_ERR_LOCK;
    case PLAT_ERROR_SHARING_BUFFER_EXCEEDED:
        return QORPNG_ERR_SHARING;
    default:
        return fallback;
    }
}
