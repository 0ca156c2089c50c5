// failing_new.h - a test seam for the C++ heap: the executable that links
// failing_new.cpp replaces the global operator new, and the n-th
// allocation from a call of FailNewAt(n) on throws std::bad_alloc, as the
// platform's PlatAllocFailAt does for the driver's heaps. It shows that an
// operation offered to C callers turns running out of memory into a failure
// instead of letting the exception out.
#ifndef QORPNG_TESTS_SUPPORT_FAILING_NEW_H
#define QORPNG_TESTS_SUPPORT_FAILING_NEW_H

namespace failingnew {

// The n-th operator new from now on (counted from 1) throws; 0 turns the
// seam off. Allocations after the failing one succeed again.
void FailNewAt(long n);
// Every operator new from now on throws (false turns that off again).
void FailEveryNew(bool on);
// operator new calls since the last FailNewAt.
long NewCount();

}  // namespace failingnew

#endif
