// handles_test.cpp - page operations on an instance whose document is not
// open, with the driver's own I/O set (local files). There is no handle
// then; every call must come back with a code and touch nothing it does not
// own. The default functions themselves refuse handles that none of their
// opens gave.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "decode/harness.h"
#include "host/qort.h"
#include "support/driver_table.h"
#include "support/hosttags.h"

namespace {

const support::DriverTable &T() { return support::Driver(); }

// A scratch file name under /tmp, removed at the end.
struct ScratchPath {
    std::string path;
    ScratchPath() {
        char pattern[] = "/tmp/qorpng-robust-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path = pattern;
        std::remove(path.c_str());
    }
    ~ScratchPath() { std::remove(path.c_str()); }
};

using support::SetLong;

// Names `path` in the instance's tags with open mode `mode`.
void Name(QorPngDoc *doc, const std::string &path, uint32_t mode) {
    TagList *tags = T().DocTags(doc);
    Tag *name = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    ASSERT_NE(name, nullptr);
    QortTagSetCount(name, 0);
    QortTagSetData(name, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(path.size() + 1), path.c_str());
    SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0);
    SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0);
    SetLong(tags, QORPNG_TAG_OPEN_MODE, mode);
}

void WriteBytes(const std::string &path, const dt::Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

dt::Bytes SmallPng() {
    return dt::BuildPng(dt::Ihdr(2, 2, 8, 0, 0), {}, dt::ZlibCompress({0, 1, 2, 0, 3, 4}));
}

// Opening page 0 for reading where no document is open: the code of a bad
// handle, recorded, and no page.
void ExpectNoPage(QorPngDoc *doc) {
    QorPngPage *page = reinterpret_cast<QorPngPage *>(0x1);
    EXPECT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ), QORPNG_ERR_INVALID_HANDLE);
    EXPECT_EQ(page, reinterpret_cast<QorPngPage *>(0x1));
    EXPECT_EQ(T().Error(doc), QORPNG_ERR_INVALID_HANDLE);
}

TEST(NoDocument, ReadPageOpenOnANewInstance) {
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(T().New(&doc), 0);
    ExpectNoPage(doc);
    T().Free(doc);
}

TEST(NoDocument, ReadPageOpenAfterDocClose) {
    ScratchPath file;
    WriteBytes(file.path, SmallPng());
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(T().New(&doc), 0);
    Name(doc, file.path, 0);
    ASSERT_EQ(T().DocOpen(doc), 0);
    ASSERT_EQ(T().DocClose(doc), 0);
    ExpectNoPage(doc);
    T().Free(doc);
}

TEST(NoDocument, ReadPageOpenAfterAFailedDocOpen) {
    ScratchPath file;  // does not exist, and creating it is not allowed
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(T().New(&doc), 0);
    Name(doc, file.path, 0);
    ASSERT_LT(T().DocOpen(doc), 0);
    ExpectNoPage(doc);
    T().Free(doc);
}

// A write page outlives its document; what it does after the document's
// close is fail, whether its file was begun or not.
TEST(NoDocument, WritePageAfterDocClose) {
    for (bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "file begun" : "nothing written yet");
        ScratchPath file;
        QorPngDoc *doc = nullptr;
        ASSERT_EQ(T().New(&doc), 0);
        Name(doc, file.path, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ);
        ASSERT_EQ(T().DocOpen(doc), 0);
        QorPngPage *page = nullptr;
        ASSERT_EQ(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE), 0);
        TagList *tags = T().PageTags(page);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_WIDTH), 2);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_HEIGHT), 2);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_BITS_PER_SAMPLE), 8);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_SAMPLES_PER_PIXEL), 1);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_PHOTOMETRIC), 1);
        const uint8_t row[2] = {7, 8};
        if (begun) {
            ASSERT_EQ(T().PageWrite(page, row, 2), 0);
        }
        ASSERT_EQ(T().DocClose(doc), 0);
        EXPECT_EQ(T().PageWrite(page, row, 2), QORPNG_ERR_FAILED);
        EXPECT_EQ(T().Error(doc), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(T().PageClose(page), QORPNG_ERR_FAILED);
        EXPECT_EQ(T().Error(doc), QORPNG_ERR_INVALID_HANDLE);
        T().Free(doc);
    }
}

// The default functions as a host can call them (QorPngGetIOFnsW): a handle
// that no open of theirs gave is refused with the code of a bad handle.
TEST(DefaultSet, HandlesItNeverGaveAreRefused) {
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(T().New(&doc), 0);
    QorIOFns set;
    ASSERT_EQ(T().GetIOFnsW(doc, &set), 0);
    uint8_t byte = 0;
    for (int64_t handle : {int64_t{-1}, int64_t{0}, int64_t{QORPNG_ERR_OPEN_READ}, INT64_MIN}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(set.read(handle, &byte, 1), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(set.write(handle, &byte, 1), QORPNG_ERR_INVALID_HANDLE);
        EXPECT_EQ(set.seek(handle, 0, 0), QORPNG_ERR_INVALID_HANDLE);
        if (handle != 0) {
            EXPECT_EQ(set.close(handle), QORPNG_ERR_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(set.close(0), 0);  // closing "no handle" is a success
    T().Free(doc);
}

}  // namespace
