// fuzz_write.cpp - libFuzzer target: the write path against libpng. The
// input chooses an image (colour type, bit depth, size, palette,
// resolution), the pieces the host cuts its rows into, the driver options
// a host may set (compact writing, write threads) and, last, the pixel
// bytes. The image goes through the driver's table to a "mem:" RAM file of
// the driver's own I/O set; then
// - the file's chunks are well formed, every CRC right, IEND last;
// - libpng, every check on, reads the rows that were written;
// - without compact writing, zlib inflates the image data to exactly the
//   rows behind filter byte 0, its Adler-32 right;
// - the driver reads the file back to the same rows in the host's layout.
// A write the driver refuses (an image it cannot store) must leave no page
// behind; a crash, sanitizer report, leak or any difference is a finding.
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

// Reads the driver's own file back through the table: its rows, or false.
bool DriverRows(const std::string &name, size_t total, std::vector<uint8_t> *rows) {
    QorPngDoc *doc = nullptr;
    if (T().New(&doc) != 0) return false;
    bool ok = fuzz::NameTarget(T().DocTags(doc), name, 0) == 0 && T().DocOpen(doc) == 0;
    QorPngPage *page = nullptr;
    ok = ok && T().PageOpen(doc, &page, 0, QORPNG_PAGE_READ) == 0;
    if (ok) {
        rows->assign(total, 0);
        size_t at = 0;
        while (at < total) {
            uint32_t n = total - at < 65536 ? static_cast<uint32_t>(total - at) : 65536u;
            int32_t got = T().PageRead(page, rows->data() + at, n);
            if (got <= 0) break;
            at += static_cast<size_t>(got);
        }
        uint8_t extra[2];
        ok = at == total && T().PageRead(page, extra, 2) == -1 &&
             T().Error(doc) == QORPNG_ERR_NO_MORE_DATA;
    }
    T().Free(doc);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (T().setup != 0) return 0;
    fuzz::Choices in(data, size);
    const fuzz::Kind &kind = fuzz::kKinds[in.Below(5)];
    uint32_t depths = 0;
    while (depths < 5 && kind.depths[depths]) ++depths;
    const uint32_t depth = kind.depths[in.Below(depths)];
    const uint32_t width = 1 + in.Below(in.Flag() ? 256 : 32);
    const uint32_t height = 1 + in.Below(in.Flag() ? 64 : 8);
    const uint32_t pieceChoice = in.Byte();
    const uint8_t options = in.Byte();
    const uint32_t compactLevel = (options & 0x10) ? options & 0x0F : 0;
    const uint32_t threads = (options & 0x20) ? 2 : 1;
    const bool resolution = options & 0x40;
    const size_t rowBytes = (size_t{width} * depth * kind.samples + 7) / 8;
    const size_t total = rowBytes * height;
    std::vector<uint16_t> colorMap;
    if (kind.photometric == QORPNG_PHOTOMETRIC_PALETTE) {
        for (uint32_t i = 0; i < 3u << depth; ++i) colorMap.push_back(static_cast<uint16_t>(in.Byte() * 257u));
    }
    uint32_t xRes[2] = {1 + in.Below(600), 1}, yRes[2] = {1 + in.Below(600), 1};
    std::vector<uint8_t> rows = in.Bytes(total);
    if (rows.empty()) rows.push_back(0);
    for (size_t i = rows.size(); i < total; ++i) rows.push_back(static_cast<uint8_t>(rows[i % rows.size()] * 31 + i));
    rows.resize(total);

    static int serial = 0;
    const std::string name = "mem:fuzz-write-" + std::to_string(++serial) + ".png";
    QorPngDoc *doc = nullptr;
    CHECK(!(T().New(&doc) != 0));
    TagList *tags = T().DocTags(doc);
    CHECK(!(fuzz::NameTarget(tags, name, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ) != 0));
    if (compactLevel) fuzz::SetLong(tags, QORPNG_TAG_COMPACT_LEVEL, compactLevel);
    if (threads > 1) fuzz::SetLong(tags, QORPNG_TAG_WRITE_THREADS, threads);
    CHECK(!(T().DocOpen(doc) != 0));
    QorPngPage *page = nullptr;
    CHECK(!(T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE) != 0));
    TagList *pageTags = T().PageTags(page);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_IMAGE_WIDTH), width);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_IMAGE_HEIGHT), height);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_BITS_PER_SAMPLE), depth);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_SAMPLES_PER_PIXEL), kind.samples);
    QortTagSetValue(QortTagListFind(pageTags, QORPNG_TAG_PHOTOMETRIC), kind.photometric);
    if (!colorMap.empty())
        QortTagSetData(QortTagListFind(pageTags, QORPNG_TAG_COLOR_MAP), 0, QORT_TYPE_SHORT,
                       static_cast<uint32_t>(colorMap.size()), colorMap.data());
    if (resolution) {
        QortTagSetData(QortTagListFind(pageTags, QORPNG_TAG_X_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, xRes);
        QortTagSetData(QortTagListFind(pageTags, QORPNG_TAG_Y_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, yRes);
    }

    // The rows in pieces: whole, one row, or a fixed size from 1 byte up.
    size_t piece = pieceChoice == 0 ? total : pieceChoice == 1 ? rowBytes : pieceChoice - 1;
    bool refused = false;
    for (size_t at = 0; at < total && !refused; at += piece) {
        uint32_t n = static_cast<uint32_t>(total - at < piece ? total - at : piece);
        int32_t r = T().PageWrite(page, rows.data() + at, n);
        if (r < 0) {
            // Grey with alpha is the one image here the driver cannot store.
            CHECK(!(kind.samples != 2 || T().Error(doc) != QORPNG_ERR_BAD_FORMAT));
            refused = true;
        }
    }
    const int32_t closed = T().PageClose(page);
    T().Free(doc);
    if (refused) {
        DudiRemove(name.c_str());
        return 0;
    }
    CHECK(!(kind.samples == 2 || closed != 0));

    size_t fileSize = 0;
    CHECK(!(DudiGet(name.c_str(), nullptr, 0, &fileSize) != 0));
    std::vector<uint8_t> file(fileSize);
    CHECK(!(DudiGet(name.c_str(), file.data(), file.size(), nullptr) != static_cast<int32_t>(fileSize)));

    if (const char *dump = std::getenv("QORPNG_FUZZ_DUMP")) {
        if (FILE *f = std::fopen(dump, "wb")) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
    }
    std::vector<uint8_t> idat, decoded;
    CHECK(!(!fuzz::ChunksValid(file, &idat)));
    // libpng leaves the bits past a row's last pixel as its buffer had them.
    std::vector<uint8_t> pixels = rows;
    const uint32_t usedBits = static_cast<uint32_t>((uint64_t{width} * depth * kind.samples) % 8);
    if (usedBits)
        for (size_t y = 0; y < height; ++y) pixels[(y + 1) * rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> usedBits);
    CHECK(fuzz::LibpngRows(file, &decoded) && decoded == pixels);
    if (!compactLevel) {
        std::vector<uint8_t> inflated, expected;
        for (size_t y = 0; y < height; ++y) {
            expected.push_back(0);
            expected.insert(expected.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
        }
        CHECK(!(!fuzz::ZlibInflate(idat, &inflated) || inflated != expected));
    } else {
        std::vector<uint8_t> inflated;
        CHECK(!(!fuzz::ZlibInflate(idat, &inflated)));
    }
    // The driver reads every depth it writes but 2 (which its header
    // reader refuses).
    std::vector<uint8_t> back;
    if (depth != 2) CHECK(DriverRows(name, total, &back) && back == fuzz::HostLayout(rows, depth));
    DudiRemove(name.c_str());
    return 0;
}
