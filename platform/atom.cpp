// atom.cpp - the process-wide atom table: texts kept once under a mutex,
// found by text (to share an atom) and by number (to read it back).
#include "platform/atom.h"

#include "platform/platform.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// First atom number: the range of the Windows string atoms, so that an
// atom never looks like a small count or a flag value by accident.
constexpr uint32_t kFirstAtom = 0xC000;

struct AtomEntry {
    std::u16string text;  // the text, 1 to PLAT_ATOM_MAX_CHARS units
    uint32_t references;  // adds minus deletes; the entry goes at 0
};

struct AtomTable {
    std::mutex lock;
    std::unordered_map<uint32_t, AtomEntry> byAtom;
    std::map<std::u16string, uint32_t> byText;
    uint32_t next = kFirstAtom;  // the number the next new text gets
};

AtomTable &Table() {
    // Never destroyed: atoms outlive exit handlers. Built in static storage,
    // so that the first use allocates nothing (empty maps take no memory).
    alignas(AtomTable) static unsigned char storage[sizeof(AtomTable)];
    static AtomTable *table = new (storage) AtomTable;
    return *table;
}

uint32_t Fail(uint32_t error) {
    PlatSetLastError(error);
    return 0;
}

uint32_t AddText(std::u16string text) {
    if (text.empty() || text.size() > PLAT_ATOM_MAX_CHARS) return Fail(PLAT_ERROR_INVALID_PARAMETER);
    AtomTable &t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byText.find(text);
    if (found != t.byText.end()) {
        ++t.byAtom[found->second].references;
        return found->second;
    }
    if (t.next == 0) return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);  // all 32-bit numbers used
    try {
        uint32_t atom = t.next;
        t.byAtom.emplace(atom, AtomEntry{text, 1});
        try {
            t.byText.emplace(std::move(text), atom);
        } catch (...) {
            t.byAtom.erase(atom);
            throw;
        }
        ++t.next;
        return atom;
    } catch (const std::bad_alloc &) {
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Looks the atom up and hands its text to `copy` under the lock.
template <typename Copy>
uint32_t WithText(uint32_t atom, Copy copy) {
    AtomTable &t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byAtom.find(atom);
    if (found == t.byAtom.end()) return Fail(PLAT_ERROR_INVALID_HANDLE);
    return copy(found->second.text);
}

}  // namespace

extern "C" {

uint32_t PlatAtomAddW(const char16_t *text) {
    if (!text) return Fail(PLAT_ERROR_INVALID_PARAMETER);
    size_t length = PlatWideLength(text);
    if (length > PLAT_ATOM_MAX_CHARS) return Fail(PLAT_ERROR_INVALID_PARAMETER);
    // Unpaired surrogates cannot be given back in UTF-8: refuse them here
    // so that both widths always denote the same text.
    if (length && PlatWideToUtf8(text, static_cast<int>(length), nullptr, 0) == 0)
        return Fail(PLAT_ERROR_INVALID_PARAMETER);
    try {
        return AddText(std::u16string(text, length));
    } catch (const std::bad_alloc &) {  // never out of a C function
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    }
}

uint32_t PlatAtomAddA(const char *text) {
    if (!text || !*text) return Fail(PLAT_ERROR_INVALID_PARAMETER);
    int units = PlatUtf8ToWide(text, -1, nullptr, 0);  // with the terminator
    if (units <= 1 || static_cast<uint32_t>(units - 1) > PLAT_ATOM_MAX_CHARS)
        return Fail(PLAT_ERROR_INVALID_PARAMETER);
    try {
        std::u16string wide(static_cast<size_t>(units), u'\0');
        if (PlatUtf8ToWide(text, -1, &wide[0], units) != units)
            return Fail(PLAT_ERROR_INVALID_PARAMETER);
        wide.resize(static_cast<size_t>(units - 1));
        return AddText(std::move(wide));
    } catch (const std::bad_alloc &) {  // never out of a C function
        return Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    }
}

uint32_t PlatAtomGetW(uint32_t atom, char16_t *buffer, uint32_t size) {
    return WithText(atom, [&](const std::u16string &text) -> uint32_t {
        if (!buffer || size <= text.size()) return Fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
        text.copy(buffer, text.size());
        buffer[text.size()] = u'\0';
        return static_cast<uint32_t>(text.size());
    });
}

uint32_t PlatAtomGetA(uint32_t atom, char *buffer, uint32_t size) {
    return WithText(atom, [&](const std::u16string &text) -> uint32_t {
        int bytes = PlatWideToUtf8(text.c_str(), static_cast<int>(text.size()), nullptr, 0);
        if (bytes <= 0) return Fail(PLAT_ERROR_NO_UNICODE_TRANSLATION);
        if (!buffer || size <= static_cast<uint32_t>(bytes)) return Fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
        PlatWideToUtf8(text.c_str(), static_cast<int>(text.size()), buffer, bytes);
        buffer[bytes] = '\0';
        return static_cast<uint32_t>(bytes);
    });
}

int PlatAtomDelete(uint32_t atom) {
    AtomTable &t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byAtom.find(atom);
    if (found == t.byAtom.end()) return static_cast<int>(Fail(PLAT_ERROR_INVALID_HANDLE));
    if (--found->second.references == 0) {
        t.byText.erase(found->second.text);
        t.byAtom.erase(found);
    }
    return 1;
}

}  // extern "C"
