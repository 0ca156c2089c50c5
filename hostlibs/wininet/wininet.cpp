// wininet.cpp - the Internet client on libcurl: URL combination with the
// URL API, whole-resource transfers into a cache directory, and URL handles
// that read a cache entry, or the download's own file when the answer is
// not to be kept, as a file.
//
// A server is not trusted: a download is bounded in time, in size and by
// the free space it leaves; only a complete 200 answer (ftp: a complete
// transfer) is kept; what the cache directory holds is accepted only when
// the directory and the entry are the user's own and the entry is whole.
#include "hostlibs/wininet/wininet.h"

#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/platform.h"

namespace {

// ---- Settings ---------------------------------------------------------------

constexpr int64_t kDefaultTimeoutSeconds = 600;
constexpr int64_t kDefaultMaxEntryBytes = int64_t(1) << 30;
constexpr int64_t kDefaultKeepFreeBytes = int64_t(64) << 20;
constexpr int64_t kNoMaxAge = -1;  // entries are read from the cache however old

// What a session does, read from the environment when it opens.
struct Settings {
    std::string cacheDir;   // absolute, no trailing slash; empty: no cache
    std::string tempDir;    // where downloads that are not kept live, unnamed
    std::string caBundle;   // certificates to trust instead of the system's; empty: the system's
    int64_t timeoutSeconds = kDefaultTimeoutSeconds;  // a whole download, connecting included
    int64_t maxEntryBytes = kDefaultMaxEntryBytes;    // the largest resource fetched
    int64_t keepFreeBytes = kDefaultKeepFreeBytes;    // free space a download must leave
    int64_t maxAgeSeconds = kNoMaxAge;                // older entries are revalidated
    bool cacheCredentials = false;  // keep answers fetched with a user or password
};

bool IsAbsolute(const char *path) { return path && path[0] == '/'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The cache directory: only absolute paths count, so that the cache never
// lands under whatever the current directory happens to be.
std::string CacheDirectory() {
    const char *dir = getenv("QORPNG_INET_CACHE");
    if (IsAbsolute(dir)) return WithoutTrailingSlashes(dir);
    const char *xdg = getenv("XDG_CACHE_HOME");
    if (IsAbsolute(xdg)) return WithoutTrailingSlashes(xdg) + "/qorpng-inet";
    const char *home = getenv("HOME");
    if (IsAbsolute(home)) return WithoutTrailingSlashes(home) + "/.cache/qorpng-inet";
    return std::string();
}

// A count with an optional binary suffix (K, M, G, T) when sizes is set.
// False for anything else, or a value that does not fit 63 bits.
bool ParseCount(const char *text, bool sizes, int64_t *value) {
    if (!text || *text < '0' || *text > '9') return false;
    int64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (*text - '0');
    }
    int shift = 0;
    if (sizes && *text) {
        switch (AsciiLower(*text)) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        case 't': shift = 40; break;
        default: return false;
        }
        ++text;
    }
    if (*text || n > (INT64_MAX >> shift)) return false;
    *value = n << shift;
    return true;
}

void ReadCount(const char *name, bool sizes, int64_t minimum, int64_t *value) {
    int64_t parsed;
    if (ParseCount(getenv(name), sizes, &parsed) && parsed >= minimum) *value = parsed;
}

Settings ReadSettings() {
    Settings s;
    s.cacheDir = CacheDirectory();
    const char *tmp = getenv("TMPDIR");
    s.tempDir = IsAbsolute(tmp) ? WithoutTrailingSlashes(tmp) : "/tmp";
    if (const char *ca = getenv("QORPNG_INET_CA_BUNDLE")) s.caBundle = ca;
    ReadCount("QORPNG_INET_TIMEOUT", false, 1, &s.timeoutSeconds);
    ReadCount("QORPNG_INET_MAX_SIZE", true, 0, &s.maxEntryBytes);
    ReadCount("QORPNG_INET_KEEP_FREE", true, 0, &s.keepFreeBytes);
    ReadCount("QORPNG_INET_MAX_AGE", false, 0, &s.maxAgeSeconds);
    const char *credentials = getenv("QORPNG_INET_CACHE_CREDENTIALS");
    s.cacheCredentials = credentials && std::strcmp(credentials, "1") == 0;
    return s;
}

// ---- Handles ---------------------------------------------------------------

enum class Kind : uint32_t { Session = 1, Url = 2 };

struct InetObject {
    Kind kind;  // what the handle is
};

struct Session : InetObject {
    std::string agent;   // User-Agent of the transfers (UTF-8)
    uint32_t access;     // INET_OPEN_TYPE_*
    std::string proxy;   // access type 3: the proxy
    std::string bypass;  // access type 3: hosts reached without it
    bool offline;        // true: the cache only
    Settings settings;
};

struct UrlObject : InetObject {
    int fd;             // the cache entry or the download, open for reading; the resource starts at 0
    int64_t size;       // bytes of the resource
    int64_t position;   // 0..size: the next byte to read, counted in the resource
};

// Every handle given out and not yet closed: a handle is checked here
// before it is used, so a stale or foreign value fails instead of crashing.
std::mutex gLiveLock;
std::unordered_set<const void *> *gLive;

bool Register(const void *object) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    try {
        if (!gLive) gLive = new std::unordered_set<const void *>;
        gLive->insert(object);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The live object of the handle if it is of the kind asked for, else null.
template <typename T>
T *Lookup(HINTERNET handle, Kind kind) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    if (!handle || !gLive || gLive->count(handle) == 0) return nullptr;
    InetObject *object = static_cast<InetObject *>(handle);
    return object->kind == kind ? static_cast<T *>(object) : nullptr;
}

bool Unregister(HINTERNET handle) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    return handle && gLive && gLive->erase(handle) == 1;
}

// One way to fail: set the last error, return the operation's failure value.
template <typename R>
R Fail(uint32_t error, R result) {
    PlatSetLastError(error);
    return result;
}

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A URL object on a descriptor of the resource, registered as a handle;
// null with last error 8 when memory runs out (the descriptor is closed).
UrlObject *NewUrlObject(Fd *fd, int64_t size) {
    std::unique_ptr<UrlObject> object(new (std::nothrow) UrlObject);
    if (!object) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    object->kind = Kind::Url;
    object->fd = fd->get();
    object->size = size;
    object->position = 0;
    if (!Register(object.get())) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    fd->release();
    return object.release();
}

// ---- Strings ---------------------------------------------------------------

bool ToUtf8(const char16_t *wide, std::string *out) {
    out->clear();
    if (!wide || !*wide) return true;
    int size = PlatWideToUtf8(wide, -1, nullptr, 0);
    if (size <= 0) return false;
    out->resize(static_cast<size_t>(size));
    if (PlatWideToUtf8(wide, -1, &(*out)[0], size) != size) return false;
    out->resize(static_cast<size_t>(size - 1));
    return true;
}

bool EqualsNoCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

using CurlUrl = std::unique_ptr<CURLU, void (*)(CURLU *)>;
using CurlText = std::unique_ptr<char, void (*)(void *)>;

CurlUrl NewCurlUrl() { return CurlUrl(curl_url(), curl_url_cleanup); }

// A part of a parsed URL; false when it is absent.
bool UrlPart(CURLU *url, CURLUPart part, std::string *out) {
    char *text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return false;
    CurlText owned(text, curl_free);
    *out = text;
    return true;
}

// What the client needs to know of a URL before it fetches or looks it up.
struct UrlFacts {
    std::string scheme;    // lower case
    bool credentials;      // it names a user or a password
    std::string stored;    // the URL without user, password and login options
};

// False when the URL does not parse; the scheme may be any.
bool AnalyseUrl(const std::string &text, UrlFacts *facts) {
    CurlUrl url = NewCurlUrl();
    if (!url) throw std::bad_alloc();
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    if (!UrlPart(url.get(), CURLUPART_SCHEME, &facts->scheme)) return false;
    std::string ignored;
    facts->credentials = UrlPart(url.get(), CURLUPART_USER, &ignored) ||
                         UrlPart(url.get(), CURLUPART_PASSWORD, &ignored);
    if (curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK)
        return false;
    return UrlPart(url.get(), CURLUPART_URL, &facts->stored);
}

bool IsHttp(const UrlFacts &facts) { return facts.scheme == "http" || facts.scheme == "https"; }
bool IsAllowedScheme(const UrlFacts &facts) { return IsHttp(facts) || facts.scheme == "ftp"; }

// ---- Cache directory --------------------------------------------------------

// Creates the directory and its parents (private to the user).
bool MakeDirectories(const std::string &dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Owned by the user who runs the process and writable by nobody else.
bool IsOwnPrivate(const struct stat &st) {
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The cache directory, opened so that everything after the check works on
// what was checked; -1 when there is none or it is not the user's own.
int OpenCacheDirectory(const Settings &settings, bool create) {
    if (settings.cacheDir.empty()) return -1;
    if (create && !MakeDirectories(settings.cacheDir)) return -1;
    Fd dir(open(settings.cacheDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !IsOwnPrivate(st))
        return -1;
    return dir.release();
}

// Opens a file of the cache directory for reading: never through a symbolic
// link, never blocking on a FIFO or device, and only a regular file that is
// the user's own. -1 otherwise.
int OpenOwnFile(int dir, const char *name, struct stat *st) {
    Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode) || !IsOwnPrivate(*st))
        return -1;
    return fd.release();
}

// A temporary file that a kill can leave behind is named kPartialPrefix and
// some random letters; one that nobody holds locked and that has not been
// written for this long is swept away.
constexpr char kPartialPrefix[] = ".partial-";
constexpr time_t kStalePartialSeconds = 300;

void SweepStalePartials(int dir) {
    Fd listed(dup(dir));
    if (listed.get() < 0) return;
    std::unique_ptr<DIR, int (*)(DIR *)> entries(fdopendir(listed.get()), closedir);
    if (!entries) return;
    listed.release();  // the DIR owns it now
    rewinddir(entries.get());
    const time_t now = time(nullptr);
    while (dirent *e = readdir(entries.get())) {
        if (std::strncmp(e->d_name, kPartialPrefix, sizeof kPartialPrefix - 1) != 0) continue;
        struct stat st;
        Fd fd(OpenOwnFile(dir, e->d_name, &st));
        if (fd.get() < 0 || now - st.st_mtime < kStalePartialSeconds) continue;
        // A live download holds its file locked for as long as it writes.
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        unlinkat(dir, e->d_name, 0);
    }
}

// ---- Cache entries ----------------------------------------------------------
//
// An entry is the resource's bytes followed by a trailer of text lines
//   QORINET 2
//   url <the URL without user, password and login options>
//   length <the resource's byte count>
//   etag <ETag of the answer>             (when it had one)
//   modified <Last-Modified of the answer> (when it had one)
// and a footer of kFooterBytes: the trailer's length in 8 hex digits and
// " QORINET\n". The trailer is written last, so a file cut short anywhere
// has no valid footer, and the length line catches one cut inside it. An
// entry's age is the time since its file was last written or revalidated:
// its modification time.

constexpr char kTrailerMagic[] = "QORINET 2";
constexpr char kFooterTag[] = " QORINET\n";
constexpr size_t kFooterBytes = 8 + sizeof kFooterTag - 1;
constexpr size_t kMaxTrailer = 64 * 1024;  // far above any trailer this client writes
constexpr size_t kMaxValidator = 1024;     // longer ETag or Last-Modified values are not kept

struct EntryInfo {
    std::string url;
    int64_t length = -1;
    std::string etag;
    std::string modified;
};

// FNV-1a, 64 bits: a name of fixed form for any URL. Collisions are caught
// by the URL in the entry's trailer.
uint64_t UrlHash(const std::string &url) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string EntryName(const std::string &url) {
    char name[32];
    snprintf(name, sizeof name, "%016llx.entry", static_cast<unsigned long long>(UrlHash(url)));
    return name;
}

std::string Trailer(const EntryInfo &info) {
    std::string text = std::string(kTrailerMagic) + "\nurl " + info.url + "\nlength " +
                       std::to_string(info.length) + "\n";
    if (!info.etag.empty()) text += "etag " + info.etag + "\n";
    if (!info.modified.empty()) text += "modified " + info.modified + "\n";
    char footer[kFooterBytes + 1];
    snprintf(footer, sizeof footer, "%08zx%s", text.size(), kFooterTag);
    return text + footer;
}

bool PreadAll(int fd, char *bytes, size_t count, int64_t at) {
    while (count) {
        ssize_t done = pread(fd, bytes, count, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        at += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

bool WriteAll(int fd, const char *bytes, size_t count) {
    while (count) {
        ssize_t done = write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// Reads and checks an entry's trailer: false unless the file is a whole
// entry whose length line matches the bytes before the trailer.
bool ReadTrailer(int fd, int64_t fileSize, EntryInfo *info) {
    if (fileSize < static_cast<int64_t>(kFooterBytes)) return false;
    char footer[kFooterBytes];
    if (!PreadAll(fd, footer, kFooterBytes, fileSize - static_cast<int64_t>(kFooterBytes)) ||
        std::memcmp(footer + 8, kFooterTag, kFooterBytes - 8) != 0)
        return false;
    size_t length = 0;
    for (int i = 0; i < 8; ++i) {
        char c = footer[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        length = length * 16 + static_cast<size_t>(digit);
    }
    const int64_t dataBytes = fileSize - static_cast<int64_t>(kFooterBytes) - static_cast<int64_t>(length);
    if (length > kMaxTrailer || dataBytes < 0) return false;
    std::string text(length, '\0');
    if (length && !PreadAll(fd, &text[0], length, dataBytes)) return false;

    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kTrailerMagic) return false;
            first = false;
            continue;
        }
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "url") info->url = value;
        else if (key == "etag") info->etag = value;
        else if (key == "modified") info->modified = value;
        else if (key == "length") {
            int64_t n;
            if (!ParseCount(value.c_str(), false, &n)) return false;
            info->length = n;
        }
    }
    return !first && info->length == dataBytes;
}

// Opens the entry of the URL in an open cache directory and checks that it
// is whole and belongs to this URL: the descriptor, or -1.
int OpenEntryFile(int dir, const std::string &key, const UrlFacts &facts, EntryInfo *info,
                  struct stat *st) {
    std::string name = EntryName(key);
    Fd fd(OpenOwnFile(dir, name.c_str(), st));
    if (fd.get() < 0 || !ReadTrailer(fd.get(), static_cast<int64_t>(st->st_size), info) ||
        info->url != facts.stored)
        return -1;
    return fd.release();
}

// True when the entry is older than the settings allow.
bool IsStale(const Settings &settings, const struct stat &st) {
    if (settings.maxAgeSeconds == kNoMaxAge || settings.maxAgeSeconds > INT64_MAX / 1000000000) return false;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ageNs = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                          (now.tv_nsec - st.st_mtim.tv_nsec);
    return ageNs > settings.maxAgeSeconds * 1000000000;
}

// Answers fetched with credentials are kept (and looked up) only when the
// settings allow it.
bool MayCache(const Settings &settings, const UrlFacts &facts) {
    return !facts.credentials || settings.cacheCredentials;
}

// The offline open: the URL's entry, if it is there, whole, the user's own
// and fresh enough. Null with last error 2 otherwise, 8 when memory runs out.
UrlObject *OpenCached(const Settings &settings, const std::string &url) {
    UrlFacts facts;
    if (!AnalyseUrl(url, &facts) || !MayCache(settings, facts))
        return Fail(PLAT_ERROR_FILE_NOT_FOUND, nullptr);
    Fd dir(OpenCacheDirectory(settings, false));
    if (dir.get() < 0) return Fail(PLAT_ERROR_FILE_NOT_FOUND, nullptr);
    EntryInfo info;
    struct stat st;
    Fd fd(OpenEntryFile(dir.get(), url, facts, &info, &st));
    if (fd.get() < 0 || IsStale(settings, st)) return Fail(PLAT_ERROR_FILE_NOT_FOUND, nullptr);
    return NewUrlObject(&fd, info.length);
}

// ---- Transfers -------------------------------------------------------------

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr char kAllowedSchemes[] = "http,https,ftp";
constexpr int64_t kFreeSpaceCheckBytes = 1 << 20;  // free space is looked at again after each MiB

std::once_flag gCurlInit;
bool gCurlReady = false;

// A download's file: in the cache directory under a ".partial-" name that
// becomes the entry, or, without a cache, an unnamed file in the temporary
// directory. Removed when it goes out of scope unless kept.
class DownloadFile {
public:
    DownloadFile() = default;
    ~DownloadFile() {
        if (!name_.empty()) unlinkat(dir_, name_.c_str(), 0);
    }
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    bool CreateIn(int dir) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[12];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
            std::string name = kPartialPrefix;
            for (unsigned char r : random) name += "abcdefghijklmnopqrstuvwxyz0123456789"[r % 36];
            int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return false;
            fd_.reset(fd);
            dir_ = dir;
            name_.swap(name);  // cannot throw: the file is owned from here on
            // The sweep of other processes leaves a locked file alone. A
            // file system without locks is no reason to fail: the sweep
            // cannot lock there either, so it removes nothing.
            flock(fd, LOCK_EX | LOCK_NB);
            return true;
        }
        return false;
    }

    bool CreateUnnamed(const std::string &tempDir) {
        int fd = open(tempDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {  // a file system without unnamed files: make one and unlink it at once
            std::string pattern = tempDir + "/qorinet-XXXXXX";
            fd = mkostemp(&pattern[0], O_CLOEXEC);
            if (fd >= 0) unlink(pattern.c_str());
        }
        if (fd < 0) return false;
        fd_.reset(fd);
        return true;
    }

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }

    // Renames the file over the entry of that name: it is kept.
    bool Keep(const std::string &entryName) {
        if (fsync(fd_.get()) != 0 || renameat(dir_, name_.c_str(), dir_, entryName.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }
    // Removes its name now; the descriptor still reads it.
    void Forget() {
        if (!name_.empty()) unlinkat(dir_, name_.c_str(), 0);
        name_.clear();
    }
    Fd *descriptor() { return &fd_; }

private:
    Fd fd_;
    int dir_ = -1;
    std::string name_;
};

// What a transfer's callbacks learn and decide. They never throw: running
// out of memory there aborts the transfer with outOfMemory set.
struct TransferState {
    CURL *curl = nullptr;
    int fd = -1;
    int64_t maxBytes = 0;
    int64_t keepFree = 0;
    int64_t written = 0;
    int64_t nextSpaceCheck = 0;  // written count at which free space is looked at again
    bool tooLarge = false;
    bool diskFull = false;
    bool writeFailed = false;
    bool outOfMemory = false;
    // Of the last HTTP response seen (a redirect's is replaced by the next).
    bool headersEnded = false;
    bool noStore = false;
    std::string etag;
    std::string modified;
    char statusLine[128] = {0};             // "HTTP/1.1 404 Not Found", without CR LF
    char curlError[CURL_ERROR_SIZE] = {0};  // libcurl's words for a failed transfer
};

// What the server (or libcurl) said about the calling thread's last failed
// open, for InternetGetLastResponseInfoW; empty when it said nothing. Fixed
// room: setting it allocates nothing.
thread_local char tLastResponse[256];

void SetLastResponse(const char *text) {
    size_t n = strnlen(text, sizeof tLastResponse - 1);
    std::memcpy(tLastResponse, text, n);
    tLastResponse[n] = 0;
}

// True when the file system of fd has room for `more` bytes and still the
// free space that must stay.
bool HasRoom(int fd, int64_t more, int64_t keepFree) {
    struct statvfs vfs;
    if (fstatvfs(fd, &vfs) != 0) return true;  // no figure to judge by: the writes will tell
    uint64_t available = vfs.f_bavail;
    if (vfs.f_frsize && available > UINT64_MAX / vfs.f_frsize) return true;
    available *= vfs.f_frsize;
    // Both are below 2^63, so the sum cannot overflow.
    return available >= static_cast<uint64_t>(more) + static_cast<uint64_t>(keepFree);
}

size_t WriteBody(char *bytes, size_t size, size_t count, void *user) {
    TransferState &t = *static_cast<TransferState *>(user);
    const size_t total = size * count;
    if (static_cast<int64_t>(total) > t.maxBytes - t.written) {
        t.tooLarge = true;
        return 0;  // 0 aborts the transfer
    }
    if (t.written >= t.nextSpaceCheck) {
        // What is still to come: the rest of a known length, else this piece.
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        int64_t more = length > t.written ? static_cast<int64_t>(length) - t.written : 0;
        if (more < static_cast<int64_t>(total)) more = static_cast<int64_t>(total);
        if (!HasRoom(t.fd, more, t.keepFree)) {
            t.diskFull = true;
            return 0;
        }
        t.nextSpaceCheck = t.written + kFreeSpaceCheckBytes;
    }
    if (!WriteAll(t.fd, bytes, total)) {
        (errno == ENOSPC || errno == EDQUOT ? t.diskFull : t.writeFailed) = true;
        return 0;
    }
    t.written += static_cast<int64_t>(total);
    return total;
}

// The value of a header line "Name: value\r\n" when its name is `name`.
bool HeaderValue(const std::string &line, const char *name, std::string *value) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualsNoCase(line.substr(0, colon), name)) return false;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    size_t end = line.find_last_not_of(" \t\r\n");
    *value = start == std::string::npos || end < start ? std::string() : line.substr(start, end - start + 1);
    return true;
}

// True when a Cache-Control value holds the directive no-store.
bool HasNoStore(const std::string &value) {
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        std::string token = value.substr(at, end - at);
        size_t first = token.find_first_not_of(" \t");
        size_t last = token.find_last_not_of(" \t");
        if (first != std::string::npos &&
            EqualsNoCase(token.substr(first, last - first + 1), "no-store"))
            return true;
        at = end + 1;
    }
    return false;
}

size_t ReadHeader(char *bytes, size_t size, size_t count, void *user) {
    TransferState &t = *static_cast<TransferState *>(user);
    const size_t total = size * count;
    try {
        std::string line(bytes, total);
        std::string value;
        if (line.compare(0, 5, "HTTP/") == 0) {  // a new response begins
            size_t n = std::min(line.find_first_of("\r\n"), sizeof t.statusLine - 1);
            std::memcpy(t.statusLine, line.data(), n);
            t.statusLine[n] = 0;
            t.headersEnded = false;
            t.noStore = false;
            t.etag.clear();
            t.modified.clear();
        } else if (line == "\r\n" || line == "\n") {
            t.headersEnded = true;
        } else if (HeaderValue(line, "Cache-Control", &value)) {
            t.noStore = t.noStore || HasNoStore(value);
        } else if (HeaderValue(line, "ETag", &value)) {
            t.etag = value.size() <= kMaxValidator ? value : std::string();
        } else if (HeaderValue(line, "Last-Modified", &value)) {
            t.modified = value.size() <= kMaxValidator ? value : std::string();
        }
        return total;
    } catch (const std::bad_alloc &) {
        t.outOfMemory = true;
        return 0;
    }
}

uint32_t ErrorForCurl(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return INET_ERROR_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return INET_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return INET_ERROR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return INET_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return INET_ERROR_TIMEOUT;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED: return INET_ERROR_HTTP_STATUS;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return INET_ERROR_SECURE_FAILURE;
    case CURLE_FILESIZE_EXCEEDED: return INET_ERROR_FILE_TOO_LARGE;
    case CURLE_WRITE_ERROR: return INET_ERROR_CACHE_WRITE;
    case CURLE_OUT_OF_MEMORY: return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default: return INET_ERROR_CONNECTION_ABORTED;
    }
}

// Sets every option of the transfer; false when libcurl refuses any of
// them (a build without one would otherwise run with its default, which
// for the scheme, redirect and TLS options is unsafe).
bool SetUp(CURL *curl, const Session &session, const UrlFacts &facts, CURLU *url,
           curl_slist *conditions, TransferState *state) {
    const Settings &s = session.settings;
    bool ok = curl_easy_setopt(curl, CURLOPT_CURLU, url) == CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    // An https URL is never answered over a link without TLS.
    set(CURLOPT_REDIR_PROTOCOLS_STR, facts.scheme == "https" ? "https" : kAllowedSchemes);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_TIMEOUT, static_cast<long>(s.timeoutSeconds > LONG_MAX ? LONG_MAX : s.timeoutSeconds));
    set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxEntryBytes));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caBundle.empty()) set(CURLOPT_CAINFO, s.caBundle.c_str());
    set(CURLOPT_FTP_USE_EPSV, 1L);  // passive: EPSV, then PASV
    if (!session.agent.empty()) set(CURLOPT_USERAGENT, session.agent.c_str());
    if (session.access == INET_OPEN_TYPE_DIRECT) {
        set(CURLOPT_PROXY, "");  // "" turns the environment's proxy off
    } else if (session.access == INET_OPEN_TYPE_PROXY) {
        set(CURLOPT_PROXY, session.proxy.c_str());
        if (!session.bypass.empty()) set(CURLOPT_NOPROXY, session.bypass.c_str());
    }
    if (conditions) set(CURLOPT_HTTPHEADER, conditions);
    set(CURLOPT_WRITEFUNCTION, WriteBody);
    set(CURLOPT_WRITEDATA, state);
    set(CURLOPT_HEADERFUNCTION, ReadHeader);
    set(CURLOPT_HEADERDATA, state);
    set(CURLOPT_ERRORBUFFER, state->curlError);
    return ok;
}

using CurlEasy = std::unique_ptr<CURL, void (*)(CURL *)>;
using CurlList = std::unique_ptr<curl_slist, void (*)(curl_slist *)>;

// Adds a header line to the list; false when memory runs out.
bool AddHeader(CurlList *list, const std::string &line) {
    curl_slist *grown = curl_slist_append(list->get(), line.c_str());
    if (!grown) return false;
    list->release();
    list->reset(grown);
    return true;
}

// Fetches the URL whole and gives a URL object on what was fetched, or null
// with the last error to report. A complete 200 answer (ftp: a complete
// transfer) that may be cached is stored as the URL's entry first; any other
// successful answer is served from its download file alone, which vanishes
// with the handle. With an entry that is there but too old, the request is
// conditional and a 304 answer renews the entry's age. Every resource is
// owned by an object, so that running out of memory (std::bad_alloc, caught
// by the exported operation) leaves neither a file nor a descriptor behind.
UrlObject *Fetch(const Session &session, const std::string &text) {
    const Settings &settings = session.settings;
    UrlFacts facts;
    if (!AnalyseUrl(text, &facts)) return Fail(INET_ERROR_INVALID_URL, nullptr);
    if (!IsAllowedScheme(facts)) return Fail(INET_ERROR_UNRECOGNIZED_SCHEME, nullptr);
    const bool mayCache = MayCache(settings, facts);
    const std::string entryName = EntryName(text);

    Fd dir(OpenCacheDirectory(settings, true));
    if (dir.get() >= 0) SweepStalePartials(dir.get());

    // An entry already there: its validators make the request conditional.
    EntryInfo old;
    struct stat oldStat;
    Fd oldEntry(dir.get() >= 0 && mayCache && IsHttp(facts)
                    ? OpenEntryFile(dir.get(), text, facts, &old, &oldStat)
                    : -1);
    CurlList conditions(nullptr, curl_slist_free_all);
    if (oldEntry.get() >= 0) {
        if ((!old.etag.empty() && !AddHeader(&conditions, "If-None-Match: " + old.etag)) ||
            (!old.modified.empty() && !AddHeader(&conditions, "If-Modified-Since: " + old.modified)))
            return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    CurlUrl url = NewCurlUrl();
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return Fail(url ? INET_ERROR_INVALID_URL : PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    TransferState state;
    state.etag.reserve(kMaxValidator);  // the header callback then never allocates for them
    state.modified.reserve(kMaxValidator);
    EntryInfo info;
    info.url = facts.stored;

    DownloadFile file;
    if (!(dir.get() >= 0 ? file.CreateIn(dir.get()) : file.CreateUnnamed(settings.tempDir)))
        return Fail(INET_ERROR_CACHE_WRITE, nullptr);
    CurlEasy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    state.curl = curl.get();
    state.fd = file.fd();
    state.maxBytes = settings.maxEntryBytes;
    state.keepFree = settings.keepFreeBytes;
    if (!SetUp(curl.get(), session, facts, url.get(), conditions.get(), &state))
        return Fail(INET_ERROR_INTERNAL, nullptr);
    CURLcode code = curl_easy_perform(curl.get());
    if (state.outOfMemory) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (state.tooLarge) return Fail(INET_ERROR_FILE_TOO_LARGE, nullptr);
    if (state.diskFull) return Fail(PLAT_ERROR_DISK_FULL, nullptr);
    if (state.writeFailed) return Fail(INET_ERROR_CACHE_WRITE, nullptr);
    if (code != CURLE_OK) {
        // An HTTP error status in the server's words, else libcurl's.
        const bool statusFailed = code == CURLE_HTTP_RETURNED_ERROR && state.statusLine[0];
        SetLastResponse(statusFailed ? state.statusLine : state.curlError);
        // A scheme refused after a 3xx answer is a redirect that was not
        // followed (https to http, or to a scheme never fetched), not a
        // URL of an unknown scheme.
        long redirectStatus = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &redirectStatus);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && redirectStatus >= 300 && redirectStatus < 400)
            return Fail(INET_ERROR_REDIRECT_FAILED, nullptr);
        return Fail(ErrorForCurl(code), nullptr);
    }

    // The transfer ended cleanly; now judge the answer.
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (IsHttp(facts)) {
        if (!state.headersEnded) return Fail(INET_ERROR_CONNECTION_ABORTED, nullptr);
        if (status == 304 && conditions) {
            // Still the same: the entry is read again, its age starts anew.
            futimens(oldEntry.get(), nullptr);
            return NewUrlObject(&oldEntry, old.length);
        }
        if (status != 200) {
            SetLastResponse(state.statusLine);
            return Fail(INET_ERROR_HTTP_STATUS, nullptr);
        }
    }
    if (length >= 0 && length != state.written) return Fail(INET_ERROR_CONNECTION_ABORTED, nullptr);

    info.length = state.written;
    info.etag = state.etag;
    info.modified = state.modified;
    const std::string trailer = Trailer(info);
    const bool keep = file.named() && mayCache && !state.noStore &&
                      facts.stored.find('\n') == std::string::npos &&
                      info.etag.find('\n') == std::string::npos &&
                      info.modified.find('\n') == std::string::npos && trailer.size() <= kMaxTrailer;
    if (keep) {
        if (!HasRoom(file.fd(), static_cast<int64_t>(trailer.size()), settings.keepFreeBytes))
            return Fail(PLAT_ERROR_DISK_FULL, nullptr);
        if (!WriteAll(file.fd(), trailer.data(), trailer.size()) || !file.Keep(entryName))
            return Fail(INET_ERROR_CACHE_WRITE, nullptr);
    } else {
        file.Forget();
    }
    return NewUrlObject(file.descriptor(), info.length);
}

// ---- The operations -------------------------------------------------------
// The three that build strings may run out of memory: they are called
// through the exported functions below, which turn std::bad_alloc into a
// failure with last error 8, so that no exception reaches a C caller. What
// they hold while they allocate is owned by objects, so nothing leaks.

// Characters that a URL cannot carry as they are: percent-encoded (in the
// path; a space after the '?' becomes '+'), as libcurl encodes them in a
// relative reference.
bool NeedsEncoding(const std::string &url) {
    for (unsigned char c : url)
        if (c == ' ' || c >= 0x80) return true;
    return false;
}

// An absolute URL with characters that need encoding: what follows its
// authority is resolved as a reference against the URL's root, which
// encodes it as any relative name is. Left as it is when it has no
// authority to split at.
bool EncodeAbsolute(CURLU *url, const std::string &text) {
    size_t scheme = text.find("://");
    if (scheme == std::string::npos) return false;
    size_t rest = text.find_first_of("/?#", scheme + 3);
    if (rest == std::string::npos) rest = text.size();
    std::string root = text.substr(0, rest) + "/";
    std::string reference = text.substr(rest);
    if (reference.empty() || reference[0] != '/') reference = "/" + reference;
    const unsigned int parse = CURLU_NON_SUPPORT_SCHEME;
    return curl_url_set(url, CURLUPART_URL, root.c_str(), parse) == CURLUE_OK &&
           curl_url_set(url, CURLUPART_URL, reference.c_str(), parse) == CURLUE_OK;
}

int CombineUrl(const char16_t *base, const char16_t *relative, char16_t *buffer,
               uint32_t *length) {
    if (!relative || !buffer || !length) return Fail(PLAT_ERROR_INVALID_PARAMETER, 0);
    std::string base8, relative8;
    if (!ToUtf8(base, &base8) || !ToUtf8(relative, &relative8))
        return Fail(INET_ERROR_INVALID_URL, 0);

    CurlUrl owned = NewCurlUrl();
    CURLU *url = owned.get();
    if (!url) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, 0);
    // Any scheme parses here: combining is not fetching, and the caller
    // judges the result's scheme itself.
    const unsigned int parse = CURLU_NON_SUPPORT_SCHEME;
    bool ok;
    bool asGiven = false;  // an absolute name that needs no encoding comes back as it was given
    if (base8.empty()) {
        asGiven = !NeedsEncoding(relative8);
        ok = asGiven ? curl_url_set(url, CURLUPART_URL, relative8.c_str(), parse) == CURLUE_OK
                     : EncodeAbsolute(url, relative8);
    } else {
        // A second URL set on a handle that holds one is resolved against it.
        ok = curl_url_set(url, CURLUPART_URL, base8.c_str(), parse) == CURLUE_OK &&
             curl_url_set(url, CURLUPART_URL, relative8.c_str(), parse) == CURLUE_OK;
    }
    std::u16string result;
    if (ok && asGiven) {
        result = relative;
    } else if (ok) {
        char *combined = nullptr;
        ok = curl_url_get(url, CURLUPART_URL, &combined, 0) == CURLUE_OK;
        CurlText ownedText(combined, curl_free);
        if (ok) {
            int units = PlatUtf8ToWide(combined, -1, nullptr, 0);
            ok = units > 0;
            if (ok) {
                result.resize(static_cast<size_t>(units));
                PlatUtf8ToWide(combined, -1, &result[0], units);
                result.resize(static_cast<size_t>(units - 1));
            }
        }
    }
    owned.reset();
    if (!ok) return Fail(INET_ERROR_INVALID_URL, 0);
    if (result.size() + 1 > *length) {
        *length = static_cast<uint32_t>(result.size() + 1);
        return Fail(PLAT_ERROR_INSUFFICIENT_BUFFER, 0);
    }
    result.copy(buffer, result.size());
    buffer[result.size()] = u'\0';
    *length = static_cast<uint32_t>(result.size());
    return 1;
}

HINTERNET OpenSession(const char16_t *agent, uint32_t accessType, const char16_t *proxy,
                      const char16_t *bypass, uint32_t flags) {
    std::call_once(gCurlInit, [] { gCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!gCurlReady) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (accessType != INET_OPEN_TYPE_PRECONFIG && accessType != INET_OPEN_TYPE_DIRECT &&
        accessType != INET_OPEN_TYPE_PROXY)
        return Fail(PLAT_ERROR_INVALID_PARAMETER, nullptr);
    std::unique_ptr<Session> owned(new (std::nothrow) Session);
    Session *session = owned.get();
    if (!session) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    session->kind = Kind::Session;
    session->access = accessType;
    session->offline = (flags & INET_FLAG_OFFLINE) != 0;
    bool ok = ToUtf8(agent, &session->agent) && ToUtf8(proxy, &session->proxy) &&
              ToUtf8(bypass, &session->bypass);
    if (ok && accessType == INET_OPEN_TYPE_PROXY && session->proxy.empty()) ok = false;
    if (ok) session->settings = ReadSettings();
    if (!ok || !Register(session))
        return Fail(ok ? PLAT_ERROR_NOT_ENOUGH_MEMORY : PLAT_ERROR_INVALID_PARAMETER, nullptr);
    return owned.release();
}

HINTERNET OpenUrl(HINTERNET sessionHandle, const char16_t *url) {
    Session *session = Lookup<Session>(sessionHandle, Kind::Session);
    if (!session) return Fail(PLAT_ERROR_INVALID_HANDLE, nullptr);
    std::string url8;
    SetLastResponse("");
    if (!url || !*url || !ToUtf8(url, &url8)) return Fail(INET_ERROR_INVALID_URL, nullptr);
    return session->offline ? OpenCached(session->settings, url8) : Fetch(*session, url8);
}

}  // namespace

extern "C" {

int InternetCombineUrlW(const char16_t *base, const char16_t *relative, char16_t *buffer,
                        uint32_t *length, uint32_t flags) {
    try {
        return CombineUrl(base, relative, buffer, length);
    } catch (const std::bad_alloc &) {
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, 0);
    }
}

HINTERNET InternetOpenW(const char16_t *agent, uint32_t accessType, const char16_t *proxy,
                        const char16_t *bypass, uint32_t flags) {
    try {
        return OpenSession(agent, accessType, proxy, bypass, flags);
    } catch (const std::bad_alloc &) {
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
}

HINTERNET InternetOpenUrlW(HINTERNET session, const char16_t *url, const char16_t *headers,
                           uint32_t headersLength, uint32_t flags, uintptr_t context) {
    try {
        return OpenUrl(session, url);
    } catch (const std::bad_alloc &) {
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
}

int InternetGetLastResponseInfoW(uint32_t *error, char16_t *buffer, uint32_t *length) {
    if (!length) return Fail(PLAT_ERROR_INVALID_PARAMETER, 0);
    if (error) *error = 0;
    const uint32_t n = static_cast<uint32_t>(std::strlen(tLastResponse));
    if (!buffer || *length < n + 1) {
        *length = n + 1;
        return Fail(PLAT_ERROR_INSUFFICIENT_BUFFER, 0);
    }
    // The texts are ASCII (status lines, libcurl's messages); other bytes
    // pass as the Latin-1 characters of the same value.
    for (uint32_t i = 0; i <= n; ++i) buffer[i] = static_cast<unsigned char>(tLastResponse[i]);
    *length = n;
    return 1;
}

int InternetReadFile(HINTERNET handle, void *buffer, uint32_t count, uint32_t *read) {
    UrlObject *object = Lookup<UrlObject>(handle, Kind::Url);
    if (!object || !read) return Fail(PLAT_ERROR_INVALID_HANDLE, 0);
    *read = 0;
    int64_t left = object->size - object->position;
    size_t want = static_cast<size_t>(left < static_cast<int64_t>(count) ? left : count);
    if (want == 0) return 1;
    if (!buffer) return Fail(PLAT_ERROR_INVALID_PARAMETER, 0);
    ssize_t done;
    do {
        done = pread(object->fd, buffer, want, object->position);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return Fail(PlatErrnoToWin(errno), 0);
    object->position += done;
    *read = static_cast<uint32_t>(done);
    return 1;
}

uint32_t InternetSetFilePointer(HINTERNET handle, int32_t distance, int32_t *distanceHigh,
                                uint32_t method, uintptr_t context) {
    UrlObject *object = Lookup<UrlObject>(handle, Kind::Url);
    if (!object) return Fail(PLAT_ERROR_INVALID_HANDLE, INET_INVALID_SET_FILE_POINTER);
    int64_t move = distanceHigh
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    int64_t from;
    switch (method) {
    case 0: from = 0; break;
    case 1: from = object->position; break;
    case 2: from = object->size; break;
    default: return Fail(PLAT_ERROR_INVALID_PARAMETER, INET_INVALID_SET_FILE_POINTER);
    }
    // from is within 0..size, so neither comparison can overflow.
    if (move < -from || move > object->size - from)
        return Fail(PLAT_ERROR_NEGATIVE_SEEK, INET_INVALID_SET_FILE_POINTER);
    object->position = from + move;
    if (distanceHigh) *distanceHigh = static_cast<int32_t>(static_cast<uint64_t>(object->position) >> 32);
    return static_cast<uint32_t>(object->position);
}

int InternetCloseHandle(HINTERNET handle) {
    InetObject *object = static_cast<InetObject *>(handle);
    if (!Unregister(handle)) return Fail(PLAT_ERROR_INVALID_HANDLE, 0);
    if (object->kind == Kind::Url) {
        UrlObject *url = static_cast<UrlObject *>(object);
        close(url->fd);
        delete url;
    } else {
        delete static_cast<Session *>(object);
    }
    return 1;
}

}  // extern "C"
