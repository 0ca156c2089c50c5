// exports_test.cpp - libqorpng.so exports exactly the two entry points, the
// 26 table operations and QorPngErrorText as defined functions, nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// Runs nm over the built library and sorts its defined dynamic symbols into functions and
// everything else. The function names must equal the expected set, so a missing export and an
// extra one both fail, and any other kind of symbol fails on its own.
TEST(Exports, DynamicSymbolTableHoldsExactlyTheTableOperationsAndErrorText) {
    const std::set<std::string> expected = {
        "QorIFSetup", "QorIFSetupEx", "QorPngNew", "QorPngNew2", "QorPngFree", "QorPngError",
        "QorPngDocOpen", "QorPngDocClose", "QorPngDocTags", "QorPngDocPageCount",
        "QorPngDocPageCheck", "QorPngDocPageMove", "QorPngDocPageDelete", "QorPngPageOpen",
        "QorPngPageReset", "QorPngPageClose", "QorPngPageTags", "QorPngPageRead",
        "QorPngPageWrite", "QorPngPageGetData", "QorPngGetName", "QorPngSetIOFns",
        "QorPngSetIOFnsW", "QorPngGetIOFns", "QorPngGetIOFnsW", "QorPngGetFormatCount",
        "QorPngGetFormatName", "QorPngGetFormatNameW", "QorPngErrorText"};
    std::string cmd = std::string("nm -D --defined-only '") + QORPNG_TEST_DRIVER + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> functions, others;
    char line[512], type[8], name[400];
    while (fgets(line, sizeof line, p)) {
        // The widths 7 and 399 leave room for the NUL in arrays of 8 and 400.
        unsigned long long address;
        if (sscanf(line, "%llx %7s %399s", &address, type, name) != 3) continue;
        std::string t(type);
        // Text symbols, strong (T) or weak (W).
        if (t == "T" || t == "W") functions.insert(name);
        else others.insert(std::string(name) + " " + t);
    }
    // A failing nm shows up here, in its exit status.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(functions, expected);
    // The message is built only on failure, when the set has a first element.
    EXPECT_TRUE(others.empty()) << *others.begin();
}
