// host.h - the URL tests as a host sees the driver: the operations from the
// table that QorIFSetupEx fills, a document opened on a target name with a
// base URL reference (an atom) in tag 2324, and its page read whole.
#ifndef QORPNG_TESTS_URL_HOST_H
#define QORPNG_TESTS_URL_HOST_H

#include <cstring>
#include <string>

#include "host/qort.h"
#include "support/driver_table.h"
#include <qorpng/qorpng.h>

namespace urlhost {

inline const support::DriverTable &T() { return support::Driver(); }

inline void SetValue(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        QortTagListAdd(list, tag);
    }
    QortTagSetValue(tag, value);
}

// What a host sees of one document read: the open's result and, when it
// opened, the bytes of the page's rows and the result that ended them.
struct Outcome {
    int32_t open = 0;
    int32_t pageOpen = 0;
    std::string rows;
    int32_t lastRead = 0;
};

// Opens the named target for reading (mode 0) with the base URL reference
// and reads its page until a read gives nothing more.
inline Outcome ReadDocument(const std::string &name, uint32_t baseUrlRef) {
    Outcome out;
    QorPngDoc *doc = nullptr;
    if (T().New(&doc) != 0 || !doc) {
        out.open = -1;
        return out;
    }
    TagList *tags = T().DocTags(doc);
    Tag *target = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    if (!target) {
        target = QortTagNew(QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, 0);
        QortTagListAdd(tags, target);
    }
    QortTagSetData(target, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1), name.c_str());
    SetValue(tags, QORPNG_TAG_OPEN_MODE, 0);
    SetValue(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    SetValue(tags, QORPNG_TAG_OPEN_ARG3, 0);
    SetValue(tags, QORPNG_TAG_OPEN_ARG4, baseUrlRef);
    out.open = T().DocOpen(doc);
    if (out.open == 0) {
        QorPngPage *page = nullptr;
        out.pageOpen = T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ);
        if (out.pageOpen == 0) {
            char piece[4096];
            for (;;) {
                out.lastRead = T().PageRead(page, piece, sizeof piece);
                if (out.lastRead <= 0) break;
                out.rows.append(piece, static_cast<size_t>(out.lastRead));
            }
            T().PageClose(page);
        }
        T().DocClose(doc);
    }
    T().Free(doc);
    return out;
}

}  // namespace urlhost

#endif
