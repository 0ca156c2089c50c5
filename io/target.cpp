// target.cpp - reading the target's name and open parameters from the
// instance's tags and opening the target through the instance's I/O set.
//
// The tag reading reports failures by throwing QorException; the two open
// sequences catch it and return its code, so no exception leaves them.
#include "io/target.h"

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <new>

#include "io/iofns.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kTagFlagsStartValue = 0;

// One way to fail while reading tags: throw the code.
[[noreturn]] void Fail(int32_t code) { throw QorException(code); }

// A tag-library result: negative codes are thrown unchanged.
void Check(int32_t result) {
    if (result < 0) Fail(result);
}

Tag *RequireTag(TagList *tags, uint32_t number) {
    Tag *tag = QortTagListFind(tags, number);
    if (!tag) Fail(QORPNG_ERR_MISSING_TAG);
    return tag;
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

// A block of the global heap that frees itself.
boost::shared_ptr<void> Block(size_t bytes) {
    void *p = GlobalBlockAlloc(bytes, kMemZero);
    if (!p) Fail(QORPNG_ERR_NO_MEMORY);
    return boost::shared_ptr<void>(p, GlobalBlockFree);
}

// The text up to its first NUL (a count that includes the terminator, or
// anything after it, is dropped).
std::u16string UpToNul(const char16_t *text, size_t units) {
    size_t n = 0;
    while (n < units && text[n]) ++n;
    return std::u16string(text, n);
}

std::u16string WideName(Tag *tag) {
    UnicodeGetCountFn getCount = UnicodeGetCount();
    if (!getCount) Fail(QORPNG_ERR_NO_FUNCTION);
    uint32_t count = 0;
    Check(getCount(tag, &count));
    boost::shared_ptr<void> buffer = Block((static_cast<size_t>(count) + 1) * sizeof(char16_t));
    // A tag without a value holds the empty name: nothing to copy.
    if (count) Check(QortTagGetData(tag, 0, QORT_TYPE_UNDEFINED, count, buffer.get()));
    return UpToNul(static_cast<const char16_t *>(buffer.get()), count);
}

std::u16string NarrowName(Tag *tag) {
    uint32_t count = 0;
    Check(QortTagGetCount(tag, &count));
    // One byte more than the value: the terminator the conversion needs.
    boost::shared_ptr<void> bytes = Block(static_cast<size_t>(count) + 1);
    if (count) Check(QortTagGetData(tag, 0, QORT_TYPE_ASCII, count, bytes.get()));
    char16_t *wide = AnsiToWide(static_cast<const char *>(bytes.get()));
    if (!wide) {
        // Out of memory, or bytes that are not UTF-8 and so name no target.
        Fail(PlatGetLastError() == PLAT_ERROR_NOT_ENOUGH_MEMORY ? QORPNG_ERR_NO_MEMORY
                                                                : QORPNG_ERR_OPEN_READ);
    }
    boost::shared_ptr<char16_t> held(wide, GlobalLockedFree);
    return std::u16string(held.get());
}

uint32_t RequireValue(TagList *tags, uint32_t number) {
    uint32_t value = 0;
    Check(QortTagGetValue(RequireTag(tags, number), &value));
    return value;
}

}  // namespace

std::u16string GetTargetName(TagList *tags) {
    Tag *tag = RequireTag(tags, QORPNG_TAG_TARGET_NAME);
    uint32_t flags = kTagFlagsStartValue;
    Check(QortTagGetFlags(tag, &flags));
    try {
        return (flags & QORT_FLAG_WIDE) ? WideName(tag) : NarrowName(tag);
    } catch (const std::bad_alloc &) {
        Fail(QORPNG_ERR_NO_MEMORY);
    }
}

OpenParams GetOpenParams(TagList *tags) {
    OpenParams params;
    params.name = GetTargetName(tags);
    try {
        params.formatId = RequireValue(tags, QORPNG_TAG_FORMAT);
        params.arg3 = RequireValue(tags, QORPNG_TAG_OPEN_ARG3);
        params.arg4 = RequireValue(tags, QORPNG_TAG_OPEN_ARG4);
        params.mode = RequireValue(tags, QORPNG_TAG_OPEN_MODE);
    } catch (const std::bad_alloc &) {
        Fail(QORPNG_ERR_NO_MEMORY);
    }
    return params;
}

namespace {

// The two open sequences' reading of their parameters: 0, or the code of
// the QorException that stopped it. Nothing is thrown past the opens.
int32_t ReadOpenParams(TagList *tags, OpenParams *params) {
    try {
        *params = GetOpenParams(tags);
        return 0;
    } catch (const QorException &e) {
        return e.code();
    } catch (const std::bad_alloc &) {
        return QORPNG_ERR_NO_MEMORY;
    }
}

}  // namespace

int64_t OpenTargetForRead(const QorIOFns *io, TagList *tags) {
    OpenParams params;
    if (int32_t rc = ReadOpenParams(tags, &params)) return rc;
    if (params.mode & QORPNG_OPEN_SKIP_READ) return QORPNG_ERR_OPEN_READ;
    uint32_t flags = params.mode & ~(QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ);
    return IOOpenRead(io, params.name.c_str(), params.formatId, params.arg3, params.arg4, flags);
}

int64_t OpenTargetForWrite(const QorIOFns *io, TagList *tags, int64_t readResult) {
    OpenParams params;
    if (int32_t rc = ReadOpenParams(tags, &params)) return rc;
    if (!(params.mode & QORPNG_OPEN_ALLOW_CREATE) && readResult != 0) return readResult;
    if (params.formatId != QORPNG_FORMAT_ID) return QORPNG_ERR_BAD_FORMAT;
    return IOOpenWrite(io, params.name.c_str(), QORPNG_FORMAT_ID, params.arg3, params.arg4, 0);
}
