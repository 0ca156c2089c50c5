// version_test.cpp - version information read from a module file's
// ".qorver" section, on the built tag library and on small ELF files made
// here byte by byte (to show that a malformed block is refused before any
// query walks it), and the message box on standard error.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/version.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes &b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One entry of a block: key length (NUL included), value length, key, value.
void Entry(Bytes &b, const std::string &key, const Bytes &value) {
    Put16(b, uint16_t(key.size() + 1));
    Put16(b, uint16_t(value.size()));
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
}

Bytes Text(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// A block: "QVB1", its size, its entry count, the entries.
Bytes Block(const Bytes &entries, uint32_t count, int sizeSkew = 0) {
    Bytes b = {'Q', 'V', 'B', '1'};
    Put32(b, uint32_t(12 + entries.size() + sizeSkew));
    Put32(b, count);
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}

Bytes GoodEntries() {
    Bytes e;
    Entry(e, "\\VarFileInfo\\Translation", {0x09, 0x04, 0xB0, 0x04});  // 0409, 04b0
    Entry(e, "\\StringFileInfo\\040904b0\\FileVersion", Text("1.2.3.4"));
    Entry(e, "\\StringFileInfo\\040904b0\\Comments", {});  // an entry without data
    return e;
}

// A 64-bit ELF file: header, section names, the section's bytes (named
// `section`), and three section headers (null, names, the section).
// `sizeSkew` makes the section header claim more bytes than the file has.
std::string WriteElf(const std::string &path, const std::string &section, const Bytes &contents,
                     uint64_t sizeSkew = 0) {
    std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof eh;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    uint64_t namesAt = sizeof eh, dataAt = namesAt + names.size();
    eh.e_shoff = dataAt + contents.size();
    Elf64_Shdr sh[3] = {};
    sh[1].sh_name = 1;  // ".shstrtab"
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = namesAt;
    sh[1].sh_size = names.size();
    sh[2].sh_name = 11;  // the section's own name
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_offset = dataAt;
    sh[2].sh_size = contents.size() + sizeSkew;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&eh), sizeof eh);
    out.write(names.data(), std::streamsize(names.size()));
    out.write(reinterpret_cast<const char *>(contents.data()), std::streamsize(contents.size()));
    out.write(reinterpret_cast<const char *>(sh), sizeof sh);
    return path;
}

class PlatVersion : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qorver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string File(const char *leaf) const { return dir_ + "/" + leaf; }
    std::string dir_;
};

// Reads a file's block; empty when the size or the read fails.
Bytes Read(const std::string &path) {
    uint32_t size = PlatVersionInfoSize(path.c_str());
    if (!size) return {};
    Bytes data(size);
    if (!PlatVersionInfoGet(path.c_str(), size, data.data())) return {};
    return data;
}

TEST_F(PlatVersion, TheBuiltTagLibrary) {
    std::string lib = std::string(QORPNG_BUILD_DIR) + "/lib/libdevodadu.so";
    Bytes data = Read(lib);
    ASSERT_FALSE(data.empty());
    const void *value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(PlatVersionQuery(data.data(), "\\VarFileInfo\\Translation", &value, &length), 1);
    ASSERT_EQ(length, 4u);
    uint16_t pair[2];
    std::memcpy(pair, value, 4);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 0x04B0);
    ASSERT_EQ(PlatVersionQuery(data.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value,
                               &length),
              1);
    EXPECT_EQ(length, 11u);
    EXPECT_STREQ(static_cast<const char *>(value), "51.180.0.0");
    // A module built without a block.
    std::string ram = std::string(QORPNG_BUILD_DIR) + "/lib/libdudired.so";
    EXPECT_EQ(PlatVersionInfoSize(ram.c_str()), 0u);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST_F(PlatVersion, QueriesOnAHandMadeBlock) {
    Bytes block = Block(GoodEntries(), 3);
    std::string path = WriteElf(File("good.so"), ".qorver", block);
    EXPECT_EQ(PlatVersionInfoSize(path.c_str()), block.size());
    Bytes data = Read(path);
    ASSERT_EQ(data, block);
    const void *value = nullptr;
    uint32_t length = 99;
    // Keys compare without regard to ASCII case, as the Windows queries do.
    ASSERT_EQ(PlatVersionQuery(data.data(), "\\stringfileinfo\\040904B0\\fileversion", &value,
                               &length),
              1);
    EXPECT_EQ(length, 8u);
    EXPECT_STREQ(static_cast<const char *>(value), "1.2.3.4");
    ASSERT_EQ(PlatVersionQuery(data.data(), "\\StringFileInfo\\040904b0\\Comments", &value,
                               &length),
              1);
    EXPECT_EQ(length, 0u) << "an entry without data";
    EXPECT_EQ(PlatVersionQuery(data.data(), "\\StringFileInfo\\040704e4\\FileVersion", &value,
                               &length),
              0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(PlatVersionQuery(data.data(), "\\VarFileInfo\\Translation\\x", &value, &length), 0)
        << "a key's prefix is not the key";
}

// Blocks whose numbers reach outside them are refused at the read, so no
// query ever walks past the data.
TEST_F(PlatVersion, MalformedBlocksAreRefused) {
    Bytes good = GoodEntries();
    Bytes keyWithoutNul;
    Put16(keyWithoutNul, 3);
    Put16(keyWithoutNul, 0);
    keyWithoutNul.insert(keyWithoutNul.end(), {'a', 'b', 'c'});  // no terminator
    Bytes valuePastEnd;
    Put16(valuePastEnd, 2);
    Put16(valuePastEnd, 200);  // 200 bytes of value, 2 there
    valuePastEnd.insert(valuePastEnd.end(), {'k', 0, 'v', 'v'});
    Bytes emptyKey;
    Put16(emptyKey, 0);
    Put16(emptyKey, 0);
    struct Case {
        const char *what;
        Bytes block;
    } cases[] = {
        {"size above the section", Block(good, 3, +1)},
        {"size below the header", Block({}, 0, -1)},
        {"more entries than bytes", Block(good, 4)},
        {"value past the end", Block(valuePastEnd, 1)},
        {"key without a NUL", Block(keyWithoutNul, 1)},
        {"key of length 0", Block(emptyKey, 1)},
        {"another magic", [] {
             Bytes b = Block({}, 0);
             b[3] = '2';
             return b;
         }()},
        {"shorter than a header", Bytes{'Q', 'V', 'B', '1', 8, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        std::string path = WriteElf(File("bad.so"), ".qorver", c.block);
        uint32_t size = PlatVersionInfoSize(path.c_str());
        Bytes data(size + 16, 0);
        EXPECT_EQ(PlatVersionInfoGet(path.c_str(), size, data.data()), 0) << c.what;
        EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_DATA_NOT_FOUND) << c.what;
    }
    // A caller's buffer smaller than the block: the block's size no longer
    // fits and it is refused rather than read past.
    Bytes block = Block(good, 3);
    std::string path = WriteElf(File("short.so"), ".qorver", block);
    Bytes data(block.size());
    EXPECT_EQ(PlatVersionInfoGet(path.c_str(), uint32_t(block.size() - 1), data.data()), 0);
}

TEST_F(PlatVersion, FilesWithoutABlock) {
    EXPECT_EQ(PlatVersionInfoSize(File("missing.so").c_str()), 0u);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    std::ofstream(File("text.so")) << "not an ELF file at all, but long enough to hold a header "
                                      "of sixty-four bytes";
    EXPECT_EQ(PlatVersionInfoSize(File("text.so").c_str()), 0u);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::string other = WriteElf(File("other.so"), ".qorvex", Block(GoodEntries(), 3));
    EXPECT_EQ(PlatVersionInfoSize(other.c_str()), 0u);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::string beyond = WriteElf(File("beyond.so"), ".qorver", Block(GoodEntries(), 3), 4096);
    EXPECT_EQ(PlatVersionInfoSize(beyond.c_str()), 0u) << "section past the end of the file";
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST(PlatMessageBoxTest, WritesCaptionAndTextToStandardError) {
    ::testing::internal::CaptureStderr();
    int r = PlatMessageBox("Caption", "line one\nline two", PLAT_MB_OK | PLAT_MB_ICONEXCLAMATION);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, PLAT_IDOK);
    EXPECT_EQ(err, "Caption\nline one\nline two\n");
}

}  // namespace
