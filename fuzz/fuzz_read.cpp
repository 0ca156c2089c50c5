// fuzz_read.cpp - libFuzzer target: the input is a file read as a host
// reads one. It is served by an in-memory I/O set installed with
// QorPngSetIOFns (no file is touched), opened as a document, its page 0
// opened and read row by row to the end and once past it; then the page is
// reset and read again, in pieces whose size the input's last byte picks.
// Any crash, sanitizer report or leak is a finding; every result code is
// acceptable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/qort.h"
#include <qorpng/qorpng.h>

namespace {

// The one in-memory file of the current input.
const uint8_t *gData = nullptr;
size_t gSize = 0;
int64_t gPos = 0;
bool gOpen = false;

int64_t OpenRead(const void *, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (gOpen) return QORPNG_ERR_OPEN_READ;
    gOpen = true;
    gPos = 0;
    return 7;
}
int64_t OpenWrite(const void *, uint32_t, uint32_t, uint32_t, uint32_t) {
    return QORPNG_ERR_CREATE_FILE;
}
int32_t Remove(const void *, uint16_t) { return QORPNG_ERR_ACCESS; }
int32_t Close(int64_t) {
    gOpen = false;
    return 0;
}
int32_t Write(int64_t, const void *, uint32_t) { return QORPNG_ERR_ACCESS; }
int32_t Read(int64_t, void *dest, uint32_t count) {
    int64_t left = static_cast<int64_t>(gSize) - gPos;
    int64_t n = left < count ? left : count;
    if (n <= 0) return 0;
    std::memcpy(dest, gData + gPos, static_cast<size_t>(n));
    gPos += n;
    return static_cast<int32_t>(n);
}
int64_t Seek(int64_t, int64_t offset, uint32_t origin) {
    int64_t base = origin == 0 ? 0 : origin == 1 ? gPos : static_cast<int64_t>(gSize);
    if (base + offset < 0) return -1;
    gPos = base + offset;
    return gPos;
}

QorIOFns MemSet() {
    QorIOFns s;
    std::memset(&s, 0, sizeof s);
    s.version = QORIO_VERSION_WIDE;
    s.openWrite = OpenWrite;
    s.remove = Remove;
    s.openRead = OpenRead;
    s.close = Close;
    s.write = Write;
    s.read = Read;
    s.seek = Seek;
    return s;
}

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int32_t SetLong(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag) return -1;
        if (QortTagListAdd(list, tag) != 0) {
            QortTagFree(tag);
            return -1;
        }
    }
    return QortTagSetValue(tag, value);
}

// Reads up to `rows` rows of `rowBytes` in pieces of `piece` bytes.
void ReadRows(QorFn *t, QorPngPage *page, std::vector<uint8_t> &buf, uint64_t total,
              uint32_t piece) {
    auto read = reinterpret_cast<QorPngPageReadFn>(t[QORPNG_SLOT_PAGE_READ]);
    uint64_t at = 0;
    while (at < total) {
        uint32_t n = static_cast<uint32_t>(total - at < piece ? total - at : piece);
        int32_t got = read(page, buf.data(), n);
        if (got <= 0) return;
        at += static_cast<uint32_t>(got);
    }
    read(page, buf.data(), 2);  // past the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Images whose rows would take more than 16 MB are left out: they only
    // measure the allocator (the assembly of an interlaced image holds all
    // of its rows).
    if (size >= 33) {
        uint64_t w = Be32(data + 16), h = Be32(data + 20), depth = data[24];
        if (w > (1u << 24) || h > (1u << 22)) return 0;
        if (w * h * (depth ? depth : 1) * 4 / 8 > (16u << 20)) return 0;
    }
    static QorFn table[QORPNG_EXTENDED_SLOTS];
    static const bool ready = [] {
        uint32_t version = 0;
        return QorIFSetupEx(&version, table, QORPNG_EXTENDED_SLOTS) == 0;
    }();
    if (!ready) return 0;
    static const QorIOFns set = MemSet();
    gData = data;
    gSize = size;
    gOpen = false;

    QorPngDoc *doc = nullptr;
    if (reinterpret_cast<QorPngNewFn>(table[QORPNG_SLOT_NEW])(&doc) != 0) return 0;
    auto freeDoc = reinterpret_cast<QorPngDocFn>(table[QORPNG_SLOT_FREE]);
    TagList *tags = reinterpret_cast<QorPngDocTagsFn>(table[QORPNG_SLOT_DOC_TAGS])(doc);
    Tag *name = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    static const char kName[] = "fuzz.png";
    if (reinterpret_cast<QorPngSetIOFnsFn>(table[QORPNG_SLOT_SET_IOFNS])(doc, &set) != 0 || !name ||
        QortTagSetData(name, 0, QORT_TYPE_ASCII, sizeof kName, kName) != 0 ||
        SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID) != 0 ||
        SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0) != 0 || SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0) != 0 ||
        SetLong(tags, QORPNG_TAG_OPEN_MODE, 0) != 0 ||
        reinterpret_cast<QorPngDocFn>(table[QORPNG_SLOT_DOC_OPEN])(doc) != 0) {
        freeDoc(doc);
        return 0;
    }
    QorPngPage *page = nullptr;
    if (reinterpret_cast<QorPngPageOpenFn>(table[QORPNG_SLOT_PAGE_OPEN])(doc, &page, 0,
                                                                          QORPNG_PAGE_READ) == 0) {
        // Row size in the host layout, from the header as read.
        uint64_t w = Be32(data + 16), h = Be32(data + 20);
        uint32_t depth = data[24], type = data[25];
        uint32_t spp = type == 2 ? 3 : type == 4 ? (depth >= 8 ? 1 : 2) : type == 6 ? 4 : 1;
        uint64_t rowBytes = (w * depth * spp + 7) / 8;
        if (rowBytes == 0) rowBytes = 1;
        std::vector<uint8_t> buf(rowBytes + 16);
        ReadRows(table, page, buf, rowBytes * h, static_cast<uint32_t>(rowBytes));
        reinterpret_cast<QorPngPageFn>(table[QORPNG_SLOT_PAGE_RESET])(page);
        uint32_t piece = 1u + data[size - 1] % 128u;
        if (piece > rowBytes) piece = static_cast<uint32_t>(rowBytes);
        if (depth == 16) piece += piece & 1;  // 16-bit reads stay on sample pairs
        buf.resize(piece + 16);
        ReadRows(table, page, buf, rowBytes * h, piece);
    }
    freeDoc(doc);  // closes the page with the document
    return 0;
}
