// version.cpp - reading the host tag library's version from its module's
// version information, and the warning when it is older than the driver
// needs. Every text of the warning passes through the host's string
// library; a substitute is used as a format only when its conversions are
// the English text's, and everything is formatted into bounded buffers.
#include "driver/version.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/heap.h"
#include "host/qorl.h"
#include "platform/platform.h"
#include "platform/version.h"
#include <qorpng/qorpng.h>

namespace {

// The host library's version, process-wide. Both -1: not read yet. After
// the read: 0 and -1, unreadable (the check passes); 0 and 0, version
// information without a usable FileVersion; otherwise the FileVersion's
// first two numbers. Written once under gReadOnce, then only read.
int32_t hostMajor = -1;
int32_t hostMinor = -1;
std::once_flag gReadOnce;

constexpr char kHostModule[] = "devodadu.dll";
constexpr uint32_t kMaxModulePath = 260;  // characters of the module's file name
constexpr char kTranslationQuery[] = "\\VarFileInfo\\Translation";
constexpr char kFileVersionQuery[] = "\\StringFileInfo\\%04x%04x\\FileVersion";

// The warning's texts.
constexpr char kNoVersionText[] = "has no version information";
constexpr char kVersionText[] = "is version %d.%d";
constexpr char kLine1[] = "Couldn't load file driver for %s files.";
constexpr char kLine2[] = "It requires a ZAREDUD library of version %d.%d or newer.";
constexpr char kLine3[] = "The loaded version of ZAREDUD %s.";
constexpr char kLine4[] = "You may receive this warning for other file drivers also.";
constexpr char kCaption[] = "Can't load file driver";
constexpr char kSeparator[] = "\n";

// Bounds of the formatted texts; a longer substitute is cut, never overrun.
constexpr size_t kLineSize = 1024;
constexpr size_t kVersionSize = 256;  // the version text, placed inside line 3
// The longest substitute taken from the string library; a longer one (or
// a length that is not positive) leaves the English text in force.
constexpr int32_t kMaxSubstitute = 4096;

// Parses a FileVersion text: the major number before the first ".", the
// minor after it up to the next "." or the end. Each character c makes
// v * 10 + (c - '0') without a digit test, as the host library's own
// readers do; unsigned arithmetic keeps an overlong text defined (it wraps
// as the 32-bit numbers would).
void ParseFileVersion(const char *text, uint32_t length) {
    uint32_t major = 0, minor = 0;
    uint32_t i = 0;
    for (; i < length && text[i] && text[i] != '.'; ++i)
        major = major * 10u + static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    if (i < length && text[i] == '.') {
        for (++i; i < length && text[i] && text[i] != '.'; ++i)
            minor = minor * 10u + static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    }
    hostMajor = static_cast<int32_t>(major);
    hostMinor = static_cast<int32_t>(minor);
}

// A text of the warning in the host's form: the host's substitute when it
// has one (and, for a format, one with the English conversions), else the
// English text. The substitute is copied into a block of the global heap;
// without one the English text stands.
class HostText {
public:
    HostText(const char *english, bool isFormat) : text_(english) {
        int32_t length = 0;
        const char *found = QorlFindString(english, &length);
        if (!found || length < 1 || length > kMaxSubstitute) return;
        // One spare NUL beyond the copy.
        copy_ = static_cast<char *>(GlobalBlockAlloc(static_cast<size_t>(length) + 1, kMemZero));
        if (!copy_) return;
        const char *result = QorlCopyString(copy_, found, length);
        if (!result) result = copy_;
        if (isFormat && !SameConversions(english, result)) return;
        text_ = result;
    }
    ~HostText() {
        if (copy_) GlobalBlockFree(copy_);
    }
    HostText(const HostText &) = delete;
    HostText &operator=(const HostText &) = delete;
    const char *get() const { return text_; }

private:
    const char *text_;
    char *copy_ = nullptr;
};

}  // namespace

void ReadHostVersion() {
    hostMajor = 0;
    hostMinor = 0;
    PlatModule module = PlatModuleFind(kHostModule);
    char path[kMaxModulePath + 1];
    uint32_t size = 0;
    void *data = nullptr;
    if (!module || !PlatModuleFileName(module, path, sizeof path) ||
        (size = PlatVersionInfoSize(path)) == 0 ||
        (data = GlobalBlockAlloc(size, kMemZero)) == nullptr) {
        hostMinor = -1;
        return;
    }
    const void *value = nullptr;
    uint32_t length = 0;
    char query[64];
    if (!PlatVersionInfoGet(path, size, data)) {
        // Version information that cannot be read: the numbers stay 0, 0.
    } else if (!PlatVersionQuery(data, kTranslationQuery, &value, &length)) {
        hostMinor = -1;
    } else if (length >= 4) {  // at least one (language, code page) pair
        uint16_t pair[2];
        std::memcpy(pair, value, sizeof pair);
        std::snprintf(query, sizeof query, kFileVersionQuery, pair[0], pair[1]);
        if (!PlatVersionQuery(data, query, &value, &length))
            hostMinor = -1;
        else if (length > 0)
            ParseFileVersion(static_cast<const char *>(value), length);
    }
    GlobalBlockFree(data);
}

void GetHostVersion(int32_t *major, int32_t *minor) {
    *major = hostMajor;
    *minor = hostMinor;
}

int32_t CheckHostVersion(const char *familyName) {
    std::call_once(gReadOnce, ReadHostVersion);
    if (hostMajor == 0 && hostMinor == -1) return 0;  // unreadable: accepted
    bool noInformation = hostMajor == 0 && hostMinor == 0;
    bool tooOld = hostMajor < kRequiredMajor ||
                  (hostMajor == kRequiredMajor && hostMinor < kRequiredMinor);
    if (!noInformation && !tooOld) return 0;

    char versionText[kVersionSize];
    if (noInformation) {
        std::snprintf(versionText, sizeof versionText, "%s", HostText(kNoVersionText, false).get());
    } else {
        std::snprintf(versionText, sizeof versionText, HostText(kVersionText, true).get(),
                      hostMajor, hostMinor);
    }
    char line1[kLineSize], line2[kLineSize], line3[kLineSize];
    std::snprintf(line1, sizeof line1, HostText(kLine1, true).get(), familyName ? familyName : "");
    std::snprintf(line2, sizeof line2, HostText(kLine2, true).get(), kRequiredMajor, kRequiredMinor);
    std::snprintf(line3, sizeof line3, HostText(kLine3, true).get(), versionText);
    HostText line4(kLine4, false), separator(kSeparator, false), caption(kCaption, false);
    char message[4 * kLineSize + 3 * kLineSize];
    std::snprintf(message, sizeof message, "%s%s%s%s%s%s%s", line1, separator.get(), line2,
                  separator.get(), line3, separator.get(), line4.get());
    PlatMessageBox(caption.get(), message, PLAT_MB_OK | PLAT_MB_ICONEXCLAMATION);
    return QORPNG_ERR_HOST_VERSION;
}

namespace {

// One conversion of a printf format: its length modifier and conversion
// character as a text ("d", "ld", "s").
struct Conversion {
    char text[4];  // at most two modifier characters, the conversion, NUL
};

// Finds the next conversion from *cursor on and moves *cursor past it.
// Returns 1 with *out filled, 0 at the end of the format, or -1 for a
// conversion this check does not accept ("*", "$", "%n", a lone "%", more
// than two modifier characters and the unknown). It uses no heap: it runs
// inside the exported format operations, which no exception may leave.
int NextConversion(const char **cursor, Conversion *out) {
    for (const char *p = *cursor; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;  // a literal percent sign
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        size_t n = 0;
        for (; *p && std::strchr("hljztL", *p); ++p) {
            if (n == 2) return -1;
            out->text[n++] = *p;
        }
        if (!*p || !std::strchr("diouxXcsfFeEgGaAp", *p)) return -1;
        out->text[n++] = *p;
        out->text[n] = '\0';
        *cursor = p + 1;
        return 1;
    }
    return 0;
}

}  // namespace

bool SameConversions(const char *english, const char *candidate) {
    if (!english || !candidate) return false;
    for (;;) {
        Conversion a, b;
        int inEnglish = NextConversion(&english, &a), inCandidate = NextConversion(&candidate, &b);
        if (inEnglish < 0 || inCandidate < 0 || inEnglish != inCandidate) return false;
        if (inEnglish == 0) return true;
        if (std::strcmp(a.text, b.text) != 0) return false;
    }
}
