// bench_write.cpp - the "write" section: whole images written through the
// driver's table into an in-memory target, row by row in PNG's layout,
// against libpng's writer at its default settings on the same rows. The
// note gives both file sizes and the driver's peak heap use while one
// image is written, which the block size bounds whatever the image size.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"
#include "host/qort.h"
#include "platform/platform.h"
#include "support/driver_table.h"
#include "support/memio.h"
#include <qorpng/qorpng.h>

namespace {

// ---- Writing through the table ------------------------------------------------
// The target is one file of the in-memory set that never exists before it
// is created; its vector keeps its capacity between runs so that the
// measurement is of the driver.
const char kName[] = "bench.png";

const support::DriverTable &T() { return support::Driver(); }

Tag *Need(TagList *list, uint32_t number, uint32_t type) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, type, 0);
        QortTagListAdd(list, tag);
    }
    return tag;
}

// Photometric and samples per pixel of a PNG colour type (not 4).
void TagsForType(uint8_t colorType, uint32_t *photometric, uint32_t *samples) {
    switch (colorType) {
    case 2: *photometric = QORPNG_PHOTOMETRIC_RGB; *samples = 3; break;
    case 3: *photometric = QORPNG_PHOTOMETRIC_PALETTE; *samples = 1; break;
    case 6: *photometric = QORPNG_PHOTOMETRIC_RGB_ALPHA; *samples = 4; break;
    default: *photometric = QORPNG_PHOTOMETRIC_BLACK_IS_ZERO; *samples = 1; break;
    }
}

}  // namespace

// Writes one image; false when any step fails. The file is left in the store
// (unless `io` names another set). `threads` goes into tag 0xF401 (1: the
// tag is left out).
bool WriteOurs(const BenchImage &im, uint32_t threads, const QorIOFns *io, uint32_t compactLevel) {
    const support::DriverTable &t = T();
    QorPngDoc *doc = nullptr;
    if (t.New(&doc) != 0) return false;
    QorIOFns set = io ? *io : memio::Set();
    t.SetIOFns(doc, &set);
    TagList *docTags = t.DocTags(doc);
    QortTagSetData(Need(docTags, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII), 0, QORT_TYPE_ASCII,
                   sizeof kName, kName);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG), QORPNG_OPEN_ALLOW_CREATE);
    QortTagSetValue(Need(docTags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG), QORPNG_FORMAT_ID);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG), 0);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG), 0);
    if (threads != 1) QortTagSetValue(Need(docTags, QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), threads);
    if (compactLevel) QortTagSetValue(Need(docTags, QORPNG_TAG_COMPACT_LEVEL, QORT_TYPE_LONG), compactLevel);
    bool ok = t.DocOpen(doc) == 0;

    QorPngPage *page = nullptr;
    if (ok) ok = t.PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE) == 0;
    if (ok) {
        TagList *tags = t.PageTags(page);
        uint32_t photometric = 0, samples = 0;
        TagsForType(im.colorType, &photometric, &samples);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_WIDTH), im.width);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_IMAGE_HEIGHT), im.height);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_BITS_PER_SAMPLE), im.bitDepth);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_SAMPLES_PER_PIXEL), samples);
        QortTagSetValue(QortTagListFind(tags, QORPNG_TAG_PHOTOMETRIC), photometric);
        if (im.colorType == 3) {
            uint32_t n = 1u << im.bitDepth;
            std::vector<uint16_t> map(3 * n, 0);
            for (uint32_t i = 0; i < im.palette.size() / 3 && i < n; ++i)
                for (uint32_t c = 0; c < 3; ++c) map[i + c * n] = im.palette[3 * i + c] * 0x101;
            QortTagSetData(QortTagListFind(tags, QORPNG_TAG_COLOR_MAP), 0, QORT_TYPE_SHORT, 3 * n,
                           map.data());
        }
        if (im.xDpi && im.yDpi) {
            uint32_t x[2] = {im.xDpi, 1}, y[2] = {im.yDpi, 1};
            QortTagSetData(QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, x);
            QortTagSetData(QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION), 0, QORT_TYPE_RATIONAL, 1, y);
        }
        const size_t rb = im.RowBytes();
        for (uint32_t y = 0; y < im.height && ok; ++y)
            ok = t.PageWrite(page, im.rows.data() + y * rb, static_cast<uint32_t>(rb)) >= 0;
        ok = t.PageClose(page) == 0 && ok;
    }
    t.DocClose(doc);
    t.Free(doc);
    return ok;
}

namespace {

// ---- libpng at its default settings ---------------------------------------------

// libpng's whole write, never interlaced (the driver writes no Adam7).
void WriteLibpng(const BenchImage &im, std::vector<uint8_t> *out) {
    try {
        *out = WriteWithLibpng(im, false);
    } catch (const std::runtime_error &) {
        out->clear();
    }
}

void RunWrite(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    memio::S().Reset();
    memio::S().noReadOpen = true;  // the target never exists before it is created
    for (const BenchImage &im : images) {
        if (im.colorType == 4) continue;  // grey with alpha cannot be written
        BenchRow row;
        row.section = "write";
        row.image = im.name;
        row.ours = "qorpng";
        row.theirs = "libpng";
        const size_t bytes = im.rows.size();

        // Peak heap of one write, above what was in use before it.
        const size_t before = PlatHeapBytesInUse();
        PlatHeapResetPeak();
        bool ok = WriteOurs(im, 1, nullptr);
        const size_t peak = PlatHeapPeakBytes() - before;
        const size_t oursSize = memio::S().files[u"bench.png"].bytes.size();
        if (!ok) {
            row.note = "driver write failed";
            rows.push_back(row);
            continue;
        }
        row.oursMBs = MeasureMBs([&] { WriteOurs(im, 1, nullptr); }, bytes);
        std::vector<uint8_t> theirs;
        row.theirsMBs = MeasureMBs([&] { WriteLibpng(im, &theirs); }, bytes);

        char note[160];
        std::snprintf(note, sizeof note, "file %zu vs %zu B (%.3fx), peak heap %zu KiB", oursSize,
                      theirs.size(), theirs.empty() ? 0.0 : double(oursSize) / theirs.size(),
                      peak / 1024);
        row.note = note;
        rows.push_back(row);
    }
}

// ---- Icons ---------------------------------------------------------------------
// Each icon of the icons section, decoded to 8-bit RGBA by libpng's
// simplified reader, written by the driver and by libpng's writer at its
// default settings from the same rows; the geometric mean of the per-icon
// speed ratios (timed in alternating rounds, medians of seven), overall and
// by icon width, with the summed file sizes.
bool IconAsRgba(const std::vector<uint8_t> &file, BenchImage *im) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    im->rows.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, im->rows.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    im->name = "icon";
    im->width = image.width;
    im->height = image.height;
    im->bitDepth = 8;
    im->colorType = 6;
    im->interlaced = false;
    return true;
}

void RunWriteIcons(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    std::vector<BenchImage> icons;
    for (const std::vector<uint8_t> &file : IconFiles()) {
        BenchImage im;
        if (IconAsRgba(file, &im)) icons.push_back(std::move(im));
    }
    if (icons.empty()) return;
    memio::S().Reset();
    memio::S().noReadOpen = true;
    struct Sums {
        double logRatio = 0, bytes = 0, oursSeconds = 0;
        size_t count = 0, oursSize = 0, theirsSize = 0;
    };
    std::map<std::string, Sums> groups;
    std::vector<uint8_t> theirs;
    for (const BenchImage &im : icons) {
        if (!WriteOurs(im, 1, nullptr)) continue;
        const size_t oursSize = memio::S().files[u"bench.png"].bytes.size();
        WriteLibpng(im, &theirs);
        const std::vector<double> t = MeasureAlternating(
            {[&] { WriteOurs(im, 1, nullptr); }, [&] { WriteLibpng(im, &theirs); }}, 7, 0.001);
        for (const std::string &key : {std::string("(all icons)"), "(" + std::to_string(im.width) + " pixels wide)"}) {
            Sums &g = groups[key];
            g.logRatio += std::log(t[1] / t[0]);
            g.bytes += static_cast<double>(im.rows.size());
            g.oursSeconds += t[0];
            ++g.count;
            g.oursSize += oursSize;
            g.theirsSize += theirs.size();
        }
    }
    for (const auto &entry : groups) {
        const Sums &g = entry.second;
        BenchRow row;
        row.section = "write-icons";
        row.image = entry.first;
        row.ours = "qorpng";
        row.theirs = "libpng";
        // MB/s of the summed rows; libpng's from the mean ratio, so that the
        // ratio column shows the geometric mean.
        row.oursMBs = g.bytes / g.oursSeconds / 1e6;
        row.theirsMBs = row.oursMBs / std::exp(g.logRatio / static_cast<double>(g.count));
        char note[160];
        std::snprintf(note, sizeof note, "geometric mean over %zu icons; files %zu vs %zu B (%.3fx)", g.count,
                      g.oursSize, g.theirsSize, static_cast<double>(g.oursSize) / g.theirsSize);
        row.note = note;
        rows.push_back(row);
    }
    memio::S().Reset();
}

const bool kRegistered = RegisterBenchSection("write", RunWrite);
const bool kRegisteredIcons = RegisterBenchSection("write-icons", RunWriteIcons);

}  // namespace
