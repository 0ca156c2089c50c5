// handdoc.h - a QorPngDoc set up by hand on the in-memory I/O set
// (support/memio.h), for unit tests that open pages without going through
// the instance operations, and small readers of page tags. The files are
// built with support/pngfile.h.
#ifndef QORPNG_TESTS_READING_HANDDOC_H
#define QORPNG_TESTS_READING_HANDDOC_H

#include <gtest/gtest.h>

#include <optional>

#include "base/page.h"
#include "platform/platform.h"
#include "support/memio.h"
#include "support/pngfile.h"

using pngfile::Bytes;
using pngfile::PngFile;
using pngfile::PutBE32;

struct HandDoc {
    QorPngDoc doc{};

    HandDoc() {
        doc.handle = -1;
        PageListInit(&doc.pages);
        QortTagListNew(&doc.tags);
        doc.io = memio::Set();
    }
    // A document open for reading on `bytes`, as the signature check leaves it.
    explicit HandDoc(const Bytes &bytes) : HandDoc() {
        static int serial = 0;
        std::string name = "hand" + std::to_string(++serial);
        memio::Put(name, bytes);
        doc.handle = memio::OpenName(memio::Wide(name));
        doc.position = 8;
        doc.dataStart = 8;
        doc.end = static_cast<int64_t>(bytes.size());
    }
    ~HandDoc() {
        QorPngDocClose(&doc);
        QortTagListFree(doc.tags);
    }
    int PageCount() const {
        int n = 0;
        for (const PageLinks *l = doc.pages.nextPage; l != &doc.pages; l = l->nextPage) ++n;
        return n;
    }
};

// The single value of tag `number` in `list`, or nothing when the tag is
// absent or holds no value.
inline std::optional<uint32_t> TagValue(TagList *list, uint32_t number) {
    Tag *tag = QortTagListFind(list, number);
    uint32_t v = 0;
    if (!tag || QortTagGetValue(tag, &v) != 0) return std::nullopt;
    return v;
}

// The rational of tag `number` as {numerator, denominator}, or nothing.
inline std::optional<std::pair<uint32_t, uint32_t>> TagRational(TagList *list, uint32_t number) {
    Tag *tag = QortTagListFind(list, number);
    uint32_t r[2];
    if (!tag || QortTagGetData(tag, 0, QORT_TYPE_RATIONAL, 1, r) != 0) return std::nullopt;
    return std::make_pair(r[0], r[1]);
}

// The numbers of the tags of `list`, in list order.
inline std::vector<uint32_t> TagNumbers(TagList *list) {
    std::vector<uint32_t> numbers;
    for (int32_t i = 0; i < QortTagListCount(list); ++i) {
        Tag *tag = QortTagListGetAt(list, i);
        uint32_t number = 0;
        // A tag's number is what QortTagListFind looks for.
        for (uint32_t n : {256u, 257u, 258u, 259u, 262u, 274u, 277u, 282u, 283u, 320u, 2319u})
            if (QortTagListFind(list, n) == tag) number = n;
        numbers.push_back(number);
    }
    return numbers;
}

// All 16-bit values of tag `number`; empty when absent.
inline std::vector<uint16_t> TagShorts(TagList *list, uint32_t number) {
    Tag *tag = QortTagListFind(list, number);
    uint32_t count = 0;
    if (!tag || QortTagGetCount(tag, &count) != 0) return {};
    std::vector<uint16_t> v(count);
    if (count && QortTagGetData(tag, 0, QORT_TYPE_SHORT, count, v.data()) != 0) return {};
    return v;
}

#endif
