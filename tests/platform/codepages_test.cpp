// codepages_test.cpp - UTF-16 to UTF-8 and back: sizes, characters above
// 127, surrogate pairs, explicit lengths, and invalid sequences, which fail
// with error 1113 without writing a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// "A", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes, a surrogate pair).
const char16_t kWide[] = u"A\u00E9\u20AC\U0001F600";
const char kUtf8[] = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(PlatCodePages, RoundTripAndSizes) {
    EXPECT_EQ(PlatWideToUtf8(kWide, -1, nullptr, 0), 11);  // 10 bytes and the NUL
    char utf8[16];
    std::memset(utf8, 'x', sizeof utf8);
    ASSERT_EQ(PlatWideToUtf8(kWide, -1, utf8, sizeof utf8), 11);
    EXPECT_STREQ(utf8, kUtf8);
    EXPECT_EQ(utf8[11], 'x');

    EXPECT_EQ(PlatUtf8ToWide(kUtf8, -1, nullptr, 0), 6);  // 5 units and the NUL
    char16_t wide[8];
    ASSERT_EQ(PlatUtf8ToWide(kUtf8, -1, wide, 8), 6);
    EXPECT_EQ(std::u16string(wide), std::u16string(kWide));
    EXPECT_EQ(PlatWideLength(kWide), 5u);

    // Explicit lengths convert exactly that much, without a NUL.
    EXPECT_EQ(PlatWideToUtf8(kWide, 2, utf8, sizeof utf8), 3);
    EXPECT_EQ(std::string(utf8, 3), "A\xC3\xA9");
    EXPECT_EQ(PlatUtf8ToWide(kUtf8, 1, wide, 8), 1);
    EXPECT_EQ(PlatWideToUtf8(kWide, 0, utf8, sizeof utf8), 0);  // nothing to convert
}

TEST(PlatCodePages, TooSmallDestination) {
    char utf8[10];  // one byte short
    std::memset(utf8, 'x', sizeof utf8);
    PlatSetLastError(0);
    EXPECT_EQ(PlatWideToUtf8(kWide, -1, utf8, sizeof utf8), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(utf8[0], 'x') << "wrote before knowing it fits";
    char16_t wide[5];
    EXPECT_EQ(PlatUtf8ToWide(kUtf8, -1, wide, 5), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
}

TEST(PlatCodePages, InvalidUtf16) {
    const char16_t cases[][4] = {
        {0xD800, 0},          // a high surrogate before the NUL
        {0xDC00, u'a', 0},    // a low surrogate alone
        {0xD83D, u'a', 0},    // a high surrogate before a plain character
        {0xDE00, 0xD83D, 0},  // a pair in the wrong order
    };
    for (const auto &c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        PlatSetLastError(0);
        EXPECT_EQ(PlatWideToUtf8(c, -1, nullptr, 0), 0) << std::hex << c[0];
        EXPECT_EQ(PlatWideToUtf8(c, -1, out, sizeof out), 0);
        EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(out[0], 'x');
    }
    // A high surrogate as the last unit of an explicit length.
    const char16_t cut[] = {u'a', 0xD83D, 0xDE00};
    EXPECT_EQ(PlatWideToUtf8(cut, 2, nullptr, 0), 0);
    EXPECT_EQ(PlatWideToUtf8(cut, 3, nullptr, 0), 5);
}

TEST(PlatCodePages, InvalidUtf8) {
    const char *cases[] = {
        "\x80",              // a continuation byte alone
        "\xC0\x80",          // an overlong NUL
        "\xE0\x80\xAF",      // an overlong "/"
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short before the NUL
        "\xC3\x28",          // a lead byte before a plain byte
        "\xFF",              // never valid
    };
    for (const char *c : cases) {
        char16_t out[8];
        std::memset(out, 0x5A, sizeof out);
        PlatSetLastError(0);
        EXPECT_EQ(PlatUtf8ToWide(c, -1, out, 8), 0) << c;
        EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(out[0], 0x5A5A);
    }
    // A sequence cut by an explicit length.
    EXPECT_EQ(PlatUtf8ToWide("\xE2\x82\xAC", 2, nullptr, 0), 0);
    EXPECT_EQ(PlatUtf8ToWide(nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
}

}  // namespace
