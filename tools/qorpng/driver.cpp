// driver.cpp - reading and writing pages through the driver table.
#include "driver.h"

#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "host/qort.h"

namespace {

// The table holds every entry as the generic QorFn, so a slot is cast back to its own signature
// before the call. Nothing checks that Fn belongs to `slot`: each caller has to pair the two
// correctly, and calling through a mismatched type is undefined.
template <typename Fn>
Fn Slot(const QorFn *table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

std::string ProgramDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink does not add a NUL, which is why one byte of the buffer was held back for it. When
    // the link cannot be read, the current directory stands in.
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Creates tag `number` of `type` in `list` unless it is there; sets its value.
int32_t SetLong(TagList *list, uint32_t number, uint32_t type, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        // The tag is added to the list before its value is set, so from then on the list holds it.
        // Only a tag the list refused is freed here.
        tag = QortTagNew(number, type, 0);
        if (!tag) return QORPNG_ERR_NO_MEMORY;
        int32_t r = QortTagListAdd(list, tag);
        if (r != 0) {
            QortTagFree(tag);
            return r;
        }
    }
    return QortTagSetValue(tag, value);
}

// Unlike SetLong this never creates the tag: an instance without a target name tag is an error.
// Flags and count are reset first so that nothing of an earlier value remains, then the text goes
// in with its NUL, so "a.png" is stored as 6 ASCII elements.
int32_t SetName(TagList *list, const std::string &name) {
    Tag *tag = QortTagListFind(list, QORPNG_TAG_TARGET_NAME);
    if (!tag) return QORPNG_ERR_MISSING_TAG;
    QortTagSetFlags(tag, 0);
    QortTagSetCount(tag, 0);
    return QortTagSetData(tag, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                          name.c_str());
}

// A new instance whose tags name `target` with open mode `mode`.
int32_t NewInstance(const QorFn *table, const std::string &target, uint32_t mode,
                    QorPngDoc **doc) {
    int32_t r = Slot<QorPngNewFn>(table, QORPNG_SLOT_NEW)(doc);
    if (r != 0) return r;
    TagList *tags = Slot<QorPngDocTagsFn>(table, QORPNG_SLOT_DOC_TAGS)(*doc);
    // The chain stops at the first failure and keeps its code in r. The half-prepared instance is
    // then freed and *doc nulled, so the caller's own cleanup does not free it a second time.
    if ((r = SetName(tags, target)) != 0 ||
        (r = SetLong(tags, QORPNG_TAG_FORMAT, QORT_TYPE_LONG, QORPNG_FORMAT_ID)) != 0 ||
        (r = SetLong(tags, QORPNG_TAG_OPEN_ARG3, QORT_TYPE_LONG, 0)) != 0 ||
        (r = SetLong(tags, QORPNG_TAG_OPEN_ARG4, QORT_TYPE_LONG, 0)) != 0 ||
        (r = SetLong(tags, QORPNG_TAG_OPEN_MODE, QORT_TYPE_LONG, mode)) != 0) {
        Slot<QorPngDocFn>(table, QORPNG_SLOT_FREE)(*doc);
        *doc = nullptr;
    }
    return r;
}

// False covers both an absent tag and one whose value cannot be fetched; callers treat the two
// alike.
bool GetValue(TagList *list, uint32_t number, uint32_t *value) {
    Tag *tag = QortTagListFind(list, number);
    return tag && QortTagGetValue(tag, value) == 0;
}

// Returns false in every case, so that a caller can record the failure and leave with a single
// return statement.
bool Fail(Failure *failure, int32_t code, const char *step) {
    failure->code = code;
    failure->step = step;
    return false;
}

}  // namespace

bool Driver::Load(const std::string &libDir, std::string *error) {
    std::string dir = libDir.empty() ? ProgramDirectory() + "/../lib" : libDir;
    // The soname first: it is what an installed runtime holds.
    for (const char *file : {"/libqorpng.so.1", "/libqorpng.so"})
        if (!module_) module_ = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    // With neither file in `dir`, the bare soname leaves the search to the dynamic loader's own
    // paths. The error text below comes from dlerror and so describes this last attempt, not the
    // two before it.
    if (!module_) module_ = dlopen("libqorpng.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        *error = std::string("cannot load the driver: ") + dlerror();
        return false;
    }
    auto setup = reinterpret_cast<QorIFSetupExFn>(dlsym(module_, "QorIFSetupEx"));
    uint32_t version = 0;
    // The setup call fills table_ and reports the version in one go. The other methods call
    // through table_ without checking it, so they may be used only after Load has returned true.
    if (!setup || setup(&version, table_, QORPNG_EXTENDED_SLOTS) != 0) {
        *error = "the driver has no usable QorIFSetupEx";
        return false;
    }
    // The version must match exactly, since slot numbers and signatures are fixed at compile time
    // by the header.
    if (version != QORPNG_INTERFACE_VERSION) {
        *error = "the driver reports interface version " + std::to_string(version);
        return false;
    }
    return true;
}

std::string Driver::Path() const {
    struct link_map *map = nullptr;
    if (!module_ || dlinfo(module_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return "";
    char real[PATH_MAX];
    // realpath resolves symbolic links, so a soname link gives the real library file. If it fails,
    // the loader's own name for the module is returned.
    return realpath(map->l_name, real) ? real : map->l_name;
}

std::string Driver::Name() const {
    // The name is 41 bytes with its NUL; room for a host's longer text.
    char name[256] = {0};
    Slot<QorPngGetNameFn>(table_, QORPNG_SLOT_GET_NAME)(name);
    return name;
}

int32_t Driver::FormatCount(uint16_t *count) const {
    return Slot<QorPngGetFormatCountFn>(table_, QORPNG_SLOT_GET_FORMAT_COUNT)(0, 0, count);
}

int32_t Driver::FormatName(uint16_t index, char *name, uint32_t size, void *format,
                           void *attributes) const {
    // The slot takes its addresses as integers, hence the casts. Note the order: the index comes
    // third, after the name buffer and its size.
    return Slot<QorPngGetFormatNameFn>(table_, QORPNG_SLOT_GET_FORMAT_NAME)(
        reinterpret_cast<uintptr_t>(name), size, index, reinterpret_cast<uintptr_t>(format),
        reinterpret_cast<uintptr_t>(attributes));
}

bool ReadPage::Open(const std::string &target, Failure *failure, const ReadOptions &options) {
    // Closing first lets one object open several targets in turn. A failure further down leaves
    // doc_ set; the next Close or the destructor frees it.
    Close();
    const QorFn *table = driver_.table();
    // Read access only; others may read and write.
    int32_t r = NewInstance(table, target, 0, &doc_);
    if (r != 0) return Fail(failure, r, "creating the driver instance");
    TagList *docTags = Slot<QorPngDocTagsFn>(table, QORPNG_SLOT_DOC_TAGS)(doc_);
    // Options go into the instance tags before the document is opened. One that is off creates no
    // tag at all, so the driver sees a plain open.
    if ((options.verify && (r = SetLong(docTags, QORPNG_TAG_VERIFY, QORT_TYPE_LONG, 1)) != 0) ||
        (options.fidelity &&
         (r = SetLong(docTags, QORPNG_TAG_FIDELITY, QORT_TYPE_LONG, options.fidelity)) != 0))
        return Fail(failure, r, "setting the reading options");
    if ((r = Slot<QorPngDocFn>(table, QORPNG_SLOT_DOC_OPEN)(doc_)) != 0)
        return Fail(failure, r, "opening");
    r = Slot<QorPngPageOpenFn>(table, QORPNG_SLOT_PAGE_OPEN)(doc_, &page_, 0, QORPNG_PAGE_READ);
    if (r != 0) {
        // Close tests page_ to decide whether there is a page to close, so a failed open must not
        // leave a value there.
        page_ = nullptr;
        return Fail(failure, r, "opening the page");
    }
    TagList *tags = Slot<QorPngPageTagsFn>(table, QORPNG_SLOT_PAGE_TAGS)(page_);
    Attributes a;
    // These five tags are required, because RowBytes and the meaning of the samples depend on
    // them. The colour map and resolution below are optional, and their absence does not fail the
    // open.
    if (!GetValue(tags, QORPNG_TAG_IMAGE_WIDTH, &a.width) ||
        !GetValue(tags, QORPNG_TAG_IMAGE_HEIGHT, &a.height) ||
        !GetValue(tags, QORPNG_TAG_BITS_PER_SAMPLE, &a.bitsPerSample) ||
        !GetValue(tags, QORPNG_TAG_SAMPLES_PER_PIXEL, &a.samplesPerPixel) ||
        !GetValue(tags, QORPNG_TAG_PHOTOMETRIC, &a.photometric))
        return Fail(failure, QORPNG_ERR_BAD_FORMAT, "reading the page tags");
    if (Tag *map = QortTagListFind(tags, QORPNG_TAG_COLOR_MAP)) {
        uint32_t n = 0;
        // The count covers all three colours together: a palette of 256 entries gives n = 768. If
        // the data cannot be read the map is emptied, so callers never see a map of zeros.
        if (QortTagGetCount(map, &n) == 0 && n > 0) {
            a.colorMap.resize(n);
            if (QortTagGetData(map, 0, QORT_TYPE_SHORT, n, a.colorMap.data()) != 0)
                a.colorMap.clear();
        }
    }
    Tag *xr = QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION);
    Tag *yr = QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION);
    // The resolution counts only when both axes can be read; hasResolution stays false otherwise,
    // whatever xRes may hold by then.
    if (xr && yr && QortTagGetData(xr, 0, QORT_TYPE_RATIONAL, 1, a.xRes) == 0 &&
        QortTagGetData(yr, 0, QORT_TYPE_RATIONAL, 1, a.yRes) == 0)
        a.hasResolution = true;
    // Stored only once everything has been read, so a failed Open leaves the previous attributes
    // unchanged.
    attributes_ = std::move(a);
    return true;
}

bool ReadPage::ReadRow(uint8_t *row, Failure *failure) {
    const QorFn *table = driver_.table();
    const uint64_t want = attributes_.RowBytes();
    // The slot returns its byte count as a signed 32-bit number, so a longer row could not be told
    // from an error.
    if (want > INT32_MAX) return Fail(failure, QORPNG_ERR_NO_MEMORY, "reading a row this long");
    int32_t got = Slot<QorPngPageReadFn>(table, QORPNG_SLOT_PAGE_READ)(page_, row,
                                                                       static_cast<uint32_t>(want));
    // Only a full row counts as success. For 10 pixels of 1 bit and 1 sample, want is (10 + 7) / 8
    // = 2. A negative result sends us to the error slot for the code; a short count is reported as
    // missing data.
    if (got == static_cast<int32_t>(want)) return true;
    return Fail(failure,
                got < 0 ? Slot<QorPngDocFn>(table, QORPNG_SLOT_ERROR)(doc_) : QORPNG_ERR_NO_MORE_DATA,
                "reading the rows");
}

void ReadPage::Close() {
    const QorFn *table = driver_.table();
    // The page is closed before the document it was opened from is freed. Nulling both pointers
    // makes a second Close harmless.
    if (page_) Slot<QorPngPageFn>(table, QORPNG_SLOT_PAGE_CLOSE)(page_);
    if (doc_) Slot<QorPngDocFn>(table, QORPNG_SLOT_FREE)(doc_);
    page_ = nullptr;
    doc_ = nullptr;
}

// Cleans up after a write that was given up or failed. A successful Finish has nulled both
// pointers, so nothing is left to do here.
WritePage::~WritePage() {
    const QorFn *table = driver_.table();
    if (page_) Slot<QorPngPageFn>(table, QORPNG_SLOT_PAGE_CLOSE)(page_);
    if (doc_) Slot<QorPngDocFn>(table, QORPNG_SLOT_FREE)(doc_);
}

bool WritePage::Create(const std::string &target, const Attributes &a, unsigned threads,
                       unsigned compactLevel, Failure *failure) {
    const QorFn *table = driver_.table();
    // Checked before any instance exists, so an oversized image leaves the target untouched. It
    // also guarantees that the cast to 32 bits below loses nothing.
    if (a.RowBytes() > INT32_MAX) return Fail(failure, QORPNG_ERR_NO_MEMORY, "writing rows this long");
    rowBytes_ = static_cast<uint32_t>(a.RowBytes());
    // Always create anew: never read an existing file.
    int32_t r = NewInstance(table, target, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ, &doc_);
    if (r != 0) return Fail(failure, r, "creating the driver instance");
    // Both are read when the page opens.
    TagList *docTags = Slot<QorPngDocTagsFn>(table, QORPNG_SLOT_DOC_TAGS)(doc_);
    // With 0 or 1 threads the tag is not set at all; the same goes for compact level 0 below.
    if (threads > 1 && (r = SetLong(docTags, QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG, threads)) != 0)
        return Fail(failure, r, "asking for write threads");
    if (compactLevel > 0 && (r = SetLong(docTags, QORPNG_TAG_COMPACT_LEVEL, QORT_TYPE_LONG, compactLevel)) != 0)
        return Fail(failure, r, "asking for compact writing");
    if ((r = Slot<QorPngDocFn>(table, QORPNG_SLOT_DOC_OPEN)(doc_)) != 0)
        return Fail(failure, r, "creating");
    r = Slot<QorPngPageOpenFn>(table, QORPNG_SLOT_PAGE_OPEN)(doc_, &page_, 0, QORPNG_PAGE_WRITE);
    if (r != 0) {
        page_ = nullptr;
        return Fail(failure, r, "opening the page");
    }
    TagList *tags = Slot<QorPngPageTagsFn>(table, QORPNG_SLOT_PAGE_TAGS)(page_);
    // In contrast to SetLong, a missing page tag is an error here and is not created: the page is
    // expected to bring its own tags.
    auto set = [&](uint32_t number, uint32_t value) {
        Tag *tag = QortTagListFind(tags, number);
        return tag ? QortTagSetValue(tag, value) : QORPNG_ERR_MISSING_TAG;
    };
    if ((r = set(QORPNG_TAG_IMAGE_WIDTH, a.width)) != 0 ||
        (r = set(QORPNG_TAG_IMAGE_HEIGHT, a.height)) != 0 ||
        (r = set(QORPNG_TAG_BITS_PER_SAMPLE, a.bitsPerSample)) != 0 ||
        (r = set(QORPNG_TAG_SAMPLES_PER_PIXEL, a.samplesPerPixel)) != 0 ||
        (r = set(QORPNG_TAG_PHOTOMETRIC, a.photometric)) != 0)
        return Fail(failure, r, "setting the page tags");
    if (!a.colorMap.empty()) {
        Tag *map = QortTagListFind(tags, QORPNG_TAG_COLOR_MAP);
        uint32_t n = static_cast<uint32_t>(a.colorMap.size());
        // The count is set before the data so that the tag has room for all n values. When the tag
        // itself is missing, r is still 0 from the steps above, and the missing-tag code is
        // reported instead.
        if (!map || (r = QortTagSetCount(map, n)) != 0 ||
            (r = QortTagSetData(map, 0, QORT_TYPE_SHORT, n, a.colorMap.data())) != 0)
            return Fail(failure, r ? r : QORPNG_ERR_MISSING_TAG, "setting the colour map");
    }
    if (a.hasResolution) {
        Tag *xr = QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION);
        Tag *yr = QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION);
        if (!xr || !yr || QortTagSetData(xr, 0, QORT_TYPE_RATIONAL, 1, a.xRes) != 0 ||
            QortTagSetData(yr, 0, QORT_TYPE_RATIONAL, 1, a.yRes) != 0)
            return Fail(failure, QORPNG_ERR_MISSING_TAG, "setting the resolution");
    }
    return true;
}

bool WritePage::WriteRow(const uint8_t *row, Failure *failure) {
    const QorFn *table = driver_.table();
    // The row must hold rowBytes_ bytes, the length worked out in Create from the attributes given
    // there.
    if (Slot<QorPngPageWriteFn>(table, QORPNG_SLOT_PAGE_WRITE)(page_, row, rowBytes_) < 0)
        return Fail(failure, Slot<QorPngDocFn>(table, QORPNG_SLOT_ERROR)(doc_), "writing the rows");
    return true;
}

bool WritePage::Finish(Failure *failure) {
    const QorFn *table = driver_.table();
    int32_t r = Slot<QorPngPageFn>(table, QORPNG_SLOT_PAGE_CLOSE)(page_);
    // Cleared before the result is looked at, so that the destructor does not close the page again
    // after a failure.
    page_ = nullptr;
    if (r != 0) {
        // QORPNG_ERR_FAILED gives no detail, so the document is asked for the actual code. This
        // has to happen while doc_ is still alive; on this path the destructor frees it.
        int32_t code = r == QORPNG_ERR_FAILED ? Slot<QorPngDocFn>(table, QORPNG_SLOT_ERROR)(doc_) : r;
        return Fail(failure, code, "finishing the file");
    }
    Slot<QorPngDocFn>(table, QORPNG_SLOT_FREE)(doc_);
    doc_ = nullptr;
    return true;
}
