// instance.cpp - creation and release of the driver instance (QorPngDoc)
// and the query of its last error.
#include "base/instance.h"

#include "base/heap.h"
#include "io/iofns.h"
#include "png/tags.h"

extern "C" {

int32_t QorPngNew2(QorPngDoc **out, TagList *tags) {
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

// The own list holds the target name (no value yet) and the open mode 2;
// the host adds tags 2311, 2323 and 2324 before it opens a document.
int32_t QorPngNew(QorPngDoc **out) {
    TagList *list = nullptr;
    int32_t result = QortTagListNew(&list);
    if (result != 0) return result;
    Tag *name = nullptr, *mode = nullptr;
    result = AddTag(list, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, &name);
    if (result == 0) result = AddTag(list, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG, &mode);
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
int32_t QorPngFree(QorPngDoc *doc) {
    QorPngDocClose(doc);
    if (doc->tags && doc->ownsTags == 1) QortTagListFree(doc->tags);
    LocalRecordFree(doc);
    return 0;
}

int32_t QorPngError(QorPngDoc *doc) { return doc->lastError; }

}  // extern "C"
