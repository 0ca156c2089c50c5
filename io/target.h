// target.h - opening the target that the instance's tags name: the name
// (tag 4104, narrow or wide) and the open parameters (tags 2311, 2323,
// 2324, 2314), and the two open sequences, for reading and for creating.
#ifndef QORPNG_IO_TARGET_H
#define QORPNG_IO_TARGET_H

#include <cstdint>
#include <string>

#include "host/qort.h"
#include <qorpng/qorpng.h>

// A handle, or a negative code.
int64_t OpenTargetForRead(const QorIOFns *io, TagList *tags);
// Called only when OpenTargetForRead gave the negative `readResult`.
int64_t OpenTargetForWrite(const QorIOFns *io, TagList *tags, int64_t readResult);

// The driver's one exception: a toolkit error code, thrown only while the
// tags are read and caught by the two open operations above, so it never
// leaves them.
class QorException {
public:
    explicit QorException(int32_t code) : code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;  // negative toolkit or tag-library code
};

// What the tags say about the target.
struct OpenParams {
    std::u16string name;  // tag 4104, up to its first NUL
    uint32_t formatId;    // tag 2311: the format identifier, 0x130000 for PNG
    uint32_t arg3;        // tag 2323: third open argument, passed through
    uint32_t arg4;        // tag 2324: fourth open argument (base URL atom for openRead)
    uint32_t mode;        // tag 2314: access, share and the bits 16 (create) and 17 (skip read)
};

// Both throw QorException.
std::u16string GetTargetName(TagList *tags);
OpenParams GetOpenParams(TagList *tags);

#endif
