// version_child.cpp - a host in a child process for the version-check
// tests: loads libqorpng.so.1 (and with it the tag, string and platform
// libraries beside it) from the directory given, then runs its steps in
// order, printing one line per call to standard output. The driver's
// message box goes to standard error.
//
//   version_child DIR STEP...
//   count          QorPngGetFormatCount(0, 0, &n)     prints "count R N"
//   countnull      QorPngGetFormatCount(0, 0, null)   prints "countnull R"
//   name           QorPngGetFormatName, index 0       prints "name R TEXT"
//   namew          QorPngGetFormatNameW, index 0      prints "namew R"
//   subst:E=S      QorlSetSubstitute(E, S)
//   failalloc:N    PlatAllocFailAt(N)
//   swap:FILE      renames FILE over DIR/libdevodadu.so.1
//   failnew        every later C++ allocation (operator new, also in the
//                  loaded libraries) throws std::bad_alloc
//   threads:N      N threads at once: QorPngGetFormatCount, then
//                  QorPngGetFormatNameW; prints "threads" and each distinct
//                  result once, as "count R N" and "namew R"
#include <dlfcn.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "support/failing_new.h"

namespace {

void *Open(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stdout, "load failed: %s\n", dlerror());
        std::exit(2);
    }
    return h;
}

template <typename Fn> Fn Symbol(void *module, const char *name) {
    void *p = dlsym(module, name);
    if (!p) {
        std::fprintf(stdout, "no symbol %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(p);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    void *driver = Open(dir + "/libqorpng.so.1");
    void *strings = Open(dir + "/libqorlocz.so.1");
    void *platform = Open(dir + "/libqorplatform.so.1");
    using CountFn = int32_t (*)(uintptr_t, uint32_t, uint16_t *);
    using NameFn = int32_t (*)(uintptr_t, uint32_t, uint16_t, uintptr_t, uintptr_t);
    auto count = Symbol<CountFn>(driver, "QorPngGetFormatCount");
    auto name = Symbol<NameFn>(driver, "QorPngGetFormatName");
    auto nameW = Symbol<NameFn>(driver, "QorPngGetFormatNameW");
    auto substitute = Symbol<int32_t (*)(const char *, const char *)>(strings, "QorlSetSubstitute");
    auto failAt = Symbol<void (*)(long)>(platform, "PlatAllocFailAt");

    for (int i = 2; i < argc; ++i) {
        std::string step = argv[i];
        if (step == "count") {
            uint16_t n = 0xBEEF;  // shows whether the driver cleared it
            int32_t r = count(0, 0, &n);
            std::printf("count %d %u\n", r, n);
        } else if (step == "countnull") {
            std::printf("countnull %d\n", count(0, 0, nullptr));
        } else if (step == "name") {
            char text[64] = "untouched";
            int32_t r = name(reinterpret_cast<uintptr_t>(text), sizeof text, 0, 0, 0);
            std::printf("name %d %s\n", r, text);
        } else if (step == "namew") {
            char16_t text[64] = {};
            std::printf("namew %d\n", nameW(reinterpret_cast<uintptr_t>(text), 64, 0, 0, 0));
        } else if (step.rfind("subst:", 0) == 0) {
            size_t eq = step.find('=');
            std::string english = step.substr(6, eq - 6), with = step.substr(eq + 1);
            if (substitute(english.c_str(), with.c_str()) != 0) return 3;
        } else if (step.rfind("failalloc:", 0) == 0) {
            failAt(std::atol(step.c_str() + 10));
        } else if (step.rfind("threads:", 0) == 0) {
            int n = std::atoi(step.c_str() + 8);
            std::vector<std::string> results(static_cast<size_t>(n));
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < n; ++t) {
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < n) {
                    }  // start together, to meet in the first read
                    uint16_t c = 0xBEEF;
                    int32_t r = count(0, 0, &c);
                    char16_t text[64] = {};
                    int32_t w = nameW(reinterpret_cast<uintptr_t>(text), 64, 0, 0, 0);
                    results[static_cast<size_t>(t)] = "count " + std::to_string(r) + " " +
                                                      std::to_string(c) + "\nnamew " +
                                                      std::to_string(w) + "\n";
                });
            }
            for (auto &th : threads) th.join();
            std::set<std::string> distinct(results.begin(), results.end());
            std::printf("threads\n");
            for (const auto &d : distinct) std::printf("%s", d.c_str());
        } else if (step == "failnew") {
            failingnew::FailEveryNew(true);
        } else if (step.rfind("swap:", 0) == 0) {
            if (std::rename(step.c_str() + 5, (dir + "/libdevodadu.so.1").c_str()) != 0) return 4;
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
