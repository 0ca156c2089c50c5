// ioset.cpp - the exported operations that copy an instance's I/O set in
// and out. The set is copied whole, reserved fields included, and never
// checked: the host owns what it installs.
#include <cstring>

#include "base/instance.h"
#include "io/iofns.h"

extern "C" {

int32_t QorPngSetIOFns(QorPngDoc *doc, const QorIOFns *fns) {
    std::memcpy(&doc->io, fns, sizeof(QorIOFns));
    doc->defaultIO = 0;
    return 0;
}

// One operation under two names: the host may install either kind of set
// through either name.
int32_t QorPngSetIOFnsW(QorPngDoc *doc, const QorIOFns *fns)
    __attribute__((alias("QorPngSetIOFns")));

// A host asking for the narrow form of the untouched default set gets the
// narrow default set; any set the host installed comes back as it was.
int32_t QorPngGetIOFns(QorPngDoc *doc, QorIOFns *fns) {
    if (doc->defaultIO == 1 && doc->io.version == QORIO_VERSION_WIDE) {
        DefaultNarrowSet(fns);
    } else {
        std::memcpy(fns, &doc->io, sizeof(QorIOFns));
    }
    return 0;
}

int32_t QorPngGetIOFnsW(QorPngDoc *doc, QorIOFns *fns) {
    std::memcpy(fns, &doc->io, sizeof(QorIOFns));
    return 0;
}

}  // extern "C"
