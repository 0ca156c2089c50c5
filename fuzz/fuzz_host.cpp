// fuzz_host.cpp - libFuzzer target: a host calling the driver's table in
// any order the table allows, with any arguments, on the driver's own I/O
// set: local files (in a directory of this process) and "mem:" RAM files.
// The input is a program: each step picks an operation and its arguments
// (which instance or page, how many bytes, which name and open mode, which
// tag and value, the Nth allocation from now failing through the platform's
// seam, the files there are to read). Pages are used only while the host
// still holds them: read pages until their document closes, write pages
// until the host closes them (a careful host closes them before freeing
// their instance). At the end everything is closed and freed, and nothing
// may be left: no RAM file handle, no descriptor, no byte of the driver's
// heaps (the leak checker sees the rest). A crash or sanitizer report is a
// finding; every result code is acceptable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "common.h"
#include "hostlibs/dudired/dudired.h"
#include "platform/platform.h"
#include "support/driver_table.h"

namespace {

const support::DriverTable &T() { return support::Driver(); }

constexpr int kDocs = 2;
constexpr int kPages = 4;

struct PageSlot {
    QorPngPage *page = nullptr;
    int doc = -1;        // the instance it was opened on
    bool write = false;  // a write page outlives its document's close
};

struct Host {
    QorPngDoc *docs[kDocs] = {};
    PageSlot pages[kPages];
    std::vector<uint8_t> buffer;
};

// This process's directory of local files, removed when the process ends
// (kept in a string that is never destroyed, for the handler at exit).
const std::string &Directory() {
    static const std::string *dir = [] {
        char pattern[] = "/tmp/qorpng-fuzz-host-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made) abort();
        auto *d = new std::string(made);
        std::atexit([] {
            std::string cmd = "rm -rf '" + Directory() + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        });
        return d;
    }();
    return *dir;
}

// The names a step may open: RAM files, local files, one that never
// exists, a file:// name, an empty name.
std::string NameOf(uint32_t n) {
    switch (n % 8) {
    case 0: return "mem:a.png";
    case 1: return "mem:b.png";
    case 2: return Directory() + "/a.png";
    case 3: return Directory() + "/b.png";
    case 4: return Directory() + "/missing/none.png";
    case 5: return "file://" + Directory() + "/a.png";
    case 6: return "mem:";
    default: return "";
    }
}

// Open modes: read, read with the default access, creation allowed, write
// only, and access and share bits of the default openRead.
const uint32_t kModes[] = {0,
                           QORPNG_OPEN_DEFAULT,
                           QORPNG_OPEN_ALLOW_CREATE,
                           QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ,
                           0x10,
                           0x22,
                           0x31 | QORPNG_OPEN_ALLOW_CREATE,
                           QORPNG_OPEN_SKIP_READ};

const uint32_t kPageTags[] = {QORPNG_TAG_IMAGE_WIDTH,     QORPNG_TAG_IMAGE_HEIGHT,
                              QORPNG_TAG_BITS_PER_SAMPLE, QORPNG_TAG_SAMPLES_PER_PIXEL,
                              QORPNG_TAG_PHOTOMETRIC,     QORPNG_TAG_COLOR_MAP,
                              QORPNG_TAG_X_RESOLUTION,    QORPNG_TAG_Y_RESOLUTION};

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A page the host still holds, or -1.
int LivePage(Host &h, uint32_t choice) {
    for (int i = 0; i < kPages; ++i) {
        int slot = static_cast<int>((choice + static_cast<uint32_t>(i)) % kPages);
        if (h.pages[slot].page) return slot;
    }
    return -1;
}

// The document's read pages are gone (closed with it, or by its re-open).
void DropReadPages(Host &h, int doc) {
    for (PageSlot &p : h.pages)
        if (p.page && p.doc == doc && !p.write) p = PageSlot{};
}

void ClosePage(Host &h, int slot) {
    T().PageClose(h.pages[slot].page);
    h.pages[slot] = PageSlot{};
}

void FreeDoc(Host &h, int doc) {
    for (int i = 0; i < kPages; ++i)
        if (h.pages[i].page && h.pages[i].doc == doc && h.pages[i].write) ClosePage(h, i);
    DropReadPages(h, doc);
    T().Free(h.docs[doc]);
    h.docs[doc] = nullptr;
}

void Step(Host &h, fuzz::Choices &in) {
    const uint8_t op = in.Byte();
    const int d = static_cast<int>(in.Byte() % kDocs);
    QorPngDoc *doc = h.docs[d];
    switch (op % 18) {
    case 0:
        if (!doc && T().New(&h.docs[d]) == 0)
            fuzz::SetLong(T().DocTags(h.docs[d]), QORPNG_TAG_PAGE_MEMORY_LIMIT, 64);
        break;
    case 1:
        if (doc) FreeDoc(h, d);
        break;
    case 2:
        if (doc) {
            // The default set, narrow or wide, put back as a host may.
            QorIOFns set;
            if (in.Flag()) {
                T().GetIOFns(doc, &set);
            } else {
                T().GetIOFnsW(doc, &set);
            }
            T().SetIOFns(doc, &set);
        }
        break;
    case 3:
        if (doc) fuzz::NameTarget(T().DocTags(doc), NameOf(in.Byte()), kModes[in.Byte() % 8]);
        break;
    case 4:
        if (doc) {
            DropReadPages(h, d);  // an open closes the document that was open
            T().DocOpen(doc);
        }
        break;
    case 5:
        if (doc) {
            DropReadPages(h, d);
            T().DocClose(doc);
        }
        break;
    case 6:
        if (doc) {
            int slot = -1;
            for (int i = 0; i < kPages; ++i)
                if (!h.pages[i].page) slot = i;
            if (slot < 0) break;
            const int32_t index = static_cast<int32_t>(in.Byte() % 4) - 1;
            const uint32_t flags = in.Byte() % 3;
            QorPngPage *page = nullptr;
            if (T().PageOpen(doc, &page, index, flags) == 0) h.pages[slot] = {page, d, (flags & 7) != 0};
        }
        break;
    case 7: {
        int p = LivePage(h, in.Byte());
        if (p < 0) break;
        uint32_t count = in.Below(in.Flag() ? 70000 : 64);
        h.buffer.assign(count + 1, 0);
        T().PageRead(h.pages[p].page, h.buffer.data(), count);
        break;
    }
    case 8: {
        int p = LivePage(h, in.Byte());
        if (p < 0) break;
        uint32_t count = in.Below(in.Flag() ? 70000 : 64);
        std::vector<uint8_t> bytes = in.Bytes(count);
        bytes.resize(count, 0x5A);
        T().PageWrite(h.pages[p].page, bytes.empty() ? nullptr : bytes.data(), count);
        break;
    }
    case 9: {
        int p = LivePage(h, in.Byte());
        if (p >= 0) T().PageReset(h.pages[p].page);
        break;
    }
    case 10: {
        int p = LivePage(h, in.Byte());
        if (p >= 0) ClosePage(h, p);
        break;
    }
    case 11: {
        int p = LivePage(h, in.Byte());
        if (p < 0) break;
        TagList *tags = T().PageTags(h.pages[p].page);
        const uint32_t number = kPageTags[in.Byte() % 8];
        Tag *tag = tags ? QortTagListFind(tags, number) : nullptr;
        if (!tag) break;
        const uint32_t value = in.Flag() ? in.Word() : in.Below(20);
        if (number == QORPNG_TAG_COLOR_MAP) {
            std::vector<uint16_t> map(value % 800, static_cast<uint16_t>(value));
            QortTagSetData(tag, 0, QORT_TYPE_SHORT, static_cast<uint32_t>(map.size()), map.data());
        } else if (number == QORPNG_TAG_X_RESOLUTION || number == QORPNG_TAG_Y_RESOLUTION) {
            uint32_t rational[2] = {value, in.Below(3)};
            QortTagSetData(tag, 0, QORT_TYPE_RATIONAL, 1, rational);
        } else {
            QortTagSetValue(tag, value);
        }
        break;
    }
    case 12:
        if (doc) {
            static const uint32_t kOptions[] = {QORPNG_TAG_PAGE_MEMORY_LIMIT, QORPNG_TAG_WRITE_THREADS,
                                                QORPNG_TAG_COMPACT_LEVEL, QORPNG_TAG_VERIFY,
                                                QORPNG_TAG_FIDELITY};
            const uint32_t which = kOptions[in.Byte() % 5];
            uint32_t value = in.Below(which == QORPNG_TAG_PAGE_MEMORY_LIMIT ? 257
                                      : which == QORPNG_TAG_WRITE_THREADS   ? 4
                                                                            : 16);
            fuzz::SetLong(T().DocTags(doc), which, value);
        }
        break;
    case 13:
        PlatAllocFailAt(in.Flag() ? 1 + in.Below(40) : 0);
        break;
    case 14: {
        // A RAM file or a local file with bytes of the input.
        const uint32_t which = in.Byte() % 4;
        std::vector<uint8_t> bytes = in.Bytes(in.Below(4096));
        const std::string name = NameOf(which);
        if (which < 2) {
            DudiPut(name.c_str(), bytes.data(), bytes.size());
        } else if (FILE *f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        break;
    }
    case 15:
        if (doc) {
            uint32_t info = 0;
            T().DocPageCount(doc);
            T().DocPageCheck(doc, in.Byte(), &info);
            T().DocPageMove(doc, in.Byte(), in.Byte());
            T().Error(doc);
        }
        break;
    case 16: {
        int p = LivePage(h, in.Byte());
        if (p < 0) break;
        TagList *tags = T().PageTags(h.pages[p].page);
        Tag *tag = tags ? QortTagListFind(tags, kPageTags[in.Byte() % 8]) : nullptr;
        uint32_t values[8] = {};
        if (tag) T().PageGetData(h.pages[p].page, tag, in.Below(4), QORT_TYPE_LONG, 1 + in.Below(2), values);
        break;
    }
    default: {
        // The pages a careful host would close, in the order it picks.
        int p = LivePage(h, in.Byte());
        if (p >= 0 && h.pages[p].write) ClosePage(h, p);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (T().setup != 0) return 0;
    Directory();
    PlatAllocFailAt(0);
    DudiClear();
    for (uint32_t n : {2u, 3u}) std::remove(NameOf(n).c_str());
    const int descriptors = OpenDescriptors();
    const size_t heap = PlatHeapBytesInUse();

    Host h;
    fuzz::Choices in(data, size);
    for (int steps = 0; steps < 200 && in.Left() > 0; ++steps) Step(h, in);

    // Everything the host holds is given back.
    PlatAllocFailAt(0);
    for (int i = 0; i < kPages; ++i)
        if (h.pages[i].page && h.pages[i].write) ClosePage(h, i);
    for (int d = 0; d < kDocs; ++d)
        if (h.docs[d]) FreeDoc(h, d);
    if (DudiOpenCount() != 0) abort();
    if (OpenDescriptors() != descriptors) abort();
    if (PlatHeapBytesInUse() != heap) abort();
    return 0;
}
