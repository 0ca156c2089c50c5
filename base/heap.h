// heap.h - the driver's memory, for every layer: blocks of the global heap
// (working buffers, codec tables, code lists, name conversions) and records
// of the local heap (instance, page, handle, interlace assembly). Each
// allocation returns null when memory cannot be had; nothing throws.
#ifndef QORPNG_BASE_HEAP_H
#define QORPNG_BASE_HEAP_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMemZero = 0x1;  // options bit 0: zero-fill

// A fixed block of the global heap; freed with GlobalBlockFree (result 0).
void *GlobalBlockAlloc(size_t size, uint32_t options);
int32_t GlobalBlockFree(void *block);
// A movable, locked block of the global heap (the kind the code-page
// conversions return); freed with GlobalLockedFree (result 0).
void *GlobalLockedAlloc(size_t size, uint32_t options);
int32_t GlobalLockedFree(void *address);
// Records: the local heap, zero-filled.
void *LocalRecordAlloc(size_t size);
void LocalRecordFree(void *record);

#endif
