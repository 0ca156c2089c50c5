// errors.h - what the driver's error codes mean, in one place.
#ifndef QORPNG_TOOLS_ERRORS_H
#define QORPNG_TOOLS_ERRORS_H

#include <cstdint>

// A short English meaning of a driver (or tag library) code.
const char *ErrorMeaning(int32_t code);

#endif
