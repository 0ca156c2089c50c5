// peers.cpp - the decoders the benchmark sections measure (see peers.h):
// the driver through its table with the files in memory, libpng, libspng,
// stb_image, and the inflaters (ours, zlib, libdeflate), plus the timing
// of alternating rounds.
#include "bench/peers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include "decode/inflate.h"
#include "host/qort.h"
#include "io/iofns.h"
#include "platform/platform.h"
#include "support/driver_table.h"
#include <qorpng/qorpng.h>

namespace {

// Each byte is widened to uint32_t before its shift, because a plain uint8_t would be promoted to
// signed int and a first byte of 0x80 or more would overflow in the shift by 24. The bytes 00 00
// 10 00 give 4096.
uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Sets a LONG tag and creates it first when the list does not have it yet, so a caller need not
// know which tags a new instance comes with. The result is 0 on success, which the condition chain
// in OpenReadPage relies on.
int32_t SetLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag || QortTagListAdd(list, tag) != 0) return -1;
    }
    return QortTagSetValue(tag, value);
}

// The read position for ReadMem. It lives on the stack of LibpngDecode and points at the caller's
// file, so both must outlive the read struct.
struct Cursor {
    const std::vector<uint8_t> *file;
    size_t pos;
};
void ReadMem(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<Cursor *>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in LibpngDecode, so a truncated file
    // never reaches the copy below.
    if (c->pos + n > c->file->size()) png_error(png, "short");
    std::memcpy(out, c->file->data() + c->pos, n);
    c->pos += n;
}

// One input piece size for both of our inflate loops and for zlib's, so that they are fed alike;
// the loops with a fixed output buffer use it for that as well.
constexpr uint32_t kPiece = 8192;

// ---- The host's files in memory ----------------------------------------------
// A host that keeps its files in memory serves the driver through an I/O set
// of its own: a name is looked up once per open, and reads and seeks move a
// cursor (the tests' I/O set, which counts calls and fails on request, looks
// its file up at every call, a cost that is not the driver's).
struct HostFile {
    // Points into the vector held by HostFiles, not to a copy. Serving the same name again while a
    // handle is open would leave this pointer stale; serving other names does not, since map nodes
    // stay where they are.
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool open = false;
};
std::map<std::u16string, std::vector<uint8_t>> &HostFiles() {
    static std::map<std::u16string, std::vector<uint8_t>> files;
    return files;
}
HostFile g_handles[8];  // handle h is g_handles[h - 1]

// The range is tested before the table is indexed, so handle 0, a negative error code passed on as
// a handle, and a closed handle all give null.
HostFile *HandleOf(int64_t h) {
    return h >= 1 && h <= 8 && g_handles[h - 1].open ? &g_handles[h - 1] : nullptr;
}

// The name is read as UTF-16 up to its terminating zero, which goes with the wide version set in
// HostSet. The first free slot is taken and handles count from 1. A ninth file open at the same
// time gets the same error as an unknown name.
int64_t HostOpenRead(const void *name, uint32_t, uint32_t, uint32_t, uint32_t) {
    auto it = HostFiles().find(std::u16string(static_cast<const char16_t *>(name)));
    if (it == HostFiles().end()) return QORPNG_ERR_NOT_FOUND;
    for (int64_t h = 1; h <= 8; ++h)
        if (!g_handles[h - 1].open) {
            g_handles[h - 1] = HostFile{it->second.data(), it->second.size(), 0, true};
            return h;
        }
    return QORPNG_ERR_NOT_FOUND;
}
// This host only serves reads: opening for writing, removing and writing are refused with an error
// code, so the files in memory cannot be changed through the driver.
int64_t HostOpenWrite(const void *, uint32_t, uint32_t, uint32_t, uint32_t) { return QORPNG_ERR_CREATE_FILE; }
int32_t HostRemove(const void *, uint16_t) { return QORPNG_ERR_ACCESS; }
int32_t HostClose(int64_t h) {
    HostFile *f = HandleOf(h);
    if (!f) return QORPNG_ERR_INVALID_HANDLE;
    f->open = false;
    return 0;
}
int32_t HostWrite(int64_t, const void *, uint32_t) { return QORPNG_ERR_ACCESS; }
int32_t HostRead(int64_t h, void *dest, uint32_t count) {
    HostFile *f = HandleOf(h);
    if (!f) return QORPNG_ERR_INVALID_HANDLE;
    // Reads are clipped to what is left: with 100 bytes in the file and the cursor at 90, a
    // request for 64 returns 10. At or past the end the count is 0, not an error.
    size_t n = f->pos < f->size ? std::min<size_t>(count, f->size - f->pos) : 0;
    std::memcpy(dest, f->bytes + f->pos, n);
    f->pos += n;
    return static_cast<int32_t>(n);
}
int64_t HostSeek(int64_t h, int64_t offset, uint32_t origin) {
    HostFile *f = HandleOf(h);
    if (!f) return QORPNG_ERR_INVALID_HANDLE;
    // Origin 0 counts from the start, 1 from the cursor, and any other value from the end. In a
    // file of 100 bytes, offset -8 from the end lands on 92.
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(f->pos) : static_cast<int64_t>(f->size);
    // A target before the start is refused and the cursor stays where it was. A target past the
    // end is accepted, and the next read then returns 0 bytes.
    if (base + offset < 0) return QORPNG_ERR_SEEK;
    f->pos = static_cast<size_t>(base + offset);
    return base + offset;
}

QorIOFns HostSet() {
    QorIOFns set;
    // Cleared first, so that a member not assigned below is zero rather than stack garbage.
    std::memset(&set, 0, sizeof set);
    set.version = QORIO_VERSION_WIDE;
    set.openWrite = HostOpenWrite;
    set.remove = HostRemove;
    set.openRead = HostOpenRead;
    set.close = HostClose;
    set.write = HostWrite;
    set.read = HostRead;
    set.seek = HostSeek;
    return set;
}

}  // namespace

uint32_t PngSamplesOf(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        // Grey (0) and palette (3) images both store one sample per pixel.
        default: return 1;
    }
}

// Bytes per row as the driver hands them out: bits are rounded up to whole bytes, and grey with
// alpha counts half because the alpha sample is dropped. A 1-bit row of 10 pixels takes (10 + 7) /
// 8 = 2 bytes; an 8-bit grey-alpha row of 100 pixels is stored in 200 and returned in 100.
size_t PngFacts::HostRowBytes() const {
    size_t stored = (static_cast<size_t>(width) * bitDepth * PngSamplesOf(colorType) + 7) / 8;
    return colorType == 4 ? stored / 2 : stored;
}

bool ReadPngFacts(const std::vector<uint8_t> &png, PngFacts *facts) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // 33 bytes are the signature (8) plus a whole IHDR chunk: length, type and CRC (12) and its
    // data (13). With that much present, the fixed offsets up to 28 below are within the file. The
    // CRC is not checked.
    if (png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    facts->width = Be32(&png[16]);
    facts->height = Be32(&png[20]);
    facts->bitDepth = png[24];
    facts->colorType = png[25];
    facts->interlaced = png[28] == 1;
    return true;
}

void DriverServe(const std::string &name, const std::vector<uint8_t> &png) {
    // Each character is widened on its own, which suits ASCII names, the type OpenReadPage gives
    // the name tag. The file is copied, so the caller may drop its own; an earlier file of the
    // same name is replaced.
    HostFiles()[std::u16string(name.begin(), name.end())] = png;
}

namespace {

// A new instance with the host's I/O set (and the page memory limit
// `limitMiB`, 0: the tag left out) and page 0 of the file served as `name`
// open for reading; false (the instance freed) on any failure, the
// instance's last error in `*error` when given.
bool OpenReadPage(const std::string &name, QorPngDoc **doc, QorPngPage **page, uint32_t limitMiB = 0,
                  int32_t *error = nullptr) {
    const support::DriverTable &t = support::Driver();
    // Static, so the set is built once and is still there for as long as any instance may use it.
    static const QorIOFns set = HostSet();
    *doc = nullptr;
    *page = nullptr;
    if (t.New(doc) != 0) return false;
    TagList *tags = t.DocTags(*doc);
    Tag *nameTag = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    // The order matters: the I/O set and the tags must be in place before DocOpen, which works
    // from them, and a page can be opened only after that. The && chain stops at the first step
    // that fails.
    if (t.SetIOFns(*doc, &set) == 0 && nameTag &&
        QortTagSetData(nameTag, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                       name.c_str()) == 0 &&
        SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID) == 0 &&
        SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0) == 0 && SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0) == 0 &&
        SetLong(tags, QORPNG_TAG_OPEN_MODE, 0) == 0 &&
        (limitMiB == 0 || SetLong(tags, QORPNG_TAG_PAGE_MEMORY_LIMIT, limitMiB) == 0) &&
        t.DocOpen(*doc) == 0 && t.PageOpen(*doc, page, 0, QORPNG_PAGE_READ) == 0)
        return true;
    // The error belongs to the instance, so it has to be fetched before the instance is freed.
    // When New itself fails there is none to ask, and `*error` keeps its old value.
    if (error) *error = t.Error(*doc);
    t.Free(*doc);
    *doc = nullptr;
    return false;
}

}  // namespace

bool DriverDecode(const std::string &name, const PngFacts &facts, std::vector<uint8_t> &out,
                  PeakHeap *peak) {
    const support::DriverTable &t = support::Driver();
    size_t base = 0;
    if (peak) {
        // The baseline is taken before the instance exists, so that the peaks below include what
        // opening the file and the page costs.
        base = PlatHeapBytesInUse();
        PlatHeapResetPeak();
    }
    QorPngDoc *doc = nullptr;
    QorPngPage *page = nullptr;
    if (!OpenReadPage(name, &doc, &page)) return false;
    const size_t rb = facts.HostRowBytes();
    // A buffer that already has this size is left alone, so repeated timed calls with the same
    // vector do not pay for allocating it.
    out.resize(rb * facts.height);
    bool ok = true;
    for (uint32_t y = 0; y < facts.height && ok; ++y) {
        // Anything but a full row counts as failure and ends the loop. The row size comes from the
        // caller's facts, so these must describe the file served as `name`.
        ok = t.PageRead(page, out.data() + y * rb, static_cast<uint32_t>(rb)) == static_cast<int32_t>(rb);
        // The peak after row 0 shows what is needed before the first pixels come out; comparing it
        // with afterLastRow tells whether memory grows over the image.
        if (peak && y == 0) peak->afterFirstRow = PlatHeapPeakBytes() - base;
    }
    if (peak) peak->afterLastRow = PlatHeapPeakBytes() - base;
    t.PageClose(page);
    t.Free(doc);
    return ok;
}

ReadToFailure DriverReadToFailure(const std::string &name, uint32_t piece, uint32_t limitMiB) {
    const support::DriverTable &t = support::Driver();
    ReadToFailure r;
    const size_t base = PlatHeapBytesInUse();
    PlatHeapResetPeak();
    QorPngDoc *doc = nullptr;
    QorPngPage *page = nullptr;
    // An open that fails is a result too: the instance's error goes into r.code, and the peak then
    // covers the attempt to open.
    if (!OpenReadPage(name, &doc, &page, limitMiB, &r.code)) {
        r.opened = false;
        r.peakHeap = PlatHeapPeakBytes() - base;
        return r;
    }
    std::vector<uint8_t> buf(piece);
    for (;;) {
        const int32_t n = t.PageRead(page, buf.data(), piece);
        // Only a negative count ends the loop; a short count is added up and reading goes on.
        if (n < 0) break;
        r.bytes += static_cast<size_t>(n);
    }
    // Read before the page is closed and the instance freed, while the code still is the one the
    // failed read left.
    r.code = t.Error(doc);
    r.peakHeap = PlatHeapPeakBytes() - base;
    t.PageClose(page);
    t.Free(doc);
    return r;
}

bool LibpngDecode(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Cursor c{&file, 0};
    // Declared before setjmp, because an error deep in libpng jumps back there without running
    // destructors of objects made in between. Here the vector outlives the jump and is destroyed
    // by the normal return.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &c, ReadMem);
    // Chunks are used whatever their CRC says, without a warning, and the Adler-32 check is turned
    // off too where libpng has the option.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#if defined(PNG_IGNORE_ADLER32)
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    const uint32_t height = png_get_image_height(png, info);
    // PNG stores 16-bit samples high byte first; the swap gives them low byte first.
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    // Drops the alpha of grey images, so the rows have the size that PngFacts::HostRowBytes
    // reports.
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
    int passes = png_set_interlace_handling(png);
    // Must follow the transformations above and come before png_get_rowbytes, which otherwise
    // would report the size of the stored row.
    png_read_update_info(png, info);
    size_t rb = png_get_rowbytes(png, info);
    out.resize(rb * height);
    // Adam7 comes in 7 passes that each fill in pixels all over the image, so libpng needs
    // pointers to all rows at once. Other files have one pass and are read row by row.
    if (passes > 1) {
        rows.resize(height);
        for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + y * rb;
        png_read_image(png, rows.data());
    } else {
        for (uint32_t y = 0; y < height; ++y) png_read_row(png, out.data() + y * rb, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool SpngDecode(const std::vector<uint8_t> &png, std::vector<uint8_t> &out) {
    spng_ctx *ctx = spng_ctx_new(0);
    if (!ctx) return false;
    size_t size = 0;
    bool ok = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE) == 0 &&
              spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0;
    if (ok) {
        out.resize(size);
        ok = spng_decode_image(ctx, out.data(), size, SPNG_FMT_PNG, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool StbDecode(const std::vector<uint8_t> &png) {
    int w = 0, h = 0, n = 0;
    // The final 0 keeps the file's own channel count. stb_image allocates the picture itself, so a
    // timed call includes that allocation and its release; 16-bit files come out with 8 bits per
    // sample.
    stbi_uc *p = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 0);
    if (!p) return false;
    stbi_image_free(p);
    return true;
}

// Joins the data of all IDAT chunks, in file order, into one zlib stream; PNG allows the stream to
// be cut anywhere between chunks. A file without IDAT gives an empty vector.
std::vector<uint8_t> IdatOf(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> out;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len = Be32(&png[pos]);
        // The loop condition guarantees at least 12 bytes from pos, so the subtraction cannot
        // wrap. A chunk that claims more than the file holds ends the walk, and what was gathered
        // so far is returned.
        if (len > png.size() - pos - 12) break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), png.begin() + static_cast<long>(pos + 8),
                       png.begin() + static_cast<long>(pos + 8 + len));
        // 12 is the length field, the type and the CRC around the data. After the signature, an
        // IHDR of 13 bytes moves pos from 8 to 33.
        pos += 12 + static_cast<size_t>(len);
    }
    return out;
}

std::vector<uint8_t> ZlibUncompress(const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t piece[65536];
    int r = Z_OK;
    // A truncated stream ends this loop as well: once zlib can make no progress it returns
    // Z_BUF_ERROR. Everything but Z_STREAM_END then yields an empty result instead of partial
    // data.
    while (r == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) out.clear();
    return out;
}

// Inflates in direct mode, where output is looked at with InflatePeek and released with
// InflateTake instead of landing in a caller's buffer. Returns the total size, or 0 on a broken or
// truncated stream or when the bytes differ from `check`.
size_t OursInflate(const std::vector<uint8_t> &stream, size_t outputHint, const std::vector<uint8_t> *check) {
    auto *state = static_cast<InflateState *>(GlobalBlockAlloc(kInflateStateSize, kMemZero));
    InflateSetDirect(state);
    // The hint is 32 bits wide; a larger size is passed as 0 rather than cut to a misleading
    // number.
    InflateSetOutputHint(state, outputHint <= UINT32_MAX ? static_cast<uint32_t>(outputHint) : 0);
    size_t total = 0, inPos = 0;
    bool same = true;
    // Starts with no input, so all pieces are handed over in the one place below. A stream of
    // 20000 bytes goes in as 8192, 8192 and 3616.
    InflateSetInput(state, stream.data(), 0);
    for (;;) {
        const int32_t r = Inflate(state);
        if (r != kInflateNeedInput && r != kInflateOutputFull && r != kInflateDone) break;
        uint32_t made = 0;
        const uint8_t *bytes = InflatePeek(state, &made);
        // The size is compared first so that std::equal never reads past the end of `check`. Only
        // the bytes produced are compared: output that matches but stops early shows in the
        // returned total, not here.
        if (check != nullptr && made > 0 &&
            (total + made > check->size() ||
             !std::equal(bytes, bytes + made, check->begin() + static_cast<long>(total))))
            same = false;
        // Comes after the comparison, since the peeked bytes are given up here.
        InflateTake(state, made);
        total += made;
        if (r == kInflateDone) {
            InflateRelease(state);
            GlobalBlockFree(state);
            return same ? total : 0;
        }
        if (r == kInflateNeedInput) {
            // More input is wanted but none is left: the stream is truncated, and the path after
            // the loop frees the state and returns 0.
            if (inPos >= stream.size()) break;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, stream.size() - inPos));
            InflateSetInput(state, stream.data() + inPos, n);
            inPos += n;
        }
    }
    InflateRelease(state);
    GlobalBlockFree(state);
    return 0;
}

size_t OursInflatePieces(const std::vector<uint8_t> &stream, const std::vector<uint8_t> *check) {
    auto *state = static_cast<InflateState *>(GlobalBlockAlloc(kInflateStateSize, kMemZero));
    uint8_t out[kPiece];
    size_t total = 0, inPos = 0;
    bool same = true;
    InflateSetOutput(state, out, kPiece);
    InflateSetInput(state, stream.data(), 0);
    for (;;) {
        int32_t r = Inflate(state);
        if (r == kInflateNeedInput) {
            if (inPos >= stream.size()) break;
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, stream.size() - inPos));
            InflateSetInput(state, stream.data() + inPos, n);
            inPos += n;
            // Output made so far stays in `out` uncounted, and the next call continues behind it.
            // As `made` is measured from the start of the buffer, counting here would count those
            // bytes twice.
            continue;
        }
        if (r != kInflateOutputFull && r != kInflateDone) break;
        size_t made = static_cast<size_t>(InflateOutputNext(state) - out);
        if (check != nullptr &&
            (total + made > check->size() || !std::equal(out, out + made, check->begin() + static_cast<long>(total))))
            same = false;
        total += made;
        if (r == kInflateDone) {
            InflateRelease(state);
            GlobalBlockFree(state);
            return same ? total : 0;
        }
        // Hands the same buffer back from its start; its old contents have been compared and
        // counted by now.
        InflateSetOutput(state, out, kPiece);
    }
    InflateRelease(state);
    GlobalBlockFree(state);
    return 0;
}

size_t ZlibInflate(const std::vector<uint8_t> &stream) {
    z_stream z{};
    inflateInit(&z);
    uint8_t out[kPiece];
    size_t total = 0, inPos = 0;
    for (;;) {
        if (z.avail_in == 0 && inPos < stream.size()) {
            uInt n = static_cast<uInt>(std::min<size_t>(kPiece, stream.size() - inPos));
            z.next_in = const_cast<Bytef *>(stream.data() + inPos);
            z.avail_in = n;
            inPos += n;
        }
        z.next_out = out;
        z.avail_out = kPiece;
        int r = inflate(&z, Z_NO_FLUSH);
        total += kPiece - z.avail_out;
        if (r == Z_STREAM_END) break;
        // Z_BUF_ERROR is not fatal in zlib: it means that no progress was possible with the
        // current buffers. It becomes a failure below only when all input has been handed over and
        // used up.
        if (r != Z_OK && r != Z_BUF_ERROR) {
            total = 0;
            break;
        }
        if (r == Z_BUF_ERROR && inPos >= stream.size() && z.avail_in == 0) {
            total = 0;
            break;
        }
    }
    inflateEnd(&z);
    return total;
}

bool LibdeflateInflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out) {
    static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d || stream.size() < 2) return false;
    size_t actualIn = 0, actualOut = 0;
    // This call takes raw deflate data, so the 2-byte zlib header is skipped; the Adler-32 at the
    // end is neither read nor checked. `out` must already have the exact output size, because a
    // shorter result counts as failure too.
    libdeflate_result r = libdeflate_deflate_decompress_ex(d, stream.data() + 2, stream.size() - 2,
                                                           out.data(), out.size(), &actualIn,
                                                           &actualOut);
    return r == LIBDEFLATE_SUCCESS && actualOut == out.size();
}

// Returns seconds per call, in the order of `contenders`, so callers pick results by position.
// `rounds` must be at least 1, or there is no median to take.
std::vector<double> MeasureAlternating(const std::vector<std::function<void()>> &contenders,
                                       int rounds, double minSeconds) {
    using Clock = std::chrono::steady_clock;
    const size_t n = contenders.size();
    // QORPNG_BENCH_ONCE=1: every contender runs exactly once (for counting
    // instructions under callgrind, where equal call counts compare).
    static const bool once = [] {
        const char *v = std::getenv("QORPNG_BENCH_ONCE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    if (once) {
        std::vector<double> seconds(n);
        for (size_t i = 0; i < n; ++i) {
            auto t0 = Clock::now();
            contenders[i]();
            // The floor keeps a call too short for the clock from giving 0, which callers would
            // divide by.
            seconds[i] = std::max(1e-9, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return seconds;
    }
    // Batch sizes: enough calls to last minSeconds, from one warm-up call.
    std::vector<long> batch(n, 1);
    for (size_t i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        contenders[i]();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // With minSeconds 0.2 and a first call of 0.03 s, 0.2 / 0.03 is cut to 6, plus 1 makes 7
        // calls or about 0.21 s. The warm-up call sizes the batch and is not part of the result.
        batch[i] = s >= minSeconds ? 1 : static_cast<long>(minSeconds / std::max(s, 1e-9)) + 1;
    }
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < n; ++i) {
            auto t0 = Clock::now();
            for (long k = 0; k < batch[i]; ++k) contenders[i]();
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            times[i].push_back(s / static_cast<double>(batch[i]));
        }
    }
    std::vector<double> medians(n);
    for (size_t i = 0; i < n; ++i) {
        std::sort(times[i].begin(), times[i].end());
        // With 5 rounds this is index 2, the middle one; with an even number it is the upper of
        // the two middle times.
        medians[i] = times[i][times[i].size() / 2];
    }
    return medians;
}
