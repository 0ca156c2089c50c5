// driver_table.h - the driver as a host reaches it: the table QorIFSetupEx
// fills, with a typed call for each slot, so that tests, the benchmark and
// the fuzz target call the operations through the table (as a host does)
// without casting at every call. Driver() is the one table of the process,
// filled on first use; `setup` keeps what QorIFSetupEx answered.
#ifndef QORPNG_TESTS_SUPPORT_DRIVER_TABLE_H
#define QORPNG_TESTS_SUPPORT_DRIVER_TABLE_H

#include <cstdint>

#include <qorpng/qorpng.h>

namespace support {

// Turns the untyped slot array into ordinary typed calls. Construction has QorIFSetupEx fill the
// array once; after that each wrapper picks an entry by its slot constant, casts it through At to
// the matching function type and returns the entry's result unchanged. Nothing is checked on the
// way, so a caller must see `setup` equal to 0 before using a wrapper. The compiler cannot tell
// whether a slot and a function type belong together: a new wrapper must pair them correctly by
// hand.
struct DriverTable {
    // Starts all null, so an entry that setup leaves alone stays null instead of holding garbage.
    QorFn slots[QORPNG_EXTENDED_SLOTS] = {};  // the table, QORPNG_EXTENDED_SLOTS entries
    uint32_t version = 0;                     // the version QorIFSetupEx reported
    int32_t setup = 0;                        // QorIFSetupEx's result (0: filled)

    // The member initialisers run before this body, so what QorIFSetupEx writes is not cleared
    // afterwards. The capacity passed is the constant that sizes the array; change both together.
    DriverTable() { setup = QorIFSetupEx(&version, slots, QORPNG_EXTENDED_SLOTS); }

    // The entry of `slot` as its function type.
    template <typename Fn> Fn At(int slot) const { return reinterpret_cast<Fn>(slots[slot]); }

    int32_t New(QorPngDoc **doc) const { return At<QorPngNewFn>(QORPNG_SLOT_NEW)(doc); }
    int32_t New2(QorPngDoc **doc, TagList *tags) const {
        return At<QorPngNew2Fn>(QORPNG_SLOT_NEW2)(doc, tags);
    }
    int32_t Free(QorPngDoc *doc) const { return At<QorPngDocFn>(QORPNG_SLOT_FREE)(doc); }
    // Failing page calls such as PageWrite return -1, and the specific code is then read here,
    // from the document and not the page.
    int32_t Error(QorPngDoc *doc) const { return At<QorPngDocFn>(QORPNG_SLOT_ERROR)(doc); }
    int32_t DocOpen(QorPngDoc *doc) const { return At<QorPngDocFn>(QORPNG_SLOT_DOC_OPEN)(doc); }
    int32_t DocClose(QorPngDoc *doc) const { return At<QorPngDocFn>(QORPNG_SLOT_DOC_CLOSE)(doc); }
    TagList *DocTags(QorPngDoc *doc) const { return At<QorPngDocTagsFn>(QORPNG_SLOT_DOC_TAGS)(doc); }
    int32_t DocPageCount(QorPngDoc *doc) const {
        return At<QorPngDocFn>(QORPNG_SLOT_DOC_PAGE_COUNT)(doc);
    }
    int32_t DocPageCheck(QorPngDoc *doc, uint32_t index, uint32_t *out) const {
        return At<QorPngDocPageCheckFn>(QORPNG_SLOT_DOC_PAGE_CHECK)(doc, index, out);
    }
    int32_t DocPageMove(QorPngDoc *doc, uint32_t index, uint32_t arg) const {
        return At<QorPngDocPageMoveFn>(QORPNG_SLOT_DOC_PAGE_MOVE)(doc, index, arg);
    }
    // Shares its function type with DocPageMove, so the slot constant alone separates moving from
    // deleting.
    int32_t DocPageDelete(QorPngDoc *doc, uint32_t index, uint32_t arg) const {
        return At<QorPngDocPageMoveFn>(QORPNG_SLOT_DOC_PAGE_DELETE)(doc, index, arg);
    }
    int32_t PageOpen(QorPngDoc *doc, QorPngPage **page, int32_t index, uint32_t flags) const {
        return At<QorPngPageOpenFn>(QORPNG_SLOT_PAGE_OPEN)(doc, page, index, flags);
    }
    int32_t PageReset(QorPngPage *page) const { return At<QorPngPageFn>(QORPNG_SLOT_PAGE_RESET)(page); }
    int32_t PageClose(QorPngPage *page) const { return At<QorPngPageFn>(QORPNG_SLOT_PAGE_CLOSE)(page); }
    TagList *PageTags(QorPngPage *page) const {
        return At<QorPngPageTagsFn>(QORPNG_SLOT_PAGE_TAGS)(page);
    }
    int32_t PageRead(QorPngPage *page, void *buffer, uint32_t count) const {
        return At<QorPngPageReadFn>(QORPNG_SLOT_PAGE_READ)(page, buffer, count);
    }
    // Test for failure with `< 0`, not `!= 0`: a successful write may return 0 (all 8 bytes of a 4
    // x 2 grey image) or a positive value (the first half of a large noisy one).
    int32_t PageWrite(QorPngPage *page, const void *data, uint32_t count) const {
        return At<QorPngPageWriteFn>(QORPNG_SLOT_PAGE_WRITE)(page, data, count);
    }
    int32_t PageGetData(QorPngPage *page, Tag *tag, uint32_t a, uint32_t b, uint32_t c,
                        void *out) const {
        return At<QorPngPageGetDataFn>(QORPNG_SLOT_PAGE_GET_DATA)(page, tag, a, b, c, out);
    }
    // No buffer size is passed, so `out` must already have room for the whole name.
    int32_t GetName(char *out) const { return At<QorPngGetNameFn>(QORPNG_SLOT_GET_NAME)(out); }
    int32_t SetIOFns(QorPngDoc *doc, const QorIOFns *fns) const {
        return At<QorPngSetIOFnsFn>(QORPNG_SLOT_SET_IOFNS)(doc, fns);
    }
    int32_t GetIOFns(QorPngDoc *doc, QorIOFns *fns) const {
        return At<QorPngGetIOFnsFn>(QORPNG_SLOT_GET_IOFNS)(doc, fns);
    }
    int32_t GetFormatCount(uintptr_t a, uint32_t b, uint16_t *count) const {
        return At<QorPngGetFormatCountFn>(QORPNG_SLOT_GET_FORMAT_COUNT)(a, b, count);
    }
    // `d` and `e` travel as plain integers, so a caller with a pointer has to cast it first.
    int32_t GetFormatName(uintptr_t a, uint32_t b, uint16_t index, uintptr_t d, uintptr_t e) const {
        return At<QorPngGetFormatNameFn>(QORPNG_SLOT_GET_FORMAT_NAME)(a, b, index, d, e);
    }
    int32_t GetIOFnsW(QorPngDoc *doc, QorIOFns *fns) const {
        return At<QorPngGetIOFnsFn>(QORPNG_SLOT_GET_IOFNS_W)(doc, fns);
    }
    int32_t GetFormatNameW(uintptr_t a, uint32_t b, uint16_t index, uintptr_t d, uintptr_t e) const {
        return At<QorPngGetFormatNameFn>(QORPNG_SLOT_GET_FORMAT_NAME_W)(a, b, index, d, e);
    }
    // Has the same signature as SetIOFns, so mixing up the two compiles silently.
    int32_t SetIOFnsW(QorPngDoc *doc, const QorIOFns *fns) const {
        return At<QorPngSetIOFnsFn>(QORPNG_SLOT_SET_IOFNS_W)(doc, fns);
    }
};

// The local static is built once, even with concurrent first calls, and shared by all translation
// units because the function is inline. A failed setup is therefore kept for the whole process and
// not retried.
inline const DriverTable &Driver() {
    static DriverTable table;
    return table;
}

}  // namespace support

#endif
