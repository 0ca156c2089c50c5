// platform.cpp - Linux implementation of the operating-system services of
// platform.h: files, modules, heaps, code pages and the per-thread last
// error in Windows error numbers.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local uint32_t tLastError = 0;

void SetErrorFromErrno(int err) { tLastError = PlatErrnoToWin(err); }

}  // namespace

// ---- Last error ------------------------------------------------------------

uint32_t PlatGetLastError(void) { return tLastError; }

void PlatSetLastError(uint32_t error) { tLastError = error; }

// The one table from errno to Windows error numbers. What the driver's
// MapLastError distinguishes: 2, 3 (not found), 4, 8, 206 (system
// failures), 5 (access), 6 (handle), 33 (lock), 36, 87 (invalid argument);
// the rest keep the operation's own code.
uint32_t PlatErrnoToWin(int err) {
    switch (err) {
    case 0: return PLAT_ERROR_SUCCESS;
    case ENOENT: return PLAT_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return PLAT_ERROR_PATH_NOT_FOUND;
    case ELOOP: return PLAT_ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return PLAT_ERROR_ACCESS_DENIED;
    case EROFS: return PLAT_ERROR_WRITE_PROTECT;
    case EBADF: return PLAT_ERROR_INVALID_HANDLE;
    case ENOMEM: return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE: case ENFILE: return PLAT_ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: case EDQUOT: case EFBIG: return PLAT_ERROR_DISK_FULL;
    case EINVAL: return PLAT_ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return PLAT_ERROR_FILENAME_EXCED_RANGE;
    case EEXIST: return PLAT_ERROR_FILE_EXISTS;
    case EWOULDBLOCK: return PLAT_ERROR_SHARING_VIOLATION;
    case EPIPE: return PLAT_ERROR_BROKEN_PIPE;
    case EBUSY: case ETXTBSY: return PLAT_ERROR_BUSY;
    case EXDEV: return PLAT_ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return PLAT_ERROR_DIR_NOT_EMPTY;
    case ESPIPE: return PLAT_ERROR_NEGATIVE_SEEK;
    case EOVERFLOW: return PLAT_ERROR_INVALID_PARAMETER;
    case ENOSYS: return PLAT_ERROR_INVALID_FUNCTION;
    case EOPNOTSUPP: return PLAT_ERROR_NOT_SUPPORTED;
    case EIO: return PLAT_ERROR_IO_DEVICE;
    case EILSEQ: return PLAT_ERROR_NO_UNICODE_TRANSLATION;
    default: return PLAT_ERROR_GEN_FAILURE;
    }
}

// ---- Code pages ------------------------------------------------------------

size_t PlatWideLength(const char16_t *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

namespace {

// Decodes one code point from UTF-16; returns units used, 0 when invalid.
int NextFromWide(const char16_t *s, size_t left, uint32_t *cp) {
    uint32_t u = s[0];
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 1;
    }
    if (u >= 0xDC00 || left < 2) return 0;
    uint32_t v = s[1];
    if (v < 0xDC00 || v > 0xDFFF) return 0;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    return 2;
}

// Decodes one code point from UTF-8; returns bytes used, 0 when invalid
// (overlong forms, surrogates and values above 0x10FFFF included).
int NextFromUtf8(const unsigned char *s, size_t left, uint32_t *cp) {
    unsigned char b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int n;
    uint32_t v, min;
    if ((b & 0xE0) == 0xC0) { n = 2; v = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; v = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { n = 4; v = b & 0x07; min = 0x10000; }
    else return 0;
    if (left < static_cast<size_t>(n)) return 0;
    for (int i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

int PlatWideToUtf8(const char16_t *src, int srcLength, char *dst, int dstSize) {
    if (!src || srcLength < -1 || dstSize < 0) {
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    size_t len = srcLength == -1 ? PlatWideLength(src) + 1 : static_cast<size_t>(srcLength);
    size_t need = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        int used = NextFromWide(src + i, len - i, &cp);
        if (!used) {
            tLastError = PLAT_ERROR_NO_UNICODE_TRANSLATION;
            return 0;
        }
        i += static_cast<size_t>(used);
        need += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    if (need > 0x7FFFFFFF) {
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (dstSize == 0) return static_cast<int>(need);
    if (need > static_cast<size_t>(dstSize)) {
        tLastError = PLAT_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    unsigned char *o = reinterpret_cast<unsigned char *>(dst);
    for (size_t i = 0; i < len;) {
        uint32_t cp = 0;
        i += static_cast<size_t>(NextFromWide(src + i, len - i, &cp));
        if (cp < 0x80) {
            *o++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    return static_cast<int>(need);
}

int PlatUtf8ToWide(const char *src, int srcLength, char16_t *dst, int dstSize) {
    if (!src || srcLength < -1 || dstSize < 0) {
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    size_t len = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
    size_t need = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        int used = NextFromUtf8(s + i, len - i, &cp);
        if (!used) {
            tLastError = PLAT_ERROR_NO_UNICODE_TRANSLATION;
            return 0;
        }
        i += static_cast<size_t>(used);
        need += cp >= 0x10000 ? 2 : 1;
    }
    if (need > 0x7FFFFFFF) {
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (dstSize == 0) return static_cast<int>(need);
    if (need > static_cast<size_t>(dstSize)) {
        tLastError = PLAT_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    char16_t *o = dst;
    for (size_t i = 0; i < len;) {
        uint32_t cp = 0;
        i += static_cast<size_t>(NextFromUtf8(s + i, len - i, &cp));
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return static_cast<int>(need);
}

// ---- Files -----------------------------------------------------------------

namespace {

// A UTF-8 copy of a wide name, or false (last error set) when it has none.
bool NameToUtf8(const char16_t *name, std::string *out) {
    if (!name) {
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return false;
    }
    int size = PlatWideToUtf8(name, -1, nullptr, 0);
    if (size <= 0) {
        tLastError = PLAT_ERROR_INVALID_NAME;
        return false;
    }
    out->resize(static_cast<size_t>(size));
    PlatWideToUtf8(name, -1, &(*out)[0], size);
    out->resize(static_cast<size_t>(size - 1));
    if (out->empty()) {
        tLastError = PLAT_ERROR_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

// ---- Share modes ---------------------------------------------------------
// As the system the driver was written for: an open of a file that is
// already open succeeds only when its access is what every earlier open's
// share mode lets others do, and every earlier open's access is what its
// own share mode lets others do; otherwise it fails with a sharing
// violation and changes nothing (a file to be replaced is truncated only
// once the open is known to succeed). Access and share use the same bits
// (read 1, write 2).
//
// Within the process every open file is known (gOpenFiles, under
// gOpenFilesLock, so that the check and the entry are one step). Other
// processes are told by advisory locks (Linux open-file-description locks,
// which also go with the close) on four bytes far past any file's end: a
// shared lock on a byte says "an open here has read access", "... write
// access", "... lets nobody else read", "... lets nobody else write", and a
// test for a conflicting lock on the opposite byte is the check. Where the
// file system has no such locks, only the process's own opens are checked.

struct OpenFile {
    dev_t device;
    ino_t inode;
    uint32_t access;  // PLAT_ACCESS_* of the open
    uint32_t share;   // PLAT_SHARE_* it lets others have
};
std::mutex gOpenFilesLock;
std::unordered_map<int, OpenFile> gOpenFiles;  // by descriptor

constexpr off_t kShareLockBase = static_cast<off_t>(0x7FFFFFFFFFFFFF00);
constexpr off_t kHoldsRead = kShareLockBase + 0;
constexpr off_t kHoldsWrite = kShareLockBase + 1;
constexpr off_t kDeniesRead = kShareLockBase + 2;
constexpr off_t kDeniesWrite = kShareLockBase + 3;

bool Allows(uint32_t share, uint32_t access) { return (access & ~share & 3u) == 0; }

// Whether another open file description (of any process) holds a lock on
// byte `at` of the file.
bool LockedElsewhere(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;  // no such locks here: nothing known
    return fl.l_type != F_UNLCK;
}

// Takes a shared lock on byte `at`, held until the descriptor is closed. A
// file system without the locks, or a descriptor opened for writing only
// (a shared lock needs read access), leaves it untold.
void Announce(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fcntl(fd, F_OFD_SETLK, &fl);
}

// The share-mode check of a new open `fd` of the file `st` (called with
// gOpenFilesLock held): true when it may stay open, and then it is known.
bool ShareModesAdmit(int fd, const struct stat &st, uint32_t access, uint32_t share) {
    for (const auto &entry : gOpenFiles) {
        const OpenFile &open = entry.second;
        if (open.device != st.st_dev || open.inode != st.st_ino) continue;
        if (!Allows(open.share, access) || !Allows(share, open.access)) return false;
    }
    if (((access & PLAT_ACCESS_READ) && LockedElsewhere(fd, kDeniesRead)) ||
        ((access & PLAT_ACCESS_WRITE) && LockedElsewhere(fd, kDeniesWrite)) ||
        (!(share & PLAT_SHARE_READ) && LockedElsewhere(fd, kHoldsRead)) ||
        (!(share & PLAT_SHARE_WRITE) && LockedElsewhere(fd, kHoldsWrite)))
        return false;
    if (access & PLAT_ACCESS_READ) Announce(fd, kHoldsRead);
    if (access & PLAT_ACCESS_WRITE) Announce(fd, kHoldsWrite);
    if (!(share & PLAT_SHARE_READ)) Announce(fd, kDeniesRead);
    if (!(share & PLAT_SHARE_WRITE)) Announce(fd, kDeniesWrite);
    gOpenFiles[fd] = OpenFile{st.st_dev, st.st_ino, access & 3u, share & 3u};
    return true;
}

}  // namespace

PlatFile PlatFileOpen(const char16_t *name, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t attributes) {
    std::string path;
    if (!NameToUtf8(name, &path)) return PLAT_INVALID_FILE;
    int flags = O_CLOEXEC;
    bool r = access & PLAT_ACCESS_READ, w = access & PLAT_ACCESS_WRITE;
    if (r && w) flags |= O_RDWR;
    else if (w) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    switch (disposition) {
    case PLAT_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    // Truncated once the share modes have let the open through.
    case PLAT_CREATE_ALWAYS: flags |= O_CREAT; break;
    case PLAT_OPEN_EXISTING: break;
    default:
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return PLAT_INVALID_FILE;
    }
    mode_t mode = (attributes & PLAT_ATTR_READONLY) ? 0444 : 0666;
    // The read-only attribute binds everyone, as on Windows: an existing
    // file whose mode has no write bit at all is not opened for writing or
    // replaced, even by a process that the system would let through (root).
    if (disposition != PLAT_CREATE_NEW && (w || disposition == PLAT_CREATE_ALWAYS)) {
        struct stat existing;
        if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
            (existing.st_mode & 0222) == 0) {
            tLastError = PLAT_ERROR_ACCESS_DENIED;
            return PLAT_INVALID_FILE;
        }
    }
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        SetErrorFromErrno(errno);
        return PLAT_INVALID_FILE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        SetErrorFromErrno(err);
        return PLAT_INVALID_FILE;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        tLastError = PLAT_ERROR_ACCESS_DENIED;
        return PLAT_INVALID_FILE;
    }
    {
        std::lock_guard<std::mutex> lock(gOpenFilesLock);
        if (!ShareModesAdmit(fd, st, access, share)) {
            ::close(fd);  // its locks go with it
            tLastError = PLAT_ERROR_SHARING_VIOLATION;
            return PLAT_INVALID_FILE;
        }
    }
    if (disposition == PLAT_CREATE_ALWAYS && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ftruncate(fd, 0) != 0) {
        int err = errno;
        PlatFileClose(static_cast<PlatFile>(fd));
        SetErrorFromErrno(err);
        return PLAT_INVALID_FILE;
    }
    return static_cast<PlatFile>(fd);
}

namespace {

// errno of a failed read or write, as Windows reports it: a transfer the
// handle was not opened for is "access denied" (5) there, while Linux says
// EBADF as for a handle that is not open at all.
void SetTransferError(PlatFile file, int err, int deniedMode) {
    if (err == EBADF) {
        int fl = fcntl(static_cast<int>(file), F_GETFL);
        if (fl != -1 && (fl & O_ACCMODE) == deniedMode) {
            tLastError = PLAT_ERROR_ACCESS_DENIED;
            return;
        }
    }
    SetErrorFromErrno(err);
}

}  // namespace

int PlatFileRead(PlatFile file, void *buffer, uint32_t count, uint32_t *done) {
    uint32_t total = 0;
    auto *p = static_cast<unsigned char *>(buffer);
    while (total < count) {
        ssize_t n = ::read(static_cast<int>(file), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetTransferError(file, errno, O_WRONLY);
            if (done) *done = total;
            return 0;
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return 1;
}

int PlatFileWrite(PlatFile file, const void *bytes, uint32_t count, uint32_t *done) {
    uint32_t total = 0;
    auto *p = static_cast<const unsigned char *>(bytes);
    while (total < count) {
        ssize_t n = ::write(static_cast<int>(file), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetTransferError(file, errno, O_RDONLY);
            if (done) *done = total;
            return 0;
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return 1;
}

int PlatFileSeek(PlatFile file, int64_t offset, uint32_t method, int64_t *newPosition) {
    int whence;
    switch (method) {
    case PLAT_SEEK_BEGIN: whence = SEEK_SET; break;
    case PLAT_SEEK_CURRENT: whence = SEEK_CUR; break;
    case PLAT_SEEK_END: whence = SEEK_END; break;
    default:
        tLastError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    off_t r = ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
    if (r < 0) {
        // A position before the start is Windows's "negative seek".
        tLastError = errno == EINVAL ? PLAT_ERROR_NEGATIVE_SEEK : PlatErrnoToWin(errno);
        return 0;
    }
    if (newPosition) *newPosition = static_cast<int64_t>(r);
    return 1;
}

int PlatFileClose(PlatFile file) {
    {
        std::lock_guard<std::mutex> lock(gOpenFilesLock);
        gOpenFiles.erase(static_cast<int>(file));
    }
    if (::close(static_cast<int>(file)) != 0) {
        SetErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

int PlatFileDelete(const char16_t *name) {
    std::string path;
    if (!NameToUtf8(name, &path)) return 0;
    if (::unlink(path.c_str()) != 0) {
        SetErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

// ---- Modules ---------------------------------------------------------------

int PlatModuleFileNameFor(const char *name, char *out, size_t size) {
    if (!name || !out || size == 0) return 0;
    std::string n(name);
    std::string file;
    if (n.find('/') != std::string::npos ||
        (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)) {
        file = n;
    } else {
        if (n.size() > 4) {
            std::string tail = n.substr(n.size() - 4);
            for (auto &c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (tail == ".dll") n.resize(n.size() - 4);
        }
        for (auto &c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        file = "lib" + n + ".so";
    }
    if (file.size() + 1 > size) return 0;
    std::memcpy(out, file.c_str(), file.size() + 1);
    return 1;
}

namespace {

// A module's file name or path; the lookup below allocates nothing, so that
// it works also when the heap does not.
struct ModulePath {
    char text[1024];
};

// The directory of libqorplatform.so with a trailing '/' in *out; false when
// it is not known or does not fit.
bool OwnDirectory(ModulePath *out) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&PlatModuleFileNameFor), &info) || !info.dli_fname)
        return false;
    const char *slash = std::strrchr(info.dli_fname, '/');
    if (!slash) return false;
    const size_t n = static_cast<size_t>(slash - info.dli_fname) + 1;
    if (n >= sizeof out->text) return false;
    std::memcpy(out->text, info.dli_fname, n);
    out->text[n] = 0;
    return true;
}

// The files that may hold a module, in the order they are tried: the
// toolkit's own modules, named as the driver spells them ("dudired",
// "devodadu.dll"), are shared libraries with the versioned soname
// lib<name>.so.<major>, which comes first (it is the name that a host linked
// against and all that a runtime-only install holds), then the plain
// lib<name>.so. A Linux name or path is the one candidate. Returns the
// number of candidates (0 when the name does not fit).
int CandidateFiles(const char *name, ModulePath files[2]) {
    if (!PlatModuleFileNameFor(name, files[1].text, sizeof files[1].text)) return 0;
    const size_t n = std::strlen(name);
    const bool mapped = !std::strchr(name, '/') && !(n > 3 && std::strcmp(name + n - 3, ".so") == 0);
    if (!mapped) {
        files[0] = files[1];
        return 1;
    }
    static const char kSuffix[] = "." QORPLAT_MODULE_SOVERSION;
    const size_t plain = std::strlen(files[1].text);
    if (plain + sizeof kSuffix > sizeof files[0].text) return 0;
    std::memcpy(files[0].text, files[1].text, plain);
    std::memcpy(files[0].text + plain, kSuffix, sizeof kSuffix);
    return 2;
}

// `file` joined to `dir` into *out; false when it does not fit.
bool Beside(const ModulePath &dir, const ModulePath &file, ModulePath *out) {
    const int w = std::snprintf(out->text, sizeof out->text, "%s%s", dir.text, file.text);
    return w > 0 && static_cast<size_t>(w) < sizeof out->text;
}

// Opens the first candidate that dlopen accepts with `mode`: beside
// libqorplatform.so first when `besideFirst` (only names without a '/'),
// then through the system's search, then beside when not `besideFirst`.
void *OpenCandidate(const char *name, int mode, bool besideFirst) {
    ModulePath files[2], dir, path;
    const int count = CandidateFiles(name, files);
    if (count == 0) return nullptr;
    const bool hasDir = !std::strchr(files[count - 1].text, '/') && OwnDirectory(&dir);
    void *h = nullptr;
    for (int pass = 0; pass < 2 && !h; ++pass) {
        const bool beside = (pass == 0) == besideFirst;
        for (int i = 0; i < count && !h; ++i) {
            if (!beside) {
                h = dlopen(files[i].text, mode);
            } else if (hasDir && Beside(dir, files[i], &path) &&
                       ((mode & RTLD_NOLOAD) || access(path.text, F_OK) == 0)) {
                h = dlopen(path.text, mode);
            }
        }
    }
    return h;
}

}  // namespace

PlatModule PlatModuleLoadA(const char *name) {
    void *h = name ? OpenCandidate(name, RTLD_NOW | RTLD_LOCAL, true) : nullptr;
    if (!h) tLastError = PLAT_ERROR_MOD_NOT_FOUND;
    return h;
}

PlatModule PlatModuleLoad(const char16_t *name) {
    std::string utf8;
    if (!NameToUtf8(name, &utf8)) {
        tLastError = PLAT_ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    return PlatModuleLoadA(utf8.c_str());
}

PlatModule PlatModuleFind(const char *name) {
    void *h = name ? OpenCandidate(name, RTLD_NOW | RTLD_NOLOAD, false) : nullptr;
    if (!h) {
        tLastError = PLAT_ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    // RTLD_NOLOAD took a reference; the module stays loaded through the
    // references that loaded it, so the handle stays valid without ours.
    dlclose(h);
    return h;
}

void *PlatModuleSymbol(PlatModule module, const char *symbol) {
    if (!module || !symbol) {
        tLastError = PLAT_ERROR_INVALID_HANDLE;
        return nullptr;
    }
    dlerror();
    void *p = dlsym(module, symbol);
    if (!p) tLastError = PLAT_ERROR_PROC_NOT_FOUND;
    return p;
}

int PlatModuleFree(PlatModule module) {
    if (!module || dlclose(module) != 0) {
        tLastError = PLAT_ERROR_INVALID_HANDLE;
        return 0;
    }
    return 1;
}

uint32_t PlatModuleFileName(PlatModule module, char *out, uint32_t size) {
    struct link_map *map = nullptr;
    if (!module || !out || size == 0 || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map ||
        !map->l_name) {
        tLastError = PLAT_ERROR_INVALID_HANDLE;
        return 0;
    }
    size_t n = std::strlen(map->l_name);
    if (n + 1 > size) {
        tLastError = PLAT_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(out, map->l_name, n + 1);
    return static_cast<uint32_t>(n);
}

// ---- Heaps -----------------------------------------------------------------

namespace {

std::atomic<long> gAllocCount{0};
std::atomic<long> gAllocFailAt{0};
std::atomic<size_t> gBytesInUse{0};
std::atomic<size_t> gPeakBytes{0};

void CountIn(void *p) {
    size_t now = gBytesInUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                 malloc_usable_size(p);
    size_t peak = gPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void FreeCounted(void *p) {
    if (!p) return;
    gBytesInUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void *Allocate(size_t size, uint32_t options) {
    long n = gAllocCount.fetch_add(1, std::memory_order_relaxed) + 1;
    long failAt = gAllocFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && n == failAt) {
        tLastError = PLAT_ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (size == 0) size = 1;
    void *p = (options & PLAT_MEM_ZERO) ? std::calloc(1, size) : std::malloc(size);
    if (!p) tLastError = PLAT_ERROR_NOT_ENOUGH_MEMORY;
    else CountIn(p);
    return p;
}

}  // namespace

void *PlatLocalAlloc(size_t size, uint32_t options) { return Allocate(size, options); }

void PlatLocalFree(void *block) { FreeCounted(block); }

void *PlatGlobalAlloc(size_t size, uint32_t options) { return Allocate(size, options); }

void PlatGlobalFree(void *block) { FreeCounted(block); }

void PlatAllocFailAt(long n) {
    gAllocFailAt.store(0, std::memory_order_relaxed);
    gAllocCount.store(0, std::memory_order_relaxed);
    gAllocFailAt.store(n, std::memory_order_relaxed);
}

long PlatAllocCount(void) { return gAllocCount.load(std::memory_order_relaxed); }

size_t PlatHeapBytesInUse(void) { return gBytesInUse.load(std::memory_order_relaxed); }

size_t PlatHeapPeakBytes(void) { return gPeakBytes.load(std::memory_order_relaxed); }

void PlatHeapResetPeak(void) {
    gPeakBytes.store(gBytesInUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
