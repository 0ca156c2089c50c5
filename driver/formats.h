// formats.h - the driver's name, its format descriptor and the attribute
// callback handed to the host tag library with it.
#ifndef QORPNG_DRIVER_FORMATS_H
#define QORPNG_DRIVER_FORMATS_H

#include <cstddef>
#include <cstdint>

// The constant format descriptor: the PNG family header (36 bytes) and its
// seven save-format entries (212 bytes each), packed as the host library
// reads them.
const void *FormatDescriptor();
constexpr size_t kFormatDescriptorSize = 36 + 7 * 212;

// The callback: fills `attributes` (count and seven tag/value pairs) for
// the chosen save format, whose code and compression value are the 32-bit
// words at bytes 24 and 28 of `format`. Returns 0.
int32_t FormatAttributes(const void *format, uintptr_t unused, void *attributes);

#endif
