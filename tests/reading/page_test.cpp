// page_test.cpp - the page lifecycle on a document set up by hand: what a
// read or write page allocates, the refusals before anything is allocated,
// every allocation failure, the page list, reset, and the page-count
// operations of the document.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "decode/inflate.h"
#include "decode/inflate_state.h"
#include "encode/deflate.h"
#include "png/format.h"
#include "reading/handdoc.h"

namespace {

Bytes File(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
    PngFile f;
    f.Signature().Ihdr(width, height, depth, colorType);
    if (colorType == 3) f.Plte({{1, 2, 3}, {4, 5, 6}});
    return f.ZeroIdat(1, 1).Iend().bytes;
}

bool AllZero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

TEST(PageOpen, ReadPageHoldsItsBuffersAndAFreshInflater) {
    HandDoc h(File(7, 2, 8, 2));
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), 0);
    EXPECT_EQ(page->doc, &h.doc);
    EXPECT_EQ(page->openFlags, 0u);
    EXPECT_EQ(page->pageIndex, 0);
    ASSERT_NE(page->inBuffer, nullptr);
    EXPECT_EQ(page->inBufferSize, 8192u);
    // No output buffer: the rows are taken straight from the inflater's
    // window. The input buffer is not cleared (nothing is read from it that
    // was not put there first); the inflater's fields are those of a fresh,
    // zero-filled record taking its output from the window.
    EXPECT_EQ(page->outBuffer, nullptr);
    EXPECT_EQ(page->hasInflater, 1u);
    EXPECT_EQ(page->hasDeflater, 0u);
    ASSERT_NE(page->inflater, nullptr);
    // ... but for the hint of the bytes to come (two rows of 21 bytes and a
    // filter byte each) and the way of taking them.
    EXPECT_EQ(page->inflater->outputHint, 44u);
    EXPECT_EQ(page->inflater->direct, 1u);
    InflateState fields;
    std::memcpy(&fields, page->inflater, sizeof fields);
    fields.outputHint = 0;
    fields.direct = 0;
    EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t *>(&fields), sizeof fields));
    EXPECT_EQ(page->samplesPerPixel, 3u);
    EXPECT_EQ(page->rowBytes, 21u);
    ASSERT_NE(page->prevRow, nullptr);
    ASSERT_NE(page->curRow, nullptr);
    EXPECT_TRUE(AllZero(page->prevRow, 21));
    EXPECT_EQ(page->atRowStart, 1u);
    EXPECT_EQ(page->endOfData, 0);
    EXPECT_EQ(page->interlace, nullptr);
    EXPECT_EQ(h.doc.pages.nextPage, &page->links);
    EXPECT_EQ(QorPngPageClose(page), 0);
    EXPECT_EQ(h.PageCount(), 0);
}

TEST(PageOpen, SamplesAndRowBytes) {
    struct Case {
        uint32_t width;
        uint8_t depth, colorType;
        uint32_t samples, rowBytes;
    } cases[] = {
        {3, 16, 6, 4, 24},  // 16-bit RGBA
        {10, 1, 0, 1, 2},   // 1-bit grey, row padded to a byte
        {5, 8, 4, 2, 10},   // grey with alpha keeps both samples in the row
        {3, 4, 3, 1, 2},    // 4-bit palette
        {1, 16, 2, 3, 6},
        {9, 1, 3, 1, 2},
    };
    for (const Case &c : cases) {
        HandDoc h(File(c.width, 1, c.depth, c.colorType));
        QorPngPage *page = nullptr;
        ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), 0) << c.width;
        EXPECT_EQ(page->samplesPerPixel, c.samples) << c.width;
        EXPECT_EQ(page->rowBytes, c.rowBytes) << c.width;
        QorPngPageClose(page);
    }
}

TEST(SamplesForColorType, EveryType) {
    const uint32_t expected[] = {1, 1, 3, 1, 2, 1, 4, 1};
    for (uint8_t t = 0; t < 8; ++t) EXPECT_EQ(SamplesForColorType(t), expected[t]) << int(t);
    EXPECT_EQ(SamplesForColorType(255), 1u);
}

// Rows that the 32-bit row size cannot hold are refused before any buffer
// is sized from them.
TEST(PageOpen, RowTooLargeIsRefused) {
    struct Case {
        uint32_t width;
        uint8_t depth, colorType;
        int32_t rc;
    } cases[] = {
        {0x10000000, 16, 6, QORPNG_ERR_BAD_FORMAT},  // 2^31 bytes
        {0xFFFFFFFF, 8, 2, QORPNG_ERR_BAD_FORMAT},   // wraps in 32 bits
        {0x80000000, 8, 0, QORPNG_ERR_BAD_FORMAT},
        {0xFFFFFFFF, 16, 6, QORPNG_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        HandDoc h(File(c.width, 1, c.depth, c.colorType));
        size_t heap = PlatHeapBytesInUse();
        QorPngPage *page = nullptr;
        EXPECT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), c.rc) << c.width;
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(h.doc.lastError, c.rc);
        EXPECT_EQ(h.PageCount(), 0);
        EXPECT_EQ(PlatHeapBytesInUse(), heap);
    }
}

TEST(PageOpen, EarlyRefusalsAllocateNothingAndRecordNothing) {
    struct Case {
        const char *what;
        uint32_t writeMode, pageWritten;
        int32_t index;
        uint32_t flags;
        int32_t rc;
    } cases[] = {
        {"index 2", 0, 0, 2, 0, QORPNG_ERR_PAGE_INDEX},
        {"index 2 write", 1, 0, 2, 1, QORPNG_ERR_PAGE_INDEX},
        {"index max", 0, 0, 0x7FFFFFFF, 0, QORPNG_ERR_PAGE_INDEX},
        {"read index 1 of unfinished write document", 1, 0, 1, 0, QORPNG_ERR_NO_PAGE},
        {"mode bits only in low 3: 8 is reading", 1, 0, 1, 8, QORPNG_ERR_NO_PAGE},
    };
    for (const Case &c : cases) {
        HandDoc h(File(2, 2, 8, 0));
        h.doc.writeMode = c.writeMode;
        h.doc.pageWritten = c.pageWritten;
        h.doc.lastError = 123;
        PlatAllocFailAt(0);
        long before = PlatAllocCount();
        QorPngPage *page = reinterpret_cast<QorPngPage *>(0x1);
        EXPECT_EQ(QorPngPageOpen(&h.doc, &page, c.index, c.flags), c.rc) << c.what;
        EXPECT_EQ(page, reinterpret_cast<QorPngPage *>(0x1)) << c.what;
        EXPECT_EQ(PlatAllocCount(), before) << c.what;
        EXPECT_EQ(h.doc.lastError, 123) << c.what;
    }
}

TEST(PageOpen, IndexZeroAndOneReadTheSamePage) {
    HandDoc h(File(2, 2, 8, 0));
    for (int32_t index : {0, 1}) {
        QorPngPage *page = nullptr;
        ASSERT_EQ(QorPngPageOpen(&h.doc, &page, index, 0), 0) << index;
        EXPECT_EQ(page->pageIndex, index);
        EXPECT_EQ(TagValue(QorPngPageTags(page), 256), 2u);
        QorPngPageClose(page);
    }
}

// A finished written document is read from now on, whatever mode the page
// is asked in; a file that does not begin with the signature is refused.
TEST(PageOpen, FinishedWriteDocumentSwitchesToReading) {
    struct Case {
        const char *what;
        Bytes bytes;
        uint32_t flags;
        int32_t rc;
    } cases[] = {
        {"read page", File(3, 1, 8, 0), 0, 0},
        {"write page asked", File(3, 1, 8, 0), 1, 0},
        {"signature damaged", Bytes(40, 'x'), 0, QORPNG_ERR_BAD_FORMAT},
        {"file empty", {}, 0, QORPNG_ERR_SHORT_HEADER},
    };
    for (const Case &c : cases) {
        HandDoc h(c.bytes);
        h.doc.writeMode = 1;
        h.doc.pageWritten = 1;
        h.doc.dataStart = 0;
        memio::S().open[h.doc.handle].pos = 17;  // where writing left it
        QorPngPage *page = nullptr;
        EXPECT_EQ(QorPngPageOpen(&h.doc, &page, 0, c.flags), c.rc) << c.what;
        EXPECT_EQ(h.doc.writeMode, 0u) << c.what;
        EXPECT_EQ(h.doc.lastError, c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(h.doc.dataStart, c.flags ? 8 : 41) << c.what;
            // No row was written, so not even a write page's close writes.
            QorPngPageClose(page);
        } else {
            EXPECT_EQ(page, nullptr) << c.what;
        }
    }
}

TEST(PageOpen, SeekToImageDataThatFailsGives4517) {
    HandDoc h(File(2, 2, 8, 0));
    // Seeks answer -1: the header reader goes on from where the handle is
    // (8), but the seek to the image data does not arrive.
    memio::S().open[h.doc.handle].pos = 8;
    memio::FileOf(h.doc.handle)->failSeeks = true;
    QorPngPage *page = nullptr;
    EXPECT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), QORPNG_ERR_SEEK);
    EXPECT_EQ(h.doc.lastError, QORPNG_ERR_SEEK);
    EXPECT_EQ(h.PageCount(), 0);
}

// Every allocation of an open can fail: the open then reports -4500, records
// it, and leaves nothing allocated and no page in the list.
TEST(PageOpen, EveryAllocationFailureGives4500AndFreesAll) {
    for (uint32_t flags : {0u, 1u}) {
        HandDoc h(File(9, 3, 8, 3));
        PlatAllocFailAt(0);
        const size_t heap = PlatHeapBytesInUse();
        QorPngPage *page = nullptr;
        ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, flags), 0);
        QorPngPageClose(page);
        ASSERT_EQ(PlatHeapBytesInUse(), heap);

        int failures = 0;
        for (long n = 1;; ++n) {
            h.doc.lastError = 0;
            PlatAllocFailAt(n);
            page = nullptr;
            int32_t rc = QorPngPageOpen(&h.doc, &page, 0, flags);
            PlatAllocFailAt(0);
            if (rc == 0) {
                QorPngPageClose(page);
                break;
            }
            ++failures;
            EXPECT_EQ(rc, QORPNG_ERR_NO_MEMORY) << "flags " << flags << " allocation " << n;
            EXPECT_EQ(h.doc.lastError, QORPNG_ERR_NO_MEMORY);
            EXPECT_EQ(page, nullptr);
            EXPECT_EQ(h.PageCount(), 0);
            EXPECT_EQ(PlatHeapBytesInUse(), heap) << "flags " << flags << " allocation " << n;
        }
        // Read: record, input buffer, inflater, two rows (its rows are
        // taken from the inflater's window); write: record, two buffers,
        // deflater.
        EXPECT_EQ(failures, flags == 0 ? 5 : 4) << flags;
    }
}

TEST(PageOpen, WritePageHasTheElevenEmptyWriteTags) {
    HandDoc h;
    h.doc.handle = memio::OpenWrite(u"written", 0, 0, 0, 0);
    h.doc.writeMode = 1;
    h.doc.headerWritten = 1;
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 1), 0);
    EXPECT_EQ(h.doc.headerWritten, 0u);
    EXPECT_EQ(page->openFlags, 1u);
    // Not in the instance's list: it links to itself.
    EXPECT_EQ(h.PageCount(), 0);
    EXPECT_EQ(page->links.nextPage, &page->links);
    EXPECT_EQ(page->links.prevPage, &page->links);
    EXPECT_EQ(page->hasDeflater, 1u);
    EXPECT_EQ(page->hasInflater, 0u);
    ASSERT_NE(page->deflater, nullptr);
    EXPECT_NE(page->outBuffer, nullptr);
    EXPECT_EQ(page->outBufferSize, 8192u);
    EXPECT_EQ(page->curRow, nullptr);  // made at the first row written
    EXPECT_EQ(page->atRowStart, 1u);

    TagList *tags = QorPngPageTags(page);
    struct Want {
        uint32_t number, type;
        Tag *kept;
    } wanted[] = {
        {2319, QORT_TYPE_LONG, page->tag2319},        {320, QORT_TYPE_SHORT, page->tagColorMap},
        {262, QORT_TYPE_LONG, page->tagPhotometric},  {258, QORT_TYPE_LONG, page->tagBitsPerSample},
        {256, QORT_TYPE_LONG, page->tagWidth},        {257, QORT_TYPE_LONG, page->tagHeight},
        {259, QORT_TYPE_LONG, nullptr},               {274, QORT_TYPE_SHORT, nullptr},
        {277, QORT_TYPE_LONG, page->tagSamplesPerPixel},
        {282, QORT_TYPE_RATIONAL, page->tagXResolution},
        {283, QORT_TYPE_RATIONAL, page->tagYResolution},
    };
    // Exactly these, in this order.
    std::vector<uint32_t> order;
    for (const Want &w : wanted) order.push_back(w.number);
    EXPECT_EQ(TagNumbers(tags), order);
    for (const Want &w : wanted) {
        Tag *tag = QortTagListFind(tags, w.number);
        ASSERT_NE(tag, nullptr) << w.number;
        if (w.kept) {
            EXPECT_EQ(w.kept, tag) << w.number;
        }
        uint32_t count = 99;
        EXPECT_EQ(QortTagGetCount(tag, &count), 0);
        EXPECT_EQ(count, 0u) << w.number;  // no value
        // The field type shows in what the tag accepts: a value of its own
        // type is stored, a rational only in a rational tag.
        uint32_t item[2] = {1, 1};
        EXPECT_EQ(QortTagSetData(tag, 0, w.type, 1, item), 0) << w.number;
    }
    // No row was written: the close of the write page writes nothing.
    QorPngPageClose(page);
}

TEST(PageList, ReadPagesAreListedMostRecentFirstAndClosedWithTheDocument) {
    HandDoc h(File(2, 2, 8, 0));
    const size_t heap = PlatHeapBytesInUse();
    QorPngPage *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &first, 0, 0), 0);
    ASSERT_EQ(QorPngPageOpen(&h.doc, &second, 0, 0), 0);
    ASSERT_EQ(QorPngPageOpen(&h.doc, &third, 1, 0), 0);
    ASSERT_EQ(h.PageCount(), 3);
    EXPECT_EQ(h.doc.pages.nextPage, &third->links);
    EXPECT_EQ(third->links.nextPage, &second->links);
    EXPECT_EQ(second->links.nextPage, &first->links);
    EXPECT_EQ(first->links.nextPage, &h.doc.pages);
    EXPECT_EQ(h.doc.pages.prevPage, &first->links);
    EXPECT_EQ(first->links.prevPage, &second->links);
    // Closing the middle one keeps the others linked.
    EXPECT_EQ(QorPngPageClose(second), 0);
    EXPECT_EQ(third->links.nextPage, &first->links);
    EXPECT_EQ(first->links.prevPage, &third->links);
    EXPECT_EQ(QorPngDocClose(&h.doc), 0);
    EXPECT_EQ(h.PageCount(), 0);
    EXPECT_EQ(h.doc.handle, -1);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
    EXPECT_EQ(QorPngDocClose(&h.doc), 0);  // nothing open: nothing to do
}

TEST(PageReset, ClearsTheReadStateAndThePreviousRow) {
    HandDoc h(File(6, 2, 8, 0));
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), 0);
    page->outPos = 5;
    page->outFill = 9;
    page->idatLength = 3;
    page->endOfData = 1;
    page->atRowStart = 0;
    std::fill(page->prevRow, page->prevRow + page->rowBytes, 0xAB);
    EXPECT_EQ(QorPngPageReset(page), 0);
    EXPECT_EQ(page->outPos, 0u);
    EXPECT_EQ(page->outFill, 0u);
    EXPECT_EQ(page->idatLength, 0u);
    EXPECT_EQ(page->endOfData, 0);
    EXPECT_EQ(page->atRowStart, 1u);
    EXPECT_TRUE(AllZero(page->prevRow, page->rowBytes));
    QorPngPageClose(page);
}

// On a read page the reset also goes back to the first image-data chunk.
TEST(PageReset, ReadPageGoesBackToTheFirstImageData) {
    HandDoc h(File(6, 2, 8, 0));
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), 0);
    const uint32_t length = page->chunkRemaining;
    page->chunkRemaining = 0;
    h.doc.position = 3;
    memio::S().open[h.doc.handle].pos = 3;
    EXPECT_EQ(QorPngPageReset(page), 0);
    EXPECT_EQ(page->chunkRemaining, length);
    EXPECT_EQ(h.doc.position, page->imageStart);
    EXPECT_EQ(page->endOfData, 0);
    QorPngPageClose(page);
}

TEST(PageGetData, ReturnsTheTagLibrarysResultUnchanged) {
    HandDoc h(File(300, 2, 8, 0));
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(&h.doc, &page, 0, 0), 0);
    uint32_t width = 0;
    EXPECT_EQ(QorPngPageGetData(page, page->tagWidth, 0, QORT_TYPE_LONG, 1, &width), 0);
    EXPECT_EQ(width, 300u);
    uint16_t narrow = 0;
    EXPECT_EQ(QorPngPageGetData(page, page->tagWidth, 0, QORT_TYPE_SHORT, 1, &narrow), 0);
    EXPECT_EQ(narrow, 300);
    EXPECT_EQ(QorPngPageGetData(page, page->tagWidth, 1, QORT_TYPE_LONG, 1, &width),
              QORT_ERR_RANGE);
    // A tag of another list, through this page.
    Tag *loose = QortTagNew(999, QORT_TYPE_LONG, 0);
    EXPECT_EQ(QorPngPageGetData(page, loose, 0, QORT_TYPE_LONG, 1, &width), QORT_ERR_NO_VALUE);
    QortTagFree(loose);
    QorPngPageClose(page);
}

TEST(DocPages, CountCheckMoveDelete) {
    struct Case {
        uint32_t writeMode, pageWritten;
        int32_t count;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}};
    for (const Case &c : cases) {
        HandDoc h;
        h.doc.writeMode = c.writeMode;
        h.doc.pageWritten = c.pageWritten;
        EXPECT_EQ(QorPngDocPageCount(&h.doc), c.count);
        uint32_t info = 7;
        EXPECT_EQ(QorPngDocPageCheck(&h.doc, 5, &info), c.count);
        EXPECT_EQ(info, 1u);
        EXPECT_EQ(QorPngDocPageCheck(&h.doc, 0, nullptr), c.count);
        EXPECT_EQ(QorPngDocPageMove(&h.doc, 0, 3), 0);
        EXPECT_EQ(QorPngDocPageDelete(&h.doc, 9, 9), 0);
        EXPECT_EQ(QorPngDocTags(&h.doc), h.doc.tags);
    }
    // Read back as the values they are: a compiler may take two functions
    // declared apart for two addresses and fold the comparison.
    void *volatile move = reinterpret_cast<void *>(&QorPngDocPageMove);
    void *volatile remove = reinterpret_cast<void *>(&QorPngDocPageDelete);
    EXPECT_EQ(move, remove);
}

}  // namespace
