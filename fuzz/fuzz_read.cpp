// fuzz_read.cpp - libFuzzer target: the input is a file read as a host
// reads one. It is served by an in-memory I/O set installed with
// QorPngSetIOFns (no file is touched), opened as a document, its page 0
// opened and read row by row (at most 64 KiB a call) to the end and once
// past it; then the page is reset and read again, in pieces whose size the
// input's last byte picks. The byte before it picks the reading options:
// verified reading (bit 0) and the full-fidelity bits (bits 1 to 4).
// Any crash, sanitizer report or leak is a finding; every result code is
// acceptable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "host/qort.h"
#include "support/driver_table.h"
#include "support/hosttags.h"
#include "support/memio.h"
#include <qorpng/qorpng.h>

namespace {

using support::SetLong;

// Reads up to `rows` rows of `rowBytes` in pieces of `piece` bytes.
void ReadRows(QorPngPage *page, std::vector<uint8_t> &buf, uint64_t total, uint32_t piece) {
    const support::DriverTable &t = support::Driver();
    uint64_t at = 0;
    while (at < total) {
        uint32_t n = static_cast<uint32_t>(total - at < piece ? total - at : piece);
        int32_t got = t.PageRead(page, buf.data(), n);
        if (got <= 0) return;
        at += static_cast<uint32_t>(got);
    }
    t.PageRead(page, buf.data(), 2);  // past the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Every size a header claims is read: what the page allocates follows
    // the data its stream delivers (the page memory limit bounds the rest),
    // and this host reads in pieces of at most 64 KiB.
    const support::DriverTable &t = support::Driver();
    if (t.setup != 0) return 0;
    static const QorIOFns set = memio::Set();
    memio::S().Reset();
    memio::S().readOnly = true;
    memio::Put("fuzz.png", std::vector<uint8_t>(data, data + size));

    QorPngDoc *doc = nullptr;
    if (t.New(&doc) != 0) return 0;
    TagList *tags = t.DocTags(doc);
    Tag *name = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    static const char kName[] = "fuzz.png";
    if (t.SetIOFns(doc, &set) != 0 || !name ||
        QortTagSetData(name, 0, QORT_TYPE_ASCII, sizeof kName, kName) != 0 ||
        SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID) != 0 ||
        SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0) != 0 || SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0) != 0 ||
        SetLong(tags, QORPNG_TAG_OPEN_MODE, 0) != 0 ||
        (size >= 2 && (SetLong(tags, QORPNG_TAG_VERIFY, data[size - 2] & 1u) != 0 ||
                       SetLong(tags, QORPNG_TAG_FIDELITY, (data[size - 2] >> 1) & 0xFu) != 0)) ||
        t.DocOpen(doc) != 0) {
        t.Free(doc);
        return 0;
    }
    QorPngPage *page = nullptr;
    if (t.PageOpen(doc, &page, 0, QORPNG_PAGE_READ) == 0) {
        // Row size in the host layout, as the page's tags give it.
        TagList *pageTags = t.PageTags(page);
        uint32_t w = 0, h = 0, depth = 0, spp = 0;
        for (auto [number, value] : {std::pair<uint32_t, uint32_t *>{QORPNG_TAG_IMAGE_WIDTH, &w},
                                     {QORPNG_TAG_IMAGE_HEIGHT, &h},
                                     {QORPNG_TAG_BITS_PER_SAMPLE, &depth},
                                     {QORPNG_TAG_SAMPLES_PER_PIXEL, &spp}})
            if (Tag *tag = QortTagListFind(pageTags, number)) QortTagGetValue(tag, value);
        uint64_t rowBytes = (uint64_t{w} * depth * spp + 7) / 8;
        if (rowBytes == 0) rowBytes = 1;
        const uint32_t first = rowBytes < 65536 ? static_cast<uint32_t>(rowBytes) : 65536u;
        std::vector<uint8_t> buf(first + 16);
        ReadRows(page, buf, rowBytes * h, first);
        t.PageReset(page);
        uint32_t piece = 1u + data[size - 1] % 128u;
        if (piece > first) piece = first;
        if (depth == 16) piece += piece & 1;  // 16-bit reads stay on sample pairs
        buf.resize(piece + 16);
        ReadRows(page, buf, rowBytes * h, piece);
    }
    t.Free(doc);  // closes the page with the document
    return 0;
}
