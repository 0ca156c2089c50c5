// tags.h - the page's attributes as tags: the read tags built from the
// header, and the empty write tags that the host fills in.
#ifndef QORPNG_PNG_TAGS_H
#define QORPNG_PNG_TAGS_H

#include <cstdint>

struct QorPngDoc;
struct QorPngPage;

int32_t BuildReadTags(QorPngDoc *doc, QorPngPage *page);
int32_t BuildWriteTags(QorPngPage *page);

#endif
