// errors.h - the recording of an operation's failure for QorPngError. Only
// the table operations of driver/ record; every layer below returns its
// code (base/errors.h).
#ifndef QORPNG_DRIVER_ERRORS_H
#define QORPNG_DRIVER_ERRORS_H

#include <cstdint>

struct QorPngDoc;

// Makes `code` the instance's last error and returns it. The opens return
// the code itself; a page's read, write and close record it and return
// QORPNG_ERR_FAILED (-1), so that the host learns it from QorPngError.
int32_t RecordError(QorPngDoc *doc, int32_t code);

#endif
