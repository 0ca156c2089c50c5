// open_test.cpp - the target named by the instance's tags, opened through
// the driver's own I/O set on local files, as a host sees it: each open
// mode of tag 2314, narrow and wide names, and an instance freed with its
// document and a page still open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "host/qort.h"
#include "support/driver_table.h"
#include "support/testdata.h"
#include <qorpng/qorpng.h>

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qorpng-open-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class TargetOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(t.New(&doc), 0);
        tags = t.DocTags(doc);
    }
    void TearDown() override { t.Free(doc); }

    // The open parameters; tag 4104 is set separately.
    void Params(uint32_t mode, uint32_t format = QORPNG_FORMAT_ID) {
        Long(QORPNG_TAG_FORMAT, format);
        Long(QORPNG_TAG_OPEN_ARG3, 0);
        Long(QORPNG_TAG_OPEN_ARG4, 0);
        Long(QORPNG_TAG_OPEN_MODE, mode);
    }
    void Long(uint32_t number, uint32_t value) {
        Tag *tag = QortTagListFind(tags, number);
        if (!tag) {
            tag = QortTagNew(number, QORT_TYPE_LONG, 0);
            QortTagListAdd(tags, tag);
        }
        QortTagSetValue(tag, value);
    }
    void NarrowName(const std::string &name) {
        Tag *tag = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
        QortTagSetCount(tag, 0);
        QortTagSetData(tag, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size()), name.c_str());
    }
    void WideName(const std::u16string &name) {
        Tag *tag = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
        QortTagSetCount(tag, 0);
        QortTagSetFlags(tag, QORT_FLAG_WIDE);
        QortTagSetData(tag, 0, QORT_TYPE_UNDEFINED, static_cast<uint32_t>(name.size()),
                       name.c_str());
    }
    int32_t Open() { return t.DocOpen(doc); }
    int32_t Close() { return t.DocClose(doc); }

    support::DriverTable t;  // filled afresh for each test
    QorPngDoc *doc = nullptr;
    TagList *tags = nullptr;
    TempDir dir;
};

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

struct ModeCase {
    uint32_t mode;
    uint32_t format;
    bool exists;        // the file is there before the open
    int32_t expected;   // QorPngDocOpen's result
    const char *after;  // the file's contents after the open, or null: absent
};

TEST_F(TargetOpen, EveryOpenModeOnLocalFiles) {
    const std::string png = kSignature + "rest of a file";
    const ModeCase cases[] = {
        // Mode 2, the default: a missing file is an error, nothing is created.
        {2, QORPNG_FORMAT_ID, false, QORPNG_ERR_OPEN_READ, nullptr},
        {2, QORPNG_FORMAT_ID, true, 0, "keep"},
        // Mode 65536: created when it cannot be read, for PNG only.
        {0x10000, QORPNG_FORMAT_ID, false, 0, ""},
        {0x10000, 0, false, QORPNG_ERR_BAD_FORMAT, nullptr},
        {0x10000, QORPNG_FORMAT_ID, true, 0, "keep"},
        // Modes 196608: replaced without being read.
        {0x30000, QORPNG_FORMAT_ID, true, 0, ""},
        // Mode 131072: never read, never created.
        {0x20000, QORPNG_FORMAT_ID, true, QORPNG_ERR_OPEN_READ, "keep"},
        {0x20000, QORPNG_FORMAT_ID, false, QORPNG_ERR_OPEN_READ, nullptr},
    };
    int i = 0;
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " exists " << c.exists);
        const std::string path = dir / ("f" + std::to_string(i++) + ".png");
        if (c.exists) std::ofstream(path, std::ios::binary) << png;
        NarrowName(path);
        Params(c.mode, c.format);
        EXPECT_EQ(Open(), c.expected);
        EXPECT_EQ(t.Error(doc), c.expected);
        Close();
        if (!c.after) {
            EXPECT_FALSE(Exists(path));
        } else {
            EXPECT_EQ(Contents(path), std::string(c.after) == "keep" ? png : std::string(c.after));
        }
        // Reset the recorded error for the next case.
        t.Free(doc);
        ASSERT_EQ(t.New(&doc), 0);
        tags = t.DocTags(doc);
    }
}

TEST_F(TargetOpen, NamesAboveAsciiNarrowAndWideWithOrWithoutNulOpenTheSameFile) {
    const std::string path = dir / u8"\u00e9\u20ac.png";
    std::ofstream(path, std::ios::binary) << kSignature;
    Params(2);
    NarrowName(path);
    EXPECT_EQ(Open(), 0);
    Close();
    // The same path as UTF-16, without and with its terminator counted.
    std::u16string wide;
    for (size_t i = 0; i < path.size();) {
        unsigned char b = static_cast<unsigned char>(path[i]);
        if (b < 0x80) wide += b, i += 1;
        else if ((b & 0xE0) == 0xC0) wide += char16_t(((b & 0x1F) << 6) | (path[i + 1] & 0x3F)), i += 2;
        else wide += char16_t(((b & 0x0F) << 12) | ((path[i + 1] & 0x3F) << 6) | (path[i + 2] & 0x3F)), i += 3;
    }
    for (const std::u16string &name : {wide, wide + u'\0'}) {
        WideName(name);
        EXPECT_EQ(Open(), 0);
        Close();
    }
}

TEST_F(TargetOpen, FreeClosesAnOpenReadPageAndTheDocument) {
    const std::string png = testdata::SuitePath("basn0g08.png");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(testdata::Read(png, &bytes));
    NarrowName(png);
    Params(0);
    ASSERT_EQ(Open(), 0);
    QorPngPage *page = nullptr;
    ASSERT_EQ(t.PageOpen(doc, &page, 0, QORPNG_PAGE_READ), 0);
    ASSERT_NE(page, nullptr);
    // Freeing now releases the page, its buffers and the handle (the leak
    // checker of the sanitizer build sees any left behind).
    EXPECT_EQ(t.Free(doc), 0);
    ASSERT_EQ(t.New(&doc), 0);  // for TearDown
}

}  // namespace
