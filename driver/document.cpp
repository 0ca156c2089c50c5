// document.cpp - the document of an instance: the one PNG target its tags
// name. Opening decides by itself whether the document is read or written:
// it tries to open the target for reading and creates it for writing only
// when that fails and the open mode allows it. A PNG document has at most one
// page; the page operations of the table that would reorder or delete pages
// do nothing.
#include <qorpng/qorpng.h>

#include "base/page.h"
#include "driver/errors.h"
#include "io/iofns.h"
#include "io/target.h"
#include "png/header.h"

namespace {

// Closes the read pages (more recent first) and the target.
void CloseDocument(QorPngDoc *doc) {
    while (!PageListEmpty(&doc->pages)) QorPngPageClose(PageFromLinks(doc->pages.nextPage));
    if (doc->handle >= 0) {
        IOClose(&doc->io, doc->handle);
        doc->handle = -1;
    }
}

}  // namespace

extern "C" {

int32_t QorPngDocOpen(QorPngDoc *doc) {
    Tag *refuse = QortTagListFind(doc->tags, QORPNG_TAG_REFUSE_OPEN);
    uint32_t value = 0;
    if (refuse && QortTagGetValue(refuse, &value) == 0 && value != 0) return QORPNG_ERR_BAD_FORMAT;

    // A document still open would otherwise lose its pages and its handle.
    CloseDocument(doc);

    doc->handle = OpenTargetForRead(&doc->io, doc->tags);
    if (doc->handle < 0) {
        doc->handle = OpenTargetForWrite(&doc->io, doc->tags, doc->handle);
        if (doc->handle < 0) return RecordError(doc, static_cast<int32_t>(doc->handle));
        doc->writeMode = 1;
        doc->pageWritten = 0;
        // The target has just been created empty; what an earlier document
        // left in these would pass for the new file's size and place.
        doc->position = 0;
        doc->end = 0;
        return 0;
    }

    doc->writeMode = 0;
    int32_t rc = CheckSignature(doc);
    if (rc != 0) {
        CloseDocument(doc);
        return RecordError(doc, rc);
    }
    if (doc->formatTag) QortTagSetValue(doc->formatTag, QORPNG_FORMAT_ID);
    const int64_t start = doc->position;
    doc->end = TargetSeek(doc, 0, 2);
    TargetSeek(doc, start, 0);
    return 0;
}

int32_t QorPngDocClose(QorPngDoc *doc) {
    CloseDocument(doc);
    return 0;
}

TagList *QorPngDocTags(QorPngDoc *doc) { return doc->tags; }

int32_t QorPngDocPageCount(QorPngDoc *doc) {
    return (doc->writeMode == 0 || doc->pageWritten == 1) ? 1 : 0;
}

// The page number is not examined.
int32_t QorPngDocPageCheck(QorPngDoc *doc, uint32_t /*page*/, uint32_t *info) {
    if (info) *info = 1;
    return QorPngDocPageCount(doc);
}

int32_t QorPngDocPageMove(QorPngDoc * /*doc*/, uint32_t /*page*/, uint32_t /*arg*/) { return 0; }

// One page cannot be deleted either: the same operation.
int32_t QorPngDocPageDelete(QorPngDoc *doc, uint32_t page, uint32_t arg)
    __attribute__((alias("QorPngDocPageMove")));

}  // extern "C"
