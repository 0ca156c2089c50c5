// tags.cpp - a page's attributes as TIFF-numbered tags. A read page gets
// tags with values taken from the header the header reader found; a write
// page gets the same set without values, for the host to fill in before the
// first row is written (the chunk writer reads them back).
#include "png/tags.h"

#include "driver/page.h"

namespace {

// Creates tag `number` of `type` in `list`; null with *rc set on failure.
// A tag that the list refuses is released, since no list owns it.
Tag *AddTag(TagList *list, uint32_t number, uint32_t type, int32_t *rc) {
    Tag *tag = QortTagNew(number, type, 0);
    if (!tag) {
        *rc = QORPNG_ERR_FAILED;
        return nullptr;
    }
    *rc = QortTagListAdd(list, tag);
    if (*rc != 0) {
        QortTagFree(tag);
        return nullptr;
    }
    return tag;
}

// The tag already in `list`, or a new one.
Tag *FindOrAddTag(TagList *list, uint32_t number, uint32_t type, int32_t *rc) {
    *rc = 0;
    if (Tag *tag = QortTagListFind(list, number)) return tag;
    return AddTag(list, number, type, rc);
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

// A failed add is recorded and ends the build; the tags added so far stay in
// the page's list, which goes with the page.
#define ADD_OR_FAIL(var, number, type)                                                   \
    do {                                                                                 \
        int32_t rc_;                                                                     \
        var = AddTag(page->tags, (number), (type), &rc_);                                \
        if (!var) {                                                                      \
            doc->lastError = rc_;                                                        \
            return rc_;                                                                  \
        }                                                                                \
    } while (0)

int32_t BuildReadTags(QorPngDoc *doc, QorPngPage *page) {
    ADD_OR_FAIL(page->tag2319, QORPNG_TAG_2319, QORT_TYPE_LONG);
    QortTagSetValue(page->tag2319, 0);

    Tag *samplesTag;
    ADD_OR_FAIL(page->tagPhotometric, QORPNG_TAG_PHOTOMETRIC, QORT_TYPE_LONG);
    ADD_OR_FAIL(page->tagBitsPerSample, QORPNG_TAG_BITS_PER_SAMPLE, QORT_TYPE_LONG);
    ADD_OR_FAIL(samplesTag, QORPNG_TAG_SAMPLES_PER_PIXEL, QORT_TYPE_LONG);
    uint32_t photometric, samples;
    if (!ReadLayout(doc, &photometric, &samples)) return QORPNG_ERR_BAD_FORMAT;
    QortTagSetValue(page->tagPhotometric, photometric);
    QortTagSetValue(page->tagBitsPerSample, doc->bitDepth);
    QortTagSetValue(samplesTag, samples);

    ADD_OR_FAIL(page->tagWidth, QORPNG_TAG_IMAGE_WIDTH, QORT_TYPE_LONG);
    QortTagSetValue(page->tagWidth, doc->width);
    ADD_OR_FAIL(page->tagHeight, QORPNG_TAG_IMAGE_HEIGHT, QORT_TYPE_LONG);
    QortTagSetValue(page->tagHeight, doc->height);

    Tag *tag;
    ADD_OR_FAIL(tag, QORPNG_TAG_COMPRESSION, QORT_TYPE_LONG);
    QortTagSetValue(tag, 1);
    ADD_OR_FAIL(tag, QORPNG_TAG_ORIENTATION, QORT_TYPE_SHORT);
    QortTagSetValue(tag, 1);

    // Pixels per inch when the file gave metres, its own numbers when it gave
    // no unit; no resolution-unit tag either way.
    if (page->xRes != 0 && page->yRes != 0) {
        const uint32_t x[2] = {page->xRes, 1};
        const uint32_t y[2] = {page->yRes, 1};
        ADD_OR_FAIL(page->tagXResolution, QORPNG_TAG_X_RESOLUTION, QORT_TYPE_RATIONAL);
        QortTagSetData(page->tagXResolution, 0, QORT_TYPE_RATIONAL, 1, x);
        ADD_OR_FAIL(page->tagYResolution, QORPNG_TAG_Y_RESOLUTION, QORT_TYPE_RATIONAL);
        QortTagSetData(page->tagYResolution, 0, QORT_TYPE_RATIONAL, 1, y);
    }

    // Reading starts at the first image-data byte.
    page->outPos = 0;
    page->outFill = 0;
    page->idatLength = 0;
    page->endOfData = 0;
    page->atRowStart = 1;

    // Most recent first.
    PageLinks *head = &doc->pages;
    page->links.nextPage = head->nextPage;
    page->links.prevPage = head;
    head->nextPage->prevPage = &page->links;
    head->nextPage = &page->links;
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
        {QORPNG_TAG_2319, QORT_TYPE_LONG, &page->tag2319},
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
    for (const WriteTag &w : wanted) {
        Tag *tag = FindOrAddTag(page->tags, w.number, w.type, &rc);
        if (!tag) return rc;
        *w.handle = tag;
    }
    return 0;
}
