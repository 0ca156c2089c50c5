// errors.h - how the driver reports failure, the same way in every layer.
//
// - Codes are the public QORPNG_ERR_* of qorpng.h, and nothing else: no
//   layer defines a code of its own under another name. The host tag
//   library's codes pass through unchanged. The codecs add their own
//   progress results (small positive numbers) and the inflater its stream
//   faults (inflate.h), which never reach the host.
// - An internal operation returns 0 (or a count, or a progress result) on
//   success and a negative code on failure. It never writes lastError:
//   only the table operations of driver/ record a code (driver/errors.h),
//   as the host contract says for each of them.
// - A state that cannot be reached is QORPNG_ERR_INTERNAL, never a code
//   that means something else.
// - A failed read of the target and the end of the target are told apart
//   where they are met; which code each becomes is the caller's contract.
// - Nothing throws: the driver is built without exceptions.
#ifndef QORPNG_BASE_ERRORS_H
#define QORPNG_BASE_ERRORS_H

#include <cstdint>

#include <qorpng/qorpng.h>

// A step that does not return 0 ends the calling function with its result.
#define RETURN_IF_FAILED(expr)            \
    do {                                  \
        int32_t status_ = (expr);         \
        if (status_ != 0) return status_; \
    } while (0)

#endif
