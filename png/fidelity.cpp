// fidelity.cpp - full-fidelity reading where it meets the file's structure:
// 2-bit images let through, the tRNS chunk judged as PNG defines it and kept
// in the page, and the page tags that describe the rows delivered.
//
// A tRNS chunk that PNG does not allow is ignored rather than refused, as
// other readers do with an ancillary chunk they cannot use: the image stays
// readable, only its transparency is lost.
#include "png/fidelity.h"

#include <cstring>

#include "base/errors.h"
#include "base/page.h"
#include "png/tags.h"

namespace {

constexpr uint32_t kMaxPaletteEntries = 256;
// The largest delivered row the decoder addresses (as for rows without the
// options).
constexpr uint64_t kMaxRowBytes = 0x7FFFFFFF;

uint16_t BigEndian16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The low `depth` bits of a tRNS sample: PNG stores the value in as many bits
// as the image has and wants the others 0, and only those bits are compared.
uint16_t Masked(uint16_t value, uint8_t depth) {
    return depth >= 16 ? value : static_cast<uint16_t>(value & ((1u << depth) - 1));
}

// Sets the value of tag `number` that BuildReadTags made.
void SetReadTag(QorPngPage *page, uint32_t number, uint32_t value) {
    if (Tag *tag = QortTagListFind(page->tags, number)) QortTagSetValue(tag, value);
}

}  // namespace

bool BitDepthReadable(const QorPngPage *page, uint8_t depth) {
    if (depth == 1 || depth == 4 || depth == 8 || depth == 16) return true;
    return depth == 2 && (page->fidelity & QORPNG_FIDELITY_DEPTH2) != 0;
}

bool TransparencyWanted(const QorPngPage *page) {
    return (page->fidelity & (QORPNG_FIDELITY_TRNS_TAGS | QORPNG_FIDELITY_TRNS_RGBA)) != 0;
}

void KeepTransparency(const QorPngDoc *doc, QorPngPage *page, const uint8_t *data,
                      uint32_t length, uint32_t paletteEntries) {
    if (page->trnsCount != 0) return;  // a second tRNS
    switch (doc->colorType) {
    case 0:  // grey: one 2-byte sample
        if (length != 2) return;
        page->trnsColor[0] = Masked(BigEndian16(data), doc->bitDepth);
        page->trnsCount = 1;
        return;
    case 2:  // RGB: red, green, blue, 2 bytes each
        if (length != 6) return;
        for (uint32_t c = 0; c < 3; ++c) page->trnsColor[c] = Masked(BigEndian16(data + 2 * c), doc->bitDepth);
        page->trnsCount = 3;
        return;
    case 3:  // palette: one alpha byte per entry, from the first; after PLTE
        if (length == 0 || length > paletteEntries || length > kMaxPaletteEntries) return;
        std::memcpy(page->trnsAlpha, data, length);
        page->trnsCount = static_cast<uint16_t>(length);
        return;
    default:  // the colour types with an alpha sample of their own
        return;
    }
}

uint64_t TrnsRowBytes(const QorPngDoc *doc) {
    return uint64_t{doc->width} * (doc->bitDepth == 16 ? 8 : 4);
}

int32_t BuildFidelityTags(QorPngDoc *doc, QorPngPage *page) {
    TagList *list = page->tags;
    if (DeliversGreyAlpha(doc, page)) {
        SetReadTag(page, QORPNG_TAG_SAMPLES_PER_PIXEL, 2);
        Tag *extra = nullptr;
        RETURN_IF_FAILED(AddTag(list, QORPNG_TAG_EXTRA_SAMPLES, QORT_TYPE_SHORT, &extra));
        QortTagSetValue(extra, QORPNG_EXTRA_SAMPLES_ALPHA);
    }
    if (DeliversTrnsAsAlpha(page)) {
        if (TrnsRowBytes(doc) > kMaxRowBytes) return QORPNG_ERR_BAD_FORMAT;
        SetReadTag(page, QORPNG_TAG_PHOTOMETRIC, QORPNG_PHOTOMETRIC_RGB_ALPHA);
        SetReadTag(page, QORPNG_TAG_BITS_PER_SAMPLE, doc->bitDepth == 16 ? 16 : 8);
        SetReadTag(page, QORPNG_TAG_SAMPLES_PER_PIXEL, 4);
    }
    if (page->trnsCount != 0 && (page->fidelity & QORPNG_FIDELITY_TRNS_TAGS) != 0) {
        Tag *tag = nullptr;
        if (doc->colorType == 3) {
            RETURN_IF_FAILED(AddTag(list, QORPNG_TAG_PALETTE_ALPHA, QORT_TYPE_SHORT, &tag));
            RETURN_IF_FAILED(QortTagSetCount(tag, page->trnsCount));
            for (uint32_t i = 0; i < page->trnsCount; ++i) {
                uint16_t wide = static_cast<uint16_t>(page->trnsAlpha[i] * 257u);
                QortTagSetData(tag, i, QORT_TYPE_SHORT, 1, &wide);
            }
        } else {
            RETURN_IF_FAILED(AddTag(list, QORPNG_TAG_TRANSPARENT_COLOR, QORT_TYPE_SHORT, &tag));
            RETURN_IF_FAILED(QortTagSetData(tag, 0, QORT_TYPE_SHORT, page->trnsCount, page->trnsColor));
        }
    }
    return 0;
}
