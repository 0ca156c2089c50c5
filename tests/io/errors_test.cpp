// errors_test.cpp - the mapping of system errors to toolkit codes, and the
// dispatch layer: which width of name each kind of set receives, and that
// everything else passes through unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/iofns.h"
#include "platform/platform.h"

namespace {

struct MapCase {
    uint32_t lastError;
    int32_t expected;  // with fallback -4546
};

TEST(MapLastError, EveryRowOfTheTableAndTheFallback) {
    // The rows match exact codes, not ranges: 33 gives -4542 while its neighbour 32 falls through
    // to -4546. 0 takes the fallback too, so a failed call that set no last error still yields an
    // error code.
    const MapCase cases[] = {
        {1, -4501}, {87, -4501},
        {2, -4514}, {3, -4514}, {18, -4514},
        {4, -4523}, {8, -4523}, {16, -4523}, {26, -4523}, {109, -4523}, {206, -4523},
        {234, -4523},
        {5, -4513}, {12, -4513},
        {6, -4510},
        {33, -4542},
        {36, -4543},
        // Not in the table: the fallback, no error at all included.
        {0, -4546}, {32, -4546}, {112, -4546}, {123, -4546}, {1113, -4546},
    };
    for (const MapCase &c : cases) {
        // MapLastError takes only the fallback as an argument; the code it maps is the platform's
        // last error, so that must be set before each call.
        PlatSetLastError(c.lastError);
        EXPECT_EQ(MapLastError(-4546), c.expected) << "last error " << c.lastError;
    }
}

// A set that records what reaches its slots.
struct Seen {
    std::string narrow;     // a narrow name, as bytes
    std::u16string wide;    // a wide name
    // Still null after a reset if no open or remove slot ran, which the failure tests rely on.
    const void *pointer;    // the name pointer itself
    uint32_t args[4];
    int64_t handle;
    const void *buffer;
    // Byte count for reads and writes; RecSeek stores the origin here.
    uint32_t count;
    int64_t offset;
} gSeen;

// Both branches compile for either width because name is a void pointer. The text is copied, so
// the checks don't depend on the name outliving the slot call.
template <bool Wide>
void Note(const void *name) {
    gSeen.pointer = name;
    if (Wide) gSeen.wide = static_cast<const char16_t *>(name);
    else gSeen.narrow = static_cast<const char *>(name);
}

template <bool Wide>
int64_t RecOpen(const void *name, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Note<Wide>(name);
    gSeen.args[0] = a, gSeen.args[1] = b, gSeen.args[2] = c, gSeen.args[3] = d;
    return 1234;
}
template <bool Wide>
int32_t RecRemove(const void *name, uint16_t value) {
    Note<Wide>(name);
    // Returning the argument checks it and the result together: 0xBEEF must come back as 48879,
    // where a sign-extended 16-bit value would be -16657.
    return value;
}
int32_t RecClose(int64_t h) { gSeen.handle = h; return -3; }
int32_t RecRead(int64_t h, void *b, uint32_t n) { gSeen.handle = h, gSeen.buffer = b, gSeen.count = n; return 17; }
int32_t RecWrite(int64_t h, const void *b, uint32_t n) { gSeen.handle = h, gSeen.buffer = b, gSeen.count = n; return -9; }
// The result needs more than 32 bits; cut to 32 it would be 0.
int64_t RecSeek(int64_t h, int64_t o, uint32_t origin) { gSeen.handle = h, gSeen.offset = o, gSeen.count = origin; return 1LL << 40; }

QorIOFns RecordingSet(uint16_t version) {
    QorIOFns set{};
    set.version = version;
    // The recorder's width must match what the dispatch layer sends. A narrow recorder given
    // UTF-16 would stop at the zero byte in the first character and, on a little-endian machine,
    // record just "/".
    bool wide = version == 4;
    set.openRead = wide ? RecOpen<true> : RecOpen<false>;
    set.openWrite = wide ? RecOpen<true> : RecOpen<false>;
    set.remove = wide ? RecRemove<true> : RecRemove<false>;
    set.close = RecClose;
    set.read = RecRead;
    set.write = RecWrite;
    set.seek = RecSeek;
    return set;
}

// e-acute, euro sign, a character outside the BMP (a surrogate pair).
const char16_t kWideName[] = u"/x/\u00e9\u20ac\U0001F600.png";
// 16 bytes against 11 UTF-16 units: the three special characters take 2, 3 and 4 bytes here, but
// 1, 1 and 2 units in the wide name.
const char kUtf8Name[] = u8"/x/\u00e9\u20ac\U0001F600.png";

TEST(Dispatch, WideSetGetsTheNameUnchangedOthersGetUtf8) {
    // 5 shows that the wide form needs version 4 exactly, not 4 or above.
    for (uint16_t version : {3, 4, 5, 0, 2}) {
        SCOPED_TRACE(version);
        QorIOFns set = RecordingSet(version);
        // Without the reset, values left by the previous call could satisfy the checks.
        gSeen = Seen{};
        EXPECT_EQ(IOOpenRead(&set, kWideName, 0x130000, 7, 9, 0x32), 1234);
        EXPECT_EQ(gSeen.args[0], 0x130000u);
        EXPECT_EQ(gSeen.args[1], 7u);
        EXPECT_EQ(gSeen.args[2], 9u);
        EXPECT_EQ(gSeen.args[3], 0x32u);
        if (version == 4) {
            // Comparing addresses, not text, proves that the wide name is handed over without a
            // copy.
            EXPECT_EQ(gSeen.pointer, static_cast<const void *>(kWideName));
        } else {
            EXPECT_EQ(gSeen.narrow, kUtf8Name);
        }
        gSeen = Seen{};
        EXPECT_EQ(IOOpenWrite(&set, kWideName, 1, 2, 3, 4), 1234);
        EXPECT_EQ(gSeen.args[3], 4u);
        if (version == 4) EXPECT_EQ(gSeen.wide, kWideName);
        else EXPECT_EQ(gSeen.narrow, kUtf8Name);
        gSeen = Seen{};
        EXPECT_EQ(IORemove(&set, kWideName, 0xBEEF), 0xBEEF);
        if (version == 4) EXPECT_EQ(gSeen.wide, kWideName);
        else EXPECT_EQ(gSeen.narrow, kUtf8Name);
    }
}

TEST(Dispatch, HandleOperationsPassArgumentsAndResultsUnchanged) {
    for (uint16_t version : {3, 4}) {
        QorIOFns set = RecordingSet(version);
        char buffer[4];
        // Cut to 32 bits this handle would become 3, so the comparison catches any narrowing.
        const int64_t handle = (1LL << 50) + 3;
        EXPECT_EQ(IOClose(&set, handle), -3);
        EXPECT_EQ(gSeen.handle, handle);
        // The count may exceed the 4-byte buffer because RecRead stores the pointer without
        // touching the memory.
        EXPECT_EQ(IORead(&set, handle, buffer, 4000000000u), 17);
        EXPECT_EQ(gSeen.buffer, buffer);
        EXPECT_EQ(gSeen.count, 4000000000u);
        EXPECT_EQ(IOWrite(&set, handle, buffer, 5), -9);
        EXPECT_EQ(IOSeek(&set, handle, -(1LL << 33), 2), 1LL << 40);
        EXPECT_EQ(gSeen.offset, -(1LL << 33));
        EXPECT_EQ(gSeen.count, 2u);
    }
}

TEST(Dispatch, NameCopyWithoutMemoryFailsTheCallWithoutCallingTheSlot) {
    // Version 3 forces a converted copy of the name; a version 4 set is given the caller's pointer
    // and has no copy to fail.
    QorIOFns set = RecordingSet(3);
    gSeen = Seen{};
    // Armed again before each call, so that the failure falls on that call's own first allocation.
    PlatAllocFailAt(1);
    EXPECT_EQ(IOOpenRead(&set, kWideName, 0, 0, 0, 0), QORPNG_ERR_NO_MEMORY);
    PlatAllocFailAt(1);
    EXPECT_EQ(IOOpenWrite(&set, kWideName, 0, 0, 0, 0), QORPNG_ERR_NO_MEMORY);
    PlatAllocFailAt(1);
    EXPECT_EQ(IORemove(&set, kWideName, 0), QORPNG_ERR_NO_MEMORY);
    // Turns the forced failure off so that it can't reach later tests.
    PlatAllocFailAt(0);
    // gSeen was reset once, before the first call, so this covers all three.
    EXPECT_EQ(gSeen.pointer, nullptr);
}

TEST(Dispatch, NameThatIsNotValidUtf16FailsWithTheOpensOwnCode) {
    QorIOFns set = RecordingSet(3);
    // 0xD800 must be followed by a unit from 0xDC00 to 0xDFFF; 'b' is not one, so the conversion
    // to UTF-8 fails.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};  // unpaired high surrogate
    gSeen = Seen{};
    EXPECT_EQ(IOOpenRead(&set, lone, 0, 0, 0, 0), QORPNG_ERR_OPEN_READ);
    EXPECT_EQ(IOOpenWrite(&set, lone, 0, 0, 0, 0), QORPNG_ERR_CREATE_FILE);
    EXPECT_EQ(gSeen.pointer, nullptr);
}

TEST(CodePages, ConversionsRoundTripAndLeaveNothingAllocated) {
    // Taken before the first conversion, so the final comparison counts both results, which the
    // caller must free.
    size_t before = PlatHeapBytesInUse();
    char *narrow = WideToAnsi(kWideName);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, kUtf8Name);
    char16_t *wide = AnsiToWide(narrow);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), kWideName);
    GlobalLockedFree(narrow);
    GlobalLockedFree(wide);
    EXPECT_EQ(PlatHeapBytesInUse(), before);
}

}  // namespace
