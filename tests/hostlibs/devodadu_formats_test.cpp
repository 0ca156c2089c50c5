// devodadu_formats_test.cpp - the tag library's save-format operations on a
// small hand-made descriptor of two families, so that counting and indexing
// across families, the record handed to the callback and the refusals are
// seen apart from the driver's own descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/qort.h"

namespace {

// Two families: "A" with two formats, "B" with one. Built byte by byte at
// the offsets the library reads.
struct HandDescriptor {
    unsigned char bytes[3 * QORT_FAMILY_HEADER_SIZE + 3 * QORT_FORMAT_ENTRY_SIZE] = {};
    size_t at = 0;

    void Put32(size_t offset, uint32_t v) { std::memcpy(bytes + offset, &v, 4); }
    void PutPointer(size_t offset, const char *p) { std::memcpy(bytes + offset, &p, 8); }
    void Family(const char *text, uint32_t id, uint32_t entries) {
        PutPointer(at + QORT_FAMILY_TEXT, text);
        Put32(at + QORT_FAMILY_FORMAT_ID, id);
        Put32(at + QORT_FAMILY_ENTRY_COUNT, entries);
        at += QORT_FAMILY_HEADER_SIZE;
    }
    void Format(const char *name, uint32_t code, uint32_t compression) {
        PutPointer(at + QORT_FORMAT_NAME, name);
        Put32(at + QORT_FORMAT_CODE, code);
        PutPointer(at + QORT_FORMAT_COMPRESSION_NAME, "ZIP");
        Put32(at + QORT_FORMAT_COMPRESSION, compression);
        at += QORT_FORMAT_ENTRY_SIZE;
    }
};

HandDescriptor TwoFamilies() {
    HandDescriptor d;
    d.Family("A", 0x10000, 2);
    d.Format("A one", 11, 1);
    d.Format("A two", 12, 2);
    d.Family("B", 0x20000, 1);
    d.Format("B \xC3\xA9", 21, 3);  // "B é": two UTF-8 bytes, one UTF-16 unit
    return d;
}

// The callback records what it was given and writes one pair.
const QortSaveFormat *gSeen = nullptr;
int32_t Recorder(const void *format, uintptr_t unused, void *attributes) {
    gSeen = static_cast<const QortSaveFormat *>(format);
    auto *a = static_cast<QortFormatAttributes *>(attributes);
    a->count = 1;
    a->pairs[0].tag = 259;
    a->pairs[0].value = gSeen->compression;
    return unused == 0 ? 0 : -99;
}
int32_t Refuser(const void *, uintptr_t, void *) { return -77; }

TEST(TagLibraryFormats, CountsOverTheFamiliesAsked) {
    HandDescriptor d = TwoFamilies();
    uint16_t count = 0;
    EXPECT_EQ(QortGetFormatCount(0, 0, &count, 2, d.bytes), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(QortGetFormatCount(0, 0, &count, 1, d.bytes), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(QortGetFormatCount(0, 0, nullptr, 2, d.bytes), QORT_ERR_NULL);
    EXPECT_EQ(QortGetFormatCount(0, 0, &count, 2, nullptr), QORT_ERR_NULL);
}

TEST(TagLibraryFormats, IndexAcrossFamiliesFillsRecordAndCallsBack) {
    HandDescriptor d = TwoFamilies();
    char name[16];
    QortSaveFormat chosen{};
    QortFormatAttributes attributes{};
    gSeen = nullptr;
    EXPECT_EQ(QortGetFormatName(reinterpret_cast<uintptr_t>(name), sizeof name, 2,
                                reinterpret_cast<uintptr_t>(&chosen),
                                reinterpret_cast<uintptr_t>(&attributes), 2, d.bytes, Recorder),
              4);
    EXPECT_STREQ(name, "B \xC3\xA9");
    EXPECT_EQ(gSeen, &chosen) << "the callback gets the caller's record";
    EXPECT_STREQ(chosen.familyText, "B");
    EXPECT_EQ(chosen.formatId, 0x20000u);
    EXPECT_EQ(chosen.index, 2u);
    EXPECT_EQ(chosen.code, 21u);
    EXPECT_EQ(chosen.compression, 3u);
    EXPECT_EQ(attributes.count, 1u);
    EXPECT_EQ(attributes.pairs[0].value, 3u);
    // Without a record of the caller's, the library hands its own.
    gSeen = nullptr;
    EXPECT_EQ(QortGetFormatName(0, 0, 1, 0, reinterpret_cast<uintptr_t>(&attributes), 2, d.bytes,
                                Recorder),
              5);
    ASSERT_NE(gSeen, nullptr);
    EXPECT_EQ(attributes.pairs[0].value, 2u);
    // Index 2 does not exist when only the first family is asked for.
    EXPECT_EQ(QortGetFormatName(0, 0, 2, 0, 0, 1, d.bytes, Recorder), QORT_ERR_RANGE);
}

TEST(TagLibraryFormats, WideNamesAndRefusals) {
    HandDescriptor d = TwoFamilies();
    char16_t wide[8];
    std::memset(wide, 0x5A, sizeof wide);
    EXPECT_EQ(GetFormatNameProcExW(reinterpret_cast<uintptr_t>(wide), 4, 2, 0, 0, 2, d.bytes,
                                   nullptr, 1),
              3);
    EXPECT_EQ(std::u16string(wide), u"B \u00E9");
    // Three units and the NUL do not fit in three; nothing is written.
    std::memset(wide, 0x5A, sizeof wide);
    EXPECT_EQ(GetFormatNameProcExW(reinterpret_cast<uintptr_t>(wide), 3, 2, 0, 0, 2, d.bytes,
                                   nullptr, 1),
              QORT_ERR_RANGE);
    EXPECT_EQ(wide[0], 0x5A5A);
    // Any other last argument is the narrow form (4 bytes for "B é").
    EXPECT_EQ(GetFormatNameProcExW(0, 0, 2, 0, 0, 2, d.bytes, nullptr, 0), 4);
    // The callback's refusal passes through; a list without a callback is refused.
    QortFormatAttributes attributes{};
    EXPECT_EQ(QortGetFormatName(0, 0, 0, 0, reinterpret_cast<uintptr_t>(&attributes), 2, d.bytes,
                                Refuser),
              -77);
    EXPECT_EQ(QortGetFormatName(0, 0, 0, 0, reinterpret_cast<uintptr_t>(&attributes), 2, d.bytes,
                                nullptr),
              QORT_ERR_NULL);
    EXPECT_EQ(QortGetFormatName(0, 0, 0, 0, 0, 2, nullptr, nullptr), QORT_ERR_NULL);
}

}  // namespace

extern "C" size_t CLayoutSaveFormatCode(void);
extern "C" size_t CLayoutSaveFormatCompression(void);
extern "C" size_t CLayoutAttributesSize(void);

namespace {

// The records the driver's callback reads and writes have one layout in C
// and in C++.
TEST(TagLibraryFormats, RecordLayoutInC) {
    EXPECT_EQ(CLayoutSaveFormatCode(), 24u);
    EXPECT_EQ(CLayoutSaveFormatCompression(), 28u);
    EXPECT_EQ(CLayoutAttributesSize(), 60u);
}

}  // namespace
