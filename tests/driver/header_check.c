/* header_check.c - the public header compiles on its own, here as C and,
 * through header_check.cpp, as C++. */
#include <qorpng/qorpng.h>

int header_check(void) { return QORPNG_INTERFACE_VERSION + (int)sizeof(QorIOFns); }
