// formats.cpp - the driver's name and its save formats: the constant format
// descriptor, the attribute callback, and the three format operations,
// which run the host library version check and then let the host tag
// library build the lists from the descriptor.
#include "driver/formats.h"

#include <atomic>
#include <cstring>

#include "base/heap.h"
#include "driver/version.h"
#include "host/qorl.h"
#include "host/qort.h"
#include "platform/platform.h"
#include <qorpng/qorpng.h>

namespace {

// Each text is a file-dialog filter pair: the text, NUL, the pattern, NUL,
// and one more NUL (the literal's own).
constexpr char kDriverName[] = "Portable Network Graphics Format (*.PNG)\0*.png\0";
constexpr char kFamilyText[] = "Portable Network Graphics (*.PNG)\0*.png\0";
constexpr char kCompressionName[] = "ZIP";

#pragma pack(push, 1)
// The family header.
struct FamilyHeader {
    uint16_t one;          // 1
    uint16_t allOnes;      // 0xFFFF
    uint32_t fortyOne;     // 41
    const char *text;      // the family text with its pattern
    uint32_t formatId;     // PNG's format identifier, the value of tag 2311
    uint32_t one2;         // 1
    uint32_t zero;         // 0
    uint32_t entryCount;   // format entries that follow: 7
    uint32_t one3;         // 1
};

// One save format.
struct FormatEntry {
    const char *name;          // the format's name
    uint32_t code;             // the format's code, read back by FormatAttributes
    uint32_t one;              // 1
    const char *compression;   // the compression name "ZIP"
    uint32_t compressionValue; // 1
    uint8_t zero[184];         // bytes 28 to 211
};

struct Descriptor {
    FamilyHeader family;
    FormatEntry entries[7];
};
#pragma pack(pop)

static_assert(sizeof(void *) == 8, "pointers are 8 bytes in the descriptor");
static_assert(sizeof(FamilyHeader) == QORT_FAMILY_HEADER_SIZE, "family header is 36 bytes");
static_assert(offsetof(FamilyHeader, text) == QORT_FAMILY_TEXT, "family text at 8");
static_assert(offsetof(FamilyHeader, formatId) == QORT_FAMILY_FORMAT_ID, "identifier at 16");
static_assert(offsetof(FamilyHeader, one2) == 20 && offsetof(FamilyHeader, zero) == 24,
              "header words at 20 and 24");
static_assert(offsetof(FamilyHeader, entryCount) == QORT_FAMILY_ENTRY_COUNT, "count at 28");
static_assert(offsetof(FamilyHeader, one3) == 32, "last word at 32");
static_assert(sizeof(FormatEntry) == QORT_FORMAT_ENTRY_SIZE, "entry is 212 bytes");
static_assert(offsetof(FormatEntry, code) == QORT_FORMAT_CODE, "code at 8");
static_assert(offsetof(FormatEntry, one) == 12, "word at 12");
static_assert(offsetof(FormatEntry, compression) == QORT_FORMAT_COMPRESSION_NAME, "ZIP at 16");
static_assert(offsetof(FormatEntry, compressionValue) == QORT_FORMAT_COMPRESSION, "value at 24");
static_assert(offsetof(FormatEntry, zero) == 28, "zero from 28");
static_assert(sizeof(Descriptor) == kFormatDescriptorSize, "header and seven entries");

// Save-format codes.
constexpr uint32_t kBinary = 0x00000000;
constexpr uint32_t kGray4 = 0x03000000;
constexpr uint32_t kGray8 = 0x07000000;
constexpr uint32_t kPalette4 = 0x03200000;
constexpr uint32_t kPalette8 = 0x07200000;
constexpr uint32_t kColor24 = 0x07300000;
constexpr uint32_t kColor32 = 0x07600000;

constexpr FormatEntry Entry(const char *name, uint32_t code) {
    return FormatEntry{name, code, 1, kCompressionName, 1, {}};
}

const Descriptor kDescriptor = {
    {1, 0xFFFF, 41, kFamilyText, QORPNG_FORMAT_ID, 1, 0, 7, 1},
    {
        Entry("Binary", kBinary),
        Entry("4 bit Gray", kGray4),
        Entry("8 bit Gray", kGray8),
        Entry("4 bit Palette", kPalette4),
        Entry("8 bit Palette", kPalette8),
        Entry("24 bit Color", kColor24),
        Entry("32 bit Color", kColor32),
    },
};

// The attribute list every save format starts from; the last pair (284)
// counts only for the colour formats.
constexpr uint32_t kDefaultPairs[7][2] = {
    {QORPNG_TAG_COMPRESSION, 1},       {QORPNG_TAG_SAVE_RESERVED_1, 1},
    {QORPNG_TAG_SAVE_RESERVED_2, 1},         {QORPNG_TAG_SAMPLES_PER_PIXEL, 1},
    {QORPNG_TAG_BITS_PER_SAMPLE, 1},   {QORPNG_TAG_PHOTOMETRIC, 1},
    {QORPNG_TAG_PLANAR_CONFIG, 1},
};
enum Pair { kCompression, kReserved1, kReserved2, kSamples, kBits, kPhotometric, kPlanar };

// The host's form of a text, in a block of the global heap sized from the
// string library's length; `text` falls back to the English text when the
// block cannot be had.
class HostString {
public:
    explicit HostString(const char *english) : text_(english) {
        int32_t length = QorlGetStringLength(english);
        if (length < 0) return;
        size_ = static_cast<size_t>(length) + 1;
        block_ = static_cast<char *>(GlobalBlockAlloc(size_, kMemZero));
        if (!block_) return;
        const char *result = QorlGetString(block_, english, static_cast<int32_t>(size_));
        text_ = result ? result : block_;
        ok_ = true;
    }
    ~HostString() {
        if (block_) GlobalBlockFree(block_);
    }
    HostString(const HostString &) = delete;
    HostString &operator=(const HostString &) = delete;
    const char *text() const { return text_; }
    size_t size() const { return size_; }  // bytes with the NUL, as measured
    bool ok() const { return ok_; }

private:
    const char *text_;
    char *block_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

// The version check with the host's form of the family text.
int32_t CheckFamily() {
    HostString family(kFamilyText);
    return CheckHostVersion(family.text());
}

typedef int32_t (*GetFormatNameProcExWFn)(uintptr_t, uint32_t, uint16_t, uintptr_t, uintptr_t,
                                          uint32_t, const void *, QortFormatAttributesFn,
                                          uint32_t);
// The host library's GetFormatNameProcExW once found; null until then
// (a failed lookup is tried again at the next call).
std::atomic<GetFormatNameProcExWFn> gFormatNameProcExW{nullptr};

}  // namespace

const void *FormatDescriptor() { return &kDescriptor; }

int32_t FormatAttributes(const void *format, uintptr_t, void *attributes) {
    uint32_t code, compression;
    std::memcpy(&code, static_cast<const unsigned char *>(format) + 24, 4);
    std::memcpy(&compression, static_cast<const unsigned char *>(format) + 28, 4);
    QortFormatAttributes list;
    for (int i = 0; i < 7; ++i) {
        list.pairs[i].tag = kDefaultPairs[i][0];
        list.pairs[i].value = kDefaultPairs[i][1];
    }
    list.count = 6;
    list.pairs[kCompression].value = compression;
    switch (code) {
    case kGray4: list.pairs[kBits].value = 4; list.pairs[kPhotometric].value = 1; break;
    case kPalette4: list.pairs[kBits].value = 4; list.pairs[kPhotometric].value = 3; break;
    case kGray8: list.pairs[kBits].value = 8; list.pairs[kPhotometric].value = 1; break;
    case kPalette8: list.pairs[kBits].value = 8; list.pairs[kPhotometric].value = 3; break;
    case kColor24:
        list.pairs[kSamples].value = 3;
        list.pairs[kPhotometric].value = 2;
        list.pairs[kBits].value = 8;
        list.count = 7;
        break;
    case kColor32:
        list.pairs[kSamples].value = 4;
        list.pairs[kPhotometric].value = 64;
        list.pairs[kBits].value = 8;
        list.count = 7;
        break;
    default: break;  // the defaults stay
    }
    std::memcpy(attributes, &list, sizeof list);
    return 0;
}

extern "C" {

int32_t QorPngGetName(char *out) {
    HostString name(kDriverName);
    if (!name.ok()) return QORPNG_ERR_NO_MEMORY;
    // Copy what was measured, bounded by the text actually placed (the
    // host's form could change between the two string library calls).
    size_t n = strnlen(name.text(), name.size() - 1);
    std::memcpy(out, name.text(), n);
    out[n] = '\0';
    return 0;
}

int32_t QorPngGetFormatCount(uintptr_t arg1, uint32_t arg2, uint16_t *count) {
    int32_t check = CheckFamily();
    if (count) *count = 0;
    if (check != 0) return 0;  // the host sees no save format and no error
    return QortGetFormatCount(arg1, arg2, count, 1, &kDescriptor);
}

int32_t QorPngGetFormatName(uintptr_t arg1, uint32_t arg2, uint16_t index, uintptr_t arg4,
                            uintptr_t arg5) {
    int32_t check = CheckFamily();
    if (check != 0) return check;
    return QortGetFormatName(arg1, arg2, index, arg4, arg5, 1, &kDescriptor, FormatAttributes);
}

int32_t QorPngGetFormatNameW(uintptr_t arg1, uint32_t arg2, uint16_t index, uintptr_t arg4,
                             uintptr_t arg5) {
    int32_t check = CheckFamily();
    if (check != 0) return check;
    GetFormatNameProcExWFn proc = gFormatNameProcExW.load(std::memory_order_acquire);
    if (!proc) {
        // Two threads may both look it up; they store the same address.
        PlatModule module = PlatModuleFind("devodadu.dll");
        if (module)
            proc = reinterpret_cast<GetFormatNameProcExWFn>(
                PlatModuleSymbol(module, "GetFormatNameProcExW"));
        if (!proc) return QORPNG_ERR_NO_FUNCTION;
        gFormatNameProcExW.store(proc, std::memory_order_release);
    }
    return proc(arg1, arg2, index, arg4, arg5, 1, &kDescriptor, FormatAttributes, 1);
}

}  // extern "C"
