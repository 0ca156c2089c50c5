// table.cpp - the driver table: the two entry points that hand the host the
// addresses of the table operations in slot order, and the interface
// version they report; and the library's resources, its version
// information and its string table, which the driver itself never reads.
#include <array>
#include <cstddef>

#include "base/instance.h"

namespace {

// ---- Resources ---------------------------------------------------------------
// The version information is a block in the ".qorver" section, in the form
// that platform/version.h describes, so the platform's version reader (and
// any tool that reads module versions) can query it: the fixed numbers
// under "\" (a VS_FIXEDFILEINFO record, 13 little-endian u32), the
// translation 0409/04b0 and the texts FileDescription, InternalName,
// FileVersion and ProductVersion.
//
// The string table is a block in the ".qorstr" section, all numbers
// little-endian, packed:
//   offset 0   4 bytes  "QST1"
//          4   u32      size of the whole block in bytes, header included
//          8   u32      number of entries
//         12   entries, back to back, each: u32 string id, u16 length in
//              bytes with the terminator, the text and its NUL.
// Entry 1 names the library and its version; entry 15001 is the text of
// error -15001.

// The library's version: major, minor, patch, build.
constexpr uint16_t kVersion[4] = {1, 0, 0, 0};
constexpr char kVersionText[] = "1.0.0.0";
constexpr char kVersionLine[] = "QORPNG Version 1.0.0.0, PNG File I/O Library";
constexpr char kBitDepthText[] = "Unsupported PNG bit depth.";

constexpr size_t TextBytes(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n + 1;
}

// Writes little-endian numbers and bytes into N bytes; with N = 0 it only
// counts, which gives the size of the block to build.
template <size_t N>
struct BlockWriter {
    std::array<unsigned char, N> bytes{};
    size_t at = 0;
    constexpr void Byte(unsigned value) {
        if (at < N) bytes[at] = static_cast<unsigned char>(value);
        ++at;
    }
    constexpr void U16(unsigned value) {
        Byte(value & 0xFF);
        Byte(value >> 8);
    }
    constexpr void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) Byte((value >> (8 * i)) & 0xFF);
    }
    constexpr void Text(const char *text) {
        for (size_t i = 0, n = TextBytes(text); i < n; ++i)
            Byte(static_cast<unsigned char>(text[i]));
    }
    constexpr void Magic(const char *magic) {
        for (int i = 0; i < 4; ++i) Byte(static_cast<unsigned char>(magic[i]));
    }
};

template <size_t N>
constexpr void VersionEntryHead(BlockWriter<N> &w, const char *key, size_t valueBytes) {
    w.U16(static_cast<unsigned>(TextBytes(key)));
    w.U16(static_cast<unsigned>(valueBytes));
    w.Text(key);
}

template <size_t N>
constexpr void VersionText(BlockWriter<N> &w, const char *key, const char *text) {
    VersionEntryHead(w, key, TextBytes(text));
    w.Text(text);
}

template <size_t N>
constexpr BlockWriter<N> VersionBlock() {
    BlockWriter<N> w;
    w.Magic("QVB1");
    w.U32(static_cast<uint32_t>(N));
    w.U32(6);
    VersionEntryHead(w, "\\", 52);
    const uint32_t high = (uint32_t{kVersion[0]} << 16) | kVersion[1];
    const uint32_t low = (uint32_t{kVersion[2]} << 16) | kVersion[3];
    const uint32_t fixed[13] = {
        0xFEEF04BDu,  // signature
        0x00010000u,  // record version 1.0
        high, low,    // file version
        high, low,    // product version
        0x3Fu, 0,     // flags mask, flags (none: a release build)
        0x00040004u,  // operating system: 32-bit Windows on NT
        2, 0,         // file type: a dynamic library; no subtype
        0, 0};        // no file date
    for (uint32_t value : fixed) w.U32(value);
    VersionEntryHead(w, "\\VarFileInfo\\Translation", 4);
    w.U16(0x0409);  // language: U.S. English
    w.U16(0x04B0);  // code page: Unicode
    VersionText(w, "\\StringFileInfo\\040904b0\\FileDescription", "PNG File I/O Library");
    VersionText(w, "\\StringFileInfo\\040904b0\\InternalName", "QORPNG");
    VersionText(w, "\\StringFileInfo\\040904b0\\FileVersion", kVersionText);
    VersionText(w, "\\StringFileInfo\\040904b0\\ProductVersion", kVersionText);
    return w;
}

template <size_t N>
constexpr void StringEntry(BlockWriter<N> &w, uint32_t id, const char *text) {
    w.U32(id);
    w.U16(static_cast<unsigned>(TextBytes(text)));
    w.Text(text);
}

template <size_t N>
constexpr BlockWriter<N> StringBlock() {
    BlockWriter<N> w;
    w.Magic("QST1");
    w.U32(static_cast<uint32_t>(N));
    w.U32(2);
    StringEntry(w, 1, kVersionLine);
    StringEntry(w, 15001, kBitDepthText);
    return w;
}

constexpr size_t kVersionBlockSize = VersionBlock<0>().at;
constexpr size_t kStringBlockSize = StringBlock<0>().at;

__attribute__((used, section(".qorver"))) const std::array<unsigned char, kVersionBlockSize>
    kVersionResource = VersionBlock<kVersionBlockSize>().bytes;
__attribute__((used, section(".qorstr"))) const std::array<unsigned char, kStringBlockSize>
    kStringResource = StringBlock<kStringBlockSize>().bytes;

// ---- Driver table ------------------------------------------------------------

template <typename F>
QorFn Entry(F *operation) {
    return reinterpret_cast<QorFn>(operation);
}

// Slots 0 to 22: the basic table.
void FillBasic(QorFn *table) {
    table[QORPNG_SLOT_NEW] = Entry(QorPngNew);
    table[QORPNG_SLOT_NEW2] = Entry(QorPngNew2);
    table[QORPNG_SLOT_FREE] = Entry(QorPngFree);
    table[QORPNG_SLOT_ERROR] = Entry(QorPngError);
    table[QORPNG_SLOT_DOC_OPEN] = Entry(QorPngDocOpen);
    table[QORPNG_SLOT_DOC_CLOSE] = Entry(QorPngDocClose);
    table[QORPNG_SLOT_DOC_TAGS] = Entry(QorPngDocTags);
    table[QORPNG_SLOT_DOC_PAGE_COUNT] = Entry(QorPngDocPageCount);
    table[QORPNG_SLOT_DOC_PAGE_CHECK] = Entry(QorPngDocPageCheck);
    // Slots 9 and 10 are one operation exported under two names.
    table[QORPNG_SLOT_DOC_PAGE_MOVE] = Entry(QorPngDocPageMove);
    table[QORPNG_SLOT_DOC_PAGE_DELETE] = Entry(QorPngDocPageMove);
    table[QORPNG_SLOT_PAGE_OPEN] = Entry(QorPngPageOpen);
    table[QORPNG_SLOT_PAGE_RESET] = Entry(QorPngPageReset);
    table[QORPNG_SLOT_PAGE_CLOSE] = Entry(QorPngPageClose);
    table[QORPNG_SLOT_PAGE_TAGS] = Entry(QorPngPageTags);
    table[QORPNG_SLOT_PAGE_READ] = Entry(QorPngPageRead);
    table[QORPNG_SLOT_PAGE_WRITE] = Entry(QorPngPageWrite);
    table[QORPNG_SLOT_PAGE_GET_DATA] = Entry(QorPngPageGetData);
    table[QORPNG_SLOT_GET_NAME] = Entry(QorPngGetName);
    table[QORPNG_SLOT_SET_IOFNS] = Entry(QorPngSetIOFns);
    table[QORPNG_SLOT_GET_IOFNS] = Entry(QorPngGetIOFns);
    table[QORPNG_SLOT_GET_FORMAT_COUNT] = Entry(QorPngGetFormatCount);
    table[QORPNG_SLOT_GET_FORMAT_NAME] = Entry(QorPngGetFormatName);
}

}  // namespace

extern "C" {

int32_t QorIFSetup(uint32_t *version, QorFn *table) {
    FillBasic(table);
    *version = QORPNG_INTERFACE_VERSION;
    return 0;
}

// `slots` is how many entries the host's table holds; the extended slots
// are written only as far as they fit, and nothing beyond is touched.
int32_t QorIFSetupEx(uint32_t *version, QorFn *table, int32_t slots) {
    FillBasic(table);
    *version = QORPNG_INTERFACE_VERSION;
    if (slots >= QORPNG_SLOT_GET_IOFNS_W + 1) table[QORPNG_SLOT_GET_IOFNS_W] = Entry(QorPngGetIOFnsW);
    if (slots >= QORPNG_SLOT_GET_FORMAT_NAME_W + 1)
        table[QORPNG_SLOT_GET_FORMAT_NAME_W] = Entry(QorPngGetFormatNameW);
    // Slot 25 is QorPngSetIOFns itself, exported a second time as
    // QorPngSetIOFnsW.
    if (slots >= QORPNG_SLOT_SET_IOFNS_W + 1) table[QORPNG_SLOT_SET_IOFNS_W] = Entry(QorPngSetIOFns);
    return 0;
}

}  // extern "C"
