// formats_test.cpp - the driver's name, its format descriptor byte by byte,
// the attribute callback, and the format operations through the stand-in
// tag library of the current version (loaded in this process).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/formats.h"
#include "driver/version.h"
#include "host/qorl.h"
#include "host/qort.h"
#include "platform/platform.h"
#include <qorpng/qorpng.h>

namespace {

const unsigned char *Descriptor() { return static_cast<const unsigned char *>(FormatDescriptor()); }

uint32_t U32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t U16(const unsigned char *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
const char *Pointer(const unsigned char *p) {
    const char *v;
    std::memcpy(&v, p, 8);
    return v;
}

struct Format {
    const char *name;
    uint32_t code;
    uint32_t samples, bits, photometric;  // tags 277, 258, 262
    bool planar;                          // the pair (284, 1) counts
};

const Format kFormats[7] = {
    {"Binary", 0x00000000, 1, 1, 1, false},
    {"4 bit Gray", 0x03000000, 1, 4, 1, false},
    {"8 bit Gray", 0x07000000, 1, 8, 1, false},
    {"4 bit Palette", 0x03200000, 1, 4, 3, false},
    {"8 bit Palette", 0x07200000, 1, 8, 3, false},
    {"24 bit Color", 0x07300000, 3, 8, 2, true},
    {"32 bit Color", 0x07600000, 4, 8, 64, true},
};

// The list the callback must give for a format and compression value.
QortFormatAttributes Expected(const Format &f, uint32_t compression) {
    QortFormatAttributes a;
    uint32_t pairs[7][2] = {{259, compression}, {1687, 1}, {1688, 1}, {277, f.samples},
                            {258, f.bits},      {262, f.photometric}, {284, 1}};
    for (int i = 0; i < 7; ++i) {
        a.pairs[i].tag = pairs[i][0];
        a.pairs[i].value = pairs[i][1];
    }
    a.count = f.planar ? 7 : 6;
    return a;
}

void ExpectSameList(const QortFormatAttributes &got, const QortFormatAttributes &want,
                    const char *what) {
    EXPECT_EQ(got.count, want.count) << what;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(got.pairs[i].tag, want.pairs[i].tag) << what << " pair " << i;
        EXPECT_EQ(got.pairs[i].value, want.pairs[i].value) << what << " pair " << i;
    }
}

TEST(FormatDescriptor, FamilyHeaderBytes) {
    const unsigned char *d = Descriptor();
    EXPECT_EQ(U16(d + 0), 1);
    EXPECT_EQ(U16(d + 2), 0xFFFF);
    EXPECT_EQ(U32(d + 4), 41u);
    // The family text is a filter pair: text, NUL, pattern, NUL, NUL.
    const char *text = Pointer(d + 8);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Portable Network Graphics (*.PNG)");
    EXPECT_STREQ(text + std::strlen(text) + 1, "*.png");
    EXPECT_EQ(text[std::strlen(text) + 1 + 6], '\0');
    EXPECT_EQ(U32(d + 16), 0x130000u);
    EXPECT_EQ(U32(d + 20), 1u);
    EXPECT_EQ(U32(d + 24), 0u);
    EXPECT_EQ(U32(d + 28), 7u);
    EXPECT_EQ(U32(d + 32), 1u);
}

TEST(FormatDescriptor, SevenEntriesOf212Bytes) {
    EXPECT_EQ(kFormatDescriptorSize, 36u + 7u * 212u);
    for (int i = 0; i < 7; ++i) {
        const unsigned char *e = Descriptor() + 36 + 212 * i;
        ASSERT_NE(Pointer(e), nullptr);
        EXPECT_STREQ(Pointer(e), kFormats[i].name);
        EXPECT_EQ(U32(e + 8), kFormats[i].code) << i;
        EXPECT_EQ(U32(e + 12), 1u) << i;
        ASSERT_NE(Pointer(e + 16), nullptr);
        EXPECT_STREQ(Pointer(e + 16), "ZIP");
        EXPECT_EQ(U32(e + 24), 1u) << i;
        for (int b = 28; b < 212; ++b) ASSERT_EQ(e[b], 0) << "entry " << i << " byte " << b;
    }
}

// The callback reads the code and compression value at bytes 24 and 28 of
// whatever record the host hands it, and always writes all seven pairs.
TEST(FormatAttributesCallback, EveryCodeAndAnUnknownOne) {
    for (const Format &f : kFormats) {
        unsigned char record[32] = {};
        const uint32_t compression = 5;  // not 1, to show it is copied
        std::memcpy(record + 24, &f.code, 4);
        std::memcpy(record + 28, &compression, 4);
        QortFormatAttributes got;
        std::memset(&got, 0xCD, sizeof got);
        EXPECT_EQ(FormatAttributes(record, 0, &got), 0);
        ExpectSameList(got, Expected(f, compression), f.name);
    }
    unsigned char record[32] = {};
    const uint32_t unknown = 0x07400000, compression = 9;
    std::memcpy(record + 24, &unknown, 4);
    std::memcpy(record + 28, &compression, 4);
    QortFormatAttributes got;
    EXPECT_EQ(FormatAttributes(record, 0, &got), 0);
    ExpectSameList(got, Expected(kFormats[0], compression), "unknown code keeps the defaults");
}

TEST(DriverName, FortyOneBytesWithTheTerminator) {
    char out[64];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(QorPngGetName(out), 0);
    EXPECT_EQ(std::string(out, 41), std::string("Portable Network Graphics Format (*.PNG)", 41));
    EXPECT_EQ(out[40], '\0');
    EXPECT_EQ(out[41], 0x5A) << "wrote past the name";

    ASSERT_EQ(QorlSetSubstitute("Portable Network Graphics Format (*.PNG)", "PNG-Format"), 0);
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(QorPngGetName(out), 0);
    QorlClearSubstitutes();
    EXPECT_STREQ(out, "PNG-Format");
    EXPECT_EQ(out[11], 0x5A);
}

// Without memory for the scratch copy the name is not written; the format
// operations then use the English family name and still answer.
TEST(DriverName, AllocationFailures) {
    char out[64];
    std::memset(out, 0x5A, sizeof out);
    PlatAllocFailAt(1);
    int32_t r = QorPngGetName(out);
    PlatAllocFailAt(0);
    EXPECT_EQ(r, QORPNG_ERR_NO_MEMORY);
    EXPECT_EQ(out[0], 0x5A);
    uint16_t count = 0;
    PlatAllocFailAt(1);
    r = QorPngGetFormatCount(0, 0, &count);
    PlatAllocFailAt(0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(count, 7);
}

// The current tag library is loaded here, so the check passes and the
// operations answer through it.
TEST(FormatOperations, CountAndEveryFormat) {
    uint16_t count = 0;
    EXPECT_EQ(QorPngGetFormatCount(0, 0, &count), 0);
    EXPECT_EQ(count, 7);
    int32_t major, minor;
    GetHostVersion(&major, &minor);
    EXPECT_EQ(major, 51);
    EXPECT_EQ(minor, 180);
    for (uint16_t i = 0; i < 7; ++i) {
        const Format &f = kFormats[i];
        char name[32] = {};
        QortSaveFormat chosen{};
        QortFormatAttributes attributes{};
        int32_t r = QorPngGetFormatName(reinterpret_cast<uintptr_t>(name), sizeof name, i,
                                        reinterpret_cast<uintptr_t>(&chosen),
                                        reinterpret_cast<uintptr_t>(&attributes));
        EXPECT_EQ(r, static_cast<int32_t>(std::strlen(f.name)));
        EXPECT_STREQ(name, f.name);
        EXPECT_EQ(chosen.code, f.code);
        EXPECT_EQ(chosen.compression, 1u);
        EXPECT_EQ(chosen.formatId, 0x130000u);
        EXPECT_STREQ(chosen.compressionName, "ZIP");
        ExpectSameList(attributes, Expected(f, 1), f.name);

        char16_t wide[32] = {};
        QortFormatAttributes wideAttributes{};
        r = QorPngGetFormatNameW(reinterpret_cast<uintptr_t>(wide), 32, i, 0,
                                 reinterpret_cast<uintptr_t>(&wideAttributes));
        EXPECT_EQ(r, static_cast<int32_t>(std::strlen(f.name)));
        EXPECT_EQ(std::u16string(wide), std::u16string(f.name, f.name + std::strlen(f.name)));
        ExpectSameList(wideAttributes, Expected(f, 1), f.name);
    }
}

TEST(FormatOperations, TagLibraryRefusalsPassThrough) {
    EXPECT_EQ(QorPngGetFormatCount(0, 0, nullptr), QORT_ERR_NULL);
    char name[32];
    EXPECT_EQ(QorPngGetFormatName(reinterpret_cast<uintptr_t>(name), sizeof name, 7, 0, 0),
              QORT_ERR_RANGE);
    // "24 bit Color" needs 13 bytes; 12 is too small and nothing is written.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(QorPngGetFormatName(reinterpret_cast<uintptr_t>(name), 12, 5, 0, 0), QORT_ERR_RANGE);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(QorPngGetFormatName(reinterpret_cast<uintptr_t>(name), 13, 5, 0, 0), 12);
    // A null buffer asks for the length only.
    EXPECT_EQ(QorPngGetFormatNameW(0, 0, 6, 0, 0), 12);
}

// Which substitute formats may stand in for an English one.
TEST(SubstituteFormats, SameConversionsOnly) {
    struct Case {
        const char *english, *candidate;
        bool same;
    } cases[] = {
        {"is version %d.%d", "ist Version %d.%d", true},
        {"is version %d.%d", "Version %3d.%-2d", true},  // width and flags may differ
        {"is version %d.%d", "Version %d", false},       // one argument fewer
        {"is version %d.%d", "Version %d.%d.%d", false}, // one more: reads past the arguments
        {"is version %d.%d", "Version %s.%d", false},    // a number read as a text
        {"is version %d.%d", "Version %ld.%d", false},   // another size
        {"is version %d.%d", "Version %*d", false},      // the width takes an argument
        {"is version %d.%d", "Version %2$d.%1$d", false},// positions
        {"for %s files.", "f\xC3\xBCr %s, 100%% sicher", true},  // a literal percent sign
        {"for %s files.", "for %s files %n", false},     // writes through an argument
        {"for %s files.", "for %s files %", false},      // a lone percent sign
        {"for %s files.", "for %.20s files", true},      // a precision bounds the text
        {"no conversions", "keine", true},
        {"no conversions", "keine %s", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SameConversions(c.english, c.candidate), c.same) << c.candidate;
}

}  // namespace
