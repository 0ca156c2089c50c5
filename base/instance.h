// instance.h - the driver instance, QorPngDoc: one per QorPngNew, holding
// its tag list, its I/O set and at most one open document with the pages
// opened on it.
#ifndef QORPNG_BASE_INSTANCE_H
#define QORPNG_BASE_INSTANCE_H

#include <cstdint>

#include "base/byteorder.h"
#include "host/qort.h"
#include <qorpng/qorpng.h>

struct QorPngPage;

// Links of a circular doubly linked list of pages. The instance's `pages`
// is the list head; a page's links are the first member of QorPngPage, so
// a PageLinks* that is not the head converts to its QorPngPage*.
struct PageLinks {
    PageLinks *nextPage;
    PageLinks *prevPage;
};

struct QorPngDoc {
    int64_t handle;          // open target's handle from the I/O set; -1 = none
    int64_t position;        // target position as the driver keeps it; -1 after a failed write
    int64_t end;             // reading: target size; writing: highest position written
    int64_t dataStart;       // 8 after the signature; then the first IDAT data byte
    uint32_t headerWritten;  // writing: signature, header chunks and IDAT opening written
    int32_t lastError;       // what QorPngError reports
    PageLinks pages;         // open read pages, most recent first; empty = links at itself
    TagList *tags;           // the instance's tag list
    Tag *formatTag;          // tag 2311 of `tags` found at creation, or null
    uint32_t ownsTags;       // 1 when QorPngNew made `tags`
    uint32_t writeMode;      // 1 when the target was created for writing
    uint32_t pageWritten;    // 1 once a write page has been finished
    QorIOFns io;             // the instance's I/O set
    uint32_t defaultIO;      // 1 while `io` is the set QorPngNew2 installed
    uint32_t width, height;  // image size from or for IHDR
    uint8_t bitDepth;        // bits per sample
    uint8_t colorType;       // PNG colour type 0, 2, 3, 4 or 6
    uint32_t whiteIsZero;    // two-colour palette stored white first
    uint32_t interlaced;     // Adam7
};

// The page list. Empty when both links point at the head.
inline void PageListInit(PageLinks *head) { head->nextPage = head->prevPage = head; }
inline bool PageListEmpty(const PageLinks *head) { return head->nextPage == head; }

#endif
