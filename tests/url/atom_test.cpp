// atom_test.cpp - the platform's atom table: sharing and reference counts,
// both widths denoting one text, the limits, and concurrent first adds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/atom.h"
#include "platform/platform.h"
#include "support/failing_new.h"

namespace {

TEST(Atoms, SameTextSameAtomUntilTheLastDelete) {
    uint32_t a = PlatAtomAddW(u"http://h/shared/");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(PlatAtomAddW(u"http://h/shared/"), a);
    EXPECT_NE(PlatAtomAddW(u"http://h/Shared/"), a);  // exact comparison: paths have case
    EXPECT_EQ(PlatAtomDelete(a), 1);
    char16_t text[64];
    EXPECT_EQ(PlatAtomGetW(a, text, 64), 16u);  // one reference left
    EXPECT_EQ(PlatAtomDelete(a), 1);
    EXPECT_EQ(PlatAtomGetW(a, text, 64), 0u);  // gone
    EXPECT_EQ(PlatAtomDelete(a), 0);
    // A new atom for the same text never reuses the old number, so a stale
    // reference cannot come to denote another text.
    uint32_t again = PlatAtomAddW(u"http://h/shared/");
    EXPECT_NE(again, a);
    PlatAtomDelete(again);
}

TEST(Atoms, NarrowAndWideDenoteOneText) {
    uint32_t wide = PlatAtomAddW(u"http://h/\u00e9t\u00e9/");
    uint32_t narrow = PlatAtomAddA(u8"http://h/\u00e9t\u00e9/");
    ASSERT_NE(wide, 0u);
    EXPECT_EQ(narrow, wide);
    char bytes[64];
    EXPECT_EQ(PlatAtomGetA(wide, bytes, sizeof bytes), 15u);  // two letters of 2 bytes
    EXPECT_STREQ(bytes, u8"http://h/\u00e9t\u00e9/");
    char16_t units[64];
    EXPECT_EQ(PlatAtomGetW(narrow, units, 64), 13u);
    EXPECT_EQ(std::u16string(units), u"http://h/\u00e9t\u00e9/");
    PlatAtomDelete(wide);
    PlatAtomDelete(wide);
}

TEST(Atoms, Limits) {
    std::u16string longest(PLAT_ATOM_MAX_CHARS, u'a');
    uint32_t atom = PlatAtomAddW(longest.c_str());
    ASSERT_NE(atom, 0u);
    std::vector<char16_t> room(PLAT_ATOM_MAX_CHARS + 1);
    EXPECT_EQ(PlatAtomGetW(atom, room.data(), PLAT_ATOM_MAX_CHARS + 1), PLAT_ATOM_MAX_CHARS);
    EXPECT_EQ(PlatAtomGetW(atom, room.data(), PLAT_ATOM_MAX_CHARS), 0u);  // no room for the NUL
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
    PlatAtomDelete(atom);

    const char16_t lone[] = {u'a', 0xD800, 0};  // unpaired surrogate: no UTF-8 form
    std::u16string tooLong(PLAT_ATOM_MAX_CHARS + 1, u'a');
    EXPECT_EQ(PlatAtomAddW(tooLong.c_str()), 0u);
    EXPECT_EQ(PlatAtomAddW(u""), 0u);
    EXPECT_EQ(PlatAtomAddW(nullptr), 0u);
    EXPECT_EQ(PlatAtomAddW(lone), 0u);
    EXPECT_EQ(PlatAtomAddA("\xff"), 0u);
    EXPECT_EQ(PlatAtomGetW(0, room.data(), 8), 0u);
}

TEST(Atoms, ConcurrentAddsOfOneTextShareTheAtom) {
    constexpr int kThreads = 8;
    std::vector<uint32_t> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&got, i] { got[i] = PlatAtomAddW(u"http://h/race/"); });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(PlatAtomDelete(got[0]), 1);
    char16_t text[32];
    EXPECT_EQ(PlatAtomGetW(got[0], text, 32), 0u);  // exactly kThreads references were held
}

// Each allocation of an add fails in turn: the add gives 0 with last error
// 8 (never an exception out of the C function), and leaves nothing behind:
// the add that finally succeeds holds the only reference.
TEST(Atoms, RunningOutOfMemoryFailsTheAddAndLeavesNoReference) {
    if (!failingnew::Available()) GTEST_SKIP() << "operator new cannot be replaced under this sanitizer";
    struct Case {
        const char *what;
        uint32_t (*add)();
    } cases[] = {
        {"wide", [] { return PlatAtomAddW(u"http://h/out-of-memory/wide/"); }},
        {"narrow", [] { return PlatAtomAddA("http://h/out-of-memory/narrow/"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (long n = 1;; ++n) {
            failingnew::FailNewAt(n);
            uint32_t atom = c.add();
            long used = failingnew::NewCount();
            failingnew::FailNewAt(0);
            if (used < n) {  // no allocation failed: the add went through
                ASSERT_NE(atom, 0u);
                EXPECT_GT(n, 1) << "the add allocated nothing, so nothing was tested";
                EXPECT_EQ(PlatAtomDelete(atom), 1);
                char16_t text[64];
                EXPECT_EQ(PlatAtomGetW(atom, text, 64), 0u);
                break;
            }
            EXPECT_EQ(atom, 0u) << "allocation " << n;
            EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_ENOUGH_MEMORY) << "allocation " << n;
        }
    }
}

}  // namespace
