// qorlocz_test.cpp - the stand-in string library: texts unchanged by
// default, substitutes once registered, the bounded copies, and texts that
// stay valid while other threads replace them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/qorl.h"

namespace {

class Qorl : public ::testing::Test {
protected:
    void SetUp() override { QorlClearSubstitutes(); }
    void TearDown() override { QorlClearSubstitutes(); }
};

TEST_F(Qorl, TextsComeBackUnchanged) {
    const char *text = "is version %d.%d";
    EXPECT_EQ(QorlGetStringLength(text), 16);
    int32_t length = 0;
    EXPECT_EQ(QorlFindString(text, &length), nullptr);
    EXPECT_EQ(length, 17);  // with the terminator
    char buffer[32];
    EXPECT_EQ(QorlGetString(buffer, text, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, text);
    EXPECT_EQ(QorlGetStringLength(nullptr), 0);
}

TEST_F(Qorl, SubstitutesAndTheirRemoval) {
    ASSERT_EQ(QorlSetSubstitute("Can't load file driver", "Treiber fehlt"), 0);
    EXPECT_EQ(QorlGetStringLength("Can't load file driver"), 13);
    int32_t length = 0;
    const char *found = QorlFindString("Can't load file driver", &length);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "Treiber fehlt");
    EXPECT_EQ(length, 14);
    char copy[14];
    EXPECT_EQ(QorlCopyString(copy, found, length), copy);
    EXPECT_STREQ(copy, "Treiber fehlt");
    // Removing one, then all.
    ASSERT_EQ(QorlSetSubstitute("Can't load file driver", nullptr), 0);
    EXPECT_EQ(QorlFindString("Can't load file driver", &length), nullptr);
    ASSERT_EQ(QorlSetSubstitute("a", "b"), 0);
    QorlClearSubstitutes();
    EXPECT_EQ(QorlFindString("a", &length), nullptr);
    EXPECT_EQ(QorlSetSubstitute(nullptr, "x"), -1);
}

// Copies never pass the size given and always end in a terminator.
TEST_F(Qorl, BoundedCopies) {
    ASSERT_EQ(QorlSetSubstitute("long", "a much longer substitute"), 0);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QorlGetString(buffer, "long", 5), buffer);
    EXPECT_STREQ(buffer, "a mu");
    EXPECT_EQ(buffer[5], 'x');
    // No room: nothing written, the host's form itself returned.
    EXPECT_STREQ(QorlGetString(buffer, "long", 0), "a much longer substitute");
    EXPECT_STREQ(QorlGetString(nullptr, "short", 10), "short");
    // A copy length shorter than the text cuts it.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QorlCopyString(buffer, "abcdefgh", 4), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
}

// A text found on one thread stays readable while another thread replaces
// and clears substitutes (a ThreadSanitizer build also checks the lock).
TEST_F(Qorl, FoundTextsOutliveReplacement) {
    ASSERT_EQ(QorlSetSubstitute("key", "first"), 0);
    int32_t length = 0;
    const char *held = QorlFindString("key", &length);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            QorlSetSubstitute("key", ("value " + std::to_string(i)).c_str());
            if (i % 100 == 0) QorlClearSubstitutes();
        }
        stop = true;
    });
    while (!stop) {
        int32_t n = 0;
        const char *now = QorlFindString("key", &n);
        if (now) {
            ASSERT_EQ(static_cast<int32_t>(std::strlen(now)) + 1, n);
        }
    }
    writer.join();
    EXPECT_STREQ(held, "first");
}

}  // namespace
