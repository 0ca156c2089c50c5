// common.h - what the fuzz targets share: the input read as a stream of
// choices, the instance tags a host sets before it opens a document, and
// the independent reading of a PNG file by libpng and zlib.
#ifndef QORPNG_FUZZ_COMMON_H
#define QORPNG_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "host/qort.h"
#include "support/hosttags.h"
#include <qorpng/qorpng.h>

// A check that fails is a finding: it is named (source file and line) on
// the way out.
#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// The fuzz input as a stream of choices; past its end every choice is 0.
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Below(uint32_t n) { return n ? Word() % n : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    bool Flag() { return Byte() & 1; }
    // Up to `n` bytes as they stand (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > size_ - at_) n = size_ - at_;
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    size_t Left() const { return size_ - at_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

using support::SetLong;

// The kinds of image a host may ask the driver to write: grey, RGB,
// palette, RGB with alpha, and last grey with alpha, which the driver
// cannot write and refuses.
struct Kind {
    uint32_t samples, photometric;
    uint8_t depths[5];  // bit depths PNG allows for the kind, 0-terminated
};
inline constexpr Kind kKinds[] = {
    {1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, {1, 2, 4, 8, 16}},
    {3, QORPNG_PHOTOMETRIC_RGB, {8, 16, 0, 0, 0}},
    {1, QORPNG_PHOTOMETRIC_PALETTE, {1, 2, 4, 8, 0}},
    {4, QORPNG_PHOTOMETRIC_RGB, {8, 16, 0, 0, 0}},
    {2, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, {8, 16, 0, 0, 0}},
};

// PNG rows to the layout the driver delivers them in: 16-bit samples least
// significant byte first.
inline std::vector<uint8_t> HostLayout(std::vector<uint8_t> rows, uint32_t depth) {
    if (depth == 16)
        for (size_t i = 0; i + 1 < rows.size(); i += 2) std::swap(rows[i], rows[i + 1]);
    return rows;
}

// Names the target `name` in the instance's list with open mode `mode`.
inline int32_t NameTarget(TagList *tags, const std::string &name, uint32_t mode) {
    Tag *target = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    if (!target) return -1;
    QortTagSetCount(target, 0);
    int32_t rc = QortTagSetData(target, 0, QORT_TYPE_ASCII, static_cast<uint32_t>(name.size() + 1),
                                name.c_str());
    if (rc == 0) rc = SetLong(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    if (rc == 0) rc = SetLong(tags, QORPNG_TAG_OPEN_ARG3, 0);
    if (rc == 0) rc = SetLong(tags, QORPNG_TAG_OPEN_ARG4, 0);
    if (rc == 0) rc = SetLong(tags, QORPNG_TAG_OPEN_MODE, mode);
    return rc;
}

// A PNG file as libpng reads it, every check on (chunk CRCs, the zlib
// stream and its Adler-32): the rows in PNG's own layout, or false.
bool LibpngRows(const std::vector<uint8_t> &file, std::vector<uint8_t> *rows);

// Whether the file's chunks are well formed: signature, every chunk's CRC
// right, IEND last with nothing after it. The IDAT data, concatenated, go
// to *idat.
bool ChunksValid(const std::vector<uint8_t> &file, std::vector<uint8_t> *idat);

// Inflates a whole zlib stream with zlib (its Adler-32 checked): false
// unless it ends exactly at the end of `stream`.
bool ZlibInflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> *out);

}  // namespace fuzz

#endif
