// wininet.cpp - the Internet client on libcurl: URL combination with the
// URL API, whole-resource transfers into a cache directory, and URL handles
// that read the cache entry as a file.
#include "hostlibs/wininet/wininet.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/platform.h"

namespace {

// ---- Handles ---------------------------------------------------------------

enum class Kind : uint32_t { Session = 1, Url = 2 };

struct InetObject {
    Kind kind;  // what the handle is
};

struct Session : InetObject {
    std::string agent;     // User-Agent of the transfers (UTF-8)
    uint32_t access;       // INET_OPEN_TYPE_*
    std::string proxy;     // access type 3: the proxy
    std::string bypass;    // access type 3: hosts reached without it
    bool offline;          // true: the cache only
    std::string cacheDir;  // where entries live (no trailing slash)
    std::string caBundle;  // certificates to trust instead of the system's; empty: the system's
};

struct UrlObject : InetObject {
    int fd;             // the cache entry, open for reading
    int64_t dataStart;  // offset of the resource's first byte in the entry (after the header)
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

// ---- Cache -----------------------------------------------------------------

// The first line of every entry; the URL follows on the second.
constexpr char kEntryMagic[] = "QORINET 1\n";

std::string CacheDirectory() {
    const char *dir = getenv("QORPNG_INET_CACHE");
    if (dir && *dir) return dir;
    const char *xdg = getenv("XDG_CACHE_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/qorpng-inet";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.cache/qorpng-inet";
}

// FNV-1a, 64 bits: a name of fixed form for any URL. Collisions are caught
// by the URL in the entry's header.
uint64_t UrlHash(const std::string &url) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string EntryPath(const std::string &dir, const std::string &url) {
    char name[32];
    snprintf(name, sizeof name, "/%016llx.entry", static_cast<unsigned long long>(UrlHash(url)));
    return dir + name;
}

std::string EntryHeader(const std::string &url) { return kEntryMagic + url + "\n"; }

// Creates the directory and its parents (private to the user).
bool MakeDirectories(const std::string &dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

bool ReadAll(int fd, char *bytes, size_t count) {
    while (count) {
        ssize_t done = read(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// Opens the cache entry of the URL: a URL object, or null when there is
// none (or it belongs to another URL with the same hash): last error 2,
// or 8 when memory runs out. Everything is allocated before the entry is
// opened, so that running out of memory (also as std::bad_alloc, caught by
// the exported operation) leaks nothing and is not taken for a missing
// entry.
UrlObject *OpenEntry(const std::string &dir, const std::string &url) {
    std::string path = EntryPath(dir, url);
    std::string expected = EntryHeader(url);
    std::string found(expected.size(), '\0');
    std::unique_ptr<UrlObject> owned(new (std::nothrow) UrlObject);
    if (!owned) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PLAT_ERROR_FILE_NOT_FOUND, nullptr);
    struct stat st;
    if (!ReadAll(fd, &found[0], found.size()) || found != expected || fstat(fd, &st) != 0) {
        close(fd);
        return Fail(PLAT_ERROR_FILE_NOT_FOUND, nullptr);
    }
    UrlObject *object = owned.release();
    object->kind = Kind::Url;
    object->fd = fd;
    object->dataStart = static_cast<int64_t>(expected.size());
    object->size = static_cast<int64_t>(st.st_size) - object->dataStart;
    object->position = 0;
    return object;
}

// ---- Transfers -------------------------------------------------------------

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr char kAllowedSchemes[] = "http,https,ftp";

std::once_flag gCurlInit;
bool gCurlReady = false;

size_t WriteToFd(char *bytes, size_t size, size_t count, void *user) {
    size_t total = size * count;
    return WriteAll(*static_cast<int *>(user), bytes, total) ? total : 0;  // 0 aborts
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
    case CURLE_WRITE_ERROR: return INET_ERROR_CACHE_WRITE;
    case CURLE_OUT_OF_MEMORY: return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default: return INET_ERROR_CONNECTION_ABORTED;
    }
}

// Fetches the URL whole into a temporary file beside its entry and renames
// it over the entry once the transfer is complete. Returns 0, or the last
// error to report. Every string is built before the temporary file is
// made, so that running out of memory leaves neither it nor its descriptor.
uint32_t Fetch(const Session &session, const std::string &url) {
    std::string temp = session.cacheDir + "/.partial-XXXXXX";
    std::string header = EntryHeader(url);
    std::string entry = EntryPath(session.cacheDir, url);
    if (!MakeDirectories(session.cacheDir)) return INET_ERROR_CACHE_WRITE;
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return INET_ERROR_CACHE_WRITE;
    uint32_t error = WriteAll(fd, header.data(), header.size()) ? 0 : INET_ERROR_CACHE_WRITE;

    CURL *curl = error ? nullptr : curl_easy_init();
    if (!error && !curl) error = PLAT_ERROR_NOT_ENOUGH_MEMORY;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!session.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, session.caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);  // passive: EPSV, then PASV
        if (!session.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, session.agent.c_str());
        if (session.access == INET_OPEN_TYPE_DIRECT) {
            curl_easy_setopt(curl, CURLOPT_PROXY, "");  // "" turns the environment's proxy off
        } else if (session.access == INET_OPEN_TYPE_PROXY) {
            curl_easy_setopt(curl, CURLOPT_PROXY, session.proxy.c_str());
            if (!session.bypass.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, session.bypass.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFd);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
        CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) error = ErrorForCurl(code);
        curl_easy_cleanup(curl);
    }
    if (close(fd) != 0 && !error) error = INET_ERROR_CACHE_WRITE;
    if (!error && rename(temp.c_str(), entry.c_str()) != 0)
        error = INET_ERROR_CACHE_WRITE;
    if (error) unlink(temp.c_str());
    return error;
}

// ---- The operations -------------------------------------------------------
// The three that build strings may run out of memory: they are called
// through the exported functions below, which turn std::bad_alloc into a
// failure with last error 8, so that no exception reaches a C caller. What
// they hold while they allocate is owned by objects, so nothing leaks.

int CombineUrl(const char16_t *base, const char16_t *relative, char16_t *buffer,
               uint32_t *length) {
    if (!relative || !buffer || !length) return Fail(PLAT_ERROR_INVALID_PARAMETER, 0);
    std::string base8, relative8;
    if (!ToUtf8(base, &base8) || !ToUtf8(relative, &relative8))
        return Fail(INET_ERROR_INVALID_URL, 0);

    std::unique_ptr<CURLU, void (*)(CURLU *)> owned(curl_url(), curl_url_cleanup);
    CURLU *url = owned.get();
    if (!url) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, 0);
    // Any scheme parses here: combining is not fetching, and the caller
    // judges the result's scheme itself.
    const unsigned int parse = CURLU_NON_SUPPORT_SCHEME;
    bool ok;
    if (base8.empty()) {
        ok = curl_url_set(url, CURLUPART_URL, relative8.c_str(), parse) == CURLUE_OK;
    } else {
        // A second URL set on a handle that holds one is resolved against it.
        ok = curl_url_set(url, CURLUPART_URL, base8.c_str(), parse) == CURLUE_OK &&
             curl_url_set(url, CURLUPART_URL, relative8.c_str(), parse) == CURLUE_OK;
    }
    std::u16string result;
    if (ok && base8.empty()) {
        result = relative;  // an absolute name comes back as it was given
    } else if (ok) {
        char *combined = nullptr;
        ok = curl_url_get(url, CURLUPART_URL, &combined, 0) == CURLUE_OK;
        std::unique_ptr<char, void (*)(void *)> ownedText(combined, curl_free);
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
    if (ok) {
        session->cacheDir = CacheDirectory();
        const char *ca = getenv("QORPNG_INET_CA_BUNDLE");
        if (ca) session->caBundle = ca;
    }
    if (!ok || !Register(session))
        return Fail(ok ? PLAT_ERROR_NOT_ENOUGH_MEMORY : PLAT_ERROR_INVALID_PARAMETER, nullptr);
    return owned.release();
}

HINTERNET OpenUrl(HINTERNET sessionHandle, const char16_t *url) {
    Session *session = Lookup<Session>(sessionHandle, Kind::Session);
    if (!session) return Fail(PLAT_ERROR_INVALID_HANDLE, nullptr);
    std::string url8;
    if (!url || !*url || !ToUtf8(url, &url8)) return Fail(INET_ERROR_INVALID_URL, nullptr);
    if (!session->offline) {
        uint32_t error = Fetch(*session, url8);
        if (error) return Fail(error, nullptr);
    }
    UrlObject *object = OpenEntry(session->cacheDir, url8);
    if (!object) return nullptr;  // OpenEntry set the last error
    if (!Register(object)) {
        close(object->fd);
        delete object;
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    return object;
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
        done = pread(object->fd, buffer, want, object->dataStart + object->position);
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
