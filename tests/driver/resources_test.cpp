// resources_test.cpp - the library's resources as a tool that lists module
// versions finds them: the version information (read with the platform's
// version reader) and the string table, both read from the built file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/version.h"

namespace {

// Checks the resources of the built library file against the version in that file's own name. The
// fixture loads the version block anew for each test, which then queries texts and fixed numbers
// from it. The string table takes another path: objcopy writes its section to a temporary file,
// which is parsed entry by entry into a map.
const std::string kDriver = QORPNG_TEST_DRIVER;

// The version of the file name, libqorpng.so.MAJOR.MINOR.PATCH, with the
// build number 0: what the resources must say.
std::string VersionFromFileName() {
    const std::string marker = ".so.";
    size_t at = kDriver.rfind(marker);
    return at == std::string::npos ? "" : kDriver.substr(at + marker.size()) + ".0";
}

class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // The size comes first because the caller provides the buffer.
        uint32_t size = PlatVersionInfoSize(kDriver.c_str());
        ASSERT_GT(size, 0u);
        block_.resize(size);
        ASSERT_EQ(PlatVersionInfoGet(kDriver.c_str(), size, block_.data()), 1);
    }
    std::string Text(const char *key) {
        const void *value = nullptr;
        uint32_t length = 0;
        // "?" differs even from an empty expected version, so a missing text cannot pass by
        // accident.
        if (!PlatVersionQuery(block_.data(), key, &value, &length) || length == 0) return "?";
        // The length counts the closing NUL, which is dropped here.
        return std::string(static_cast<const char *>(value), length - 1);
    }
    std::vector<unsigned char> block_;
};

TEST_F(VersionInfo, DescriptionInternalNameAndVersionTexts) {
    EXPECT_EQ(Text("\\StringFileInfo\\040904b0\\FileDescription"), "PNG File I/O Library");
    EXPECT_EQ(Text("\\StringFileInfo\\040904b0\\InternalName"), "QORPNG");
    EXPECT_EQ(Text("\\StringFileInfo\\040904b0\\FileVersion"), VersionFromFileName());
    EXPECT_EQ(Text("\\StringFileInfo\\040904b0\\ProductVersion"), VersionFromFileName());
    const void *value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(PlatVersionQuery(block_.data(), "\\VarFileInfo\\Translation", &value, &length), 1);
    ASSERT_EQ(length, 4u);
    // Two little-endian 16-bit words, the same pair that forms the "040904b0" in the text keys.
    const unsigned char expected[] = {0x09, 0x04, 0xB0, 0x04};  // 0409, 04b0
    EXPECT_EQ(std::memcmp(value, expected, 4), 0);
}

TEST_F(VersionInfo, FixedNumbersMatchTheTexts) {
    const void *value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(PlatVersionQuery(block_.data(), "\\", &value, &length), 1);
    // 52 bytes are exactly the 13 words copied below.
    ASSERT_EQ(length, 52u);
    uint32_t fixed[13];
    std::memcpy(fixed, value, sizeof fixed);
    EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // signature
    unsigned v[4] = {};
    ASSERT_EQ(std::sscanf(VersionFromFileName().c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2],
                          &v[3]),
              4);
    const uint32_t high = (v[0] << 16) | v[1], low = (v[2] << 16) | v[3];
    EXPECT_EQ(fixed[2], high);  // file version
    EXPECT_EQ(fixed[3], low);
    EXPECT_EQ(fixed[4], high);  // product version
    EXPECT_EQ(fixed[5], low);
    EXPECT_EQ(fixed[9], 2u);  // a dynamic library
}

// The ".qorstr" block: "QST1", size, count, then (u32 id, u16 length, text
// with its NUL) per entry.
std::map<uint32_t, std::string> StringTable() {
    // The process id keeps parallel runs apart.
    const std::string out = "/tmp/qorpng-strings-" + std::to_string(getpid());
    std::string cmd = "objcopy -O binary --only-section=.qorstr '" + kDriver + "' '" + out + "'";
    std::map<uint32_t, std::string> table;
    if (std::system(cmd.c_str()) != 0) return table;
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::remove(out.c_str());
    const std::string b = s.str();
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        // Little-endian; the cast keeps bytes above 127 from being sign-extended.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    // The stored size includes the 12 header bytes.
    if (b.size() < 12 || b.compare(0, 4, "QST1") != 0 || u32(4) != b.size()) return table;
    size_t at = 12;
    for (uint32_t i = 0, n = u32(8); i < n && at + 6 <= b.size(); ++i) {
        uint32_t id = u32(at);
        size_t length = static_cast<unsigned char>(b[at + 4]) |
                        (static_cast<size_t>(static_cast<unsigned char>(b[at + 5])) << 8);
        // Stopping early leaves `at` short of the end, so the check after the loop reports a
        // damaged entry. The length includes the NUL: "ab" is stored with length 3 and takes 9
        // bytes.
        if (length == 0 || at + 6 + length > b.size() || b[at + 6 + length - 1] != '\0') break;
        table[id] = b.substr(at + 6, length - 1);
        at += 6 + length;
    }
    EXPECT_EQ(at, b.size()) << "entries do not fill the block";
    return table;
}

TEST(StringTable, VersionLineAndTheBitDepthError) {
    std::map<uint32_t, std::string> table = StringTable();
    // Checked first, since operator[] below would add a missing id.
    ASSERT_EQ(table.size(), 2u);
    // A prefix match: more text may follow the version.
    EXPECT_EQ(table[1].rfind("QORPNG Version " + VersionFromFileName(), 0), 0u) << table[1];
    EXPECT_EQ(table[15001], "Unsupported PNG bit depth.");
}

}  // namespace
