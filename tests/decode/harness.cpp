// harness.cpp - the decoder tests' host, in-memory I/O set, PNG builder and
// libpng reference (see harness.h).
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

namespace dt {

// ---- In-memory targets -----------------------------------------------------

MemFile &PutMemFile(const std::string &name, Bytes bytes) {
    MemFile &f = memio::Put(name, std::move(bytes));
    f.failedSeekRewinds = true;  // a failed seek leaves the file at its start
    return f;
}

const QorIOFns *MemIOSet() {
    memio::S().readOnly = true;  // the decoder tests only read
    static const QorIOFns set = memio::Set();
    return &set;
}

// ---- A host reading one page ---------------------------------------------

namespace {

int32_t SetLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag) return QORPNG_ERR_NO_MEMORY;
        int32_t r = QortTagListAdd(list, tag);
        if (r != 0) {
            QortTagFree(tag);
            return r;
        }
    }
    return QortTagSetValue(tag, value);
}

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

bool Session::Open(const std::string &name, bool memory) {
    Close();
    if (support::Driver().New(&doc) != 0) return false;
    if (memory && support::Driver().SetIOFns(doc, MemIOSet()) != 0) return false;
    if (!SetOpenTags(support::Driver().DocTags(doc), name, 0)) return false;
    docCode = support::Driver().DocOpen(doc);
    if (docCode != 0) return false;
    pageCode = support::Driver().PageOpen(doc, &page, 0, QORPNG_PAGE_READ);
    if (pageCode != 0) {
        page = nullptr;
        return false;
    }
    return true;
}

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

uint32_t Session::TagValue(uint32_t number) {
    TagList *tags = support::Driver().PageTags(page);
    Tag *tag = tags ? QortTagListFind(tags, number) : nullptr;
    uint32_t v = 0;
    return tag && QortTagGetValue(tag, &v) == 0 ? v : ~0u;
}

uint32_t SamplesOf(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

namespace {
uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBe32(Bytes &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
}  // namespace

bool ParseHeader(const Bytes &file, Header *h) {
    if (file.size() < 33 || std::memcmp(&file[12], "IHDR", 4) != 0) return false;
    h->width = Be32(&file[16]);
    h->height = Be32(&file[20]);
    h->bitDepth = file[24];
    h->colorType = file[25];
    h->interlace = file[28];
    return true;
}

size_t StoredRowBytes(const Header &h) {
    return (static_cast<size_t>(h.width) * h.bitDepth * SamplesOf(h.colorType) + 7) / 8;
}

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

Decoded DecodeSession(Session &s, const Header &h, const Pieces &pieces) {
    Decoded d;
    d.header = h;
    d.photometric = s.TagValue(QORPNG_TAG_PHOTOMETRIC);
    size_t total = HostRowBytes(h) * h.height;
    d.rows.assign(total, 0);
    size_t at = 0;
    while (at < total) {
        uint32_t n = pieces(at);
        if (n == 0 || n > total - at) n = static_cast<uint32_t>(total - at);
        int32_t got = s.Read(d.rows.data() + at, n);
        if (got < 0) {
            d.readCode = s.LastError();
            d.rows.resize(at);
            return d;
        }
        at += static_cast<size_t>(got);
        if (static_cast<uint32_t>(got) < n) {
            d.shortBy = total - at;
            d.rows.resize(at);
            return d;
        }
    }
    uint8_t extra[16];
    d.afterEnd = s.Read(extra, h.bitDepth == 16 ? 2 : 1);
    d.afterEndError = s.LastError();
    return d;
}

Decoded DecodeMem(const Bytes &file, const Pieces &pieces) {
    static int counter = 0;
    std::string name = "mem-test-" + std::to_string(++counter) + ".png";
    PutMemFile(name, file);
    Session s;
    Header h;
    ParseHeader(file, &h);
    if (!s.Open(name, true)) {
        Decoded d;
        d.docCode = s.docCode;
        d.pageCode = s.pageCode;
        d.header = h;
        return d;
    }
    return DecodeSession(s, h, pieces);
}

Decoded DecodePath(const std::string &path, const Pieces &pieces) {
    Session s;
    Header h;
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

// ---- PNG files -------------------------------------------------------------

Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Chunk(const char *type, const Bytes &data) {
    Bytes out;
    PutBe32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBe32(out, static_cast<uint32_t>(crc));
    return out;
}

Bytes Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace) {
    Bytes d;
    PutBe32(d, w);
    PutBe32(d, h);
    d.push_back(depth);
    d.push_back(colorType);
    d.push_back(0);  // compression method
    d.push_back(0);  // filter method
    d.push_back(interlace);
    return Chunk("IHDR", d);
}

Bytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

Bytes ZlibCompress(const Bytes &raw, int level) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

Bytes BuildPng(const Bytes &ihdr, const Bytes &extra, const Bytes &idat,
               const std::vector<size_t> &cuts) {
    Bytes out = Signature();
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    out.insert(out.end(), extra.begin(), extra.end());
    size_t from = 0;
    for (size_t cut : cuts) {
        cut = std::min(std::max(cut, from), idat.size());
        Bytes part(idat.begin() + from, idat.begin() + cut);
        Bytes c = Chunk("IDAT", part);
        out.insert(out.end(), c.begin(), c.end());
        from = cut;
    }
    Bytes last = Chunk("IDAT", Bytes(idat.begin() + from, idat.end()));
    out.insert(out.end(), last.begin(), last.end());
    Bytes end = Chunk("IEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

Bytes IdatOf(const Bytes &file) {
    Bytes out;
    for (size_t pos = 8; pos + 12 <= file.size();) {
        uint32_t len = Be32(&file[pos]);
        if (pos + 12 + len > file.size()) break;
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), file.begin() + pos + 8, file.begin() + pos + 8 + len);
        pos += 12 + static_cast<size_t>(len);
    }
    return out;
}

Bytes ChunksBeforeIdat(const Bytes &file) {
    Bytes out;
    for (size_t pos = 33; pos + 12 <= file.size();) {
        uint32_t len = Be32(&file[pos]);
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0 || pos + 12 + len > file.size()) break;
        out.insert(out.end(), file.begin() + pos, file.begin() + pos + 12 + len);
        pos += 12 + static_cast<size_t>(len);
    }
    return out;
}

Bytes Resplit(const Bytes &file, const std::vector<size_t> &cuts) {
    Bytes ihdr(file.begin() + 8, file.begin() + 33);
    return BuildPng(ihdr, ChunksBeforeIdat(file), IdatOf(file), cuts);
}

// ---- libpng as the reference --------------------------------------------------

namespace {

struct ReadCursor {
    const Bytes *file;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<ReadCursor *>(png_get_io_ptr(png));
    if (c->pos + n > c->file->size()) png_error(png, "read past the end");
    std::memcpy(out, c->file->data() + c->pos, n);
    c->pos += n;
}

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

bool LibpngDecode(const Bytes &file, Bytes *rows, std::string *error) {
    std::string err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, ErrorToString, NoWarning);
    png_infop info = png_create_info_struct(png);
    ReadCursor cursor{&file, 0};
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error) *error = err;
        return false;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    if (depth == 16) png_set_swap(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
    png_set_interlace_handling(png);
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
    for (uint32_t y = 0; y < h.height; ++y) rows[y * rb + rb - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    return rows;
}

namespace {

uint32_t GetBits(const uint8_t *p, uint64_t bit, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}
void PutBits(uint8_t *p, uint64_t bit, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; i < n; ++i, ++bit) {
        uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
        p[bit / 8] = static_cast<uint8_t>(((v >> (n - 1 - i)) & 1) ? (p[bit / 8] | m) : (p[bit / 8] & ~m));
    }
}

int PaethPredictor(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Appends filter byte and filtered row.
void FilterInto(Bytes &out, int type, const Bytes &prev, const Bytes &cur, size_t bpp) {
    out.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < cur.size(); ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = PaethPredictor(a, b, c); break;
            default: break;
        }
        out.push_back(static_cast<uint8_t>(cur[i] - pred));
    }
}

}  // namespace

Bytes EncodePng(const Header &h, const Bytes &rows, const Bytes &palette,
                const std::vector<int> &filters, uint32_t seed) {
    const uint32_t bits = h.bitDepth * SamplesOf(h.colorType);
    const size_t bpp = h.bitDepth == 16 ? 2 * SamplesOf(h.colorType) : SamplesOf(h.colorType);
    const size_t rb = StoredRowBytes(h);
    Bytes raw;
    size_t rowIndex = 0;
    uint32_t s = seed * 7919u + 1;
    auto nextFilter = [&]() {
        int f = filters.empty() ? 0 : filters[rowIndex % filters.size()];
        ++rowIndex;
        if (f < 0) {
            s = s * 1103515245u + 12345u;
            f = static_cast<int>((s >> 16) % 5);
        }
        return f;
    };
    struct Pass { uint32_t y0, dy, x0, dx; };
    const Pass all[7] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                         {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    const Pass whole[1] = {{0, 1, 0, 1}};
    const Pass *passes = h.interlace ? all : whole;
    for (int p = 0; p < (h.interlace ? 7 : 1); ++p) {
        const Pass &ps = passes[p];
        if (h.width <= ps.x0) continue;
        uint32_t pw = (h.width - ps.x0 + ps.dx - 1) / ps.dx;
        size_t prb = (uint64_t{pw} * bits + 7) / 8;
        Bytes prev(prb, 0);
        for (uint32_t y = ps.y0; y < h.height; y += ps.dy) {
            Bytes cur(prb, 0);
            const uint8_t *full = rows.data() + y * rb;
            for (uint32_t k = 0; k < pw; ++k) {
                uint64_t from = (uint64_t{ps.x0} + uint64_t{k} * ps.dx) * bits;
                if (bits % 8 == 0)
                    std::memcpy(cur.data() + k * (bits / 8), full + from / 8, bits / 8);
                else
                    PutBits(cur.data(), uint64_t{k} * bits, bits, GetBits(full, from, bits));
            }
            if (!h.interlace) cur.assign(full, full + rb);  // padding bits as given
            FilterInto(raw, nextFilter(), prev, cur, bpp);
            prev = cur;
        }
    }
    Bytes extra;
    if (!palette.empty()) extra = Chunk("PLTE", palette);
    return BuildPng(Ihdr(h.width, h.height, h.bitDepth, h.colorType, h.interlace), extra,
                    ZlibCompress(raw));
}

}  // namespace dt
