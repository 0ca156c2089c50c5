// ramhost.cpp - a host process with a private copy of the driver, for the
// tests of process-wide state (the RAM-module table, the lookup of
// QortTagUnicodeGetCount). It links none of the project's libraries: it
// loads libqorpng.so.1, libdevodadu.so.1 and libqorplatform.so.1 from the
// directory given, so the driver finds the RAM module (libdudired.so) that
// the test put there, or none. It runs one scenario and prints one
// "key value" line per result for the test to check.
//
// Usage: io_ramhost DIR SCENARIO [MODULE-TO-ADD-LATER]; the working
// directory is DIR, so local files land there.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/qort.h"
#include <qorpng/qorpng.h>

namespace {

std::string gDir;
void *gDriver, *gTags, *gPlatform;

void *Sym(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(3);
    }
    return p;
}

#define TAGFN(name) reinterpret_cast<decltype(&name)>(Sym(gTags, #name))

bool Exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

void PrintModuleState() {
    void *h = dlopen((gDir + "/libdudired.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) {
        std::printf("module_loaded 0\n");
        return;
    }
    auto state = reinterpret_cast<void (*)(char *, size_t, int *, int *)>(Sym(h, "RamTestState"));
    char name[256];
    int w = 0, a = 0;
    state(name, sizeof name, &w, &a);
    std::printf("module_loaded 1\nmodule_name %s\ncalls_w %d\ncalls_a %d\n", name, w, a);
    dlclose(h);
}

void ClearLastError() {
    reinterpret_cast<void (*)(uint32_t)>(Sym(gPlatform, "PlatSetLastError"))(0);
}

// Create, write, re-open, read back and close through `set`, printing each
// result under `tag`.
void RoundTrip(const QorIOFns &set, const void *name, const char *tag) {
    int64_t h = set.openWrite(name, QORPNG_FORMAT_ID, 0, 0, 0);
    std::printf("%s_create_ok %d\n", tag, h > 0);
    if (h <= 0) return;
    std::printf("%s_write %d\n", tag, set.write(h, "hello", 5));
    std::printf("%s_seek_end %lld\n", tag, static_cast<long long>(set.seek(h, 0, 2)));
    std::printf("%s_close %d\n", tag, set.close(h));
    h = set.openRead(name, QORPNG_FORMAT_ID, 0, 0, 0);
    std::printf("%s_open_ok %d\n", tag, h > 0);
    if (h <= 0) return;
    char buf[16] = {};
    int32_t n = set.read(h, buf, sizeof buf - 1);
    std::printf("%s_read %d %s\n", tag, n, n > 0 ? buf : "-");
    set.close(h);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    gDir = argv[1];
    std::string scenario = argv[2];
    if (chdir(gDir.c_str()) != 0) return 2;
    gPlatform = dlopen((gDir + "/libqorplatform.so.1").c_str(), RTLD_NOW);
    gTags = dlopen((gDir + "/libdevodadu.so.1").c_str(), RTLD_NOW);
    gDriver = dlopen((gDir + "/libqorpng.so.1").c_str(), RTLD_NOW);
    if (!gPlatform || !gTags || !gDriver) {
        std::fprintf(stderr, "load: %s\n", dlerror());
        return 3;
    }
    uint32_t version = 0;
    QorFn table[QORPNG_EXTENDED_SLOTS] = {};
    reinterpret_cast<QorIFSetupExFn>(Sym(gDriver, "QorIFSetupEx"))(&version, table,
                                                                    QORPNG_EXTENDED_SLOTS);
    QorPngDoc *doc = nullptr;
    if (reinterpret_cast<QorPngNewFn>(table[QORPNG_SLOT_NEW])(&doc) != 0) return 3;
    QorIOFns wide{}, narrow{};
    reinterpret_cast<QorPngGetIOFnsFn>(table[QORPNG_SLOT_GET_IOFNS_W])(doc, &wide);
    reinterpret_cast<QorPngGetIOFnsFn>(table[QORPNG_SLOT_GET_IOFNS])(doc, &narrow);

    if (scenario == "ram") {
        RoundTrip(wide, u"mem:a", "ram");
        PrintModuleState();
        // The prefix is compared case-sensitively: a local file.
        RoundTrip(wide, u"MEM:a", "upper");
        std::printf("upper_local_file %d\n", Exists("MEM:a"));
        ClearLastError();
        std::printf("zero_read %lld\n", static_cast<long long>(
                        wide.openRead(u"mem:zero", QORPNG_FORMAT_ID, 0, 0, 0)));
        ClearLastError();
        std::printf("zero_write %lld\n", static_cast<long long>(
                        wide.openWrite(u"mem:zero", QORPNG_FORMAT_ID, 0, 0, 0)));
        std::printf("missing_read %lld\n", static_cast<long long>(
                        wide.openRead(u"mem:none", QORPNG_FORMAT_ID, 0, 0, 0)));
        std::printf("remove %d\n", wide.remove(u"mem:a", 7));
        // A narrow name above ASCII reaches the wide module as UTF-16.
        RoundTrip(narrow, u8"mem:\u00e9\u20ac", "narrow");
        PrintModuleState();
    } else if (scenario == "narrowmodule") {
        RoundTrip(wide, u"mem:\u00e9\u20ac", "ram");
        PrintModuleState();
    } else if (scenario == "refused" || scenario == "none" || scenario == "nullset") {
        RoundTrip(wide, u"mem:b", "first");
        std::printf("first_local_file %d\n", Exists("mem:b"));
        PrintModuleState();
        if (argc > 3) {
            // A module that turns up later is not looked for again.
            std::string cmd = "cp '" + std::string(argv[3]) + "' '" + gDir + "/libdudired.so'";
            if (std::system(cmd.c_str()) != 0) return 3;
        }
        RoundTrip(wide, u"mem:c", "second");
        std::printf("second_local_file %d\n", Exists("mem:c"));
        PrintModuleState();
    } else if (scenario == "bare") {
        // A module set without close, read, write, seek and remove: each
        // gives the mapped -4518, from whatever last error is current.
        int64_t h = wide.openWrite(u"mem:bare", QORPNG_FORMAT_ID, 0, 0, 0);
        std::printf("bare_open_ok %d\n", h > 0);
        if (h <= 0) return 3;
        auto setLastError =
            reinterpret_cast<void (*)(uint32_t)>(Sym(gPlatform, "PlatSetLastError"));
        char buf[4];
        ClearLastError();
        std::printf("bare_write %d\n", wide.write(h, "x", 1));
        std::printf("bare_read %d\n", wide.read(h, buf, sizeof buf));
        std::printf("bare_seek %lld\n", static_cast<long long>(wide.seek(h, 0, 2)));
        std::printf("bare_remove %d\n", wide.remove(u"mem:bare", 0));
        setLastError(2);  // file not found
        std::printf("bare_read_after_error_2 %d\n", wide.read(h, buf, sizeof buf));
        ClearLastError();
        std::printf("bare_close %d\n", wide.close(h));
        std::printf("bare_local_file %d\n", Exists("mem:bare"));
    } else if (scenario == "threads") {
        // Many first uses of the RAM table at once.
        const int kThreads = 16;
        std::vector<std::thread> threads;
        std::vector<int64_t> handles(kThreads);
        std::atomic<int> ready{0};
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kThreads) {
                }
                std::u16string name = u"mem:t" + std::u16string(1, char16_t(u'a' + i));
                handles[i] = wide.openWrite(name.c_str(), QORPNG_FORMAT_ID, 0, 0, 0);
            });
        }
        for (auto &t : threads) t.join();
        int ok = 0;
        for (int64_t h : handles) ok += h > 0 && wide.close(h) == 5;
        std::printf("threads_ok %d\n", ok);
        PrintModuleState();
    } else if (scenario == "nounicode") {
        // A wide target name in a tag library without QortTagUnicodeGetCount.
        TagList *tags = reinterpret_cast<QorPngDocTagsFn>(table[QORPNG_SLOT_DOC_TAGS])(doc);
        Tag *name = TAGFN(QortTagListFind)(tags, QORPNG_TAG_TARGET_NAME);
        TAGFN(QortTagSetFlags)(name, QORT_FLAG_WIDE);
        TAGFN(QortTagSetData)(name, 0, QORT_TYPE_UNDEFINED, 5, u"x.png");
        const uint32_t numbers[] = {QORPNG_TAG_FORMAT, QORPNG_TAG_OPEN_ARG3, QORPNG_TAG_OPEN_ARG4};
        for (uint32_t number : numbers) {
            Tag *t = TAGFN(QortTagNew)(number, QORT_TYPE_LONG, 0);
            TAGFN(QortTagListAdd)(tags, t);
            TAGFN(QortTagSetValue)(t, number == QORPNG_TAG_FORMAT ? QORPNG_FORMAT_ID : 0);
        }
        auto open = reinterpret_cast<QorPngDocFn>(table[QORPNG_SLOT_DOC_OPEN]);
        std::printf("open_first %d\n", open(doc));
        std::printf("open_second %d\n", open(doc));
    } else {
        return 2;
    }
    reinterpret_cast<QorPngDocFn>(table[QORPNG_SLOT_FREE])(doc);
    return 0;
}
