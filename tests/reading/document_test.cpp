// document_test.cpp - QorPngDocOpen and QorPngDocClose on instances made by
// QorPngNew2 with the in-memory I/O set installed: the read-then-create
// decision, tag 2329, the signature check and what a refused or reopened
// document leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "reading/handdoc.h"

namespace {

// An instance on a host list holding every open tag, the memory set
// installed.
struct Instance {
    TagList *tags = nullptr;
    QorPngDoc *doc = nullptr;

    explicit Instance(const std::string &name, uint32_t mode = QORPNG_OPEN_DEFAULT,
                      uint32_t format = 0) {
        QortTagListNew(&tags);
        Tag *target = QortTagNew(QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII, 0);
        QortTagSetData(target, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                       name.c_str());
        QortTagListAdd(tags, target);
        Set(QORPNG_TAG_FORMAT, format);
        Set(QORPNG_TAG_OPEN_ARG3, 0);
        Set(QORPNG_TAG_OPEN_ARG4, 0);
        Set(QORPNG_TAG_OPEN_MODE, mode);
        EXPECT_EQ(QorPngNew2(&doc, tags), 0);
        QorIOFns set = memio::Set();
        QorPngSetIOFns(doc, &set);
    }
    ~Instance() {
        QorPngFree(doc);
        QortTagListFree(tags);
    }
    void Set(uint32_t number, uint32_t value) {
        Tag *tag = QortTagListFind(tags, number);
        if (!tag) {
            tag = QortTagNew(number, QORT_TYPE_LONG, 0);
            QortTagListAdd(tags, tag);
        }
        QortTagSetValue(tag, value);
    }
    int PageCount() const {
        int n = 0;
        for (const PageLinks *l = doc->pages.nextPage; l != &doc->pages; l = l->nextPage) ++n;
        return n;
    }
};

Bytes SmallPng() {
    PngFile f;
    return f.Signature().Ihdr(3, 2, 8, 0).ZeroIdat(2, 3).Iend().bytes;
}

TEST(DocOpen, ReadOpenChecksTheSignatureAndMeasuresTheFile) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    Instance in("small.png");
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    EXPECT_GE(in.doc->handle, 0);
    EXPECT_EQ(in.doc->writeMode, 0u);
    EXPECT_EQ(in.doc->dataStart, 8);
    EXPECT_EQ(in.doc->position, 8);
    EXPECT_EQ(in.doc->end, static_cast<int64_t>(SmallPng().size()));
    EXPECT_EQ(TagValue(in.tags, QORPNG_TAG_FORMAT), QORPNG_FORMAT_ID);
    EXPECT_EQ(QorPngDocPageCount(in.doc), 1);
    EXPECT_EQ(QorPngError(in.doc), 0);
    EXPECT_EQ(QorPngDocClose(in.doc), 0);
    EXPECT_EQ(in.doc->handle, -1);
    EXPECT_EQ(memio::OpenCount(), 0);
}

TEST(DocOpen, SignatureFailuresCloseTheTargetAndRecordTheCode) {
    Bytes wrong = SmallPng();
    wrong[1] = 'Q';
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t rc;
    } cases[] = {
        {"wrong byte", wrong, QORPNG_ERR_BAD_FORMAT},
        {"empty", {}, QORPNG_ERR_SHORT_HEADER},
        {"four bytes", {137, 80, 78, 71}, QORPNG_ERR_SHORT_HEADER},
    };
    for (const Case &c : cases) {
        memio::S().files[u"bad.png"].bytes = c.bytes;
        Instance in("bad.png");
        EXPECT_EQ(QorPngDocOpen(in.doc), c.rc) << c.what;
        EXPECT_EQ(QorPngError(in.doc), c.rc) << c.what;
        EXPECT_EQ(in.doc->handle, -1) << c.what;
        EXPECT_EQ(memio::OpenCount(), 0) << c.what;
        // Not the PNG identifier: the tag is set only after a good signature.
        EXPECT_EQ(TagValue(in.tags, QORPNG_TAG_FORMAT), 0u) << c.what;
    }
}

TEST(DocOpen, Tag2329) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    {
        Instance in("small.png");
        in.Set(QORPNG_TAG_REFUSE_OPEN, 5);
        in.doc->lastError = 77;
        const long opens = memio::S().opens;
        EXPECT_EQ(QorPngDocOpen(in.doc), QORPNG_ERR_BAD_FORMAT);
        EXPECT_EQ(in.doc->lastError, 77);          // not recorded
        EXPECT_EQ(memio::S().opens, opens);  // nothing opened
        EXPECT_EQ(in.doc->handle, -1);
    }
    {
        // Refused before anything happens: an open document stays open.
        Instance in("small.png");
        ASSERT_EQ(QorPngDocOpen(in.doc), 0);
        const int64_t handle = in.doc->handle;
        in.Set(QORPNG_TAG_REFUSE_OPEN, 1);
        EXPECT_EQ(QorPngDocOpen(in.doc), QORPNG_ERR_BAD_FORMAT);
        EXPECT_EQ(in.doc->handle, handle);
        EXPECT_TRUE(memio::IsOpen(handle));
    }
    {
        Instance in("small.png");
        in.Set(QORPNG_TAG_REFUSE_OPEN, 0);  // as if absent
        EXPECT_EQ(QorPngDocOpen(in.doc), 0);
    }
    {
        Instance in("small.png");
        QortTagListAdd(in.tags, QortTagNew(QORPNG_TAG_REFUSE_OPEN, QORT_TYPE_LONG, 0));  // no value
        EXPECT_EQ(QorPngDocOpen(in.doc), 0);
    }
}

TEST(DocOpen, MissingTargetIsCreatedOnlyWhenTheModeAllows) {
    memio::S().files.erase(u"new.png");
    {
        Instance in("new.png");  // mode 2: reading only
        EXPECT_EQ(QorPngDocOpen(in.doc), QORPNG_ERR_NOT_FOUND);
        EXPECT_EQ(QorPngError(in.doc), QORPNG_ERR_NOT_FOUND);
        EXPECT_LT(in.doc->handle, 0);  // holds the failed open's code
        EXPECT_EQ(memio::S().files.count(u"new.png"), 0u);
    }
    {
        Instance in("new.png", QORPNG_OPEN_ALLOW_CREATE | 2, 0);  // not PNG's identifier
        EXPECT_EQ(QorPngDocOpen(in.doc), QORPNG_ERR_BAD_FORMAT);
        EXPECT_EQ(QorPngError(in.doc), QORPNG_ERR_BAD_FORMAT);
    }
    {
        Instance in("new.png", QORPNG_OPEN_ALLOW_CREATE | 2, QORPNG_FORMAT_ID);
        ASSERT_EQ(QorPngDocOpen(in.doc), 0);
        EXPECT_EQ(in.doc->writeMode, 1u);
        EXPECT_EQ(in.doc->pageWritten, 0u);
        EXPECT_EQ(QorPngDocPageCount(in.doc), 0);
        EXPECT_EQ(memio::S().files.count(u"new.png"), 1u);
        EXPECT_TRUE(memio::S().files[u"new.png"].bytes.empty());  // nothing written yet
        // No page to read yet at index 1.
        QorPngPage *page = nullptr;
        EXPECT_EQ(QorPngPageOpen(in.doc, &page, 1, 0), QORPNG_ERR_NO_PAGE);
    }
}

// A created document starts at position 0 of an empty file, whatever the
// instance's previous document left in these fields.
TEST(DocOpen, CreatedDocumentForgetsThePreviousFilesSize) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    memio::S().files.erase(u"fresh.png");
    Instance in("small.png", QORPNG_OPEN_ALLOW_CREATE | 2, QORPNG_FORMAT_ID);
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    ASSERT_GT(in.doc->end, 0);
    QorPngDocClose(in.doc);
    Tag *name = QortTagListFind(in.tags, QORPNG_TAG_TARGET_NAME);
    QortTagSetData(name, 0, QORT_TYPE_ASCII, 10, "fresh.png");
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    EXPECT_EQ(in.doc->writeMode, 1u);
    EXPECT_EQ(in.doc->position, 0);
    EXPECT_EQ(in.doc->end, 0);
}

// Opening a document on an instance that still has one open closes the old
// one first: its pages and its target.
TEST(DocOpen, ReopenClosesTheOpenDocumentFirst) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    Instance in("small.png");
    const size_t heap = PlatHeapBytesInUse();
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    const int64_t first = in.doc->handle;
    QorPngPage *a = nullptr, *b = nullptr;
    ASSERT_EQ(QorPngPageOpen(in.doc, &a, 0, 0), 0);
    ASSERT_EQ(QorPngPageOpen(in.doc, &b, 0, 0), 0);
    ASSERT_EQ(in.PageCount(), 2);
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    EXPECT_FALSE(memio::IsOpen(first));  // the old handle is closed
    EXPECT_NE(in.doc->handle, first);
    EXPECT_EQ(memio::OpenCount(), 1);
    EXPECT_EQ(in.PageCount(), 0);
    QorPngDocClose(in.doc);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
    EXPECT_EQ(memio::OpenCount(), 0);
}

// A page whose header cannot be read leaves nothing and reports the reader's
// code; the document stays open for another try.
TEST(DocOpen, UnreadableHeaderLeavesNoPage) {
    PngFile f;
    memio::S().files[u"noidat.png"].bytes = f.Signature().Ihdr(1, 1, 8, 0).Iend().bytes;
    Instance in("noidat.png");
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    QorPngPage *page = nullptr;
    EXPECT_EQ(QorPngPageOpen(in.doc, &page, 0, 0), QORPNG_ERR_SHORT_HEADER);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(QorPngError(in.doc), QORPNG_ERR_SHORT_HEADER);
    EXPECT_EQ(in.PageCount(), 0);
    EXPECT_GE(in.doc->handle, 0);
}

// Whatever allocation of an open fails, the open reports it, records it and
// leaves no target open and nothing allocated.
TEST(DocOpen, EveryAllocationFailureLeavesNoDocument) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    Instance in("small.png");
    const size_t heap = PlatHeapBytesInUse();
    int failures = 0;
    for (long n = 1;; ++n) {
        PlatAllocFailAt(n);
        const int32_t rc = QorPngDocOpen(in.doc);
        PlatAllocFailAt(0);
        if (rc == 0) break;
        ++failures;
        EXPECT_LT(rc, 0) << n;
        EXPECT_EQ(QorPngError(in.doc), rc) << n;
        EXPECT_LT(in.doc->handle, 0) << n;
        EXPECT_EQ(memio::OpenCount(), 0) << n;
        EXPECT_EQ(PlatHeapBytesInUse(), heap) << n;
        ASSERT_LT(n, 100) << "the open never succeeds";
    }
    EXPECT_GT(failures, 0);  // the narrow name's wide copy at least
    QorPngDocClose(in.doc);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
}

// One seek answered by the test instead of the memory set: the seek with
// this offset and origin answers `answer` and moves nothing.
struct ForcedSeek {
    int64_t offset;
    uint32_t origin;
    int64_t answer;
};
constexpr ForcedSeek kNoForcedSeek{-1, 99, 0};  // matches no seek
ForcedSeek gForced = kNoForcedSeek;
int64_t ForcingSeek(int64_t handle, int64_t offset, uint32_t origin) {
    if (offset == gForced.offset && origin == gForced.origin) return gForced.answer;
    return memio::Seek(handle, offset, origin);
}

// The seek of the signature check must arrive at 0; the two seeks that
// measure the file are stored as they come and fail nothing.
TEST(DocOpen, SeekResultsAreStoredAsTheyCome) {
    memio::S().files[u"small.png"].bytes = SmallPng();
    const int64_t size = static_cast<int64_t>(SmallPng().size());
    struct Case {
        const char *what;
        ForcedSeek seek;
        int32_t rc;
        int64_t position, end;  // when the open succeeds
    } cases[] = {
        {"seek to 0 answers 5", {0, 0, 5}, QORPNG_ERR_SEEK, 0, 0},
        {"seek to 0 fails", {0, 0, -1}, QORPNG_ERR_SEEK, 0, 0},
        {"seek to the end fails", {0, 2, -1}, 0, 8, -1},
        {"seek back to 8 fails", {8, 0, -1}, 0, -1, size},
        {"seek back to 8 answers 9", {8, 0, 9}, 0, 9, size},
    };
    for (const Case &c : cases) {
        Instance in("small.png");
        QorIOFns set = memio::Set();
        set.seek = ForcingSeek;
        QorPngSetIOFns(in.doc, &set);
        gForced = c.seek;
        EXPECT_EQ(QorPngDocOpen(in.doc), c.rc) << c.what;
        EXPECT_EQ(QorPngError(in.doc), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(in.doc->position, c.position) << c.what;
            EXPECT_EQ(in.doc->end, c.end) << c.what;
            EXPECT_GE(in.doc->handle, 0) << c.what;
        } else {
            EXPECT_EQ(in.doc->handle, -1) << c.what;
            EXPECT_EQ(memio::OpenCount(), 0) << c.what;
        }
        gForced = kNoForcedSeek;
        QorPngDocClose(in.doc);
    }
}

int32_t FailingWrite(int64_t, const void *, uint32_t) { return QORPNG_ERR_DISK_FULL; }

// A write page is freed by its close whatever finishing the file gives.
TEST(WritePageClose, FreesThePageAlsoWhenTheFileCannotBeFinished) {
    memio::S().files.erase(u"full.png");
    Instance in("full.png", QORPNG_OPEN_ALLOW_CREATE, QORPNG_FORMAT_ID);
    QorIOFns set = memio::Set();
    set.write = FailingWrite;
    QorPngSetIOFns(in.doc, &set);
    ASSERT_EQ(QorPngDocOpen(in.doc), 0);
    const size_t heap = PlatHeapBytesInUse();
    QorPngPage *page = nullptr;
    ASSERT_EQ(QorPngPageOpen(in.doc, &page, 0, QORPNG_PAGE_WRITE), 0);
    TagList *tags = QorPngPageTags(page);
    for (auto [number, value] : {std::pair<uint32_t, uint32_t>{256, 2}, {257, 1}, {258, 8},
                                 {262, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO}, {277, 1}})
        QortTagSetValue(QortTagListFind(tags, number), value);
    const uint8_t row[2] = {1, 2};
    QorPngPageWrite(page, row, 2);
    EXPECT_LT(QorPngPageClose(page), 0);
    EXPECT_EQ(in.doc->pageWritten, 0u);
    EXPECT_EQ(QorPngDocPageCount(in.doc), 0);
    EXPECT_EQ(PlatHeapBytesInUse(), heap);
}

}  // namespace
