// fuzz_compact.cpp - libFuzzer target: compact writing end to end. The
// input chooses an image (colour type, bit depth, size, palette), how its
// pixels repeat (noise, copies from near and far back, gradients), the
// pieces the host cuts its rows into, the compact level and a number of
// write threads, and last the pixel bytes. The image is written through the
// driver's table with tag 0xF402 to a "mem:" RAM file on one thread and
// again on N; then
// - both files are the same, byte for byte;
// - the file's chunks are well formed, every CRC right, IEND last;
// - zlib inflates the image data (its Adler-32 right) to one filter byte
//   (0 to 4; 0 for palette images and depths below 8) and the row's bytes
//   for every row;
// - libpng, every check on, reads the rows that were written;
// - the driver, with verified reading on (and 2-bit images read), reads the
//   file back to the same rows in the host's layout.
// Now and then (one input in 32) the image is large enough for two 1 MiB
// segments, so that matches reach across a segment edge and the threads
// have segments to share. A crash, sanitizer report, leak or any difference is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "hostlibs/dudired/dudired.h"
#include "support/driver_table.h"

namespace {

const support::DriverTable &T() { return support::Driver(); }

struct Image {
    uint32_t width, height, depth;
    const fuzz::Kind *kind;
    size_t rowBytes;
    std::vector<uint16_t> colorMap;
    std::vector<uint8_t> rows;
};

// Writes the image to RAM file `name` at `level` on `threads` threads, the
// rows handed over `piece` bytes at a time; its bytes, or false.
bool Write(const Image &im, const std::string &name, uint32_t level, uint32_t threads, size_t piece,
           std::vector<uint8_t> *file) {
    QorPngDoc *doc = nullptr;
    CHECK(T().New(&doc) == 0);
    TagList *tags = T().DocTags(doc);
    CHECK(fuzz::NameTarget(tags, name, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ) == 0);
    CHECK(fuzz::SetLong(tags, QORPNG_TAG_COMPACT_LEVEL, level) == 0);
    if (threads > 1) CHECK(fuzz::SetLong(tags, QORPNG_TAG_WRITE_THREADS, threads) == 0);
    CHECK(T().DocOpen(doc) == 0);
    QorPngPage *page = nullptr;
    CHECK(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE) == 0);
    TagList *pageTags = T().PageTags(page);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_IMAGE_WIDTH), im.width);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_IMAGE_HEIGHT), im.height);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_BITS_PER_SAMPLE), im.depth);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_SAMPLES_PER_PIXEL), im.kind->samples);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_PHOTOMETRIC), im.kind->photometric);
    if (!im.colorMap.empty())
        QortTagSetData(QortTagListFind(pageTags, QORPNG_TAG_COLOR_MAP), 0, QORT_TYPE_SHORT,
                       static_cast<uint32_t>(im.colorMap.size()), im.colorMap.data());
    bool ok = true;
    const size_t total = im.rows.size();
    for (size_t at = 0; at < total && ok; at += piece) {
        const uint32_t n = static_cast<uint32_t>(total - at < piece ? total - at : piece);
        ok = T().PageWrite(page, im.rows.data() + at, n) >= 0;
    }
    ok = T().PageClose(page) == 0 && ok;
    T().Free(doc);
    size_t size = 0;
    if (ok) ok = DudiGet(name.c_str(), nullptr, 0, &size) == 0;
    if (ok) {
        file->assign(size, 0);
        ok = DudiGet(name.c_str(), file->data(), size, nullptr) == static_cast<int32_t>(size);
    }
    DudiRemove(name.c_str());
    return ok;
}

// Reads the file back through the table, verifying its CRCs and Adler-32:
// its rows, or false.
bool DriverRows(const std::vector<uint8_t> &file, const std::string &name, size_t total,
                std::vector<uint8_t> *rows) {
    if (DudiPut(name.c_str(), file.data(), file.size()) != 0) return false;
    QorPngDoc *doc = nullptr;
    bool ok = T().New(&doc) == 0;
    if (ok) {
        TagList *tags = T().DocTags(doc);
        ok = fuzz::NameTarget(tags, name, 0) == 0 && fuzz::SetLong(tags, QORPNG_TAG_VERIFY, 1) == 0 &&
             fuzz::SetLong(tags, QORPNG_TAG_FIDELITY, QORPNG_FIDELITY_DEPTH2) == 0 && T().DocOpen(doc) == 0;
    }
    QorPngPage *page = nullptr;
    ok = ok && T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ) == 0;
    if (ok) {
        rows->assign(total, 0);
        size_t at = 0;
        while (at < total) {
            const uint32_t n = total - at < 65536 ? static_cast<uint32_t>(total - at) : 65536u;
            const int32_t got = T().PageRead(page, rows->data() + at, n);
            if (got <= 0) break;
            at += static_cast<size_t>(got);
        }
        uint8_t extra[2];
        ok = at == total && T().PageRead(page, extra, 2) == -1 && T().Error(doc) == QORPNG_ERR_NO_MORE_DATA;
    }
    if (doc) T().Free(doc);
    DudiRemove(name.c_str());
    return ok;
}

// The pixels past the input's bytes, by `mode`: 0 noise from the input, 1
// copies of what came `distance` bytes before with every `period`-th byte
// changed, 2 a gradient along the rows with a little noise, 3 the input's
// bytes repeated row above row.
void FillRows(Image &im, std::vector<uint8_t> given, uint32_t mode, uint32_t distance, uint32_t period) {
    std::vector<uint8_t> &rows = im.rows;
    const size_t total = rows.size();
    if (given.empty()) given.push_back(0x5A);
    const size_t start = given.size() < total ? given.size() : total;
    std::copy(given.begin(), given.begin() + start, rows.begin());
    uint32_t x = 12345;
    for (size_t i = start; i < total; ++i) {
        x = x * 1103515245u + 12345u;
        switch (mode) {
        case 0: rows[i] = static_cast<uint8_t>(given[i % given.size()] * 31 + i); break;
        case 1:
            rows[i] = i >= distance ? rows[i - distance] : given[i % given.size()];
            if (period && i % period == 0) rows[i] = static_cast<uint8_t>(rows[i] + (x >> 24));
            break;
        case 2: rows[i] = static_cast<uint8_t>(i % im.rowBytes + i / im.rowBytes + (x >> 30)); break;
        default: rows[i] = i >= im.rowBytes ? rows[i - im.rowBytes] : given[i % given.size()]; break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (T().setup != 0) return 0;
    fuzz::Choices in(data, size);
    Image im;
    im.kind = &fuzz::kKinds[in.Below(4)];  // the kinds the driver writes
    uint32_t depths = 0;
    while (depths < 5 && im.kind->depths[depths]) ++depths;
    im.depth = im.kind->depths[in.Below(depths)];
    // One input in 32 is large: 1.1 to 1.7 MiB of rows, two segments,
    // at the levels 1 to 4 (the others take seconds here).
    const bool large = (in.Byte() & 0x1F) == 0x1F;
    uint32_t largeBytes = 0;
    if (large) {
        im.width = 256 + in.Below(1792);  // not millions of tiny rows
        largeBytes = (1u << 20) + 50000 + in.Below(600000);
    } else {
        im.width = 1 + in.Below(in.Flag() ? 300 : 40);
        im.height = 1 + in.Below(in.Flag() ? 80 : 10);
    }
    const uint32_t level = 1 + in.Below(large ? 4 : 9);
    const uint32_t threads = 2 + in.Below(7);
    const uint32_t pieceChoice = in.Byte();
    const uint32_t mode = in.Below(4);
    const uint32_t distance = 1 + in.Below(large ? 1u << 21 : 40000);
    const uint32_t period = in.Below(4096);
    im.rowBytes = (size_t{im.width} * im.depth * im.kind->samples + 7) / 8;
    if (large) im.height = static_cast<uint32_t>(largeBytes / im.rowBytes + 1);
    const size_t total = im.rowBytes * im.height;
    if (im.kind->photometric == QORPNG_PHOTOMETRIC_PALETTE)
        for (uint32_t i = 0; i < 3u << im.depth; ++i) im.colorMap.push_back(static_cast<uint16_t>(in.Byte() * 257u));
    im.rows.assign(total, 0);
    FillRows(im, in.Bytes(total), mode, distance, period);

    static int serial = 0;
    const std::string name = "mem:fuzz-compact-" + std::to_string(++serial) + ".png";
    // The rows in pieces: whole, one row, or a fixed size from 1 byte up
    // (large images at least a row, so that a run stays short).
    size_t piece = pieceChoice == 0 ? total : pieceChoice == 1 ? im.rowBytes : pieceChoice - 1;
    if (large && piece < im.rowBytes) piece = im.rowBytes;
    std::vector<uint8_t> one, many;
    CHECK(Write(im, name, level, 1, piece, &one));
    CHECK(Write(im, name, level, threads, piece, &many));
    CHECK(one == many);

    if (const char *dump = std::getenv("QORPNG_FUZZ_DUMP")) {
        if (FILE *f = std::fopen(dump, "wb")) {
            std::fwrite(one.data(), 1, one.size(), f);
            std::fclose(f);
        }
    }
    std::vector<uint8_t> idat, inflated, decoded;
    CHECK(fuzz::ChunksValid(one, &idat));
    CHECK(fuzz::ZlibInflate(idat, &inflated));
    CHECK(inflated.size() == (im.rowBytes + 1) * im.height);
    const bool keepsNone = im.kind->photometric == QORPNG_PHOTOMETRIC_PALETTE || im.depth < 8;
    for (size_t y = 0; y < im.height; ++y) {
        const uint8_t type = inflated[y * (im.rowBytes + 1)];
        CHECK(type <= 4 && (!keepsNone || type == 0));
    }
    // libpng leaves the bits past a row's last pixel as its buffer had them.
    std::vector<uint8_t> pixels = im.rows;
    const uint32_t usedBits = static_cast<uint32_t>((uint64_t{im.width} * im.depth * im.kind->samples) % 8);
    if (usedBits)
        for (size_t y = 0; y < im.height; ++y)
            pixels[(y + 1) * im.rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> usedBits);
    CHECK(fuzz::LibpngRows(one, &decoded) && decoded == pixels);
    std::vector<uint8_t> back;
    CHECK(DriverRows(one, name, total, &back) && back == fuzz::HostLayout(im.rows, im.depth));
    return 0;
}
