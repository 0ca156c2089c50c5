// qorlocz.cpp - the stand-in host string library: a table from English
// texts to the host's substitutes, empty unless a host fills it. Substitute
// texts are kept in an arena that only grows, so a pointer handed out stays
// valid whatever later calls do to the table.
#include "host/qorl.h"

#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

struct Table {
    std::mutex lock;
    // English text -> arena text; looked up by the caller's text itself
    // (std::less<>), so that a lookup allocates nothing and cannot throw.
    std::map<std::string, const char *, std::less<>> substitutes;
    std::list<std::string> arena;  // every substitute ever registered; never shrinks
};

Table &TheTable() {
    // Never destroyed: usable in atexit code. Built in static storage, so
    // that the first use allocates nothing (the empty containers take no
    // memory) and the lookups cannot throw.
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table *table = new (storage) Table;
    return *table;
}

// The host's form of `text`: its substitute, or the text itself.
const char *HostForm(const char *text) {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.substitutes.find(text);
    return it == t.substitutes.end() ? text : it->second;
}

}  // namespace

extern "C" {

int32_t QorlGetStringLength(const char *text) {
    if (!text) return 0;
    return static_cast<int32_t>(std::strlen(HostForm(text)));
}

const char *QorlGetString(char *buffer, const char *text, int32_t size) {
    if (!text) {
        if (buffer && size > 0) buffer[0] = '\0';
        return buffer;
    }
    const char *form = HostForm(text);
    if (!buffer || size < 1) return form;
    size_t n = std::strlen(form);
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, form, n);
    buffer[n] = '\0';
    return buffer;
}

const char *QorlFindString(const char *text, int32_t *length) {
    if (!text) {
        if (length) *length = 0;
        return nullptr;
    }
    const char *form = HostForm(text);
    if (length) *length = static_cast<int32_t>(std::strlen(form) + 1);
    return form == text ? nullptr : form;
}

const char *QorlCopyString(char *buffer, const char *found, int32_t length) {
    if (!buffer || length < 1) return buffer;
    if (!found) {
        buffer[0] = '\0';
        return buffer;
    }
    int32_t i = 0;
    for (; i < length - 1 && found[i]; ++i) buffer[i] = found[i];
    buffer[i] = '\0';
    return buffer;
}

int32_t QorlSetSubstitute(const char *english, const char *substitute) {
    if (!english) return -1;
    Table &t = TheTable();
    try {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!substitute) {
            t.substitutes.erase(english);
            return 0;
        }
        t.arena.emplace_back(substitute);
        t.substitutes[english] = t.arena.back().c_str();
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void QorlClearSubstitutes(void) {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.substitutes.clear();
}

}  // extern "C"
