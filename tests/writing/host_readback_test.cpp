// host_readback_test.cpp - what the driver writes, its own reader reads
// back: a write page closed, then page 0 opened for reading on the same
// document, for every suite image the reader takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/host.h"
#include "writing/pngfile.h"
#include "writing/suite.h"

namespace {

using suite::FromDecoded;
using suite::ReadFile;
using suite::SuiteFiles;

// Rows as the driver's reader hands them to a host: 16-bit samples least
// significant byte first.
std::vector<uint8_t> HostLayout(const host::Image &img) {
    std::vector<uint8_t> rows = img.rows;
    if (img.bits == 16)
        for (size_t i = 0; i + 1 < rows.size(); i += 2) std::swap(rows[i], rows[i + 1]);
    return rows;
}

uint32_t TagValue(TagList *tags, uint32_t number) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(0, QortTagGetValue(QortTagListFind(tags, number), &value)) << number;
    return value;
}

TEST(HostWrite, DriverReadsBackWhatItWrote) {
    int readBack = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(SuiteFiles(&names));
    for (const std::string &name : names) {
        pngfile::Image src = pngfile::Decode(ReadFile(testdata::SuitePath(name)));
        // The driver's reader takes 1, 4, 8 and 16 bits; 2-bit files are
        // written (libpng reads them above) but not read back here.
        if (!src.ok || src.colorType == 4 || src.bitDepth == 2) continue;
        SCOPED_TRACE(name);
        host::Image img = FromDecoded(src);
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("out.png");
        host::Session s = host::WritePage(doc, img, img.RowBytes(), "out.png", [] {});
        ASSERT_EQ(0, s.close);

        // The next page opened on the document reads the new file.
        QorPngPage *page = nullptr;
        ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ));
        TagList *tags = host::T().PageTags(page);
        EXPECT_EQ(img.width, TagValue(tags, QORPNG_TAG_IMAGE_WIDTH));
        EXPECT_EQ(img.height, TagValue(tags, QORPNG_TAG_IMAGE_HEIGHT));
        EXPECT_EQ(img.bits, TagValue(tags, QORPNG_TAG_BITS_PER_SAMPLE));
        EXPECT_EQ(img.samples, TagValue(tags, QORPNG_TAG_SAMPLES_PER_PIXEL));
        EXPECT_EQ(img.photometric, TagValue(tags, QORPNG_TAG_PHOTOMETRIC));
        uint32_t res[2] = {0, 0};
        EXPECT_EQ(0, QortTagGetData(QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION), 0,
                                    QORT_TYPE_RATIONAL, 1, res));
        EXPECT_EQ(72u, res[0]);
        std::vector<uint8_t> rows(img.rows.size());
        size_t got = 0;
        while (got < rows.size()) {
            int32_t n = host::T().PageRead(page, rows.data() + got,
                                           static_cast<uint32_t>(rows.size() - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(rows.size(), got);
        EXPECT_TRUE(HostLayout(img) == rows);
        EXPECT_EQ(0, host::T().PageClose(page));
        host::T().DocClose(doc);
        host::T().Free(doc);
        ++readBack;
    }
    EXPECT_GT(readBack, 100);
}

}  // namespace
