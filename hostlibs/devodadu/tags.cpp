// tags.cpp - the tag lists and tags of the stand-in host tag library.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/qort.h"

// Holds each tag's value as raw bytes and interprets them by field type on every access.
// AccessSize decides whether the type a caller asks for can address the value, and ReadItem and
// WriteItem convert between SHORT and LONG. A tag starts out owned by the caller; once
// QortTagListAdd sets its owner, QortTagListFree is what deletes it. The functions that store a
// value check types and ranges before they change it, then set both hasValue and the changed flag.
// Nothing here locks.
struct Tag {
    uint32_t number;
    uint32_t type;
    uint32_t flags;
    // Kept apart from `bytes` because an empty value is still a value: after QortTagSetCount(tag,
    // 0) a read of 0 items succeeds, while on a new tag it gives QORT_ERR_NO_VALUE.
    bool hasValue;
    // Null while the caller owns the tag; once set, QortTagFree and a further QortTagListAdd
    // refuse it.
    TagList *owner;
    std::vector<unsigned char> bytes;  // the value, items of `type` back to back
};

struct TagList {
    // Owned pointers in the order they were added. Growth of the vector moves the pointers and not
    // the tags, so a Tag * held by a caller stays valid.
    std::vector<Tag *> tags;
};

namespace {

// Bytes of one item of a field type, 0 for a type the library does not know.
uint32_t ItemSize(uint32_t type) {
    // The 0 for an unknown type doubles as a validity test: QortTagNew refuses such a type, so the
    // size of an existing tag's own type is never 0 and ItemCount can divide by it.
    switch (type) {
    case QORT_TYPE_ASCII: return 1;
    case QORT_TYPE_SHORT: return 2;
    case QORT_TYPE_LONG: return 4;
    case QORT_TYPE_RATIONAL: return 8;
    case QORT_TYPE_UNDEFINED: return 2;
    default: return 0;
    }
}

bool IsInteger(uint32_t type) { return type == QORT_TYPE_SHORT || type == QORT_TYPE_LONG; }

// How a tag's value is addressed with field type `asked`: the item size to
// use, or 0 when the tag cannot be read or written that way.
uint32_t AccessSize(const Tag *tag, uint32_t asked) {
    uint32_t size = ItemSize(asked);
    if (!size) return 0;
    if (asked == tag->type) return size;
    bool stringTag = tag->type == QORT_TYPE_ASCII || tag->type == QORT_TYPE_UNDEFINED;
    bool stringAsk = asked == QORT_TYPE_ASCII || asked == QORT_TYPE_UNDEFINED;
    // Both string types address the same bytes, only in different units: 10 bytes of an ASCII tag
    // are 5 items when asked for as type 7.
    if (stringTag && stringAsk) return size;
    // The size returned is that of the type asked for, which is the step in the caller's buffer;
    // callers work out the step in the tag's value separately.
    if (IsInteger(tag->type) && IsInteger(asked)) return size;
    return 0;
}

uint32_t ReadItem(const unsigned char *p, uint32_t type) {
    if (type == QORT_TYPE_SHORT) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteItem(unsigned char *p, uint32_t type, uint32_t value) {
    if (type == QORT_TYPE_SHORT) {
        // Keeps only the low 16 bits, so callers must have refused values above 0xFFFF before.
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Items of the tag's own type, or of `asked` for string access.
uint64_t ItemCount(const Tag *tag, uint32_t size) { return tag->bytes.size() / size; }

}  // namespace

extern "C" {

int32_t QortTagListNew(TagList **out) {
    if (!out) return QORT_ERR_NULL;
    TagList *list = new (std::nothrow) TagList;
    if (!list) return QORT_ERR_NO_MEMORY;
    *out = list;
    return 0;
}

int32_t QortTagListFree(TagList *list) {
    if (!list) return QORT_ERR_NULL;
    // Ends the life of the tags as well, so pointers obtained from QortTagListFind or
    // QortTagListGetAt must not be used afterwards.
    for (Tag *t : list->tags) delete t;
    delete list;
    return 0;
}

Tag *QortTagListFind(TagList *list, uint32_t number) {
    if (!list) return nullptr;
    for (Tag *t : list->tags)
        if (t->number == number) return t;
    return nullptr;
}

int32_t QortTagListAdd(TagList *list, Tag *tag) {
    if (!list || !tag) return QORT_ERR_NULL;
    // The owner test covers every list, so one tag can never be deleted by two of them.
    if (tag->owner || QortTagListFind(list, tag->number)) return QORT_ERR_DUPLICATE;
    try {
        // The owner is set only after this succeeds, so on failure the tag still belongs to the
        // caller. The exception is caught here because it must not leave through the C interface.
        list->tags.push_back(tag);
    } catch (const std::bad_alloc &) {
        return QORT_ERR_NO_MEMORY;
    }
    tag->owner = list;
    return 0;
}

int32_t QortTagListCount(TagList *list) {
    if (!list) return QORT_ERR_NULL;
    return static_cast<int32_t>(list->tags.size());
}

Tag *QortTagListGetAt(TagList *list, int32_t index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->tags.size()) return nullptr;
    return list->tags[static_cast<size_t>(index)];
}

Tag *QortTagNew(uint32_t number, uint32_t fieldType, uint32_t /*reserved*/) {
    if (!ItemSize(fieldType)) return nullptr;
    Tag *tag = new (std::nothrow) Tag;
    if (!tag) return nullptr;
    tag->number = number;
    tag->type = fieldType;
    tag->flags = 0;
    tag->hasValue = false;
    tag->owner = nullptr;
    return tag;
}

int32_t QortTagFree(Tag *tag) {
    if (!tag) return QORT_ERR_NULL;
    // Deleting a listed tag would leave its list with a dangling pointer.
    if (tag->owner) return QORT_ERR_DUPLICATE;
    delete tag;
    return 0;
}

int32_t QortTagGetFlags(Tag *tag, uint32_t *flags) {
    if (!tag || !flags) return QORT_ERR_NULL;
    *flags = tag->flags;
    return 0;
}

int32_t QortTagSetFlags(Tag *tag, uint32_t flags) {
    if (!tag) return QORT_ERR_NULL;
    // Replaces all flags, so a caller that wants to keep QORT_FLAG_CHANGED has to pass it in
    // again.
    tag->flags = flags;
    return 0;
}

int32_t QortTagGetCount(Tag *tag, uint32_t *count) {
    if (!tag || !count) return QORT_ERR_NULL;
    *count = static_cast<uint32_t>(ItemCount(tag, ItemSize(tag->type)));
    return 0;
}

int32_t QortTagUnicodeGetCount(Tag *tag, uint32_t *count) {
    if (!tag || !count) return QORT_ERR_NULL;
    if (tag->type != QORT_TYPE_ASCII && tag->type != QORT_TYPE_UNDEFINED) return QORT_ERR_TYPE;
    *count = static_cast<uint32_t>(tag->bytes.size() / 2);
    return 0;
}

int32_t QortTagGetData(Tag *tag, uint32_t first, uint32_t fieldType, uint32_t count,
                       void *buffer) {
    if (!tag || (!buffer && count)) return QORT_ERR_NULL;
    uint32_t size = AccessSize(tag, fieldType);
    if (!size) return QORT_ERR_TYPE;
    if (!tag->hasValue) return QORT_ERR_NO_VALUE;
    // True only between SHORT and LONG; string access in the other string type is a plain byte
    // copy.
    bool convert = fieldType != tag->type && IsInteger(fieldType);
    // Positions in the value step by the tag's own item size, positions in the buffer by `size`.
    // Three SHORT items read as LONG take 6 bytes from the value and fill 12 in the buffer.
    uint32_t ownSize = convert ? ItemSize(tag->type) : size;
    uint64_t items = ItemCount(tag, ownSize);
    // Summed in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
    if (static_cast<uint64_t>(first) + count > items) return QORT_ERR_RANGE;
    const unsigned char *src = tag->bytes.data() + static_cast<size_t>(first) * ownSize;
    auto *dst = static_cast<unsigned char *>(buffer);
    if (!convert) {
        if (count) std::memcpy(dst, src, static_cast<size_t>(count) * size);
        return 0;
    }
    // A separate checking pass, so that a value too large for SHORT is found before anything is
    // written to the buffer.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = ReadItem(src + static_cast<size_t>(i) * ownSize, tag->type);
        if (fieldType == QORT_TYPE_SHORT && v > 0xFFFF) return QORT_ERR_RANGE;
    }
    for (uint32_t i = 0; i < count; ++i)
        WriteItem(dst + static_cast<size_t>(i) * size, fieldType,
                  ReadItem(src + static_cast<size_t>(i) * ownSize, tag->type));
    return 0;
}

int32_t QortTagGetValue(Tag *tag, uint32_t *value) {
    if (!tag || !value) return QORT_ERR_NULL;
    if (!tag->hasValue || tag->bytes.empty()) return QORT_ERR_NO_VALUE;
    if (!IsInteger(tag->type)) return QORT_ERR_TYPE;
    *value = ReadItem(tag->bytes.data(), tag->type);
    return 0;
}

int32_t QortTagSetCount(Tag *tag, uint32_t count) {
    if (!tag) return QORT_ERR_NULL;
    // A 32-bit product could wrap: 0x40000000 LONG items are 0x100000000 bytes, which would become
    // 0.
    uint64_t bytes = static_cast<uint64_t>(count) * ItemSize(tag->type);
    if (bytes > 0x7FFFFFFF) return QORT_ERR_RANGE;
    try {
        // Drops the old contents; every item is zero afterwards, also when the count stays the
        // same.
        tag->bytes.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc &) {
        return QORT_ERR_NO_MEMORY;
    }
    tag->hasValue = true;
    tag->flags |= QORT_FLAG_CHANGED;
    return 0;
}

int32_t QortTagSetData(Tag *tag, uint32_t index, uint32_t fieldType, uint32_t count,
                       const void *data) {
    if (!tag || (!data && count)) return QORT_ERR_NULL;
    uint32_t size = AccessSize(tag, fieldType);
    if (!size) return QORT_ERR_TYPE;
    bool convert = fieldType != tag->type && IsInteger(fieldType);
    uint32_t ownSize = convert ? ItemSize(tag->type) : size;
    // The end of the write in bytes. Three units of type 7 at index 2 of an ASCII tag end at (2 +
    // 3) * 2 = 10.
    uint64_t end = (static_cast<uint64_t>(index) + count) * ownSize;
    if (end > 0x7FFFFFFF) return QORT_ERR_RANGE;
    auto *src = static_cast<const unsigned char *>(data);
    // Only LONG into SHORT can lose bits. Checking before the resize leaves the old value and its
    // size intact on failure.
    if (convert && tag->type == QORT_TYPE_SHORT) {
        for (uint32_t i = 0; i < count; ++i)
            if (ReadItem(src + static_cast<size_t>(i) * size, fieldType) > 0xFFFF)
                return QORT_ERR_RANGE;
    }
    try {
        // Only grows: writing 1 item over a value of 4 keeps the other 3. Use QortTagSetCount
        // first when the value has to become shorter.
        if (tag->bytes.size() < end) tag->bytes.resize(static_cast<size_t>(end), 0);
    } catch (const std::bad_alloc &) {
        return QORT_ERR_NO_MEMORY;
    }
    // Taken after the resize, which may have moved the storage.
    unsigned char *dst = tag->bytes.data() + static_cast<size_t>(index) * ownSize;
    if (!convert) {
        if (count) std::memcpy(dst, src, static_cast<size_t>(count) * size);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            WriteItem(dst + static_cast<size_t>(i) * ownSize, tag->type,
                      ReadItem(src + static_cast<size_t>(i) * size, fieldType));
    }
    tag->hasValue = true;
    tag->flags |= QORT_FLAG_CHANGED;
    return 0;
}

int32_t QortTagSetValue(Tag *tag, uint32_t value) {
    if (!tag) return QORT_ERR_NULL;
    if (!IsInteger(tag->type)) return QORT_ERR_TYPE;
    if (tag->type == QORT_TYPE_SHORT && value > 0xFFFF) return QORT_ERR_RANGE;
    try {
        // Whatever the count was, the value becomes one item: 2 bytes for SHORT, 4 for LONG.
        tag->bytes.assign(ItemSize(tag->type), 0);
    } catch (const std::bad_alloc &) {
        return QORT_ERR_NO_MEMORY;
    }
    WriteItem(tag->bytes.data(), tag->type, value);
    tag->hasValue = true;
    tag->flags |= QORT_FLAG_CHANGED;
    return 0;
}

}  // extern "C"
