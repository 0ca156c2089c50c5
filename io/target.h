// target.h - opening the target that the instance's tags name: the name
// (tag 4104, narrow or wide) and the open parameters (tags 2311, 2323,
// 2324, 2314), and the two open sequences, for reading and for creating.
#ifndef QORPNG_IO_TARGET_H
#define QORPNG_IO_TARGET_H

#include <cstdint>

#include "host/qort.h"
#include <qorpng/qorpng.h>

// A handle, or a negative code.
int64_t OpenTargetForRead(const QorIOFns *io, TagList *tags);
// Called only when OpenTargetForRead gave the negative `readResult`.
int64_t OpenTargetForWrite(const QorIOFns *io, TagList *tags, int64_t readResult);

#endif
