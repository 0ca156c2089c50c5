// version.h - the check of the host tag library's version that runs before
// the save-format operations answer: the version is read once per process
// from the loaded "devodadu.dll", and a library older than 51.180 is
// reported in the driver's one message box.
#ifndef QORPNG_DRIVER_VERSION_H
#define QORPNG_DRIVER_VERSION_H

#include <cstdint>

// The oldest host library the driver works with.
constexpr int32_t kRequiredMajor = 51;
constexpr int32_t kRequiredMinor = 180;

// Reads the loaded host library's version into the process-wide numbers
// (see version.cpp for their values). CheckHostVersion calls it once.
void ReadHostVersion();

// 0 when the format operations may go on; -4594 after the warning naming
// `familyName` (the host's form of the family text) was shown.
int32_t CheckHostVersion(const char *familyName);

// The numbers as read: -1 and -1 until the first check.
void GetHostVersion(int32_t *major, int32_t *minor);

// True when `candidate` is a printf format with the same conversions, in
// the same order, as `english` (flags, width and precision digits may
// differ; "*" widths, "$" positions and unknown conversions never match),
// so that it can stand in for `english` with the same arguments.
bool SameConversions(const char *english, const char *candidate);

#endif
