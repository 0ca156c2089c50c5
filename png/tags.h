// tags.h - the page's attributes as tags: the read tags built from the
// header, and the empty write tags that the host fills in.
#ifndef QORPNG_PNG_TAGS_H
#define QORPNG_PNG_TAGS_H

#include <cstdint>

#include "host/qort.h"

struct QorPngDoc;
struct QorPngPage;

// The read tags of a page whose header has been read, with their values;
// the handles the page keeps are stored in it. 0, -4453 for a colour type
// PNG does not have, -1 when a tag cannot be created, or the list's code.
int32_t BuildReadTags(QorPngDoc *doc, QorPngPage *page);
// The write tags, without values, in a new list of the page (tags the list
// already holds are kept): 0 or a code as above.
int32_t BuildWriteTags(QorPngPage *page);

// Creates tag `number` of field type `type` without a value and adds it to
// `list`, storing it in *tag: 0, -1 when the tag cannot be created, or the
// list's code (the tag is then released and *tag unchanged).
int32_t AddTag(TagList *list, uint32_t number, uint32_t type, Tag **tag);
// The tag `number` of `list` when there is one, else AddTag's.
int32_t FindOrAddTag(TagList *list, uint32_t number, uint32_t type, Tag **tag);

#endif
