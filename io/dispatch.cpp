// dispatch.cpp - the thin layer through which the whole driver calls the
// installed I/O set, and the two default sets. Names travel wide inside the
// driver; a set that is not wide (any version other than 4) receives a
// UTF-8 copy made for the call and freed after it.
#include "base/heap.h"
#include "io/fileio.h"
#include "io/iofns.h"
#include "platform/platform.h"

namespace {

// The narrow copy of a name for a set that is not wide; owns the block.
class NarrowName {
public:
    explicit NarrowName(const char16_t *wide) : text_(WideToAnsi(wide)) {}
    ~NarrowName() {
        if (text_) GlobalLockedFree(text_);
    }
    NarrowName(const NarrowName &) = delete;
    NarrowName &operator=(const NarrowName &) = delete;
    const char *get() const { return text_; }

private:
    char *text_;
};

// What an open or remove returns when the copy of its name cannot be made:
// -4500 when memory ran out, else the operation's own failure code (the
// name is not valid UTF-16, so no target can carry it).
int32_t ConversionFailure(int32_t ownCode) {
    return PlatGetLastError() == PLAT_ERROR_NOT_ENOUGH_MEMORY ? QORPNG_ERR_NO_MEMORY : ownCode;
}

bool IsWide(const QorIOFns *set) { return set->version == QORIO_VERSION_WIDE; }

}  // namespace

int64_t IOOpenRead(const QorIOFns *set, const char16_t *name, uint32_t formatId,
                   uint32_t arg3, uint32_t arg4, uint32_t flags) {
    if (IsWide(set)) return set->openRead(name, formatId, arg3, arg4, flags);
    NarrowName narrow(name);
    if (!narrow.get()) return ConversionFailure(QORPNG_ERR_OPEN_READ);
    return set->openRead(narrow.get(), formatId, arg3, arg4, flags);
}

int64_t IOOpenWrite(const QorIOFns *set, const char16_t *name, uint32_t formatId,
                    uint32_t arg3, uint32_t arg4, uint32_t flags) {
    if (IsWide(set)) return set->openWrite(name, formatId, arg3, arg4, flags);
    NarrowName narrow(name);
    if (!narrow.get()) return ConversionFailure(QORPNG_ERR_CREATE_FILE);
    return set->openWrite(narrow.get(), formatId, arg3, arg4, flags);
}

int32_t IORemove(const QorIOFns *set, const char16_t *name, uint16_t value) {
    if (IsWide(set)) return set->remove(name, value);
    NarrowName narrow(name);
    if (!narrow.get()) return ConversionFailure(QORPNG_ERR_DELETE_FILE);
    return set->remove(narrow.get(), value);
}

int32_t IOClose(const QorIOFns *set, int64_t handle) { return set->close(handle); }

int32_t IORead(const QorIOFns *set, int64_t handle, void *buffer, uint32_t count) {
    return set->read(handle, buffer, count);
}

int32_t IOWrite(const QorIOFns *set, int64_t handle, const void *bytes, uint32_t count) {
    return set->write(handle, bytes, count);
}

int64_t IOSeek(const QorIOFns *set, int64_t handle, int64_t offset, uint32_t origin) {
    return set->seek(handle, offset, origin);
}

// Both sets are written whole: every byte not named here is zero.
void DefaultWideSet(QorIOFns *out) {
    *out = QorIOFns{};
    out->version = QORIO_VERSION_WIDE;
    out->openWrite = DefaultOpenWriteW;
    out->remove = DefaultRemoveW;
    out->openRead = DefaultOpenReadW;
    out->close = DefaultClose;
    out->write = DefaultWrite;
    out->read = DefaultRead;
    out->seek = DefaultSeek;
}

void DefaultNarrowSet(QorIOFns *out) {
    *out = QorIOFns{};
    out->version = QORIO_VERSION_NARROW;
    out->openWrite = DefaultOpenWrite;
    out->remove = DefaultRemove;
    out->openRead = DefaultOpenRead;
    out->close = DefaultClose;
    out->write = DefaultWrite;
    out->read = DefaultRead;
    out->seek = DefaultSeek;
}
