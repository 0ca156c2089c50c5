// inputs.cpp - the inputs of the encoder tests: random bytes, text, image
// rows, screen content, and hand-steered parses whose codes would need more
// than 15 bits.
#include "deflate/inputs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

// Writes bytes whose greedy parse is known: literals whose three-byte keys
// never occurred before, and copies of three bytes from a chosen distance
// whose key occurred exactly once (there), so the parser finds exactly that
// match and it ends after three bytes.
class ParseBuilder {
public:
    explicit ParseBuilder(uint64_t seed) : rng_(seed), seen_(1 << 24, 0) {}
    const Bytes &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    // A literal whose key (with the two bytes before it, the key of the
    // position two back) is new.
    void Literal() {
        for (;;) {
            uint8_t b = static_cast<uint8_t>(rng_.Next());
            if (bytes_.size() >= 2 && seen_[Key(bytes_.size() - 2, b)]) continue;
            Push(b);
            return;
        }
    }
    // A match of three bytes at some distance in [lo, hi]; false if none fits.
    bool Match(uint32_t lo, uint32_t hi) {
        size_t n = bytes_.size();
        for (int attempt = 0; attempt < 64; ++attempt) {
            uint32_t d = lo + rng_.Below(hi - lo + 1);
            if (d > n) continue;
            size_t q = n - d;
            if (q + 2 >= n) continue;
            uint32_t key = bytes_[q] | bytes_[q + 1] << 8 | bytes_[q + 2] << 16;
            if (seen_[key] != 1) continue;
            // The keys of the two literals before the copy must stay new.
            uint32_t k1 = bytes_[n - 2] | bytes_[n - 1] << 8 | bytes_[q] << 16;
            uint32_t k2 = bytes_[n - 1] | bytes_[q] << 8 | bytes_[q + 1] << 16;
            if (seen_[k1] || seen_[k2] || k1 == k2) continue;
            uint8_t c[3] = {bytes_[q], bytes_[q + 1], bytes_[q + 2]};
            for (uint8_t b : c) Push(b);
            return true;
        }
        return false;
    }

private:
    uint32_t Key(size_t pos, uint8_t third) const { return bytes_[pos] | bytes_[pos + 1] << 8 | third << 16; }
    void Push(uint8_t b) {
        if (bytes_.size() >= 2) ++seen_[Key(bytes_.size() - 2, b)];
        bytes_.push_back(b);
    }
    TestRandom rng_;
    Bytes bytes_;
    std::vector<uint8_t> seen_;  // occurrences of each key so far (saturating is not needed: at most 2)
};

struct DistanceRange {
    uint32_t lo, hi;
};
const DistanceRange kDistanceRanges[30] = {
    {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {7, 8}, {9, 12}, {13, 16}, {17, 24}, {25, 32},
    {33, 48}, {49, 64}, {65, 96}, {97, 128}, {129, 192}, {193, 256}, {257, 384}, {385, 512},
    {513, 768}, {769, 1024}, {1025, 1536}, {1537, 2048}, {2049, 3072}, {3073, 4096},
    {4097, 6144}, {6145, 8192}, {8193, 12288}, {12289, 16384}, {16385, 24576}, {24577, 32768}};

}  // namespace

Bytes RandomBytes(size_t n, uint64_t seed) {
    TestRandom r(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(r.Next());
    return b;
}

Bytes TextLike(size_t n, uint64_t seed) {
    static const char *words[] = {"the ", "chunk ", "image ", "data ", "of ", "a ", "row ", "filter ",
                                  "deflate ", "stream\n", "pixel ", "and ", "zlib ", "block "};
    TestRandom r(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[r.Below(14)];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Rows of a smooth RGB gradient with a little noise, each behind a filter
// byte 0, as the page gives them.
Bytes ImageLike(uint32_t width, uint32_t height, uint64_t seed) {
    TestRandom r(seed);
    Bytes b;
    for (uint32_t y = 0; y < height; ++y) {
        b.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            b.push_back(static_cast<uint8_t>(x + y + r.Below(3)));
            b.push_back(static_cast<uint8_t>(x * 2 + r.Below(2)));
            b.push_back(static_cast<uint8_t>(y * 3));
        }
    }
    return b;
}

// Long stretches of a few colours, as screen content has.
Bytes ScreenLike(size_t n, uint64_t seed) {
    TestRandom r(seed);
    Bytes b;
    while (b.size() < n) {
        uint8_t v = static_cast<uint8_t>(r.Below(4) * 60);
        b.insert(b.end(), 1 + r.Below(300), v);
        if (r.Below(4) == 0) {
            Bytes noise = RandomBytes(r.Below(20), r.Next());
            b.insert(b.end(), noise.begin(), noise.end());
        }
    }
    b.resize(n);
    return b;
}

// About 21000 bytes in one block whose matches fall on the distance codes
// 2 to 18 with the counts 1, 1, 2, 3, 5, ..., 1597: merging them makes a
// chain 16 deep, so the distance code would need 16 bits.
Bytes FibonacciDistances() {
    std::vector<uint32_t> codes;
    uint32_t a = 1, b = 1;
    for (uint32_t code = 18; code >= 2; --code) {
        codes.insert(codes.end(), a, code);
        uint32_t next = a + b;
        a = b;
        b = next;
    }
    TestRandom r(5);
    for (size_t i = codes.size(); i > 1; --i) std::swap(codes[i - 1], codes[r.Below(static_cast<uint32_t>(i))]);
    ParseBuilder builder(6);
    while (builder.size() < 800) builder.Literal();
    for (uint32_t code : codes) {
        do {
            builder.Literal();
            builder.Literal();
        } while (!builder.Match(kDistanceRanges[code].lo, kDistanceRanges[code].hi));
    }
    builder.Literal();
    builder.Literal();
    return builder.bytes();
}

// A block whose literal/length code would need 16 bits: 64 distinct bytes
// (literals of count 1, with the end of block 65 leaves of a subtree 7
// deep), then nothing but matches, of lengths 3 to 11 with the counts
// 1828, 1130, 698, 432, 266, 166, 100, 66, 34 (each count above the sum of
// all lighter nodes but one, so the nine length codes merge one by one onto
// that subtree: 7 + 9 = 16 levels). Each match copies from a random earlier
// place; the byte after it is chosen so that no earlier occurrence of the
// copied bytes goes on with it, so the greedy parse finds exactly that
// length (its source lies in a short chain, well within the 128 nodes).
Bytes DeepLiteralCode() {
    TestRandom r(12);
    Bytes b;
    for (int i = 0; i < 64; ++i) b.push_back(static_cast<uint8_t>(4 * i + 1));
    std::vector<uint32_t> lengths;
    const uint32_t counts[9] = {1828, 1130, 698, 432, 266, 166, 100, 66, 34};
    for (uint32_t i = 0; i < 9; ++i) lengths.insert(lengths.end(), counts[i], 3 + i);
    for (size_t i = lengths.size(); i > 1; --i) std::swap(lengths[i - 1], lengths[r.Below(static_cast<uint32_t>(i))]);
    std::map<uint32_t, std::vector<uint32_t>> at;  // three-byte key -> positions
    std::vector<uint32_t> perHash(32768, 0);
    auto key = [&](size_t i) { return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16; };
    auto push = [&](uint8_t v) {
        b.push_back(v);
        if (b.size() >= 3) {
            size_t i = b.size() - 3;
            at[key(i)].push_back(static_cast<uint32_t>(i));
            ++perHash[(uint32_t(b[i + 2]) << 7 ^ uint32_t(b[i + 1]) << 4 ^ b[i]) & 0x7FFF];
        }
    };
    // The bytes that must not follow the match just copied.
    std::set<uint8_t> forbidden;
    for (uint32_t length : lengths) {
        size_t p = b.size();
        for (;;) {
            uint32_t q = r.Below(static_cast<uint32_t>(p - 2));  // q <= p - 3
            if (forbidden.count(b[q])) continue;
            uint32_t h = (uint32_t(b[q + 2]) << 7 ^ uint32_t(b[q + 1]) << 4 ^ b[q]) & 0x7FFF;
            if (perHash[h] > 100) continue;
            for (uint32_t k = 0; k < length; ++k) push(b[q + k]);
            break;
        }
        forbidden.clear();
        for (uint32_t c : at[key(p)])
            if (c + 2 < p && std::equal(b.begin() + c, b.begin() + c + length, b.begin() + p))
                forbidden.insert(b[c + length]);
    }
    return b;
}
