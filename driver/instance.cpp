// instance.cpp - creation and release of the driver instance (QorPngDoc)
// and the query of its last error.
#include "base/instance.h"

#include "base/heap.h"
#include "base/page.h"
#include "io/iofns.h"

extern "C" {

QORPNG_API int32_t QorPngNew2(QorPngDoc **out, TagList *tags) {
    auto *doc = static_cast<QorPngDoc *>(LocalRecordAlloc(sizeof(QorPngDoc)));
    if (!doc) return QORPNG_ERR_NO_MEMORY;
    doc->handle = -1;
    PageListInit(&doc->pages);
    doc->tags = tags;
    doc->position = 0;
    doc->lastError = 0;
    doc->ownsTags = 0;
    doc->formatTag = QortTagListFind(tags, QORPNG_TAG_FORMAT);
    DefaultWideSet(&doc->io);
    doc->defaultIO = 1;
    *out = doc;
    return 0;
}

}  // extern "C"

namespace {

// Creates a tag without a value and hands it to the list. A tag the list
// refuses still belongs to us and is released.
int32_t AddEmptyTag(TagList *list, uint32_t number, uint32_t fieldType, Tag **added) {
    Tag *tag = QortTagNew(number, fieldType, 0);
    if (!tag) return QORPNG_ERR_FAILED;
    int32_t result = QortTagListAdd(list, tag);
    if (result != 0) {
        QortTagFree(tag);
        return result;
    }
    *added = tag;
    return 0;
}

}  // namespace

extern "C" {

// The own list holds the target name (no value yet) and the open mode 2;
// the host adds tags 2311, 2323 and 2324 before it opens a document.
QORPNG_API int32_t QorPngNew(QorPngDoc **out) {
    TagList *list = nullptr;
    int32_t result = QortTagListNew(&list);
    if (result != 0) return result;
    Tag *name = nullptr, *mode = nullptr;
    result = AddEmptyTag(list, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, &name);
    if (result == 0) result = AddEmptyTag(list, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG, &mode);
    if (result == 0) {
        QortTagSetValue(mode, QORPNG_OPEN_DEFAULT);
        result = QorPngNew2(out, list);
    }
    if (result != 0) {
        QortTagListFree(list);
        return result;
    }
    (*out)->ownsTags = 1;
    return 0;
}

// Closes the read pages and the target through the set installed now,
// then releases what the instance owns.
QORPNG_API int32_t QorPngFree(QorPngDoc *doc) {
    while (!PageListEmpty(&doc->pages)) QorPngPageClose(PageFromLinks(doc->pages.nextPage));
    if (doc->handle >= 0) {
        IOClose(&doc->io, doc->handle);
        doc->handle = -1;
    }
    if (doc->tags && doc->ownsTags == 1) QortTagListFree(doc->tags);
    LocalRecordFree(doc);
    return 0;
}

QORPNG_API int32_t QorPngError(QorPngDoc *doc) { return doc->lastError; }

}  // extern "C"
