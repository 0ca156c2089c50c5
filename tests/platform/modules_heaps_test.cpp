// modules_heaps_test.cpp - module names, loading beside the platform
// library, finding without loading, symbols and file names; the two heaps
// with their zero fill, byte counters and the allocation-failure seam.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

TEST(PlatModules, FileNameMapping) {
    struct Case {
        const char *name, *file;
    } cases[] = {
        {"devodadu.dll", "libdevodadu.so"},
        {"WININET", "libwininet.so"},
        {"dudired", "libdudired.so"},
        {"QorLocz.DLL", "libqorlocz.so"},
        {"libz.so", "libz.so"},              // a Linux name stays
        {"/opt/x/Mod.dll", "/opt/x/Mod.dll"},// so does a path
        {".dll", "lib.dll.so"},              // nothing before the suffix: not a suffix
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_EQ(PlatModuleFileNameFor(c.name, out, sizeof out), 1) << c.name;
        EXPECT_STREQ(out, c.file);
    }
    char out[32];  // "libdevodadu.so" needs 15 bytes with its NUL
    EXPECT_EQ(PlatModuleFileNameFor("devodadu.dll", out, 14), 0);
    EXPECT_EQ(PlatModuleFileNameFor("devodadu.dll", out, 15), 1);
}

// libdudired.so is built beside libqorplatform.so and nothing here links
// it: it is found only once loaded, and loaded from beside the platform
// library.
TEST(PlatModules, LoadBesideFindSymbolFileName) {
    EXPECT_EQ(PlatModuleFind("dudired"), nullptr);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_MOD_NOT_FOUND);
    PlatModule m = PlatModuleLoad(u"dudired");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(PlatModuleFind("dudired.dll"), m);
    EXPECT_NE(PlatModuleSymbol(m, "RIOGetIOFuncsW"), nullptr);
    EXPECT_EQ(PlatModuleSymbol(m, "RIOGetIOFuncs"), nullptr);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_PROC_NOT_FOUND);
    char path[4096];
    uint32_t n = PlatModuleFileName(m, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::strlen(path), n);
    EXPECT_TRUE(std::filesystem::equivalent(path, std::string(QORPNG_BUILD_DIR) + "/lib/libdudired.so"))
        << path;
    EXPECT_EQ(PlatModuleFileName(m, path, n), 0u) << "no room for the NUL";
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(PlatModuleFree(m), 1);
    // Missing modules and null handles.
    EXPECT_EQ(PlatModuleLoadA("no-such-module"), nullptr);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(PlatModuleSymbol(nullptr, "x"), nullptr);
    EXPECT_EQ(PlatModuleFileName(nullptr, path, sizeof path), 0u);
}

TEST(PlatHeaps, ZeroFillCountersAndSeam) {
    // Zero fill on both heaps.
    auto *local = static_cast<unsigned char *>(PlatLocalAlloc(4096, PLAT_MEM_ZERO));
    auto *global = static_cast<unsigned char *>(PlatGlobalAlloc(4096, PLAT_MEM_ZERO));
    ASSERT_NE(local, nullptr);
    ASSERT_NE(global, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(local[i] | global[i], 0) << i;
    // The counters follow both heaps.
    size_t before = PlatHeapBytesInUse();
    PlatHeapResetPeak();
    void *big = PlatGlobalAlloc(1 << 20, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_GE(PlatHeapBytesInUse(), before + (1 << 20));
    PlatGlobalFree(big);
    EXPECT_EQ(PlatHeapBytesInUse(), before);
    EXPECT_GE(PlatHeapPeakBytes(), before + (1 << 20));
    PlatLocalFree(local);
    PlatGlobalFree(global);
    PlatLocalFree(nullptr);
    PlatGlobalFree(nullptr);

    // The third allocation from now fails, on whichever heap, and only it.
    PlatAllocFailAt(3);
    void *a = PlatLocalAlloc(16, 0);
    void *b = PlatGlobalAlloc(16, 0);
    PlatSetLastError(0);
    void *c = PlatLocalAlloc(16, PLAT_MEM_ZERO);
    uint32_t error = PlatGetLastError();
    void *d = PlatGlobalAlloc(16, 0);
    long count = PlatAllocCount();
    PlatAllocFailAt(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(error, PLAT_ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(count, 4);
    PlatLocalFree(a);
    PlatGlobalFree(b);
    PlatGlobalFree(d);
    // Off again: allocations succeed.
    void *e = PlatGlobalAlloc(16, 0);
    EXPECT_NE(e, nullptr);
    PlatGlobalFree(e);
}

}  // namespace
