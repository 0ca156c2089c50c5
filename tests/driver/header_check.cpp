// header_check.cpp - the public header compiles on its own as C++.
#include <qorpng/qorpng.h>

int header_check_cpp() { return QORPNG_INTERFACE_VERSION + static_cast<int>(sizeof(QorIOFns)); }
