// formats.cpp - the save-format lists of the stand-in tag library: reads a
// driver's format descriptor (family headers, each followed by its format
// entries), counts the save formats, names one of them and asks the
// driver's callback which tag values it implies.
#include <cstring>

#include "host/qort.h"
#include "platform/platform.h"

namespace {

// Walks the packed descriptor by the byte offsets of host/qort.h and keeps nothing between calls.
// FindFormat turns a running index into a family header and an entry. GetFormatName, the shared
// body of both exported naming functions, takes these, copies the name through CopyName, fills the
// save-format record and last runs the callback. The texts in the record are the descriptor's own
// pointers, so they stay valid only as long as the driver's strings do.
const unsigned char *Bytes(const void *p) { return static_cast<const unsigned char *>(p); }

// Copied with memcpy because the field may lie at an unaligned address, where a direct uint32_t
// load would be undefined behaviour.
uint32_t Read32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const char *ReadPointer(const unsigned char *p) {
    const char *v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The family header and entry of save format `index`, counted over the
// first `families` families; false when there is no such format.
bool FindFormat(const unsigned char *descriptor, uint32_t families, uint32_t index,
                const unsigned char **family, const unsigned char **entry) {
    const unsigned char *at = descriptor;
    for (uint32_t f = 0; f < families; ++f) {
        uint32_t entries = Read32(at + QORT_FAMILY_ENTRY_COUNT);
        // Here `index` counts from the start of the current family. With families of 3 and 2
        // entries, index 4 fails 4 < 3, becomes 1, and `at` moves on by 36 + 3 * 212 = 672 bytes;
        // 1 < 2 then selects the second entry of the second family.
        if (index < entries) {
            *family = at;
            *entry = at + QORT_FAMILY_HEADER_SIZE + static_cast<size_t>(index) * QORT_FORMAT_ENTRY_SIZE;
            return true;
        }
        index -= entries;
        at += QORT_FAMILY_HEADER_SIZE + static_cast<size_t>(entries) * QORT_FORMAT_ENTRY_SIZE;
    }
    // Reached also when `families` is 0; the two output pointers are unset then, so callers must
    // test the result first.
    return false;
}

// Copies `name` into the caller's buffer, narrow or UTF-16; returns its
// length in the buffer's units, or QORT_ERR_RANGE when it does not fit.
int32_t CopyName(const char *name, uintptr_t buffer, uint32_t size, bool wide) {
    if (!wide) {
        size_t length = std::strlen(name);
        if (buffer) {
            // Equality is refused too, because the NUL needs a byte of its own: a name of 4
            // characters needs a size of at least 5.
            if (size <= length) return QORT_ERR_RANGE;
            std::memcpy(reinterpret_cast<char *>(buffer), name, length + 1);
        }
        return static_cast<int32_t>(length);
    }
    // The first call only measures. Even an empty name counts 1 unit for its NUL, so 0 or less
    // means that the conversion failed.
    int units = PlatUtf8ToWide(name, -1, nullptr, 0);  // with the NUL
    if (units <= 0) return QORT_ERR_TYPE;
    if (buffer) {
        if (size < static_cast<uint32_t>(units)) return QORT_ERR_RANGE;
        if (PlatUtf8ToWide(name, -1, reinterpret_cast<char16_t *>(buffer), units) != units)
            return QORT_ERR_TYPE;
    }
    return units - 1;
}

int32_t GetFormatName(uintptr_t nameBuffer, uint32_t nameSize, uint16_t index, uintptr_t format,
                      uintptr_t attributes, uint32_t families, const void *descriptor,
                      QortFormatAttributesFn callback, bool wide) {
    if (!descriptor) return QORT_ERR_NULL;
    const unsigned char *family, *entry;
    if (!FindFormat(Bytes(descriptor), families, index, &family, &entry)) return QORT_ERR_RANGE;
    const char *name = ReadPointer(entry + QORT_FORMAT_NAME);
    if (!name) return QORT_ERR_NULL;
    // The name comes first, so a buffer that is too small ends the call before the record or the
    // attributes are touched. A failing callback, in contrast, leaves the name and the record
    // already written.
    int32_t length = CopyName(name, nameBuffer, nameSize, wide);
    if (length < 0) return length;
    // Serves when the caller wants attributes but no record. It lives on this stack frame, so the
    // callback must not keep the pointer.
    QortSaveFormat own{};
    QortSaveFormat *record = format ? reinterpret_cast<QortSaveFormat *>(format) : &own;
    if (format || attributes) {
        record->familyText = ReadPointer(family + QORT_FAMILY_TEXT);
        record->formatName = name;
        record->formatId = Read32(family + QORT_FAMILY_FORMAT_ID);
        // Still the index over all families: FindFormat reduced only its own copy.
        record->index = index;
        record->code = Read32(entry + QORT_FORMAT_CODE);
        record->compression = Read32(entry + QORT_FORMAT_COMPRESSION);
        record->compressionName = ReadPointer(entry + QORT_FORMAT_COMPRESSION_NAME);
    }
    if (attributes) {
        if (!callback) return QORT_ERR_NULL;
        int32_t r = callback(record, 0, reinterpret_cast<void *>(attributes));
        if (r < 0) return r;
    }
    return length;
}

}  // namespace

extern "C" {

int32_t QortGetFormatCount(uintptr_t, uint32_t, uint16_t *count, uint32_t families,
                           const void *descriptor) {
    if (!count || !descriptor) return QORT_ERR_NULL;
    const unsigned char *at = Bytes(descriptor);
    uint32_t total = 0;
    for (uint32_t f = 0; f < families; ++f) {
        uint32_t entries = Read32(at + QORT_FAMILY_ENTRY_COUNT);
        total += entries;
        at += QORT_FAMILY_HEADER_SIZE + static_cast<size_t>(entries) * QORT_FORMAT_ENTRY_SIZE;
    }
    // Checked before the narrowing cast, so a total of 65536 is an error and is not stored as 0.
    if (total > 0xFFFF) return QORT_ERR_RANGE;
    *count = static_cast<uint16_t>(total);
    return 0;
}

int32_t QortGetFormatName(uintptr_t nameBuffer, uint32_t nameSize, uint16_t index,
                          uintptr_t format, uintptr_t attributes, uint32_t families,
                          const void *descriptor, QortFormatAttributesFn callback) {
    return GetFormatName(nameBuffer, nameSize, index, format, attributes, families, descriptor,
                         callback, false);
}

int32_t GetFormatNameProcExW(uintptr_t nameBuffer, uint32_t nameSize, uint16_t index,
                             uintptr_t format, uintptr_t attributes, uint32_t families,
                             const void *descriptor, QortFormatAttributesFn callback,
                             uint32_t wide) {
    return GetFormatName(nameBuffer, nameSize, index, format, attributes, families, descriptor,
                         callback, wide == 1);
}

}  // extern "C"
