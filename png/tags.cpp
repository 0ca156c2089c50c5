// tags.cpp - a page's attributes as TIFF-numbered tags. A read page gets
// tags with values taken from the header the header reader found; a write
// page gets the same set without values, for the host to fill in before the
// first row is written (the chunk writer reads them back).
#include "png/tags.h"

#include "base/errors.h"
#include "base/page.h"

namespace {

// AddTag with the u32 `value` set (its result is not needed: a new tag of
// a numeric type always takes one value).
int32_t AddValueTag(TagList *list, uint32_t number, uint32_t type, uint32_t value, Tag **tag) {
    RETURN_IF_FAILED(AddTag(list, number, type, tag));
    QortTagSetValue(*tag, value);
    return 0;
}

// Photometric interpretation and samples per pixel as a read page
// publishes them; false for a colour type that PNG does not have.
bool ReadLayout(const QorPngDoc *doc, uint32_t *photometric, uint32_t *samples) {
    const uint32_t grey = doc->whiteIsZero == 1 ? QORPNG_PHOTOMETRIC_WHITE_IS_ZERO
                                                : QORPNG_PHOTOMETRIC_BLACK_IS_ZERO;
    switch (doc->colorType) {
    case 0: *photometric = grey; *samples = 1; return true;
    case 2: *photometric = QORPNG_PHOTOMETRIC_RGB; *samples = 3; return true;
    case 3: *photometric = QORPNG_PHOTOMETRIC_PALETTE; *samples = 1; return true;
    // Grey with alpha is delivered without its alpha: one sample.
    case 4: *photometric = grey; *samples = 1; return true;
    case 6: *photometric = QORPNG_PHOTOMETRIC_RGB_ALPHA; *samples = 4; return true;
    default: return false;
    }
}

}  // namespace

// A tag that the list refuses is released, since no list owns it.
int32_t AddTag(TagList *list, uint32_t number, uint32_t type, Tag **tag) {
    Tag *made = QortTagNew(number, type, 0);
    if (!made) return QORPNG_ERR_FAILED;
    int32_t rc = QortTagListAdd(list, made);
    if (rc != 0) {
        QortTagFree(made);
        return rc;
    }
    *tag = made;
    return 0;
}

int32_t FindOrAddTag(TagList *list, uint32_t number, uint32_t type, Tag **tag) {
    if ((*tag = QortTagListFind(list, number)) != nullptr) return 0;
    return AddTag(list, number, type, tag);
}

int32_t BuildReadTags(QorPngDoc *doc, QorPngPage *page) {
    uint32_t photometric, samples;
    if (!ReadLayout(doc, &photometric, &samples)) return QORPNG_ERR_BAD_FORMAT;
    struct ReadTag {
        uint32_t number;  // TIFF tag number
        uint32_t type;    // field type it is created with: 3 or 4
        uint32_t value;
        Tag **handle;     // where the page keeps it (`unkept` for 277, 259 and 274)
    };
    Tag *unkept = nullptr;
    const ReadTag made[] = {
        {QORPNG_TAG_PAGE_RESERVED, QORT_TYPE_LONG, 0, &page->tag2319},
        {QORPNG_TAG_PHOTOMETRIC, QORT_TYPE_LONG, photometric, &page->tagPhotometric},
        {QORPNG_TAG_BITS_PER_SAMPLE, QORT_TYPE_LONG, doc->bitDepth, &page->tagBitsPerSample},
        {QORPNG_TAG_SAMPLES_PER_PIXEL, QORT_TYPE_LONG, samples, &unkept},
        {QORPNG_TAG_IMAGE_WIDTH, QORT_TYPE_LONG, doc->width, &page->tagWidth},
        {QORPNG_TAG_IMAGE_HEIGHT, QORT_TYPE_LONG, doc->height, &page->tagHeight},
        {QORPNG_TAG_COMPRESSION, QORT_TYPE_LONG, 1, &unkept},
        {QORPNG_TAG_ORIENTATION, QORT_TYPE_SHORT, 1, &unkept},
    };
    TagList *list = page->tags;
    for (const ReadTag &t : made) RETURN_IF_FAILED(AddValueTag(list, t.number, t.type, t.value, t.handle));

    // Pixels per inch when the file gave metres, its own numbers when it gave
    // no unit; no resolution-unit tag either way.
    if (page->xRes != 0 && page->yRes != 0) {
        const uint32_t x[2] = {page->xRes, 1};
        const uint32_t y[2] = {page->yRes, 1};
        RETURN_IF_FAILED(AddTag(list, QORPNG_TAG_X_RESOLUTION, QORT_TYPE_RATIONAL, &page->tagXResolution));
        QortTagSetData(page->tagXResolution, 0, QORT_TYPE_RATIONAL, 1, x);
        RETURN_IF_FAILED(AddTag(list, QORPNG_TAG_Y_RESOLUTION, QORT_TYPE_RATIONAL, &page->tagYResolution));
        QortTagSetData(page->tagYResolution, 0, QORT_TYPE_RATIONAL, 1, y);
    }
    return 0;
}

int32_t BuildWriteTags(QorPngPage *page) {
    int32_t rc = QortTagListNew(&page->tags);
    if (rc != 0) return rc;
    struct WriteTag {
        uint32_t number;  // TIFF tag number
        uint32_t type;    // field type it is created with: 3, 4 or 5
        Tag **handle;     // where the page keeps it (`unkept` for 259 and 274)
    };
    Tag *unkept = nullptr;
    const WriteTag wanted[] = {
        {QORPNG_TAG_PAGE_RESERVED, QORT_TYPE_LONG, &page->tag2319},
        {QORPNG_TAG_COLOR_MAP, QORT_TYPE_SHORT, &page->tagColorMap},
        {QORPNG_TAG_PHOTOMETRIC, QORT_TYPE_LONG, &page->tagPhotometric},
        {QORPNG_TAG_BITS_PER_SAMPLE, QORT_TYPE_LONG, &page->tagBitsPerSample},
        {QORPNG_TAG_IMAGE_WIDTH, QORT_TYPE_LONG, &page->tagWidth},
        {QORPNG_TAG_IMAGE_HEIGHT, QORT_TYPE_LONG, &page->tagHeight},
        {QORPNG_TAG_COMPRESSION, QORT_TYPE_LONG, &unkept},
        {QORPNG_TAG_ORIENTATION, QORT_TYPE_SHORT, &unkept},
        {QORPNG_TAG_SAMPLES_PER_PIXEL, QORT_TYPE_LONG, &page->tagSamplesPerPixel},
        {QORPNG_TAG_X_RESOLUTION, QORT_TYPE_RATIONAL, &page->tagXResolution},
        {QORPNG_TAG_Y_RESOLUTION, QORT_TYPE_RATIONAL, &page->tagYResolution},
    };
    for (const WriteTag &w : wanted)
        RETURN_IF_FAILED(FindOrAddTag(page->tags, w.number, w.type, w.handle));
    return 0;
}
