// tags_test.cpp - the stand-in tag library: lists, tags of every field
// type, conversions between the integer types, wide strings, flags, and
// reads and writes outside a tag's items, which must fail without touching
// memory they do not own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/qort.h"

namespace {

// A list that frees itself.
struct List {
    TagList *list = nullptr;
    List() { EXPECT_EQ(QortTagListNew(&list), 0); }
    ~List() { QortTagListFree(list); }
};

Tag *Added(List &l, uint32_t number, uint32_t type) {
    Tag *t = QortTagNew(number, type, 0);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(QortTagListAdd(l.list, t), 0);
    return t;
}

TEST(TagList, AddFindCountGetAtAndOwnership) {
    List l;
    EXPECT_EQ(QortTagListCount(l.list), 0);
    Tag *a = Added(l, 256, QORT_TYPE_LONG);
    Tag *b = Added(l, 320, QORT_TYPE_SHORT);
    EXPECT_EQ(QortTagListCount(l.list), 2);
    EXPECT_EQ(QortTagListFind(l.list, 256), a);
    EXPECT_EQ(QortTagListFind(l.list, 320), b);
    EXPECT_EQ(QortTagListFind(l.list, 257), nullptr);
    EXPECT_EQ(QortTagListGetAt(l.list, 0), a);
    EXPECT_EQ(QortTagListGetAt(l.list, 1), b);
    EXPECT_EQ(QortTagListGetAt(l.list, 2), nullptr);
    EXPECT_EQ(QortTagListGetAt(l.list, -1), nullptr);
    // One tag per number; a tag belongs to one list; an owned tag is not
    // freed by hand.
    Tag *dup = QortTagNew(256, QORT_TYPE_SHORT, 0);
    EXPECT_EQ(QortTagListAdd(l.list, dup), QORT_ERR_DUPLICATE);
    EXPECT_EQ(QortTagFree(dup), 0);
    List other;
    EXPECT_EQ(QortTagListAdd(other.list, a), QORT_ERR_DUPLICATE);
    EXPECT_EQ(QortTagFree(a), QORT_ERR_DUPLICATE);
    // Null arguments.
    EXPECT_EQ(QortTagListNew(nullptr), QORT_ERR_NULL);
    EXPECT_EQ(QortTagListCount(nullptr), QORT_ERR_NULL);
    EXPECT_EQ(QortTagListFind(nullptr, 256), nullptr);
    EXPECT_EQ(QortTagListAdd(l.list, nullptr), QORT_ERR_NULL);
    EXPECT_EQ(QortTagNew(1, 9, 0), nullptr) << "unknown field type";
}

TEST(Tag, IntegerTypesConvertAndRangeCheck) {
    List l;
    Tag *s = Added(l, 258, QORT_TYPE_SHORT);
    Tag *n = Added(l, 256, QORT_TYPE_LONG);
    uint32_t v = 0, count = 0, flags = 0;
    EXPECT_EQ(QortTagGetValue(s, &v), QORT_ERR_NO_VALUE);
    EXPECT_EQ(QortTagSetValue(s, 0x10000), QORT_ERR_RANGE);
    EXPECT_EQ(QortTagSetValue(s, 0xFFFF), 0);
    EXPECT_EQ(QortTagGetValue(s, &v), 0);
    EXPECT_EQ(v, 0xFFFFu);
    // Three items written as LONG into the SHORT tag, read back as both.
    const uint32_t longs[3] = {1, 2, 65535};
    EXPECT_EQ(QortTagSetData(s, 0, QORT_TYPE_LONG, 3, longs), 0);
    EXPECT_EQ(QortTagGetCount(s, &count), 0);
    EXPECT_EQ(count, 3u);
    uint16_t shorts[3] = {};
    EXPECT_EQ(QortTagGetData(s, 0, QORT_TYPE_SHORT, 3, shorts), 0);
    EXPECT_EQ(shorts[2], 65535);
    uint32_t back[3] = {};
    EXPECT_EQ(QortTagGetData(s, 0, QORT_TYPE_LONG, 3, back), 0);
    EXPECT_EQ(back[1], 2u);
    const uint32_t tooBig = 70000;
    EXPECT_EQ(QortTagSetData(s, 1, QORT_TYPE_LONG, 1, &tooBig), QORT_ERR_RANGE);
    EXPECT_EQ(QortTagGetData(s, 1, QORT_TYPE_SHORT, 1, shorts), 0);
    EXPECT_EQ(shorts[0], 2) << "a refused write changed the value";
    // A LONG value above 0xFFFF cannot be read as SHORT; nothing is written.
    EXPECT_EQ(QortTagSetValue(n, 70000), 0);
    uint16_t guard = 0x1234;
    EXPECT_EQ(QortTagGetData(n, 0, QORT_TYPE_SHORT, 1, &guard), QORT_ERR_RANGE);
    EXPECT_EQ(guard, 0x1234);
    // Setting a value sets the changed flag; flags are otherwise the host's.
    EXPECT_EQ(QortTagSetFlags(n, 0), 0);
    EXPECT_EQ(QortTagSetValue(n, 5), 0);
    EXPECT_EQ(QortTagGetFlags(n, &flags), 0);
    EXPECT_EQ(flags, QORT_FLAG_CHANGED);
    EXPECT_EQ(QortTagSetFlags(n, flags & ~QORT_FLAG_CHANGED), 0);
    EXPECT_EQ(QortTagGetFlags(n, &flags), 0);
    EXPECT_EQ(flags, 0u);
}

TEST(Tag, RationalsAndTypesThatDoNotConvert) {
    List l;
    Tag *r = Added(l, 282, QORT_TYPE_RATIONAL);
    const uint32_t res[2] = {72, 1};
    EXPECT_EQ(QortTagSetData(r, 0, QORT_TYPE_RATIONAL, 1, res), 0);
    uint32_t count = 0, got[2] = {};
    EXPECT_EQ(QortTagGetCount(r, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(QortTagGetData(r, 0, QORT_TYPE_RATIONAL, 1, got), 0);
    EXPECT_EQ(got[0], 72u);
    EXPECT_EQ(got[1], 1u);
    uint32_t v;
    EXPECT_EQ(QortTagGetValue(r, &v), QORT_ERR_TYPE);
    EXPECT_EQ(QortTagGetData(r, 0, QORT_TYPE_LONG, 1, got), QORT_ERR_TYPE);
    EXPECT_EQ(QortTagSetValue(r, 1), QORT_ERR_TYPE);
    Tag *a = Added(l, 4104, QORT_TYPE_ASCII);
    EXPECT_EQ(QortTagSetValue(a, 1), QORT_ERR_TYPE);
    EXPECT_EQ(QortTagGetData(a, 0, QORT_TYPE_SHORT, 0, got), QORT_ERR_TYPE);
}

TEST(Tag, NarrowAndWideStrings) {
    List l;
    Tag *narrow = Added(l, 4104, QORT_TYPE_ASCII);
    EXPECT_EQ(QortTagSetData(narrow, 0, QORT_TYPE_ASCII, 6, "a.png"), 0);
    uint32_t count = 0, flags = 0;
    EXPECT_EQ(QortTagGetCount(narrow, &count), 0);
    EXPECT_EQ(count, 6u);  // bytes, the NUL included
    char text[6];
    EXPECT_EQ(QortTagGetData(narrow, 0, QORT_TYPE_ASCII, 6, text), 0);
    EXPECT_STREQ(text, "a.png");

    // A wide string: type 7 units on a tag flagged 0x10.
    Tag *wide = Added(l, 4105, QORT_TYPE_ASCII);
    const char16_t name[] = u"m\u00E9m:\U0001F600";  // 7 units with the NUL
    EXPECT_EQ(QortTagSetFlags(wide, QORT_FLAG_WIDE), 0);
    EXPECT_EQ(QortTagSetData(wide, 0, QORT_TYPE_UNDEFINED, 7, name), 0);
    EXPECT_EQ(QortTagGetFlags(wide, &flags), 0);
    EXPECT_EQ(flags, QORT_FLAG_WIDE | QORT_FLAG_CHANGED);
    EXPECT_EQ(QortTagUnicodeGetCount(wide, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(QortTagGetCount(wide, &count), 0);
    EXPECT_EQ(count, 14u);  // the ASCII tag counts bytes
    char16_t back[7];
    EXPECT_EQ(QortTagGetData(wide, 0, QORT_TYPE_UNDEFINED, 7, back), 0);
    EXPECT_EQ(std::memcmp(back, name, sizeof back), 0);
    Tag *number = Added(l, 256, QORT_TYPE_LONG);
    EXPECT_EQ(QortTagUnicodeGetCount(number, &count), QORT_ERR_TYPE);
}

// Every read or write that reaches past the value fails with a negative
// code and leaves the caller's buffer and the value as they were.
TEST(Tag, OutsideTheItemsTouchesNothing) {
    List l;
    Tag *t = Added(l, 320, QORT_TYPE_SHORT);
    ASSERT_EQ(QortTagSetCount(t, 4), 0);  // four zero items
    struct Case {
        uint32_t first, count;
    } reads[] = {
        {0, 5},           // one item too many
        {4, 1},           // starts at the end
        {3, 2},           // straddles the end
        {0xFFFFFFFF, 2},  // first + count wraps 32 bits
        {1, 0xFFFFFFFF},
    };
    for (const Case &c : reads) {
        uint16_t buffer[8];
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_LT(QortTagGetData(t, c.first, QORT_TYPE_SHORT, c.count, buffer), 0)
            << c.first << "+" << c.count;
        for (uint16_t b : buffer) ASSERT_EQ(b, 0xABAB) << "buffer touched";
    }
    // Writes that would grow the value past what a tag may hold.
    const uint16_t one = 7;
    EXPECT_LT(QortTagSetData(t, 0xFFFFFFFF, QORT_TYPE_SHORT, 1, &one), 0);
    EXPECT_LT(QortTagSetData(t, 0x40000000, QORT_TYPE_SHORT, 1, &one), 0);
    EXPECT_LT(QortTagSetCount(t, 0x40000000), 0);
    uint32_t count = 0;
    EXPECT_EQ(QortTagGetCount(t, &count), 0);
    EXPECT_EQ(count, 4u) << "a refused write resized the value";
    // A write just past the end grows the value, filling the gap with 0.
    EXPECT_EQ(QortTagSetData(t, 5, QORT_TYPE_SHORT, 1, &one), 0);
    uint16_t all[6];
    EXPECT_EQ(QortTagGetData(t, 0, QORT_TYPE_SHORT, 6, all), 0);
    EXPECT_EQ(all[4], 0);
    EXPECT_EQ(all[5], 7);
    // Wide reads count 16-bit units: an odd byte length leaves a half unit.
    Tag *s = Added(l, 4104, QORT_TYPE_ASCII);
    ASSERT_EQ(QortTagSetData(s, 0, QORT_TYPE_ASCII, 3, "ab"), 0);
    char16_t units[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
    EXPECT_LT(QortTagGetData(s, 0, QORT_TYPE_UNDEFINED, 2, units), 0);
    EXPECT_EQ(units[0], 0x5A5A);
    EXPECT_EQ(QortTagGetData(s, 0, QORT_TYPE_UNDEFINED, 1, units), 0);
    EXPECT_EQ(units[1], 0x5A5A);
}

}  // namespace
