// hosttags.h - what a host does with its tag lists before it opens a
// document, for the tests, the benchmark and the fuzz target.
#ifndef QORPNG_TESTS_SUPPORT_HOSTTAGS_H
#define QORPNG_TESTS_SUPPORT_HOSTTAGS_H

#include <cstdint>

#include "host/qort.h"
#include <qorpng/qorpng.h>

namespace support {

// Sets tag `number` of `list` to the LONG `value`, creating the tag when the
// list has none: 0, -4500 when the tag cannot be made, or the tag library's
// code (a tag the list refuses is released).
inline int32_t SetLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag) return QORPNG_ERR_NO_MEMORY;
        int32_t r = QortTagListAdd(list, tag);
        if (r != 0) {
            QortTagFree(tag);
            return r;
        }
    }
    return QortTagSetValue(tag, value);
}

}  // namespace support

#endif
