// table.cpp - the driver table: the two entry points that hand the host the
// addresses of the table operations in slot order, and the interface
// version they report.
#include "driver/instance.h"

namespace {

template <typename F>
QorFn Entry(F *operation) {
    return reinterpret_cast<QorFn>(operation);
}

// Slots 0 to 22: the basic table.
void FillBasic(QorFn *table) {
    table[QORPNG_SLOT_NEW] = Entry(QorPngNew);
    table[QORPNG_SLOT_NEW2] = Entry(QorPngNew2);
    table[QORPNG_SLOT_FREE] = Entry(QorPngFree);
    table[QORPNG_SLOT_ERROR] = Entry(QorPngError);
    table[QORPNG_SLOT_DOC_OPEN] = Entry(QorPngDocOpen);
    table[QORPNG_SLOT_DOC_CLOSE] = Entry(QorPngDocClose);
    table[QORPNG_SLOT_DOC_TAGS] = Entry(QorPngDocTags);
    table[QORPNG_SLOT_DOC_PAGE_COUNT] = Entry(QorPngDocPageCount);
    table[QORPNG_SLOT_DOC_PAGE_CHECK] = Entry(QorPngDocPageCheck);
    // Slots 9 and 10 are one operation exported under two names.
    table[QORPNG_SLOT_DOC_PAGE_MOVE] = Entry(QorPngDocPageMove);
    table[QORPNG_SLOT_DOC_PAGE_DELETE] = Entry(QorPngDocPageMove);
    table[QORPNG_SLOT_PAGE_OPEN] = Entry(QorPngPageOpen);
    table[QORPNG_SLOT_PAGE_RESET] = Entry(QorPngPageReset);
    table[QORPNG_SLOT_PAGE_CLOSE] = Entry(QorPngPageClose);
    table[QORPNG_SLOT_PAGE_TAGS] = Entry(QorPngPageTags);
    table[QORPNG_SLOT_PAGE_READ] = Entry(QorPngPageRead);
    table[QORPNG_SLOT_PAGE_WRITE] = Entry(QorPngPageWrite);
    table[QORPNG_SLOT_PAGE_GET_DATA] = Entry(QorPngPageGetData);
    table[QORPNG_SLOT_GET_NAME] = Entry(QorPngGetName);
    table[QORPNG_SLOT_SET_IOFNS] = Entry(QorPngSetIOFns);
    table[QORPNG_SLOT_GET_IOFNS] = Entry(QorPngGetIOFns);
    table[QORPNG_SLOT_GET_FORMAT_COUNT] = Entry(QorPngGetFormatCount);
    table[QORPNG_SLOT_GET_FORMAT_NAME] = Entry(QorPngGetFormatName);
}

}  // namespace

extern "C" {

QORPNG_API int32_t QorIFSetup(uint32_t *version, QorFn *table) {
    FillBasic(table);
    *version = QORPNG_INTERFACE_VERSION;
    return 0;
}

// `slots` is how many entries the host's table holds; the extended slots
// are written only as far as they fit, and nothing beyond is touched.
QORPNG_API int32_t QorIFSetupEx(uint32_t *version, QorFn *table, int32_t slots) {
    FillBasic(table);
    *version = QORPNG_INTERFACE_VERSION;
    if (slots >= QORPNG_SLOT_GET_IOFNS_W + 1) table[QORPNG_SLOT_GET_IOFNS_W] = Entry(QorPngGetIOFnsW);
    if (slots >= QORPNG_SLOT_GET_FORMAT_NAME_W + 1)
        table[QORPNG_SLOT_GET_FORMAT_NAME_W] = Entry(QorPngGetFormatNameW);
    // Slot 25 is QorPngSetIOFns itself, exported a second time as
    // QorPngSetIOFnsW.
    if (slots >= QORPNG_SLOT_SET_IOFNS_W + 1) table[QORPNG_SLOT_SET_IOFNS_W] = Entry(QorPngSetIOFns);
    return 0;
}

}  // extern "C"
