// failing_new.h - a test seam for the C++ heap: the executable that links
// failing_new.cpp replaces the global operator new, and the n-th
// allocation from a call of FailNewAt(n) on throws std::bad_alloc, as the
// platform's PlatAllocFailAt does for the driver's heaps. It shows that an
// operation offered to C callers turns running out of memory into a failure
// instead of letting the exception out.
#ifndef QORPNG_TESTS_SUPPORT_FAILING_NEW_H
#define QORPNG_TESTS_SUPPORT_FAILING_NEW_H

// clang's sanitizer runtimes define operator new themselves, in a way a
// program cannot replace: under them the seam is not there.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QORPNG_RUNTIME_OWNS_NEW 1
#endif
#endif

namespace failingnew {

// The n-th operator new from now on (counted from 1) throws; 0 turns the
// seam off. Allocations after the failing one succeed again.
void FailNewAt(long n);
// Every operator new from now on throws (false turns that off again).
void FailEveryNew(bool on);
// operator new calls since the last FailNewAt.
long NewCount();
// Whether the seam is there (the tests that need it skip where it is not).
#if defined(QORPNG_RUNTIME_OWNS_NEW)
inline bool Available() { return false; }
#else
inline bool Available() { return true; }
#endif

}  // namespace failingnew

#endif
