// fixture.h - a write page set up by hand for the unit tests of the chunk
// writer and the page write: a zero-filled QorPngDoc on an in-memory
// target, a QorPngPage with the eleven write tags of its own list, and
// (when asked for) the page's encoder state and output buffer, as the page
// lifecycle would make them.
#ifndef QORPNG_TESTS_WRITING_FIXTURE_H
#define QORPNG_TESTS_WRITING_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/page.h"
#include "encode/deflate.h"
#include "host/qort.h"
#include "io/iofns.h"
#include "support/memio.h"

struct HandPage {
    QorPngDoc doc;
    QorPngPage page;

    explicit HandPage(bool withEncoder = false) {
        memio::S().Reset();
        std::memset(&doc, 0, sizeof doc);
        std::memset(&page, 0, sizeof page);
        doc.io = memio::Set();
        doc.handle = memio::OpenWrite(u"out.png", 0, 0, 0, 0);
        doc.writeMode = 1;
        page.doc = &doc;
        page.openFlags = QORPNG_PAGE_WRITE;
        page.memoryLimit = uint64_t{QORPNG_PAGE_MEMORY_DEFAULT_MIB} << 20;  // as QorPngPageOpen sets it
        EXPECT_EQ(0, QortTagListNew(&page.tags));
        struct { uint32_t number, type; Tag **slot; } tags[] = {
            {QORPNG_TAG_PAGE_RESERVED, QORT_TYPE_LONG, &page.tag2319},
            {QORPNG_TAG_COLOR_MAP, QORT_TYPE_SHORT, &page.tagColorMap},
            {QORPNG_TAG_PHOTOMETRIC, QORT_TYPE_LONG, &page.tagPhotometric},
            {QORPNG_TAG_BITS_PER_SAMPLE, QORT_TYPE_LONG, &page.tagBitsPerSample},
            {QORPNG_TAG_IMAGE_WIDTH, QORT_TYPE_LONG, &page.tagWidth},
            {QORPNG_TAG_IMAGE_HEIGHT, QORT_TYPE_LONG, &page.tagHeight},
            {QORPNG_TAG_COMPRESSION, QORT_TYPE_LONG, nullptr},
            {QORPNG_TAG_ORIENTATION, QORT_TYPE_SHORT, nullptr},
            {QORPNG_TAG_SAMPLES_PER_PIXEL, QORT_TYPE_LONG, &page.tagSamplesPerPixel},
            {QORPNG_TAG_X_RESOLUTION, QORT_TYPE_RATIONAL, &page.tagXResolution},
            {QORPNG_TAG_Y_RESOLUTION, QORT_TYPE_RATIONAL, &page.tagYResolution},
        };
        for (auto &t : tags) {
            Tag *tag = QortTagNew(t.number, t.type, 0);
            EXPECT_EQ(0, QortTagListAdd(page.tags, tag));
            if (t.slot) *t.slot = tag;
        }
        if (withEncoder) {
            page.outBuffer = static_cast<uint8_t *>(GlobalBlockAlloc(kPageBufferSize, kMemZero));
            page.outBufferSize = kPageBufferSize;
            page.deflater = static_cast<DeflateState *>(GlobalBlockAlloc(kDeflateStateSize, kMemZero));
            page.hasDeflater = 1;
            DeflateSetOutput(page.deflater, page.outBuffer, page.outBufferSize);
        }
    }
    ~HandPage() {
        if (page.hasDeflater && page.deflater) {
            DeflateRelease(page.deflater);
            GlobalBlockFree(page.deflater);
        }
        if (page.outBuffer) GlobalBlockFree(page.outBuffer);
        if (page.curRow) GlobalBlockFree(page.curRow);
        QortTagListFree(page.tags);
    }

    // The usual header tags; palette images also get a colour map of
    // 2^bits entries whose entry i is (i, 255 - i, i ^ 0x55) in the high bytes.
    void SetImage(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                  uint32_t photometric) {
        QortTagSetValue(page.tagWidth, width);
        QortTagSetValue(page.tagHeight, height);
        QortTagSetValue(page.tagBitsPerSample, bits);
        QortTagSetValue(page.tagSamplesPerPixel, samples);
        QortTagSetValue(page.tagPhotometric, photometric);
        if (photometric == QORPNG_PHOTOMETRIC_PALETTE && bits <= 8) {
            uint32_t n = 1u << bits;
            std::vector<uint16_t> map(3 * n);
            for (uint32_t i = 0; i < n; ++i) {
                map[i] = static_cast<uint16_t>((i & 0xFF) << 8 | 0x11);
                map[i + n] = static_cast<uint16_t>((255 - (i & 0xFF)) << 8 | 0x22);
                map[i + 2 * n] = static_cast<uint16_t>(((i ^ 0x55) & 0xFF) << 8 | 0x33);
            }
            QortTagSetData(page.tagColorMap, 0, QORT_TYPE_SHORT, 3 * n, map.data());
        }
    }
    void SetResolution(uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen) {
        uint32_t x[2] = {xNum, xDen}, y[2] = {yNum, yDen};
        QortTagSetData(page.tagXResolution, 0, QORT_TYPE_RATIONAL, 1, x);
        QortTagSetData(page.tagYResolution, 0, QORT_TYPE_RATIONAL, 1, y);
    }
    const std::vector<uint8_t> &File() { return memio::S().files[u"out.png"].bytes; }
};

#endif
