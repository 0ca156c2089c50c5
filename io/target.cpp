// target.cpp - reading the target's name and open parameters from the
// instance's tags, opening the target through the instance's I/O set, and
// the reads, writes and seeks of the open target that keep its position.
#include "io/target.h"

#include <mutex>

#include "base/errors.h"
#include "base/heap.h"
#include "io/iofns.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kTagFlagsStartValue = 0;

// A tag-library result as a failure code: its negative results fail, any
// other result is success.
int32_t TagFailure(int32_t result) { return result < 0 ? result : 0; }

int32_t RequireTag(TagList *tags, uint32_t number, Tag **tag) {
    *tag = QortTagListFind(tags, number);
    return *tag ? 0 : QORPNG_ERR_MISSING_TAG;
}

int32_t RequireValue(TagList *tags, uint32_t number, uint32_t *value) {
    Tag *tag = nullptr;
    RETURN_IF_FAILED(RequireTag(tags, number, &tag));
    *value = 0;
    return TagFailure(QortTagGetValue(tag, value));
}

// QortTagUnicodeGetCount, looked up by name in the tag library that is
// already loaded, once per process. call_once makes every concurrent first
// user wait for the outcome, so none sees "looked up" before the address.
typedef int32_t (*UnicodeGetCountFn)(Tag *, uint32_t *);
std::once_flag gUnicodeGetCountOnce;
UnicodeGetCountFn gUnicodeGetCount = nullptr;

UnicodeGetCountFn UnicodeGetCount() {
    std::call_once(gUnicodeGetCountOnce, [] {
        PlatModule module = PlatModuleFind("devodadu.dll");
        if (module)
            gUnicodeGetCount = reinterpret_cast<UnicodeGetCountFn>(
                PlatModuleSymbol(module, "QortTagUnicodeGetCount"));
    });
    return gUnicodeGetCount;
}

// A wide name: `count` characters read into a zero-filled block one
// character longer, so that the name ends at its first NUL (a count that
// includes the terminator, or anything after it, is dropped).
int32_t WideName(Tag *tag, char16_t **name) {
    UnicodeGetCountFn getCount = UnicodeGetCount();
    if (!getCount) return QORPNG_ERR_NO_FUNCTION;
    uint32_t count = 0;
    RETURN_IF_FAILED(TagFailure(getCount(tag, &count)));
    auto *text = static_cast<char16_t *>(
        GlobalLockedAlloc((static_cast<size_t>(count) + 1) * sizeof(char16_t), kMemZero));
    if (!text) return QORPNG_ERR_NO_MEMORY;
    // A tag without a value holds the empty name: nothing to copy.
    int32_t rc = count ? TagFailure(QortTagGetData(tag, 0, QORT_TYPE_UNDEFINED, count, text)) : 0;
    if (rc != 0) {
        GlobalLockedFree(text);
        return rc;
    }
    *name = text;
    return 0;
}

// A narrow name: its bytes, up to the first NUL, converted from UTF-8.
int32_t NarrowName(Tag *tag, char16_t **name) {
    uint32_t count = 0;
    RETURN_IF_FAILED(TagFailure(QortTagGetCount(tag, &count)));
    // One byte more than the value: the terminator the conversion needs.
    auto *bytes = static_cast<char *>(GlobalBlockAlloc(static_cast<size_t>(count) + 1, kMemZero));
    if (!bytes) return QORPNG_ERR_NO_MEMORY;
    int32_t rc = count ? TagFailure(QortTagGetData(tag, 0, QORT_TYPE_ASCII, count, bytes)) : 0;
    if (rc == 0) {
        *name = AnsiToWide(bytes);
        // Out of memory, or bytes that are not UTF-8 and so name no target.
        if (!*name)
            rc = PlatGetLastError() == PLAT_ERROR_NOT_ENOUGH_MEMORY ? QORPNG_ERR_NO_MEMORY
                                                                     : QORPNG_ERR_OPEN_READ;
    }
    GlobalBlockFree(bytes);
    return rc;
}

}  // namespace

OpenParams::~OpenParams() {
    if (name) GlobalLockedFree(name);
}

int32_t GetTargetName(TagList *tags, char16_t **name) {
    Tag *tag = nullptr;
    RETURN_IF_FAILED(RequireTag(tags, QORPNG_TAG_TARGET_NAME, &tag));
    uint32_t flags = kTagFlagsStartValue;
    RETURN_IF_FAILED(TagFailure(QortTagGetFlags(tag, &flags)));
    return (flags & QORT_FLAG_WIDE) ? WideName(tag, name) : NarrowName(tag, name);
}

int32_t GetOpenParams(TagList *tags, OpenParams *params) {
    RETURN_IF_FAILED(GetTargetName(tags, &params->name));
    RETURN_IF_FAILED(RequireValue(tags, QORPNG_TAG_FORMAT, &params->formatId));
    RETURN_IF_FAILED(RequireValue(tags, QORPNG_TAG_OPEN_ARG3, &params->arg3));
    RETURN_IF_FAILED(RequireValue(tags, QORPNG_TAG_OPEN_ARG4, &params->arg4));
    return RequireValue(tags, QORPNG_TAG_OPEN_MODE, &params->mode);
}

int32_t TargetRead(QorPngDoc *doc, void *dest, uint32_t count) {
    int32_t got = IORead(&doc->io, doc->handle, dest, count);
    if (got > 0 && static_cast<uint32_t>(got) > count) return QORPNG_ERR_FAILED;
    if (got > 0) doc->position += got;
    return got;
}

int32_t TargetWrite(QorPngDoc *doc, const void *bytes, uint32_t count) {
    if (IOWrite(&doc->io, doc->handle, bytes, count) != 0) {
        doc->position = -1;
        return QORPNG_ERR_WRITE;
    }
    doc->position += count;
    if (doc->position > doc->end) doc->end = doc->position;
    return 0;
}

int64_t TargetSeek(QorPngDoc *doc, int64_t offset, uint32_t origin) {
    doc->position = IOSeek(&doc->io, doc->handle, offset, origin);
    return doc->position;
}

int64_t OpenTargetForRead(const QorIOFns *io, TagList *tags) {
    OpenParams params;
    RETURN_IF_FAILED(GetOpenParams(tags, &params));
    if (params.mode & QORPNG_OPEN_SKIP_READ) return QORPNG_ERR_OPEN_READ;
    uint32_t flags = params.mode & ~(QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ);
    return IOOpenRead(io, params.name, params.formatId, params.arg3, params.arg4, flags);
}

int64_t OpenTargetForWrite(const QorIOFns *io, TagList *tags, int64_t readResult) {
    OpenParams params;
    RETURN_IF_FAILED(GetOpenParams(tags, &params));
    if (!(params.mode & QORPNG_OPEN_ALLOW_CREATE) && readResult != 0) return readResult;
    if (params.formatId != QORPNG_FORMAT_ID) return QORPNG_ERR_BAD_FORMAT;
    return IOOpenWrite(io, params.name, QORPNG_FORMAT_ID, params.arg3, params.arg4, 0);
}
