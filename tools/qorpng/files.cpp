// files.cpp - files, standard streams, temporary files and failure reasons.
#include "files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files that a signal handler removes: fixed slots, so that the
// handler needs neither locks nor the heap.
constexpr int kSlots = 8;
// A path is written only while its slot's flag is false, and the handler reads only slots whose
// flag is true. That ordering is what lets the handler do without the lock.
char gTempPaths[kSlots][4096];
std::atomic<bool> gTempUsed[kSlots];
// Keeps threads from taking the same slot. The signal handler must not lock it, since the
// interrupted thread may be holding it.
std::mutex gTempLock;

// Registers a path for removal on a signal and returns its slot, or -1 if the path is too long or
// all slots are taken. With -1 the file remains usable and TempFile still removes it; only the
// signal handler does not know of it.
int TakeSlot(const std::string &path) {
    // The comparison includes equality to leave room for the NUL: the longest path that fits has
    // 4095 bytes.
    if (path.size() >= sizeof gTempPaths[0]) return -1;
    std::lock_guard<std::mutex> lock(gTempLock);
    for (int i = 0; i < kSlots; ++i)
        if (!gTempUsed[i].load()) {
            // Copy first, flag second: a signal arriving in between must not find a half-written
            // path marked as used.
            std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
            gTempUsed[i].store(true);
            return i;
        }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(gTempLock);
    gTempUsed[slot].store(false);
}

// Uses only unlink, signal and raise, which POSIX permits inside a handler. Streams are not
// flushed and no destructors run.
extern "C" void RemoveTempFilesAndDie(int signal) {
    for (int i = 0; i < kSlots; ++i)
        if (gTempUsed[i].load()) unlink(gTempPaths[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so a parent such as a shell sees the true cause.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

bool WriteAll(int fd, const char *bytes, size_t count) {
    // write may accept fewer bytes than asked, on a pipe for example, so the loop advances by what
    // was taken. An interrupted call is repeated; on any other failure errno is left for the
    // caller's message.
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Copies everything from `in` to `out`.
bool CopyFd(int in, int out, std::string *error, const char *what) {
    // Static to keep 64 KiB off the stack, and per thread so that concurrent copies do not share
    // it.
    static thread_local char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("reading ") + what + " failed: " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            *error = std::string("writing ") + what + " failed: " + std::strerror(errno);
            return false;
        }
    }
}

// Converts UTF-8 to UTF-16 for the Internet client's wide-character calls. Malformed input is not
// rejected: a byte that cannot start a sequence, or a lead byte whose sequence runs past the end,
// is taken as a code point by itself.
std::u16string Utf16(const std::string &s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        // The lead byte's high bits give the sequence length: 110 means 2 bytes, 1110 means 3,
        // 11110 means 4.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > 1 && i + n <= s.size()) {
            // The mask keeps the payload bits of the lead byte, and each following byte adds six.
            // For C3 A9, n is 2, the mask is 1F, and 3 shifted by 6 plus 29 gives E9.
            cp = c & (0xFF >> (n + 1));
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair: 1F600 less 10000 is F600, whose
            // upper part 3D gives D83D and whose lower part 200 gives DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace

std::string InputName(const std::string &name) { return name == "-" ? "standard input" : name; }
std::string OutputName(const std::string &name) { return name == "-" ? "standard output" : name; }

void InstallCleanupHandlers() {
    // SIGPIPE is included because a reader that closes the pipe early would otherwise end the
    // program with its temporary files left behind.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, RemoveTempFilesAndDie);
}

TempFile::~TempFile() {
    // The file is removed before its slot is released, so a signal in between at worst tries to
    // remove it twice. path_ is empty if Create did not succeed.
    if (!path_.empty()) unlink(path_.c_str());
    ReleaseSlot(slot_);
}

bool TempFile::Create(std::string *error) {
    const char *dir = std::getenv("TMPDIR");
    // TMPDIR is honoured only as an absolute path; unset, empty or relative values fall back to
    // /tmp.
    std::string pattern = std::string(dir && *dir == '/' ? dir : "/tmp") + "/qorpng-XXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *error = "cannot create a temporary file " + pattern + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp has created the file, so the name stays reserved. Only the path is kept, and users
    // open it again by name.
    close(fd);
    path_ = pattern;
    slot_ = TakeSlot(path_);
    return true;
}

bool SpoolStandardInput(TempFile *temp, std::string *error) {
    if (!temp->Create(error)) return false;
    int out = open(temp->path().c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) {
        *error = temp->path() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = CopyFd(STDIN_FILENO, out, error, "standard input");
    // Some write errors surface only at close, so its result counts too. Testing ok keeps the
    // message of an earlier copy failure from being overwritten.
    if (close(out) != 0 && ok) {
        *error = "writing a temporary file failed: " + std::string(std::strerror(errno));
        ok = false;
    }
    return ok;
}

bool CopyToStandardOutput(const std::string &path, std::string *error) {
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = CopyFd(in, STDOUT_FILENO, error, "standard output");
    close(in);
    return ok;
}

InputFile::~InputFile() {
    // Standard input is never marked as owned and so stays open.
    if (file_ && own_) std::fclose(file_);
}

bool InputFile::Open(const std::string &name, std::string *error) {
    if (name == "-") {
        file_ = stdin;
        return true;
    }
    struct stat st;
    // On Linux fopen opens a directory for reading without complaint and only the read fails, so
    // it is caught here. If stat fails, fopen below supplies the reason.
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot be read: " + std::string(std::strerror(EISDIR));
        return false;
    }
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) {
        *error = "cannot be read: " + std::string(std::strerror(errno));
        return false;
    }
    own_ = true;
    // setvbuf has to come before the first read or write on the stream.
    setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool OutputFile::Open(const std::string &name, std::string *error) {
    if (name == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(name.c_str(), "wb");
    if (!file_) {
        *error = "cannot be written: " + std::string(std::strerror(errno));
        return false;
    }
    // A non-empty path_ marks a file opened here, which Close and Discard may close and delete.
    // For standard output it stays empty.
    path_ = name;
    setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool OutputFile::Write(const void *bytes, size_t count, std::string *error) {
    // Success may only mean that the bytes reached the stream's buffer; a full disk can show up as
    // late as Close, so its result must be checked too.
    if (count == 0 || std::fwrite(bytes, 1, count, file_) == count) return true;
    *error = "cannot be written: " + std::string(std::strerror(errno));
    return false;
}

bool OutputFile::Close(std::string *error) {
    if (!file_) return true;
    // Flushed separately because standard output is not closed here, yet its pending bytes must
    // still be written and checked.
    bool ok = std::fflush(file_) == 0;
    int saved = errno;
    if (!path_.empty()) {
        // fclose stands first in the expression so that it runs even after a failed flush. If
        // either fails, the errno of the later call is preferred and the flush's value is the
        // fallback.
        ok = std::fclose(file_) == 0 && ok;
        saved = ok ? 0 : errno ? errno : saved;
    }
    file_ = nullptr;
    if (!ok) {
        *error = "cannot be written: " + std::string(std::strerror(saved));
        // An incomplete file is deleted, not left looking like a finished result.
        if (!path_.empty()) unlink(path_.c_str());
    }
    path_.clear();
    return ok;
}

// Abandons the output: a named file is closed and deleted, while bytes already given to standard
// output cannot be taken back and are merely flushed. After this, or after Close, a further call
// does nothing.
void OutputFile::Discard() {
    if (!file_) return;
    if (!path_.empty()) {
        std::fclose(file_);
        unlink(path_.c_str());
    } else {
        std::fflush(file_);
    }
    file_ = nullptr;
    path_.clear();
}

bool ReadWholeFile(const std::string &path, std::string *bytes, std::string *error) {
    InputFile in;
    if (!in.Open(path, error)) return false;
    bytes->clear();
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes->append(buffer, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart. On an error
    // *bytes keeps what was read so far.
    if (std::ferror(in.get())) {
        *error = "cannot be read: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool IsUrl(const std::string &name) {
    for (const char *p : {"http:", "https:", "ftp:"})
        if (strncasecmp(name.c_str(), p, std::strlen(p)) == 0) return true;
    return false;
}

// Works out why a path cannot be read by trying it; an empty string means that it opened and no
// reason was found.
std::string ReadReason(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "";
}

std::string CreateReason(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        // Opened without O_TRUNC, so probing an existing file leaves its contents alone.
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return std::strerror(errno);
        close(fd);
        return "";
    }
    // A new file: created and removed again.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // O_EXCL makes the open fail if the file has appeared since the stat, so the unlink below
    // removes only a file this probe created.
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return "";
}

// Finds the reason by requesting the URL again through the client library, so it contacts the
// server and may take as long as a normal attempt. An empty result means no reason was found, for
// example because the transfer opened this time.
std::string UrlReason(const std::string &libDir, const std::string &url) {
    // The client and the platform layer's last error, from beside the driver.
    void *client = dlopen((libDir + "/libwininet.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
    void *platform = dlopen((libDir + "/libqorplatform.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!client || !platform) {
        if (client) dlclose(client);
        if (platform) dlclose(platform);
        return client ? "" : "the Internet client (libwininet.so.1) cannot be loaded";
    }
    using OpenFn = void *(*)(const char16_t *, uint32_t, const char16_t *, const char16_t *, uint32_t);
    using OpenUrlFn = void *(*)(void *, const char16_t *, const char16_t *, uint32_t, uint32_t, uintptr_t);
    using CloseFn = int (*)(void *);
    using ResponseFn = int (*)(uint32_t *, char16_t *, uint32_t *);
    using LastErrorFn = uint32_t (*)();
    auto openSession = reinterpret_cast<OpenFn>(dlsym(client, "InternetOpenW"));
    auto openUrl = reinterpret_cast<OpenUrlFn>(dlsym(client, "InternetOpenUrlW"));
    auto closeHandle = reinterpret_cast<CloseFn>(dlsym(client, "InternetCloseHandle"));
    auto response = reinterpret_cast<ResponseFn>(dlsym(client, "InternetGetLastResponseInfoW"));
    auto lastError = reinterpret_cast<LastErrorFn>(dlsym(platform, "PlatGetLastError"));
    std::string reason;
    // The response function is not required: without it the reason simply lacks the server's
    // words.
    if (openSession && openUrl && closeHandle && lastError) {
        void *session = openSession(u"qorpng", 0, nullptr, nullptr, 0);
        void *handle = session ? openUrl(session, Utf16(url).c_str(), nullptr, 0, 0, 0) : nullptr;
        // Fetched straight after the failed call, before the handles are closed, as later calls
        // could replace the last error.
        const uint32_t error = handle ? 0 : lastError();
        // The server's own words (an HTTP status line), or libcurl's.
        std::string said;
        char16_t text[256];
        // length goes in as the buffer's capacity and comes back as the number of characters to
        // copy. Those outside ASCII become '?'.
        uint32_t length = 256, ignored = 0;
        if (!handle && response && response(&ignored, text, &length))
            for (uint32_t i = 0; i < length; ++i) said += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
        if (handle) closeHandle(handle);
        if (session) closeHandle(session);
        switch (error) {
        case 0: break;
        case 2: reason = "not found"; break;
        case 8: reason = "out of memory"; break;
        case 112: reason = "not enough free disk space for the download"; break;
        case 223: reason = "the resource is larger than the client accepts"; break;
        case 12002: reason = "the server did not answer in time"; break;
        case 12004: reason = "the Internet client refused the transfer"; break;
        case 12005: reason = "not a valid URL"; break;
        case 12006: reason = "not an http, https or ftp URL"; break;
        case 12156: reason = "a redirect the client does not follow (https to http, or another scheme)"; break;
        case 12007: reason = "the host name cannot be resolved"; break;
        case 12029: reason = "cannot connect to the server"; break;
        case 12030: reason = "the transfer broke off"; break;
        case 12152: reason = said.empty() ? "the server answered with an error status"
                                          : "the server answered " + said;
            // The text is already part of the reason; clearing it stops the line after the switch
            // from adding it again in brackets.
            said.clear();
            break;
        case 12158: reason = "the download cannot be stored"; break;
        case 12175: reason = "a TLS or certificate failure"; break;
        default: reason = "the Internet client failed with error " + std::to_string(error); break;
        }
        if (!reason.empty() && !said.empty()) reason += " (" + said + ")";
    }
    // The libraries are released last, since the function pointers above point into them. The
    // reason is a string of its own and outlives them.
    dlclose(client);
    dlclose(platform);
    return reason;
}
