// heap.cpp - the driver's memory: blocks of the global heap and records of
// the local heap, on the platform's heaps (which count and can fail every
// allocation in turn for the tests).
#include "base/heap.h"

#include "platform/platform.h"

void *GlobalBlockAlloc(size_t size, uint32_t options) {
    return PlatGlobalAlloc(size, (options & kMemZero) ? PLAT_MEM_ZERO : 0);
}

int32_t GlobalBlockFree(void *block) {
    PlatGlobalFree(block);
    return 0;
}

// On Linux a movable, locked block is a fixed block: there is nothing to
// move or lock.
void *GlobalLockedAlloc(size_t size, uint32_t options) { return GlobalBlockAlloc(size, options); }

int32_t GlobalLockedFree(void *address) { return GlobalBlockFree(address); }

void *LocalRecordAlloc(size_t size) { return PlatLocalAlloc(size, PLAT_MEM_ZERO); }

void LocalRecordFree(void *record) { PlatLocalFree(record); }
