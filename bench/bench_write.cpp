// bench_write.cpp - the "write" section: whole images written through the
// driver's table into an in-memory target, row by row in PNG's layout,
// against libpng's writer at its default settings on the same rows. The
// note gives both file sizes and the driver's peak heap use while one
// image is written, which the block size bounds whatever the image size.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "host/qort.h"
#include "platform/platform.h"
#include <qorpng/qorpng.h>

namespace {

// ---- The in-memory target ---------------------------------------------------
// One file that never exists before it is created; the vector keeps its
// capacity between runs so that the measurement is of the driver.
std::vector<uint8_t> gFile;
int64_t gPos = 0;
constexpr int64_t kHandle = 1;

int64_t MemOpenRead(const void *, uint32_t, uint32_t, uint32_t, uint32_t) {
    return QORPNG_ERR_NOT_FOUND;
}
int64_t MemOpenWrite(const void *, uint32_t, uint32_t, uint32_t, uint32_t) {
    gFile.clear();
    gPos = 0;
    return kHandle;
}
int32_t MemRemove(const void *, uint16_t) { return 0; }
int32_t MemClose(int64_t) { return 0; }
int32_t MemWrite(int64_t, const void *bytes, uint32_t count) {
    size_t end = static_cast<size_t>(gPos) + count;
    if (gFile.size() < end) gFile.resize(end);
    std::memcpy(gFile.data() + gPos, bytes, count);
    gPos = static_cast<int64_t>(end);
    return 0;
}
int32_t MemRead(int64_t, void *dest, uint32_t count) {
    size_t left = gFile.size() > static_cast<size_t>(gPos) ? gFile.size() - gPos : 0;
    size_t n = left < count ? left : count;
    std::memcpy(dest, gFile.data() + gPos, n);
    gPos += static_cast<int64_t>(n);
    return static_cast<int32_t>(n);
}
int64_t MemSeek(int64_t, int64_t offset, uint32_t origin) {
    int64_t base = origin == 0 ? 0 : origin == 1 ? gPos : static_cast<int64_t>(gFile.size());
    gPos = base + offset;
    return gPos;
}

QorIOFns MemSet() {
    QorIOFns set;
    std::memset(&set, 0, sizeof set);
    set.version = QORIO_VERSION_WIDE;
    set.openWrite = MemOpenWrite;
    set.remove = MemRemove;
    set.openRead = MemOpenRead;
    set.close = MemClose;
    set.write = MemWrite;
    set.read = MemRead;
    set.seek = MemSeek;
    return set;
}

// ---- Writing through the table ------------------------------------------------

struct Table {
    QorFn slots[QORPNG_EXTENDED_SLOTS] = {};
    Table() {
        uint32_t version = 0;
        QorIFSetupEx(&version, slots, QORPNG_EXTENDED_SLOTS);
    }
    template <typename Fn> Fn At(int slot) const { return reinterpret_cast<Fn>(slots[slot]); }
};

const Table &T() {
    static Table table;
    return table;
}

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

// Writes one image; false when any step fails. The file is left in gFile.
bool WriteOurs(const BenchImage &im) {
    const Table &t = T();
    QorPngDoc *doc = nullptr;
    if (t.At<QorPngNewFn>(QORPNG_SLOT_NEW)(&doc) != 0) return false;
    QorIOFns set = MemSet();
    t.At<QorPngSetIOFnsFn>(QORPNG_SLOT_SET_IOFNS)(doc, &set);
    TagList *docTags = t.At<QorPngDocTagsFn>(QORPNG_SLOT_DOC_TAGS)(doc);
    static const char kName[] = "bench.png";
    QortTagSetData(Need(docTags, QORPNG_TAG_TARGET_NAME, QORT_TYPE_ASCII), 0, QORT_TYPE_ASCII,
                   sizeof kName, kName);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG), QORPNG_OPEN_ALLOW_CREATE);
    QortTagSetValue(Need(docTags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG), QORPNG_FORMAT_ID);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG), 0);
    QortTagSetValue(Need(docTags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG), 0);
    bool ok = t.At<QorPngDocFn>(QORPNG_SLOT_DOC_OPEN)(doc) == 0;

    QorPngPage *page = nullptr;
    if (ok) ok = t.At<QorPngPageOpenFn>(QORPNG_SLOT_PAGE_OPEN)(doc, &page, 0, QORPNG_PAGE_WRITE) == 0;
    if (ok) {
        TagList *tags = t.At<QorPngPageTagsFn>(QORPNG_SLOT_PAGE_TAGS)(page);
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
        auto write = t.At<QorPngPageWriteFn>(QORPNG_SLOT_PAGE_WRITE);
        const size_t rb = im.RowBytes();
        for (uint32_t y = 0; y < im.height && ok; ++y)
            ok = write(page, im.rows.data() + y * rb, static_cast<uint32_t>(rb)) >= 0;
        ok = t.At<QorPngPageFn>(QORPNG_SLOT_PAGE_CLOSE)(page) == 0 && ok;
    }
    t.At<QorPngDocFn>(QORPNG_SLOT_DOC_CLOSE)(doc);
    t.At<QorPngDocFn>(QORPNG_SLOT_FREE)(doc);
    return ok;
}

// ---- libpng at its default settings ---------------------------------------------

void ToVector(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

void WriteLibpng(const BenchImage &im, std::vector<uint8_t> *out) {
    out->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out->clear();
        return;
    }
    png_set_write_fn(png, out, ToVector, NoFlush);
    png_set_IHDR(png, info, im.width, im.height, im.bitDepth, im.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    if (im.colorType == 3) {
        for (size_t i = 0; i + 2 < im.palette.size(); i += 3)
            plte.push_back({im.palette[i], im.palette[i + 1], im.palette[i + 2]});
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    }
    if (im.xDpi && im.yDpi)
        png_set_pHYs(png, info, im.xDpi * 3937 / 100, im.yDpi * 3937 / 100, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const size_t rb = im.RowBytes();
    for (uint32_t y = 0; y < im.height; ++y)
        png_write_row(png, const_cast<png_bytep>(im.rows.data() + y * rb));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

void RunWrite(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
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
        bool ok = WriteOurs(im);
        const size_t peak = PlatHeapPeakBytes() - before;
        const size_t oursSize = gFile.size();
        if (!ok) {
            row.note = "driver write failed";
            rows.push_back(row);
            continue;
        }
        row.oursMBs = MeasureMBs([&] { WriteOurs(im); }, bytes);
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

const bool kRegistered = RegisterBenchSection("write", RunWrite);

}  // namespace
