// bench_decode.cpp - the "decode" section: every benchmark image's PNG file
// decoded whole through the driver's table (an in-memory I/O set installed
// with QorPngSetIOFns, rows read in whole-row calls) against libpng reading
// the same bytes from memory into the same host layout (16-bit samples
// swapped, grey-with-alpha alpha stripped, palette indices, packed sub-byte
// samples). Output MB/s of host rows; the note gives the driver's peak heap
// for the page after its first row and after its last, which for a
// non-interlaced image do not depend on the image's height.
//
// The "unfilter" section times the row unfilters alone on 12288-byte rows
// (a 4096-pixel RGB row) at each pixel distance, against the textbook
// byte-by-byte loop of the PNG standard's definitions.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <png.h>

#include "bench/bench.h"
#include "decode/imagedata.h"
#include "host/qort.h"
#include "platform/platform.h"
#include "support/driver_table.h"
#include "support/memio.h"
#include <qorpng/qorpng.h>

namespace {

// ---- The driver through its table, the files in memory -----------------------
const support::DriverTable &Driver() { return support::Driver(); }

int32_t SetLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag || QortTagListAdd(list, tag) != 0) return -1;
    }
    return QortTagSetValue(tag, value);
}

size_t HostRowBytes(const BenchImage &im) {
    size_t stored = im.RowBytes();
    return im.colorType == 4 ? stored / 2 : stored;
}

struct Peak {
    size_t afterFirstRow = 0, afterLastRow = 0;
};

// Decodes `name` whole into `out`; false on any failure.
bool DriverDecode(const std::string &name, const BenchImage &im, std::vector<uint8_t> &out,
                  Peak *peak) {
    const support::DriverTable &t = Driver();
    static const QorIOFns set = memio::Set();
    size_t base = PlatHeapBytesInUse();
    PlatHeapResetPeak();
    QorPngDoc *doc = nullptr;
    if (t.New(&doc) != 0) return false;
    bool ok = false;
    QorPngPage *page = nullptr;
    TagList *tags = t.DocTags(doc);
    Tag *nameTag = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    if (t.SetIOFns(doc, &set) == 0 && nameTag &&
        QortTagSetData(nameTag, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                       name.c_str()) == 0 &&
        SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID) == 0 &&
        SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0) == 0 && SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0) == 0 &&
        SetLong(tags, QORPNG_TAG_OPEN_MODE, 0) == 0 &&
        t.DocOpen(doc) == 0 &&
        t.PageOpen(doc, &page, 0, QORPNG_PAGE_READ) == 0) {
        const size_t rb = HostRowBytes(im);
        out.resize(rb * im.height);
        ok = true;
        for (uint32_t y = 0; y < im.height && ok; ++y) {
            ok = t.PageRead(page, out.data() + y * rb, static_cast<uint32_t>(rb)) ==
                 static_cast<int32_t>(rb);
            if (peak && y == 0) peak->afterFirstRow = PlatHeapPeakBytes() - base;
        }
        if (peak) peak->afterLastRow = PlatHeapPeakBytes() - base;
        t.PageClose(page);
    }
    t.Free(doc);
    return ok;
}

// ---- libpng from memory -----------------------------------------------------
struct Cursor {
    const std::vector<uint8_t> *file;
    size_t pos;
};
void ReadMem(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<Cursor *>(png_get_io_ptr(png));
    if (c->pos + n > c->file->size()) png_error(png, "short");
    std::memcpy(out, c->file->data() + c->pos, n);
    c->pos += n;
}

bool LibpngDecode(const BenchImage &im, std::vector<uint8_t> &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Cursor c{&im.png, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &c, ReadMem);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rb = png_get_rowbytes(png, info);
    out.resize(rb * im.height);
    if (passes > 1) {
        rows.resize(im.height);
        for (uint32_t y = 0; y < im.height; ++y) rows[y] = out.data() + y * rb;
        png_read_image(png, rows.data());
    } else {
        for (uint32_t y = 0; y < im.height; ++y) png_read_row(png, out.data() + y * rb, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string Kb(size_t bytes) { return std::to_string((bytes + 512) / 1024) + " KB"; }

void DecodeSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    memio::S().Reset();
    memio::S().readOnly = true;  // the driver only reads here
    for (const BenchImage &im : images) {
        std::string name = "bench-" + im.name + ".png";
        memio::Put(name, im.png);
        BenchRow row;
        row.section = "decode";
        row.image = im.name;
        row.ours = "qorpng";
        row.theirs = "libpng";
        std::vector<uint8_t> ours, theirs;
        Peak peak;
        bool okOurs = DriverDecode(name, im, ours, &peak);
        bool okTheirs = LibpngDecode(im, theirs);
        if (!okOurs || !okTheirs || ours != theirs) {
            row.note = !okOurs ? "driver FAILED" : !okTheirs ? "libpng FAILED" : "OUTPUT DIFFERS";
            rows.push_back(row);
            continue;
        }
        size_t bytes = ours.size();
        row.oursMBs = MeasureMBs([&] { DriverDecode(name, im, ours, nullptr); }, bytes);
        row.theirsMBs = MeasureMBs([&] { LibpngDecode(im, theirs); }, bytes);
        row.note = "peak heap " + Kb(peak.afterFirstRow) + " after row 1, " +
                   Kb(peak.afterLastRow) + " after row " + std::to_string(im.height);
        rows.push_back(row);
    }
}

int TextbookPaeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The definitions byte by byte, as a plain reference implementation reads.
void TextbookUnfilter(int type, const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    for (uint32_t i = 0; i < n; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : TextbookPaeth(a, b, c);
        row[i] = static_cast<uint8_t>(row[i] + pred);
    }
}

void UnfilterSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    const uint32_t n = 12288;
    std::vector<uint8_t> prev(n), row(n), check(n);
    for (uint32_t i = 0; i < n; ++i) {
        prev[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
        row[i] = static_cast<uint8_t>(i * 13 + (i >> 3));
    }
    const char *names[] = {"", "Sub", "Up", "Average", "Paeth"};
    for (int type = 1; type <= 4; ++type) {
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
            BenchRow r;
            r.section = "unfilter";
            r.image = std::string(names[type]) + " bpp " + std::to_string(bpp);
            r.ours = "qorpng";
            r.theirs = "textbook";
            std::vector<uint8_t> a = row, b = row;
            RowUnfilter(static_cast<uint8_t>(type), prev.data(), a.data(), n, bpp);
            TextbookUnfilter(type, prev.data(), b.data(), n, bpp);
            r.note = a == b ? "same bytes" : "RESULTS DIFFER";
            // Unfiltering in place again and again keeps the data moving;
            // each pass is one row's work.
            const int passes = 2000;
            r.oursMBs = MeasureMBs([&] {
                for (int k = 0; k < passes; ++k)
                    RowUnfilter(static_cast<uint8_t>(type), prev.data(), a.data(), n, bpp);
            }, size_t{n} * passes, 0.2);
            r.theirsMBs = MeasureMBs([&] {
                for (int k = 0; k < passes; ++k) TextbookUnfilter(type, prev.data(), b.data(), n, bpp);
            }, size_t{n} * passes, 0.2);
            rows.push_back(r);
        }
    }
}

const bool kRegistered = RegisterBenchSection("decode", DecodeSection);
const bool kRegisteredUnfilter = RegisterBenchSection("unfilter", UnfilterSection);

}  // namespace
