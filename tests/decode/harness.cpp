// harness.cpp - the decoder tests' host, in-memory I/O set and libpng
// reference (see harness.h).
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <png.h>
#include <zlib.h>

#include "host/qort.h"
#include "support/driver_table.h"
#include "support/hosttags.h"

namespace dt {

// ---- In-memory targets -----------------------------------------------------

MemFile &PutMemFile(const std::string &name, Bytes bytes) {
    MemFile &f = memio::Put(name, std::move(bytes));
    f.failedSeekRewinds = true;  // a failed seek leaves the file at its start
    return f;
}

const QorIOFns *MemIOSet() {
    // The flag is set on each call, ahead of the set being built on the first one. The set is
    // static, so the pointer handed to a driver stays valid for the rest of the run and all
    // sessions share it.
    memio::S().readOnly = true;  // the decoder tests only read
    static const QorIOFns set = memio::Set();
    return &set;
}

// ---- A host reading one page ---------------------------------------------

namespace {

using support::SetLong;

// Clears the tag's flags and count before storing the new text, and reports a list without the tag
// as an error code. The count includes the closing NUL that c_str() supplies, so "a.png" is stored
// as 6 items.
int32_t SetName(TagList *list, const std::string &name) {
    Tag *tag = QortTagListFind(list, QORPNG_TAG_TARGET_NAME);
    if (!tag) return QORPNG_ERR_MISSING_TAG;
    QortTagSetFlags(tag, 0);
    QortTagSetCount(tag, 0);
    return QortTagSetData(tag, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                          name.c_str());
}

// Names the target and sets the open parameters, with open mode `mode`.
bool SetOpenTags(TagList *tags, const std::string &name, uint32_t mode) {
    return SetName(tags, name) == 0 && SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID) == 0 &&
           SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0) == 0 &&
           SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0) == 0 &&
           SetLong(tags, QORPNG_TAG_OPEN_MODE, mode) == 0;
}

}  // namespace

Session::~Session() { Close(); }

// Builds the document in a fixed order: I/O set, open tags, options, and only then DocOpen and
// PageOpen. On failure the document stays allocated until Close, so LastError can still be asked.
// docCode and pageCode tell which of the two opens refused.
bool Session::Open(const std::string &name, bool memory) {
    Close();
    if (support::Driver().New(&doc) != 0) return false;
    if (memory && support::Driver().SetIOFns(doc, MemIOSet()) != 0) return false;
    TagList *docTags = support::Driver().DocTags(doc);
    if (!SetOpenTags(docTags, name, 0)) return false;
    for (const auto &[number, value] : options)
        if (SetLong(docTags, number, value) != 0) return false;
    docCode = support::Driver().DocOpen(doc);
    if (docCode != 0) return false;
    pageCode = support::Driver().PageOpen(doc, &page, 0, QORPNG_PAGE_READ);
    if (pageCode != 0) {
        // Keeps Close from passing a page that never opened to PageClose.
        page = nullptr;
        return false;
    }
    return true;
}

// Unlike Open, this installs no in-memory I/O set and applies none of the session's options, so
// the path goes to the driver's own I/O.
bool Session::OpenWrite(const std::string &path) {
    Close();
    if (support::Driver().New(&doc) != 0) return false;
    if (!SetOpenTags(support::Driver().DocTags(doc), path,
                     QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ))
        return false;
    docCode = support::Driver().DocOpen(doc);
    if (docCode != 0) return false;
    pageCode = support::Driver().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE);
    if (pageCode != 0) {
        page = nullptr;
        return false;
    }
    return true;
}

int32_t Session::Write(const void *rows, uint32_t count) {
    return support::Driver().PageWrite(page, rows, count);
}

bool Session::SetTag(uint32_t number, uint32_t value) {
    TagList *tags = support::Driver().PageTags(page);
    Tag *tag = tags ? QortTagListFind(tags, number) : nullptr;
    return tag && QortTagSetValue(tag, value) == 0;
}

// The page goes before the document it was opened from. Both pointers are cleared, which lets
// Open, OpenWrite and the destructor call this in any state. The open codes are kept for callers
// to read.
void Session::Close() {
    if (page) support::Driver().PageClose(page);
    page = nullptr;
    if (doc) support::Driver().Free(doc);
    doc = nullptr;
}

int32_t Session::Read(void *buffer, uint32_t count) {
    return support::Driver().PageRead(page, buffer, count);
}
int32_t Session::LastError() { return support::Driver().Error(doc); }
int32_t Session::Reset() { return support::Driver().PageReset(page); }

// Gives ~0u when the list or the tag is missing or its value cannot be read, so a tag that really
// holds 0xFFFFFFFF looks the same as an absent one.
uint32_t Session::TagValue(uint32_t number) {
    TagList *tags = support::Driver().PageTags(page);
    Tag *tag = tags ? QortTagListFind(tags, number) : nullptr;
    uint32_t v = 0;
    return tag && QortTagGetValue(tag, &v) == 0 ? v : ~0u;
}

// Without options the driver drops the alpha of grey with alpha, which is half of each row: 5
// pixels at 8 bits are stored in 10 bytes and delivered in 5.
size_t HostRowBytes(const Header &h) {
    size_t stored = StoredRowBytes(h);
    return h.colorType == 4 && h.bitDepth >= 8 ? stored / 2 : stored;
}

Pieces WholeImage() {
    return [](size_t) { return 0u; };  // 0: everything that is left
}
Pieces Fixed(uint32_t n) {
    return [n](size_t) { return n; };
}

// Reads until `total` bytes have come, a call fails, or a call delivers less than asked. The rows
// are then cut to what arrived, and one more read records how the driver answers after that point.
Decoded DecodeSession(Session &s, const Header &h, const Pieces &pieces, size_t total) {
    Decoded d;
    d.header = h;
    d.photometric = s.TagValue(QORPNG_TAG_PHOTOMETRIC);
    if (total == 0) total = HostRowBytes(h) * h.height;
    d.rows.assign(total, 0);
    size_t at = 0;
    while (at < total) {
        uint32_t n = pieces(at);
        // Clamps the last piece to what is left: 20 bytes in pieces of 6 are read as 6, 6, 6 and
        // 2.
        if (n == 0 || n > total - at) n = static_cast<uint32_t>(total - at);
        int32_t got = s.Read(d.rows.data() + at, n);
        if (got < 0) {
            // Taken at once, because the extra read below may replace the driver's last error.
            d.readCode = s.LastError();
            break;
        }
        at += static_cast<size_t>(got);
        // A short read ends the loop, even one of 0 bytes, so it cannot spin. With 12 of 20 bytes
        // read, asking for 6 and getting 4 leaves shortBy at 4.
        if (static_cast<uint32_t>(got) < n) {
            d.shortBy = total - at;
            break;
        }
    }
    d.rows.resize(at);
    uint8_t extra[16];
    // Asks for one whole sample, 2 bytes at 16 bits. This runs after a failed or short read too,
    // so afterEnd speaks of the end of the image only when all rows came.
    d.afterEnd = s.Read(extra, h.bitDepth == 16 ? 2 : 1);
    d.afterEndError = s.LastError();
    return d;
}

Decoded DecodeMem(const Bytes &file, const Pieces &pieces, const Options &options, size_t total) {
    // A new name for each call keeps one test's file from replacing another's in the shared
    // in-memory store.
    static int counter = 0;
    std::string name = "mem-test-" + std::to_string(++counter) + ".png";
    PutMemFile(name, file);
    Session s;
    s.options = options;
    Header h;
    ParseHeader(file, &h);
    if (!s.Open(name, true)) {
        Decoded d;
        d.docCode = s.docCode;
        d.pageCode = s.pageCode;
        d.header = h;
        return d;
    }
    return DecodeSession(s, h, pieces, total);
}

Decoded DecodePath(const std::string &path, const Pieces &pieces) {
    Session s;
    Header h;
    // The file is read here just for its header, which sizes the rows; the driver then opens the
    // path itself.
    ParseHeader(ReadFileBytes(path), &h);
    if (!s.Open(path, false)) {
        Decoded d;
        d.docCode = s.docCode;
        d.pageCode = s.pageCode;
        d.header = h;
        return d;
    }
    return DecodeSession(s, h, pieces);
}

// ---- Files -------------------------------------------------------------------

Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- libpng as the reference --------------------------------------------------

namespace {

struct ReadCursor {
    const Bytes *file;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<ReadCursor *>(png_get_io_ptr(png));
    // png_error does not return, so the copy below is never reached with too few bytes left.
    if (c->pos + n > c->file->size()) png_error(png, "read past the end");
    std::memcpy(out, c->file->data() + c->pos, n);
    c->pos += n;
}

// libpng does not allow an error handler to return. The message is saved first, then control jumps
// to the setjmp in LibpngDecode, which cleans up and returns false.
void ErrorToString(png_structp png, png_const_charp msg) {
    auto *err = static_cast<std::string *>(png_get_error_ptr(png));
    if (err) *err = msg;
    png_longjmp(png, 1);
}
void NoWarning(png_structp, png_const_charp) {}

void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

}  // namespace

// Produces the rows the driver is compared with. In `how`, keepGreyAlpha and trnsToRgba are
// requests, while hasTrns, trnsAlpha and trnsColor are filled in from the file. Without `how`, the
// result has the driver's layout without options.
bool LibpngDecode(const Bytes &file, Bytes *rows, std::string *error, LibpngRead *how) {
    std::string err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, ErrorToString, NoWarning);
    png_infop info = png_create_info_struct(png);
    ReadCursor cursor{&file, 0};
    std::vector<png_bytep> pointers;
    // The string and the vector are constructed above this point, so a jump back here skips no
    // destructor and both are released by the return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error) *error = err;
        return false;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    // Chunks with a wrong CRC are used without a warning, so files with damaged checksums still
    // give reference rows.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    // PNG stores 16-bit samples high byte first; the reference has them low byte first, so 0x1234
    // becomes 34 12.
    if (depth == 16) png_set_swap(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA && !(how && how->keepGreyAlpha)) png_set_strip_alpha(png);
    if (how) {
        png_bytep alpha = nullptr;
        int count = 0;
        png_color_16p color = nullptr;
        how->hasTrns = png_get_tRNS(png, info, &alpha, &count, &color) != 0;
        if (how->hasTrns && type == PNG_COLOR_TYPE_PALETTE) how->trnsAlpha.assign(alpha, alpha + count);
        if (how->hasTrns && color) {
            how->trnsColor[0] = type == PNG_COLOR_TYPE_GRAY ? color->gray : color->red;
            how->trnsColor[1] = color->green;
            how->trnsColor[2] = color->blue;
        }
        // A file without a tRNS chunk keeps its own layout even when RGBA was asked for. With one,
        // 5 pixels of 4-bit grey grow from 3 bytes to 20.
        if (how->trnsToRgba && how->hasTrns) {
            png_set_expand(png);  // palette to RGB, grey to 8 bits, tRNS to alpha
            png_set_gray_to_rgb(png);
        }
    }
    png_set_interlace_handling(png);
    // Must follow every transformation and precede the size query, since only then does
    // png_get_rowbytes count the transformed row.
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    uint32_t height = png_get_image_height(png, info);
    rows->assign(rowBytes * height, 0);
    pointers.resize(height);
    for (uint32_t y = 0; y < height; ++y) pointers[y] = rows->data() + y * rowBytes;
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Takes rows in PNG's own layout, 16-bit samples high byte first, and writes them without
// transformations. The result is empty when libpng reports an error.
Bytes LibpngWrite(const Header &h, const Bytes &rows, const Bytes &palette, int filter) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, NoFlush);
    png_set_IHDR(png, info, h.width, h.height, h.bitDepth, h.colorType,
                 h.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    // An incomplete last triple is left out: 7 palette bytes give 2 entries.
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        plte.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (filter) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    size_t rb = StoredRowBytes(h);
    std::vector<png_bytep> pointers(h.height);
    for (uint32_t y = 0; y < h.height; ++y)
        pointers[y] = const_cast<uint8_t *>(rows.data()) + y * rb;
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Turns PNG-layout rows into what the driver delivers without options. For 16-bit grey with alpha,
// the bytes 12 34 FF FF become 34 12: sample 0 is swapped and the odd sample, alpha, is skipped.
// Depths below 8 are copied as packed bytes.
Bytes ToHostLayout(const Header &h, const Bytes &rows) {
    Bytes out;
    size_t rb = StoredRowBytes(h);
    bool drop = h.colorType == 4 && h.bitDepth >= 8;
    size_t sample = h.bitDepth == 16 ? 2 : 1;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *r = rows.data() + y * rb;
        for (size_t i = 0; i < rb; i += sample) {
            if (drop && (i / sample) % 2 == 1) continue;
            if (sample == 2) {
                out.push_back(r[i + 1]);
                out.push_back(r[i]);
            } else {
                out.push_back(r[i]);
            }
        }
    }
    return out;
}

// A xorshift generator, so the same seed gives the same bytes on every run and a failing image can
// be made again.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t s = seed * 2654435761u + 12345;
    for (auto &b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s >> 7);
    }
    return out;
}

Bytes ClearPadding(const Header &h, Bytes rows) {
    size_t rb = StoredRowBytes(h);
    uint32_t used = static_cast<uint32_t>((uint64_t{h.width} * h.bitDepth * SamplesOf(h.colorType)) % 8);
    if (used == 0) return rows;
    // Keeps the top `used` bits of each row's last byte. A 1-bit row 5 pixels wide uses 5 bits:
    // 0xFF00 >> 5 is 0x7F8, cut to the mask 0xF8. Unused bits carry no pixels and would otherwise
    // upset comparisons of whole rows.
    for (uint32_t y = 0; y < h.height; ++y) rows[y * rb + rb - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    return rows;
}

}  // namespace dt
