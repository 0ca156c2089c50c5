// failing_new.cpp - the replaced global operator new and delete behind
// failing_new.h: malloc and free, with a process-wide countdown that makes
// one allocation throw, or a switch that makes every one throw.
#include "support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gCount{0};   // operator new calls since the last FailNewAt
std::atomic<long> gFailAt{0};  // the call that throws; 0 = none
std::atomic<bool> gFailAll{false};  // every call throws

[[maybe_unused]] void *Allocate(std::size_t size) {
    long n = ++gCount;
    if (gFailAll.load() || (gFailAt.load() != 0 && n == gFailAt.load())) throw std::bad_alloc();
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace failingnew {

void FailNewAt(long n) {
    gFailAt = 0;
    gCount = 0;
    gFailAt = n;
}

long NewCount() { return gCount.load(); }

void FailEveryNew(bool on) { gFailAll = on; }

}  // namespace failingnew

#if !defined(QORPNG_RUNTIME_OWNS_NEW)
void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too, so that every form pairs with the free above.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#endif
