// url.cpp - the URL branch of the default I/O functions. A name that is an
// http, https or ftp URL, or any name when a base URL is given, is combined
// with the base by the Internet client ("WININET", loaded on demand) and
// read out of the client's cache: opened through a cache-only session, and
// when it is not cached yet, downloaded whole through a second, online
// session first (an answer that the client does not keep is read from that
// download itself). The client seeks in http and https resources itself;
// ftp resources are re-opened and skipped forward by reading.
#include "io/url.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/heap.h"
#include "io/iofns.h"
#include "platform/atom.h"

namespace {

// ---- The Internet client's operations, as this driver calls them ---------

typedef void *HInet;
typedef int (*CombineUrlFn)(const char16_t *base, const char16_t *relative, char16_t *buffer,
                            uint32_t *length, uint32_t flags);
typedef HInet (*OpenFn)(const char16_t *agent, uint32_t accessType, const char16_t *proxy,
                        const char16_t *bypass, uint32_t flags);
typedef HInet (*OpenUrlFn)(HInet session, const char16_t *url, const char16_t *headers,
                           uint32_t headersLength, uint32_t flags, uintptr_t context);
typedef int (*ReadFileFn)(HInet url, void *buffer, uint32_t count, uint32_t *read);
typedef uint32_t (*SetFilePointerFn)(HInet url, int32_t distance, int32_t *distanceHigh,
                                     uint32_t method, uintptr_t context);
typedef int (*CloseHandleFn)(HInet handle);

constexpr char16_t kClientModule[] = u"WININET";
constexpr char16_t kAgent[] = u"QorFile";
constexpr uint32_t kAccessPreconfig = 0;        // the system's configured proxy settings
constexpr uint32_t kSessionOffline = 16777216;  // the cache-only session
constexpr uint32_t kSessionOnline = 0;
// The combined URL's buffer; one unit stays free beyond what the client is
// offered, so the result is always terminated.
constexpr uint32_t kCombinedChars = 1024;
constexpr uint32_t kCombineOffered = 1023;
constexpr uint32_t kDownloadPiece = 32000;  // read size while filling the cache
constexpr uint32_t kSkipPiece = 8192;       // largest read while skipping (ftp seeks)
constexpr uint32_t kSeekFailed = 4294967295u;

// Set once the client could not be loaded; never cleared, so no later open
// in the process tries again. Only ever stored true: concurrent first uses
// may each try the load, and all end up seeing the flag.
std::atomic<bool> gClientLoadFailed{false};

template <typename Fn>
Fn Lookup(PlatModule module, const char *name) {
    return module ? reinterpret_cast<Fn>(PlatModuleSymbol(module, name)) : nullptr;
}

// A download through a second, online session: the session and its URL
// handle, or null handles when either could not be opened.
struct Download {
    HInet session = nullptr;
    HInet url = nullptr;
};

void CloseDownload(PlatModule module, const Download &download) {
    CloseHandleFn closeHandle = Lookup<CloseHandleFn>(module, "InternetCloseHandle");
    if (!closeHandle) return;
    if (download.url) closeHandle(download.url);
    if (download.session) closeHandle(download.session);
}

// Reads the resource through a second, online session until it ends, so
// that the client stores it in its cache. The download's session and URL
// handle stay open for the caller, who closes them or serves the download
// itself; when the URL cannot be opened, nothing stays open.
Download DownloadIntoCache(PlatModule module, const char16_t *url) {
    Download download;
    OpenFn open = Lookup<OpenFn>(module, "InternetOpenW");
    OpenUrlFn openUrl = Lookup<OpenUrlFn>(module, "InternetOpenUrlW");
    ReadFileFn readFile = Lookup<ReadFileFn>(module, "InternetReadFile");
    if (!open || !openUrl) return download;
    download.session = open(kAgent, kAccessPreconfig, nullptr, nullptr, kSessionOnline);
    if (!download.session) return download;
    download.url = openUrl(download.session, url, nullptr, 0, 0, 0);
    if (!download.url) {
        CloseDownload(module, download);
        return Download();
    }
    if (readFile) {
        void *piece = GlobalBlockAlloc(kDownloadPiece, 0);
        uint32_t got = 0;
        while (piece && readFile(download.url, piece, kDownloadPiece, &got) && got != 0) {
        }
        GlobalBlockFree(piece);
    }
    return download;
}

// An answer that the client does not keep in its cache (one that forbids
// storing, one fetched with credentials, or any when there is no cache) is
// read from the download itself: its URL handle, back at the start, becomes
// the record's, and its online session the one that ftp seeks re-open
// through. False when the handle cannot be positioned (nothing changes).
bool ServeDownload(QorIOHandle *record, const Download &download) {
    SetFilePointerFn setFilePointer =
        Lookup<SetFilePointerFn>(record->inetModule, "InternetSetFilePointer");
    CloseHandleFn closeHandle = Lookup<CloseHandleFn>(record->inetModule, "InternetCloseHandle");
    if (!setFilePointer || !closeHandle || setFilePointer(download.url, 0, nullptr, 0, 0) != 0)
        return false;
    closeHandle(record->inetSession);
    record->inetSession = download.session;
    record->inetUrl = download.url;
    return true;
}

}  // namespace

bool UrlIsUrlName(const char16_t *name) {
    return HasPrefixNoCase(name, "http:") || HasPrefixNoCase(name, "https:") ||
           HasPrefixNoCase(name, "ftp:");
}

bool UrlAttemptOpen(QorIOHandle *record, const char16_t *name, uint32_t baseUrlRef) {
    if (!name) return false;
    // 1. The base URL; an unknown reference counts as none.
    char16_t base[kCombinedChars] = {};
    if (baseUrlRef != 0 && PlatAtomGetW(baseUrlRef, base, kCombinedChars) == 0) base[0] = u'\0';

    // 2. Load the client only when the name calls for it.
    if (!gClientLoadFailed.load(std::memory_order_acquire) && (base[0] != u'\0' || UrlIsUrlName(name))) {
        record->inetModule = PlatModuleLoad(kClientModule);
        if (!record->inetModule) gClientLoadFailed.store(true, std::memory_order_release);
    }

    // 3-4. Combine; anything but an http, https or ftp URL gives up.
    char16_t combined[kCombinedChars] = {};
    CombineUrlFn combine = Lookup<CombineUrlFn>(record->inetModule, "InternetCombineUrlW");
    if (combine) {
        uint32_t length = kCombineOffered;
        if (!combine(base, name, combined, &length, 0)) combined[0] = u'\0';
    }
    if (!UrlIsUrlName(combined)) return false;
    // The handle's name must hold the URL whole for the re-opens of ftp
    // seeks: a longer URL is refused rather than cut.
    if (PlatWideLength(combined) >= kHandleNameChars) return false;

    // 5-6. The cache-only session, and the URL from the cache.
    OpenFn open = Lookup<OpenFn>(record->inetModule, "InternetOpenW");
    OpenUrlFn openUrl = Lookup<OpenUrlFn>(record->inetModule, "InternetOpenUrlW");
    if (!open) return false;
    record->inetSession = open(kAgent, kAccessPreconfig, nullptr, nullptr, kSessionOffline);
    if (!record->inetSession || !openUrl) return false;
    record->inetUrl = openUrl(record->inetSession, combined, nullptr, 0, 0, 0);

    // 7-8. Not cached: download it once, then open it from the cache again,
    // or read the download itself when the client did not keep it.
    if (!record->inetUrl) {
        Download download = DownloadIntoCache(record->inetModule, combined);
        if (!download.url) return false;
        record->inetUrl = openUrl(record->inetSession, combined, nullptr, 0, 0, 0);
        if (record->inetUrl) {
            CloseDownload(record->inetModule, download);
        } else if (!ServeDownload(record, download)) {
            CloseDownload(record->inetModule, download);
            return false;
        }
    }

    // 9. A URL handle.
    if (HasPrefixNoCase(combined, "ftp:")) {
        record->skipSeek = 1;
        record->urlPosition = 0;
        record->knownSize = 0;
    }
    std::memcpy(record->name, combined, (PlatWideLength(combined) + 1) * sizeof(char16_t));
    // A URL handle has no local file; should a failed re-open take the URL
    // handle away, the file functions then fail on it instead of using
    // whatever descriptor 0 is.
    record->file = PLAT_INVALID_FILE;
    return true;
}

int32_t UrlRead(QorIOHandle *record, void *buffer, uint32_t count) {
    if (!record->inetReadFile)
        record->inetReadFile = reinterpret_cast<void *>(
            Lookup<ReadFileFn>(record->inetModule, "InternetReadFile"));
    ReadFileFn readFile = reinterpret_cast<ReadFileFn>(record->inetReadFile);
    if (!readFile || !record->inetUrl) return -1;
    // The count read comes back as a signed 32-bit result: ask for no more
    // than it can carry.
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    uint32_t got = 0;
    if (!readFile(record->inetUrl, buffer, count, &got)) return -1;
    if (record->skipSeek == 1)
        record->urlPosition = static_cast<int32_t>(static_cast<uint32_t>(record->urlPosition) + got);
    return static_cast<int32_t>(got);
}

void UrlReopen(QorIOHandle *record) {
    CloseHandleFn closeHandle = Lookup<CloseHandleFn>(record->inetModule, "InternetCloseHandle");
    OpenUrlFn openUrl = Lookup<OpenUrlFn>(record->inetModule, "InternetOpenUrlW");
    if (!closeHandle || !openUrl || !record->inetUrl) return;
    closeHandle(record->inetUrl);
    record->inetUrl = openUrl(record->inetSession, record->name, nullptr, 0, 0, 0);
    record->urlPosition = 0;
}

namespace {

// position + offset, held at the ends of the 64-bit range instead of
// overflowing: the offset of a seek is the caller's and may be anything.
int64_t ClampedTarget(int64_t position, int64_t offset) {
    int64_t target;
    if (__builtin_add_overflow(position, offset, &target)) return offset > 0 ? INT64_MAX : INT64_MIN;
    return target;
}

// Reads and discards n bytes in pieces of at most kSkipPiece. It stops
// early at the end of the resource or at a failed read, so that a target
// beyond the end cannot keep it reading forever.
void Skip(QorIOHandle *record, int64_t n) {
    uint8_t scratch[kSkipPiece];
    while (n > 0) {
        uint32_t piece = n < kSkipPiece ? static_cast<uint32_t>(n) : kSkipPiece;
        if (UrlRead(record, scratch, piece) <= 0) return;
        n -= piece;
    }
}

// Moves to an absolute target: forward by reading, backward by re-opening
// and reading from the start. A target before the start ends at 0.
void MoveTo(QorIOHandle *record, int64_t target) {
    int64_t position = record->urlPosition;
    if (target == position) return;
    if (target > position) {
        uint8_t scratch[kSkipPiece];
        while (record->urlPosition < target) {
            int64_t left = target - record->urlPosition;
            uint32_t piece = left < kSkipPiece ? static_cast<uint32_t>(left) : kSkipPiece;
            if (UrlRead(record, scratch, piece) <= 0) return;  // the end, or a failed read
        }
        return;
    }
    UrlReopen(record);
    Skip(record, target);
}

}  // namespace

int64_t UrlSkipSeek(QorIOHandle *record, int64_t offset, uint32_t origin) {
    if (origin == 2) {
        if (record->knownSize == 0) {
            uint8_t scratch[kSkipPiece];
            while (UrlRead(record, scratch, kSkipPiece) == static_cast<int32_t>(kSkipPiece)) {
            }
            record->knownSize = record->urlPosition;
            if (offset < 0) {
                UrlReopen(record);
                Skip(record, ClampedTarget(record->knownSize, offset));
            }
        } else {
            MoveTo(record, ClampedTarget(record->knownSize, offset));
        }
    } else if (origin == 1) {
        if (offset > 0) {
            Skip(record, offset);
        } else if (offset < 0) {
            int64_t target = ClampedTarget(record->urlPosition, offset);
            UrlReopen(record);
            Skip(record, target);
        }
    } else {
        MoveTo(record, offset);
    }
    return static_cast<int64_t>(record->urlPosition);
}

int64_t UrlSeek(QorIOHandle *record, int64_t offset, uint32_t origin) {
    if (record->skipSeek == 1) return UrlSkipSeek(record, offset, origin);
    if (!record->inetSetFilePointer)
        record->inetSetFilePointer = reinterpret_cast<void *>(
            Lookup<SetFilePointerFn>(record->inetModule, "InternetSetFilePointer"));
    SetFilePointerFn setFilePointer = reinterpret_cast<SetFilePointerFn>(record->inetSetFilePointer);
    if (!setFilePointer || !record->inetUrl) return kSeekFailed;
    uint32_t method = origin <= 2 ? origin : 0;
    // The client takes the low 32 bits only; its failure value reads as the
    // position 4294967295, which no caller asks for.
    uint32_t position = setFilePointer(record->inetUrl, static_cast<int32_t>(static_cast<uint32_t>(offset)),
                                       nullptr, method, 0);
    return static_cast<int64_t>(static_cast<uint64_t>(position));
}

void UrlReleaseHandles(QorIOHandle *record) {
    if (!record->inetModule) return;
    if (record->inetSession) {
        CloseHandleFn closeHandle = Lookup<CloseHandleFn>(record->inetModule, "InternetCloseHandle");
        if (closeHandle) {
            if (record->inetUrl) closeHandle(record->inetUrl);
            closeHandle(record->inetSession);
        }
    }
    record->inetUrl = nullptr;
    record->inetSession = nullptr;
    PlatModuleFree(record->inetModule);
    record->inetModule = nullptr;
}
