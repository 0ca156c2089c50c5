// driver.cpp - reading and writing one image through the driver table.
#include "driver.h"

#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

#include "host/qort.h"

namespace {

template <typename Fn>
Fn Slot(const QorFn *table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

std::string ProgramDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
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

bool GetValue(TagList *list, uint32_t number, uint32_t *value) {
    Tag *tag = QortTagListFind(list, number);
    return tag && QortTagGetValue(tag, value) == 0;
}

}  // namespace

bool Driver::Load(const std::string &libDir, std::string *error) {
    std::string dir = libDir.empty() ? ProgramDirectory() + "/../lib" : libDir;
    // The soname first: it is what an installed runtime holds.
    for (const char *file : {"/libqorpng.so.1", "/libqorpng.so"})
        if (!module_) module_ = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) module_ = dlopen("libqorpng.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        *error = std::string("cannot load the driver: ") + dlerror();
        return false;
    }
    auto setup = reinterpret_cast<QorIFSetupExFn>(dlsym(module_, "QorIFSetupEx"));
    uint32_t version = 0;
    if (!setup || setup(&version, table_, QORPNG_EXTENDED_SLOTS) != 0) {
        *error = "the driver has no usable QorIFSetupEx";
        return false;
    }
    if (version != QORPNG_INTERFACE_VERSION) {
        *error = "the driver reports interface version " + std::to_string(version);
        return false;
    }
    return true;
}

bool Driver::Read(const std::string &target, bool pixels, Image *image,
                  Failure *failure) const {
    QorPngDoc *doc = nullptr;
    QorPngPage *page = nullptr;
    auto fail = [&](int32_t code, const char *step) {
        if (page) Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
        if (doc) Slot<QorPngDocFn>(table_, QORPNG_SLOT_FREE)(doc);
        failure->code = code;
        failure->step = step;
        return false;
    };
    // Read access only; others may read and write.
    int32_t r = NewInstance(table_, target, 0, &doc);
    if (r != 0) return fail(r, "creating the driver instance");
    if ((r = Slot<QorPngDocFn>(table_, QORPNG_SLOT_DOC_OPEN)(doc)) != 0)
        return fail(r, "opening");
    r = Slot<QorPngPageOpenFn>(table_, QORPNG_SLOT_PAGE_OPEN)(doc, &page, 0, QORPNG_PAGE_READ);
    if (r != 0) {
        page = nullptr;
        return fail(r, "opening the page");
    }
    TagList *tags = Slot<QorPngPageTagsFn>(table_, QORPNG_SLOT_PAGE_TAGS)(page);
    Image img;
    if (!GetValue(tags, QORPNG_TAG_IMAGE_WIDTH, &img.width) ||
        !GetValue(tags, QORPNG_TAG_IMAGE_HEIGHT, &img.height) ||
        !GetValue(tags, QORPNG_TAG_BITS_PER_SAMPLE, &img.bitsPerSample) ||
        !GetValue(tags, QORPNG_TAG_SAMPLES_PER_PIXEL, &img.samplesPerPixel) ||
        !GetValue(tags, QORPNG_TAG_PHOTOMETRIC, &img.photometric))
        return fail(QORPNG_ERR_BAD_FORMAT, "reading the page tags");
    if (Tag *map = QortTagListFind(tags, QORPNG_TAG_COLOR_MAP)) {
        uint32_t n = 0;
        if (QortTagGetCount(map, &n) == 0 && n > 0) {
            img.colorMap.resize(n);
            if (QortTagGetData(map, 0, QORT_TYPE_SHORT, n, img.colorMap.data()) != 0)
                img.colorMap.clear();
        }
    }
    Tag *xr = QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION);
    Tag *yr = QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION);
    if (xr && yr && QortTagGetData(xr, 0, QORT_TYPE_RATIONAL, 1, img.xRes) == 0 &&
        QortTagGetData(yr, 0, QORT_TYPE_RATIONAL, 1, img.yRes) == 0)
        img.hasResolution = true;
    // Grey with alpha is delivered without its alpha: one sample per pixel.
    img.rowBytes = (static_cast<uint64_t>(img.width) * img.bitsPerSample * img.samplesPerPixel + 7) / 8;
    if (pixels) {
        uint64_t total = static_cast<uint64_t>(img.rowBytes) * img.height;
        if (total > (uint64_t{1} << 34)) return fail(QORPNG_ERR_NO_MEMORY, "sizing the image");
        img.rows.resize(static_cast<size_t>(total));
        auto read = Slot<QorPngPageReadFn>(table_, QORPNG_SLOT_PAGE_READ);
        for (uint32_t y = 0; y < img.height; ++y) {
            uint8_t *row = img.rows.data() + static_cast<size_t>(y) * img.rowBytes;
            int32_t got = read(page, row, static_cast<uint32_t>(img.rowBytes));
            if (got != static_cast<int32_t>(img.rowBytes)) {
                int32_t code = got < 0 ? Slot<QorPngDocFn>(table_, QORPNG_SLOT_ERROR)(doc)
                                       : QORPNG_ERR_NO_MORE_DATA;
                return fail(code, "reading the rows");
            }
        }
    }
    Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
    Slot<QorPngDocFn>(table_, QORPNG_SLOT_FREE)(doc);
    *image = std::move(img);
    return true;
}

bool Driver::Write(const std::string &target, const Image &image, Failure *failure) const {
    QorPngDoc *doc = nullptr;
    auto fail = [&](int32_t code, const char *step) {
        if (doc) Slot<QorPngDocFn>(table_, QORPNG_SLOT_FREE)(doc);
        failure->code = code;
        failure->step = step;
        return false;
    };
    // Always create anew: never read an existing file.
    int32_t r = NewInstance(table_, target, QORPNG_OPEN_ALLOW_CREATE | QORPNG_OPEN_SKIP_READ,
                            &doc);
    if (r != 0) return fail(r, "creating the driver instance");
    if ((r = Slot<QorPngDocFn>(table_, QORPNG_SLOT_DOC_OPEN)(doc)) != 0)
        return fail(r, "creating");
    QorPngPage *page = nullptr;
    r = Slot<QorPngPageOpenFn>(table_, QORPNG_SLOT_PAGE_OPEN)(doc, &page, 0, QORPNG_PAGE_WRITE);
    if (r != 0) return fail(r, "opening the page");
    TagList *tags = Slot<QorPngPageTagsFn>(table_, QORPNG_SLOT_PAGE_TAGS)(page);
    auto set = [&](uint32_t number, uint32_t value) {
        Tag *tag = QortTagListFind(tags, number);
        return tag ? QortTagSetValue(tag, value) : QORPNG_ERR_MISSING_TAG;
    };
    if ((r = set(QORPNG_TAG_IMAGE_WIDTH, image.width)) != 0 ||
        (r = set(QORPNG_TAG_IMAGE_HEIGHT, image.height)) != 0 ||
        (r = set(QORPNG_TAG_BITS_PER_SAMPLE, image.bitsPerSample)) != 0 ||
        (r = set(QORPNG_TAG_SAMPLES_PER_PIXEL, image.samplesPerPixel)) != 0 ||
        (r = set(QORPNG_TAG_PHOTOMETRIC, image.photometric)) != 0) {
        Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
        return fail(r, "setting the page tags");
    }
    if (!image.colorMap.empty()) {
        Tag *map = QortTagListFind(tags, QORPNG_TAG_COLOR_MAP);
        uint32_t n = static_cast<uint32_t>(image.colorMap.size());
        if (!map || (r = QortTagSetCount(map, n)) != 0 ||
            (r = QortTagSetData(map, 0, QORT_TYPE_SHORT, n, image.colorMap.data())) != 0) {
            Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
            return fail(r ? r : QORPNG_ERR_MISSING_TAG, "setting the colour map");
        }
    }
    if (image.hasResolution) {
        Tag *xr = QortTagListFind(tags, QORPNG_TAG_X_RESOLUTION);
        Tag *yr = QortTagListFind(tags, QORPNG_TAG_Y_RESOLUTION);
        if (!xr || !yr || QortTagSetData(xr, 0, QORT_TYPE_RATIONAL, 1, image.xRes) != 0 ||
            QortTagSetData(yr, 0, QORT_TYPE_RATIONAL, 1, image.yRes) != 0) {
            Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
            return fail(QORPNG_ERR_MISSING_TAG, "setting the resolution");
        }
    }
    auto write = Slot<QorPngPageWriteFn>(table_, QORPNG_SLOT_PAGE_WRITE);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.rows.data() + static_cast<size_t>(y) * image.rowBytes;
        if (write(page, row, static_cast<uint32_t>(image.rowBytes)) < 0) {
            int32_t code = Slot<QorPngDocFn>(table_, QORPNG_SLOT_ERROR)(doc);
            Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
            return fail(code, "writing the rows");
        }
    }
    r = Slot<QorPngPageFn>(table_, QORPNG_SLOT_PAGE_CLOSE)(page);
    if (r != 0) {
        int32_t code = r == -1 ? Slot<QorPngDocFn>(table_, QORPNG_SLOT_ERROR)(doc) : r;
        return fail(code, "finishing the file");
    }
    Slot<QorPngDocFn>(table_, QORPNG_SLOT_FREE)(doc);
    return true;
}

std::string Driver::Name() const {
    char name[256] = {0};
    Slot<QorPngGetNameFn>(table_, QORPNG_SLOT_GET_NAME)(name);
    return name;
}

int32_t Driver::FormatCount(uint16_t *count) const {
    return Slot<QorPngGetFormatCountFn>(table_, QORPNG_SLOT_GET_FORMAT_COUNT)(0, 0, count);
}

int32_t Driver::FormatName(uint16_t index, char *name, uint32_t size, void *format,
                           void *attributes) const {
    return Slot<QorPngGetFormatNameFn>(table_, QORPNG_SLOT_GET_FORMAT_NAME)(
        reinterpret_cast<uintptr_t>(name), size, index, reinterpret_cast<uintptr_t>(format),
        reinterpret_cast<uintptr_t>(attributes));
}
