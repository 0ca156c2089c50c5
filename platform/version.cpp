// version.cpp - the version information of module files, read from their
// ".qorver" ELF section, and the message box on standard error.
#include "platform/version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kSectionName[] = ".qorver";
constexpr char kMagic[4] = {'Q', 'V', 'B', '1'};
constexpr uint32_t kHeaderSize = 12;  // magic, size, entry count
constexpr uint32_t kEntryHeaderSize = 4;  // key length, value length

uint32_t Fail(uint32_t error) {
    PlatSetLastError(error);
    return 0;
}

uint16_t Get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads `size` bytes at `offset` of the open file; false on a short read.
bool ReadAt(int fd, uint64_t offset, void *out, size_t size) {
    unsigned char *p = static_cast<unsigned char *>(out);
    while (size) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Where the ".qorver" section lies in a 64-bit little-endian ELF file.
struct Section {
    uint64_t offset;
    uint64_t size;
};

// Finds the section; on failure sets the last error and returns false.
// Section headers and names are read one at a time into fixed buffers: the
// lookup allocates nothing, whatever sizes a malformed file declares.
bool FindSection(int fd, Section *out) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(PlatErrnoToWin(errno)), false;
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    Elf64_Ehdr eh;
    if (!ReadAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
        return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
    // Every section header and the name table must lie inside the file.
    uint64_t tableEnd = eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr);
    if (eh.e_shoff > fileSize || tableEnd > fileSize)
        return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
    Elf64_Shdr names;
    if (!ReadAt(fd, eh.e_shoff + static_cast<uint64_t>(eh.e_shstrndx) * sizeof(Elf64_Shdr), &names,
                sizeof names) ||
        names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset)
        return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!ReadAt(fd, eh.e_shoff + static_cast<uint64_t>(i) * sizeof(Elf64_Shdr), &sh, sizeof sh))
            return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
        if (sh.sh_name >= names.sh_size) continue;
        // The name's first bytes, up to the length of ours with its NUL;
        // the end of the table ends a name too.
        char name[sizeof kSectionName + 1];
        uint64_t left = names.sh_size - sh.sh_name;
        size_t n = left < sizeof kSectionName ? static_cast<size_t>(left) : sizeof kSectionName;
        if (!ReadAt(fd, names.sh_offset + sh.sh_name, name, n))
            return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
        name[n] = '\0';
        if (std::strcmp(name, kSectionName) != 0) continue;
        if (sh.sh_type == SHT_NOBITS || sh.sh_offset > fileSize ||
            sh.sh_size > fileSize - sh.sh_offset || sh.sh_size > UINT32_MAX)
            return Fail(PLAT_ERROR_RESOURCE_DATA_NOT_FOUND), false;
        out->offset = sh.sh_offset;
        out->size = sh.sh_size;
        return true;
    }
    return Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND), false;
}

// Opens the file and finds the section; -1 on failure (last error set).
int OpenSection(const char *path, Section *out) {
    if (!path) return Fail(PLAT_ERROR_INVALID_PARAMETER), -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PlatErrnoToWin(errno)), -1;
    if (!FindSection(fd, out)) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the block's header and every entry lie inside its size and
// every key is terminated.
bool BlockIsSound(const unsigned char *data, uint32_t available) {
    if (available < kHeaderSize || std::memcmp(data, kMagic, 4) != 0) return false;
    uint32_t size = Get32(data + 4);
    if (size < kHeaderSize || size > available) return false;
    uint32_t count = Get32(data + 8);
    uint32_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kEntryHeaderSize) return false;
        uint32_t keyLength = Get16(data + at), valueLength = Get16(data + at + 2);
        at += kEntryHeaderSize;
        if (keyLength < 1 || size - at < keyLength + valueLength) return false;
        if (data[at + keyLength - 1] != '\0') return false;
        at += keyLength + valueLength;
    }
    return true;
}

bool SameKey(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

uint32_t PlatVersionInfoSize(const char *path) {
    Section s;
    int fd = OpenSection(path, &s);
    if (fd < 0) return 0;
    close(fd);
    if (s.size == 0) return Fail(PLAT_ERROR_RESOURCE_DATA_NOT_FOUND);
    return static_cast<uint32_t>(s.size);
}

int PlatVersionInfoGet(const char *path, uint32_t size, void *data) {
    if (!data) return static_cast<int>(Fail(PLAT_ERROR_INVALID_PARAMETER));
    Section s;
    int fd = OpenSection(path, &s);
    if (fd < 0) return 0;
    uint32_t n = s.size < size ? static_cast<uint32_t>(s.size) : size;
    bool ok = ReadAt(fd, s.offset, data, n);
    close(fd);
    if (!ok || !BlockIsSound(static_cast<const unsigned char *>(data), n))
        return static_cast<int>(Fail(PLAT_ERROR_RESOURCE_DATA_NOT_FOUND));
    return 1;
}

int PlatVersionQuery(const void *data, const char *subBlock, const void **value,
                     uint32_t *length) {
    if (!data || !subBlock || !value || !length)
        return static_cast<int>(Fail(PLAT_ERROR_INVALID_PARAMETER));
    // The block was checked when it was read: its entries lie inside it.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t count = Get32(p + 8);
    uint32_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t keyLength = Get16(p + at), valueLength = Get16(p + at + 2);
        const char *key = reinterpret_cast<const char *>(p + at + kEntryHeaderSize);
        if (SameKey(key, subBlock)) {
            *value = p + at + kEntryHeaderSize + keyLength;
            *length = valueLength;
            return 1;
        }
        at += kEntryHeaderSize + keyLength + valueLength;
    }
    return static_cast<int>(Fail(PLAT_ERROR_RESOURCE_TYPE_NOT_FOUND));
}

int PlatMessageBox(const char *caption, const char *text, uint32_t flags) {
    (void)flags;  // one OK button whatever is asked: nobody can press another
    std::fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return PLAT_IDOK;
}
