// table_test.cpp - the driver as a host sees it: the table that the entry
// points fill, the instance's creation, error and release, and the I/O set
// operations, all called through the table of QorIFSetupEx.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <dlfcn.h>

#include "host/qort.h"
#include "platform/platform.h"
#include <qorpng/qorpng.h>

namespace {

// A recognisable value for table entries the driver must not touch.
QorFn Sentinel() { return reinterpret_cast<QorFn>(static_cast<uintptr_t>(0x5E5E5E5E)); }

// A table filled through QorIFSetupEx, with 40 entries where the driver knows 26, so that a write
// past the end lands on a sentinel instead of foreign memory. The constructor uses EXPECT because
// gtest's ASSERT macros return from the function, which a constructor does not allow.
struct Table {
    QorFn slots[40];
    Table() {
        for (QorFn &s : slots) s = Sentinel();
        uint32_t version = 0;
        EXPECT_EQ(QorIFSetupEx(&version, slots, QORPNG_EXTENDED_SLOTS), 0);
        EXPECT_EQ(version, 99u);
    }
    // The cast is unchecked: F has to be the function type that belongs to the slot, as a wrong
    // pairing still compiles. Slots from 26 on hold the sentinel and must not be called.
    template <typename F>
    F at(int slot) const { return reinterpret_cast<F>(slots[slot]); }
};

// Each size is tried on a table full of sentinels, so that both a missing entry and a write too
// many are seen.
TEST(DriverTable, SlotsWrittenForEachTableSize) {
    struct Case {
        int32_t slots;
        int written;  // entries 0 .. written-1 filled, the rest untouched
    };
    // The count is clamped to 23..26: 1000 fills 26 entries, and 0 or a negative count still fills
    // 23. A host's table thus needs room for 23 entries whatever count it passes.
    const Case cases[] = {{23, 23}, {24, 24}, {25, 25}, {26, 26}, {27, 26}, {1000, 26},
                          {-1, 23}, {INT32_MIN, 23}, {0, 23}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        QorFn table[40];
        for (QorFn &s : table) s = Sentinel();
        uint32_t version = 0;
        EXPECT_EQ(QorIFSetupEx(&version, table, c.slots), 0);
        EXPECT_EQ(version, 99u);
        for (int i = 0; i < 40; ++i) {
            if (i < c.written) EXPECT_NE(table[i], Sentinel()) << i;
            else EXPECT_EQ(table[i], Sentinel()) << i;
        }
    }
    // QorIFSetup takes no size and fills the 23 basic entries, with the same pointers as the
    // extended table.
    QorFn basic[40];
    for (QorFn &s : basic) s = Sentinel();
    uint32_t version = 0;
    EXPECT_EQ(QorIFSetup(&version, basic), 0);
    EXPECT_EQ(version, 99u);
    Table full;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(basic[i], i < 23 ? full.slots[i] : Sentinel()) << i;
}

// Compares every slot with the address that dlsym finds for its name, which catches two entries
// swapped in the table even when their types agree.
TEST(DriverTable, EverySlotHoldsTheExportOfItsName) {
    const char *names[QORPNG_EXTENDED_SLOTS] = {
        "QorPngNew", "QorPngNew2", "QorPngFree", "QorPngError", "QorPngDocOpen",
        "QorPngDocClose", "QorPngDocTags", "QorPngDocPageCount", "QorPngDocPageCheck",
        "QorPngDocPageMove", "QorPngDocPageDelete", "QorPngPageOpen", "QorPngPageReset",
        "QorPngPageClose", "QorPngPageTags", "QorPngPageRead", "QorPngPageWrite",
        "QorPngPageGetData", "QorPngGetName", "QorPngSetIOFns", "QorPngGetIOFns",
        "QorPngGetFormatCount", "QorPngGetFormatName", "QorPngGetIOFnsW",
        "QorPngGetFormatNameW", "QorPngSetIOFnsW"};
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the addresses compared
    // come from the copy this test runs against. The handle still counts as a reference, released
    // by dlclose below.
    void *lib = dlopen("libqorpng.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    Table t;
    // One operation under two names each.
    EXPECT_EQ(t.slots[9], t.slots[10]);
    EXPECT_EQ(t.slots[19], t.slots[25]);
    for (int i = 0; i < QORPNG_EXTENDED_SLOTS; ++i) {
        // Slot 10 and 25 hold the operation of their first name.
        const char *name = i == 10 ? names[9] : i == 25 ? names[19] : names[i];
        EXPECT_EQ(reinterpret_cast<void *>(t.slots[i]), dlsym(lib, name)) << names[i];
    }
    dlclose(lib);
}

// An instance made without a host list starts with two tags: a target name without a value and
// open mode 2. The other tags an open needs are left to the host, and the failed open is also
// recorded in the instance, where the error operation finds it.
TEST(Instance, NewMakesItsOwnListWithNameAndModeOnly) {
    Table t;
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(t.at<QorPngNewFn>(QORPNG_SLOT_NEW)(&doc), 0);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_ERROR)(doc), 0);
    TagList *tags = t.at<QorPngDocTagsFn>(QORPNG_SLOT_DOC_TAGS)(doc);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(QortTagListCount(tags), 2);
    Tag *name = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    ASSERT_NE(name, nullptr);
    // Starts at a wrong value, so a count that is never written does not pass for 0.
    uint32_t count = 99;
    QortTagGetCount(name, &count);
    EXPECT_EQ(count, 0u);  // no value
    uint32_t mode = 0;
    ASSERT_EQ(QortTagGetValue(QortTagListFind(tags, QORPNG_TAG_OPEN_MODE), &mode), 0);
    EXPECT_EQ(mode, 2u);
    // Without 2311, 2323 and 2324 a document cannot be opened.
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_DOC_OPEN)(doc), QORPNG_ERR_MISSING_TAG);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_ERROR)(doc), QORPNG_ERR_MISSING_TAG);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_FREE)(doc), 0);  // frees its list (ASan checks)
}

// The instance hands back the very list it was given, and freeing it leaves the list usable. The
// final count of 1 shows that no tag of the instance stays behind in the list.
TEST(Instance, New2UsesButNeverFreesTheHostsList) {
    Table t;
    TagList *tags = nullptr;
    ASSERT_EQ(QortTagListNew(&tags), 0);
    QorPngDoc *doc = nullptr;
    ASSERT_EQ(t.at<QorPngNew2Fn>(QORPNG_SLOT_NEW2)(&doc, tags), 0);
    EXPECT_EQ(t.at<QorPngDocTagsFn>(QORPNG_SLOT_DOC_TAGS)(doc), tags);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_ERROR)(doc), 0);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_FREE)(doc), 0);
    // The list is still the host's and works.
    Tag *tag = QortTagNew(700, QORT_TYPE_LONG, 0);
    EXPECT_EQ(QortTagListAdd(tags, tag), 0);
    EXPECT_EQ(QortTagListCount(tags), 1);
    QortTagListFree(tags);
}

// Creation with the n-th allocation failing, n = 1, 2, ... until it works:
// -4500 each time, *out untouched, nothing left in the heaps (the own tag
// list of QorPngNew is freed; ASan builds see it).
TEST(Instance, EveryAllocationFailureOfCreation) {
    Table t;
    TagList *hostTags = nullptr;
    ASSERT_EQ(QortTagListNew(&hostTags), 0);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "QorPngNew2" : "QorPngNew");
        for (long n = 1;; ++n) {
            // Ends the loop if creation never succeeds.
            ASSERT_LT(n, 50);
            // A marker that is no real address: it must still be there after a failure.
            QorPngDoc *doc = reinterpret_cast<QorPngDoc *>(0x1);
            // Taken before the failure is armed, as the level to which both a failed creation and
            // a freed instance must return.
            size_t before = PlatHeapBytesInUse();
            PlatAllocFailAt(n);
            int32_t result = which ? t.at<QorPngNew2Fn>(QORPNG_SLOT_NEW2)(&doc, hostTags)
                                   : t.at<QorPngNewFn>(QORPNG_SLOT_NEW)(&doc);
            // Disarmed at once, so that the release and the next round are not hit.
            PlatAllocFailAt(0);
            // Success means that n has passed the last allocation: with three allocations, n = 1
            // to 3 fail and n = 4 gets here.
            if (result == 0) {
                EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_ERROR)(doc), 0);
                t.at<QorPngDocFn>(QORPNG_SLOT_FREE)(doc);
                EXPECT_EQ(PlatHeapBytesInUse(), before);
                break;
            }
            EXPECT_EQ(result, QORPNG_ERR_NO_MEMORY) << n;
            EXPECT_EQ(doc, reinterpret_cast<QorPngDoc *>(0x1)) << n;
            EXPECT_EQ(PlatHeapBytesInUse(), before) << n;
        }
    }
    QortTagListFree(hostTags);
}

// ---- I/O set ---------------------------------------------------------------

// A host set that records what reaches it and creates handle 777.
struct HostCalls {
    std::string narrowName;
    std::u16string wideName;
    // The number of closes and the handle of the last one, which show whether this set or another
    // one was used.
    int closes;
    int64_t closed;
} gHost;

// Notes the name and refuses, which sends an open that may create its target on to openWrite.
int64_t HostOpenNarrow(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    gHost.narrowName = static_cast<const char *>(name);
    return QORPNG_ERR_OPEN_READ;
}
int64_t HostCreateNarrow(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    gHost.narrowName = static_cast<const char *>(name);
    return 777;
}
// The name arrives as an untyped pointer, so this function must only sit in a version 4 set; in
// any other it would read narrow text as UTF-16.
int64_t HostOpenWide(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    gHost.wideName = static_cast<const char16_t *>(name);
    return QORPNG_ERR_OPEN_READ;
}
int64_t HostCreateWide(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    gHost.wideName = static_cast<const char16_t *>(name);
    return 777;
}
int32_t HostClose(int64_t h) {
    ++gHost.closes;
    gHost.closed = h;
    return 0;
}
// Read, write and seek only fill their places in the set; the tests here look at names and closes.
int32_t HostRead(int64_t, void *, uint32_t) { return 0; }
int32_t HostWrite(int64_t, const void *, uint32_t) { return 0; }
int64_t HostSeek(int64_t, int64_t offset, uint32_t) { return offset; }

// Only version 4 gets the functions for wide names; 3 and 5 get the narrow ones. `remove` stays
// null.
QorIOFns HostSet(uint16_t version) {
    QorIOFns set{};
    set.version = version;
    bool wide = version == 4;
    set.openRead = wide ? HostOpenWide : HostOpenNarrow;
    set.openWrite = wide ? HostCreateWide : HostCreateNarrow;
    set.close = HostClose;
    set.read = HostRead;
    set.write = HostWrite;
    set.seek = HostSeek;
    return set;
}

// Looks at the bytes outside the version (0 and 1) and the function pointers (8 to 63, seven of 8
// bytes), which the default sets must leave zero.
bool AllZero(const QorIOFns &set) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&set);
    for (size_t i = 2; i < 8; ++i)
        if (b[i]) return false;
    for (size_t i = 64; i < sizeof set; ++i)
        if (b[i]) return false;
    return true;
}

// Gives each test its own instance and clears gHost, which is global and would otherwise carry
// names and closes over from the test before.
class IOSet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(t.at<QorPngNewFn>(QORPNG_SLOT_NEW)(&doc), 0);
        tags = t.at<QorPngDocTagsFn>(QORPNG_SLOT_DOC_TAGS)(doc);
        gHost = HostCalls{};
    }
    void TearDown() override { t.at<QorPngDocFn>(QORPNG_SLOT_FREE)(doc); }
    // The slot chooses between the two names of the install operation.
    int32_t Set(const QorIOFns &set, int slot = QORPNG_SLOT_SET_IOFNS) {
        return t.at<QorPngSetIOFnsFn>(slot)(doc, &set);
    }
    QorIOFns Get(int slot) {
        QorIOFns out;
        // The fill makes any byte that the driver leaves unwritten show up in the comparisons.
        std::memset(&out, 0xCD, sizeof out);
        EXPECT_EQ(t.at<QorPngGetIOFnsFn>(slot)(doc, &out), 0);
        return out;
    }
    // Tags a document open needs, with `name` as a narrow name.
    void NameTarget(const std::string &name, uint32_t mode) {
        Tag *n = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
        QortTagSetData(n, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size()), name.c_str());
        // These tags are added without looking for existing ones, so call this once per instance.
        for (uint32_t number : {QORPNG_TAG_FORMAT, QORPNG_TAG_OPEN_ARG3, QORPNG_TAG_OPEN_ARG4}) {
            Tag *tag = QortTagNew(number, QORT_TYPE_LONG, 0);
            QortTagListAdd(tags, tag);
            QortTagSetValue(tag, number == QORPNG_TAG_FORMAT ? QORPNG_FORMAT_ID : 0);
        }
        // The mode tag is already in the list since creation and only changes its value.
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_OPEN_MODE), mode);
    }
    Table t;
    QorPngDoc *doc = nullptr;
    TagList *tags = nullptr;
};

// Before any set is installed, the two getters give different defaults: version 4 through the wide
// one, version 3 through the other.
TEST_F(IOSet, NewInstanceGivesTheWideSetAndTheNarrowDefault) {
    QorIOFns wide = Get(QORPNG_SLOT_GET_IOFNS_W);
    QorIOFns narrow = Get(QORPNG_SLOT_GET_IOFNS);
    EXPECT_EQ(wide.version, 4);
    EXPECT_EQ(narrow.version, 3);
    EXPECT_TRUE(AllZero(wide));
    EXPECT_TRUE(AllZero(narrow));
    for (const QorIOFns *s : {&wide, &narrow}) {
        EXPECT_NE(s->openRead, nullptr);
        EXPECT_NE(s->openWrite, nullptr);
        EXPECT_NE(s->remove, nullptr);
    }
    // The name functions differ, the handle functions are shared.
    EXPECT_NE(wide.openRead, narrow.openRead);
    EXPECT_NE(wide.openWrite, narrow.openWrite);
    EXPECT_NE(wide.remove, narrow.remove);
    EXPECT_EQ(wide.close, narrow.close);
    EXPECT_EQ(wide.read, narrow.read);
    EXPECT_EQ(wide.write, narrow.write);
    EXPECT_EQ(wide.seek, narrow.seek);
}

TEST_F(IOSet, InstalledSetsComeBackByteForByteThroughEitherName) {
    for (uint16_t version : {4, 3, 5}) {
        for (int slot : {QORPNG_SLOT_SET_IOFNS, QORPNG_SLOT_SET_IOFNS_W}) {
            // One number for both: version 4 with slot 19 reads 419.
            SCOPED_TRACE(version * 100 + slot);
            QorIOFns set = HostSet(version);
            unsigned char *bytes = reinterpret_cast<unsigned char *>(&set);
            // Non-zero patterns, such as 0xA2 in byte 2, so that a driver copying only the version
            // and the pointers would fail the comparison.
            for (size_t i = 2; i < 8; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
            for (size_t i = 64; i < sizeof set; ++i) bytes[i] = static_cast<unsigned char>(i);
            EXPECT_EQ(Set(set, slot), 0);
            // An installed wide set is not swapped for the narrow default.
            for (int get : {QORPNG_SLOT_GET_IOFNS, QORPNG_SLOT_GET_IOFNS_W}) {
                QorIOFns back = Get(get);
                EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0) << get;
            }
        }
    }
}

// Once installed, the narrow default counts as the host's choice, and even the wide getter returns
// it unchanged.
TEST_F(IOSet, TheNarrowDefaultInstalledBackStaysNarrow) {
    QorIOFns narrow = Get(QORPNG_SLOT_GET_IOFNS);
    Set(narrow);
    QorIOFns back = Get(QORPNG_SLOT_GET_IOFNS_W);
    EXPECT_EQ(std::memcmp(&back, &narrow, sizeof back), 0);
}

// The name of tag 4104 reaches a host set in the set's own width; a set of
// version 5 is not wide. Characters above 127: e-acute, euro sign.
TEST_F(IOSet, DocumentOpenHandsNamesToTheSetInItsWidth) {
    const std::string utf8 = u8"\u00e9\u20ac.png";
    NameTarget(utf8, QORPNG_OPEN_ALLOW_CREATE);
    for (uint16_t version : {3, 5, 4}) {
        SCOPED_TRACE(version);
        // Cleared for each version, so that a name left from the round before cannot satisfy the
        // check.
        gHost = HostCalls{};
        Set(HostSet(version));
        // openRead refuses, so the target is created: both opens see the name.
        EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_DOC_OPEN)(doc), 0);
        if (version == 4) EXPECT_EQ(gHost.wideName, u"\u00e9\u20ac.png");
        else EXPECT_EQ(gHost.narrowName, utf8);
        EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_DOC_CLOSE)(doc), 0);
        // The handle that openWrite returned must come back unchanged.
        EXPECT_EQ(gHost.closed, 777);
    }
}

// The target is opened through one set and freed after another is installed: the close goes to the
// newer one. A host that changes sets while a target is open must therefore supply a close that
// understands the old handle.
TEST_F(IOSet, FreeClosesTheTargetThroughTheSetInstalledThen) {
    NameTarget("x.png", QORPNG_OPEN_ALLOW_CREATE);
    Set(HostSet(3));
    ASSERT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_DOC_OPEN)(doc), 0);
    // Static, because a lambda that becomes a plain function pointer cannot capture; it is set to
    // 0 separately, as a static keeps its value when the test is repeated.
    static int otherCloses;
    otherCloses = 0;
    QorIOFns other = HostSet(3);
    other.close = [](int64_t h) -> int32_t {
        otherCloses += h == 777;
        return 0;
    };
    Set(other);
    EXPECT_EQ(t.at<QorPngDocFn>(QORPNG_SLOT_FREE)(doc), 0);
    // The instance is gone, so the pointer must not be used again before a new one is made.
    doc = nullptr;
    EXPECT_EQ(otherCloses, 1);
    EXPECT_EQ(gHost.closes, 0);
    ASSERT_EQ(t.at<QorPngNewFn>(QORPNG_SLOT_NEW)(&doc), 0);  // for TearDown
}

}  // namespace
