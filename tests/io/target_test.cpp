// target_test.cpp - the target name and open parameters read from tags,
// and the two open sequences, observed through a set that records what its
// opens receive.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "io/iofns.h"
#include "io/target.h"
#include "platform/platform.h"
#include "testutil.h"

namespace {

// What the recording set's opens saw; their results are settable.
struct Calls {
    int reads, writes;
    std::u16string wide;
    std::string narrow;
    uint32_t args[4];  // format identifier, third, fourth, flags
} gCalls;
int64_t gReadResult = 11, gWriteResult = 22;

template <bool Wide>
void Note(const void *name, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (Wide) gCalls.wide = static_cast<const char16_t *>(name);
    else gCalls.narrow = static_cast<const char *>(name);
    gCalls.args[0] = a, gCalls.args[1] = b, gCalls.args[2] = c, gCalls.args[3] = d;
}
template <bool Wide>
int64_t Read(const void *n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ++gCalls.reads;
    Note<Wide>(n, a, b, c, d);
    return gReadResult;
}
template <bool Wide>
int64_t Write(const void *n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ++gCalls.writes;
    Note<Wide>(n, a, b, c, d);
    return gWriteResult;
}

QorIOFns Set(uint16_t version) {
    QorIOFns set{};
    set.version = version;
    set.openRead = version == 4 ? Read<true> : Read<false>;
    set.openWrite = version == 4 ? Write<true> : Write<false>;
    return set;
}

// A complete list: name, format 0x130000, 2323 = 5, 2324 = 6, the mode.
class Tags {
public:
    explicit Tags(uint32_t mode = 2, uint32_t format = QORPNG_FORMAT_ID) {
        QortTagListNew(&list_);
        AddNarrowName(list_, "t.png");
        AddLong(list_, QORPNG_TAG_FORMAT, format);
        AddLong(list_, QORPNG_TAG_OPEN_ARG3, 5);
        AddLong(list_, QORPNG_TAG_OPEN_ARG4, 6);
        AddLong(list_, QORPNG_TAG_OPEN_MODE, mode);
        gCalls = Calls{};
        gReadResult = 11;
        gWriteResult = 22;
    }
    ~Tags() { QortTagListFree(list_); }
    TagList *get() { return list_; }

private:
    TagList *list_ = nullptr;
};

TEST(OpenTarget, ReadPassesTheParametersAndClearsBits16And17) {
    QorIOFns set = Set(4);
    Tags tags(0x30000 | 0xF3 | 0x100);
    tags.get();
    // Bit 17 forbids reading altogether; without it the flags reach openRead.
    EXPECT_EQ(OpenTargetForRead(&set, tags.get()), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(gCalls.reads, 0);
    Tags create(0x10000 | 0xF3 | 0x100);
    EXPECT_EQ(OpenTargetForRead(&set, create.get()), 11);
    EXPECT_EQ(gCalls.wide, u"t.png");
    EXPECT_EQ(gCalls.args[0], QORPNG_FORMAT_ID);
    EXPECT_EQ(gCalls.args[1], 5u);
    EXPECT_EQ(gCalls.args[2], 6u);
    EXPECT_EQ(gCalls.args[3], 0xF3u | 0x100u);
}

struct ModeCase {
    uint32_t mode;
    uint32_t format;
    int64_t readResult;      // what openRead gives (for bit 17 it is never called)
    int64_t expected;        // OpenTargetForWrite's result
    bool creates;            // openWrite called
};

TEST(OpenTarget, WriteSequenceForEveryMode) {
    const ModeCase cases[] = {
        // The default mode on a target that cannot be read: its code, nothing created.
        {2, QORPNG_FORMAT_ID, QORPNG_ERR_OPEN_READ, QORPNG_ERR_OPEN_READ, false},
        {2, QORPNG_FORMAT_ID, -4514, -4514, false},
        // Bit 16: created, for PNG only.
        {0x10000, QORPNG_FORMAT_ID, QORPNG_ERR_OPEN_READ, 22, true},
        {0x10000, 0, QORPNG_ERR_OPEN_READ, QORPNG_ERR_BAD_FORMAT, false},
        // Bits 16 and 17: never read, always created anew.
        {0x30000, QORPNG_FORMAT_ID, 11, 22, true},
        // Bit 17 alone: the read refusal stands.
        {0x20000, QORPNG_FORMAT_ID, 11, QORPNG_ERR_OPEN_READ, false},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        QorIOFns set = Set(4);
        Tags tags(c.mode, c.format);
        gReadResult = c.readResult;
        int64_t read = OpenTargetForRead(&set, tags.get());
        if (read >= 0) continue;
        EXPECT_EQ(OpenTargetForWrite(&set, tags.get(), read), c.expected);
        EXPECT_EQ(gCalls.writes, c.creates ? 1 : 0);
        if (c.creates) {
            // Always PNG's identifier, the third and fourth values, flags 0.
            EXPECT_EQ(gCalls.args[0], QORPNG_FORMAT_ID);
            EXPECT_EQ(gCalls.args[1], 5u);
            EXPECT_EQ(gCalls.args[2], 6u);
            EXPECT_EQ(gCalls.args[3], 0u);
        }
    }
}

TEST(OpenTarget, EachMissingTagIsMinus4502) {
    const uint32_t numbers[] = {QORPNG_TAG_TARGET_NAME, QORPNG_TAG_FORMAT, QORPNG_TAG_OPEN_ARG3,
                                QORPNG_TAG_OPEN_ARG4, QORPNG_TAG_OPEN_MODE};
    for (uint32_t missing : numbers) {
        SCOPED_TRACE(missing);
        TagList *list = nullptr;
        QortTagListNew(&list);
        if (missing != QORPNG_TAG_TARGET_NAME) AddNarrowName(list, "t.png");
        for (uint32_t n : numbers)
            if (n != missing && n != QORPNG_TAG_TARGET_NAME) AddLong(list, n, 0x10000);
        QorIOFns set = Set(4);
        gCalls = Calls{};
        EXPECT_EQ(OpenTargetForRead(&set, list), QORPNG_ERR_MISSING_TAG);
        EXPECT_EQ(OpenTargetForWrite(&set, list, -4515), QORPNG_ERR_MISSING_TAG);
        EXPECT_EQ(gCalls.reads + gCalls.writes, 0);
        QortTagListFree(list);
    }
}

TEST(OpenTarget, TagLibraryFailuresPassUnchanged) {
    TagList *list = nullptr;
    QortTagListNew(&list);
    AddNarrowName(list, "t.png");
    AddLong(list, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    QortTagListAdd(list, QortTagNew(QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG, 0));  // no value
    AddLong(list, QORPNG_TAG_OPEN_ARG4, 0);
    AddLong(list, QORPNG_TAG_OPEN_MODE, 2);
    QorIOFns set = Set(4);
    EXPECT_EQ(OpenTargetForRead(&set, list), QORT_ERR_NO_VALUE);
    QortTagListFree(list);
}

// The name GetTargetName reads, which must succeed.
std::u16string NameOf(TagList *list) {
    char16_t *name = nullptr;
    EXPECT_EQ(GetTargetName(list, &name), 0);
    std::u16string text = name ? name : u"";
    if (name) GlobalLockedFree(name);
    return text;
}

struct NameCase {
    bool wide;
    std::u16string stored;  // the tag's value
    int count;              // items in the tag (-1: the value's own length)
};

TEST(TargetName, NarrowAndWideWithAndWithoutTheirNul) {
    const std::u16string expected = u"/d/\u00e9\u20ac.png";
    const std::string utf8 = u8"/d/\u00e9\u20ac.png";
    const NameCase cases[] = {
        {true, expected, -1},
        {true, expected + u'\0', -1},          // the NUL counted
        {true, expected + u'\0' + u"junk", -1}, // ends at the first NUL
    };
    for (const NameCase &c : cases) {
        TagList *list = nullptr;
        QortTagListNew(&list);
        AddWideName(list, c.stored, c.count);
        EXPECT_EQ(NameOf(list), expected);
        QortTagListFree(list);
    }
    for (int withNul : {0, 1}) {
        TagList *list = nullptr;
        QortTagListNew(&list);
        AddNarrowName(list, utf8, static_cast<int>(utf8.size()) + withNul);
        EXPECT_EQ(NameOf(list), expected);
        QortTagListFree(list);
    }
}

TEST(TargetName, NarrowNameAboveAsciiReachesEachKindOfSetInItsWidth) {
    const std::string utf8 = u8"\u00e9\u20ac.png";
    for (uint16_t version : {4, 3}) {
        Tags tags;
        Tag *name = QortTagListFind(tags.get(), QORPNG_TAG_TARGET_NAME);
        QortTagSetCount(name, 0);
        QortTagSetData(name, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(utf8.size()), utf8.c_str());
        QorIOFns set = Set(version);
        EXPECT_EQ(OpenTargetForRead(&set, tags.get()), 11);
        if (version == 4) EXPECT_EQ(gCalls.wide, u"\u00e9\u20ac.png");
        else EXPECT_EQ(gCalls.narrow, utf8);
    }
}

// Runs the open with the n-th allocation failing, n = 1, 2, ... until it
// succeeds: -4500 every time before, and nothing left allocated.
void EveryAllocationFailure(TagList *list, uint16_t version) {
    QorIOFns set = Set(version);
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 50);
        size_t before = PlatHeapBytesInUse();
        PlatAllocFailAt(n);
        int64_t result = OpenTargetForRead(&set, list);
        PlatAllocFailAt(0);
        EXPECT_EQ(PlatHeapBytesInUse(), before) << n;
        if (result == 11) return;
        EXPECT_EQ(result, QORPNG_ERR_NO_MEMORY) << n;
    }
}

TEST(TargetName, EveryAllocationFailureIsMinus4500AndLeaksNothing) {
    for (bool wide : {false, true}) {
        for (uint16_t version : {4, 3}) {
            SCOPED_TRACE(wide * 10 + version);
            TagList *list = nullptr;
            QortTagListNew(&list);
            if (wide) AddWideName(list, u"w\u00e9.png");
            else AddNarrowName(list, u8"n\u00e9.png");
            AddLong(list, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
            AddLong(list, QORPNG_TAG_OPEN_ARG3, 0);
            AddLong(list, QORPNG_TAG_OPEN_ARG4, 0);
            AddLong(list, QORPNG_TAG_OPEN_MODE, 0);
            EveryAllocationFailure(list, version);
            QortTagListFree(list);
        }
    }
}

// Concurrent first wide names: the one lookup of QortTagUnicodeGetCount is
// seen complete by every thread. Each thread opens its own name through a
// set that only measures it.
int64_t NameLength(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    return static_cast<int64_t>(PlatWideLength(static_cast<const char16_t *>(name)));
}

TEST(TargetName, ConcurrentFirstWideNamesAllSucceed) {
    const int kThreads = 16;
    QorIOFns set{};
    set.version = 4;
    set.openRead = NameLength;
    std::vector<TagList *> lists(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        QortTagListNew(&lists[i]);
        AddWideName(lists[i], std::u16string(static_cast<size_t>(i + 1), u'w'));
        AddLong(lists[i], QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
        AddLong(lists[i], QORPNG_TAG_OPEN_ARG3, 0);
        AddLong(lists[i], QORPNG_TAG_OPEN_ARG4, 0);
        AddLong(lists[i], QORPNG_TAG_OPEN_MODE, 0);
    }
    std::vector<int64_t> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            results[i] = OpenTargetForRead(&set, lists[i]);
        });
    }
    for (auto &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], i + 1);
        QortTagListFree(lists[i]);
    }
}

}  // namespace
