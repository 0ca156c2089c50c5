// inputs.h - byte patterns for the compact encoder's tests, from a fixed
// seed, and the independent checks: zlib inflates the stream, and zlib's
// block-by-block inflate lists its blocks with their types.
#ifndef QORPNG_TESTS_COMPACT_INPUTS_H
#define QORPNG_TESTS_COMPACT_INPUTS_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encode/compact/compact.h"
#include "base/heap.h"

namespace compacttest {

using Bytes = std::vector<uint8_t>;

// splitmix64.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

inline Bytes Random(size_t n, uint64_t seed, uint32_t alphabet = 256, uint32_t base = 0) {
    Rng r(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(base + r.Below(alphabet));
    return b;
}

// Words from a small vocabulary with spaces: text-like, with many matches.
inline Bytes Text(size_t n, uint64_t seed) {
    static const char *words[] = {"the ", "deflate ", "stream ", "of ", "filtered ", "rows ", "and ",
                                  "blocks ", "window ", "segment ", "Huffman ", "codes\n"};
    Rng r(seed);
    Bytes b;
    while (b.size() < n) {
        std::string w = words[r.Below(12)];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// A mix of kinds in random pieces: runs, noise, text, and copies of earlier
// bytes at distances up to 40000 (some beyond the window).
inline Bytes Mixed(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes b;
    while (b.size() < n) {
        size_t len = 1 + r.Below(r.Below(4) == 0 ? 5000 : 300);
        switch (r.Below(4)) {
        case 0: b.insert(b.end(), len, static_cast<uint8_t>(r.Below(256))); break;
        case 1: {
            Bytes x = Random(len, r.Next(), 1 + r.Below(256));
            b.insert(b.end(), x.begin(), x.end());
            break;
        }
        case 2: {
            Bytes x = Text(len, r.Next());
            b.insert(b.end(), x.begin(), x.end());
            break;
        }
        default:
            if (b.empty()) break;
            size_t dist = 1 + r.Below(static_cast<uint32_t>(std::min<size_t>(b.size(), 40000)));
            for (size_t i = 0; i < len; ++i) b.push_back(b[b.size() - dist]);
            break;
        }
    }
    b.resize(n);
    return b;
}

// Our stream of `in` at `level`, run serially.
inline Bytes Compress(const Bytes &in, int level, CompactRunner runner = nullptr, void *context = nullptr) {
    uint8_t *out = nullptr;
    size_t n = 0;
    if (CompactCompress(in.data(), in.size(), level, &out, &n, runner, context) != 0) return {};
    Bytes s(out, out + n);
    GlobalBlockFree(out);
    return s;
}

// zlib's inflate of a whole stream; false when zlib refuses it or the
// output differs in length from `expected`.
inline bool ZlibInflates(const Bytes &stream, const Bytes &expected, Bytes *out) {
    out->assign(expected.size() + 1, 0);
    uLongf size = static_cast<uLongf>(out->size());
    if (uncompress(out->data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return false;
    out->resize(size);
    return size == expected.size();
}

struct BlockInfo {
    int type;            // BTYPE 0, 1 or 2
    size_t outputStart;  // uncompressed offset where the block begins
};

// The blocks of a zlib stream as zlib's inflate meets them (Z_BLOCK stops
// at each block header); the header's BTYPE is read from the stream at the
// bit where zlib stopped.
inline std::vector<BlockInfo> Blocks(const Bytes &stream, size_t expectedSize) {
    std::vector<BlockInfo> blocks;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return blocks;
    Bytes out(expectedSize + 1);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (;;) {
        int r = inflate(&z, Z_BLOCK);
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) break;
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
        if ((z.data_type & 128) && !(z.data_type & 64)) {
            // At a block boundary, before the next header (not after the last block).
            size_t bit = z.total_in * 8 - (z.data_type & 7);
            auto bitAt = [&](size_t k) { return (stream[k / 8] >> (k % 8)) & 1; };
            if (bit / 8 + 1 < stream.size()) {
                int type = bitAt(bit + 1) | bitAt(bit + 2) << 1;
                blocks.push_back({type, static_cast<size_t>(z.total_out)});
            }
        }
    }
    inflateEnd(&z);
    return blocks;
}

}  // namespace compacttest

#endif
