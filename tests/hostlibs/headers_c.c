/* headers_c.c - the host libraries' public headers compiled as C, and the
 * layout of their records as a C compiler sees it (the C++ side checks its
 * own with static assertions). */
#include <stddef.h>

#include "hostlibs/dudired/dudired.h"
#include "hostlibs/wininet/wininet.h"
#include "host/qorl.h"
#include "host/qort.h"

size_t CLayoutSaveFormatCode(void) { return offsetof(QortSaveFormat, code); }
size_t CLayoutSaveFormatCompression(void) { return offsetof(QortSaveFormat, compression); }
size_t CLayoutAttributesSize(void) { return sizeof(QortFormatAttributes); }
