// fidelity.h - full-fidelity reading (instance tag 0xF404) where it meets the
// file's structure: which bit depths are read, the tRNS chunk judged and kept
// in the page, what layout a page then delivers, and the page tags that say
// so. The row changes themselves are the decoder's (decode/trnsrows.h, and
// the grey-with-alpha rows of decode/imagedata.cpp and rowoutput.cpp).
#ifndef QORPNG_PNG_FIDELITY_H
#define QORPNG_PNG_FIDELITY_H

#include <cstdint>

#include "base/page.h"

// The bit depths a read page accepts: 1, 4, 8 and 16, and 2 when the page
// was opened with QORPNG_FIDELITY_DEPTH2.
bool BitDepthReadable(const QorPngPage *page, uint8_t depth);

// Whether the header reader keeps a tRNS chunk (QORPNG_FIDELITY_TRNS_TAGS or
// QORPNG_FIDELITY_TRNS_RGBA) rather than skip it.
bool TransparencyWanted(const QorPngPage *page);

// Judges the `length` data bytes of a tRNS chunk for the image of the
// instance's header, `paletteEntries` being those of the PLTE chunk read so
// far (0 before one): a chunk PNG allows is kept in the page's trns fields,
// one it does not allow (or a second one) is ignored.
void KeepTransparency(const QorPngDoc *doc, QorPngPage *page, const uint8_t *data,
                      uint32_t length, uint32_t paletteEntries);

// What the page delivers: grey with alpha with its alpha; a tRNS applied as
// alpha (RGBA rows).
inline bool DeliversGreyAlpha(const QorPngDoc *doc, const QorPngPage *page) {
    return doc->colorType == 4 && (page->fidelity & QORPNG_FIDELITY_GREY_ALPHA) != 0;
}
inline bool DeliversTrnsAsAlpha(const QorPngPage *page) {
    return page->trnsCount != 0 && (page->fidelity & QORPNG_FIDELITY_TRNS_RGBA) != 0;
}

// The read tags of full fidelity, over those BuildReadTags made: samples per
// pixel and ExtraSamples for grey with alpha, the RGBA layout for a tRNS
// applied, the tRNS tags. 0, -4453 for an RGBA row too large to address, -1
// when a tag cannot be created, or the tag list's code.
int32_t BuildFidelityTags(QorPngDoc *doc, QorPngPage *page);

// Bytes of one row delivered with the tRNS applied (RGBA, 4 or 8 bytes a
// pixel), computed wide.
uint64_t TrnsRowBytes(const QorPngDoc *doc);

#endif
