// differential_test.cpp - the encoder's stream byte for byte against the
// slow literal model in reference_deflate.cpp: for a given input exactly one
// stream is right, so any shortcut of the encoder (its chains made for the
// whole block before the parse, eight hashes at a time, the look at a
// position's first two nodes without a branch, the filter before the match
// compare, the heap merge, the two-entry matches and the word-sized bit
// writes) that changes a single bit shows here as the first differing byte. The inputs reach the places where such shortcuts can go
// wrong: block sizes around 32768, chains at the 128-node limit, matches
// around the 256 stop and the 258 maximum, the fall-backs for codes longer
// than 15 bits, and the image rows of the PNG suite.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "deflate/inputs.h"
#include "deflate/reference_deflate.h"
#include "deflate/stream.h"
#include "support/testdata.h"
#include "encode/deflate_state.h"
#include "platform/cpu.h"

namespace {

// The encoder's stream (input in one piece, 8192 bytes of output space per
// call) must equal the reference's, on the generic loops and on the vector
// paths the processor has.
void ExpectSameStream(const std::string &name, const Bytes &data) {
    SCOPED_TRACE(name + " (" + std::to_string(data.size()) + " bytes)");
    Bytes expected = ReferenceDeflate(data);
    // The model's stream is itself checked by zlib, so that a reading shared
    // by both sides cannot pass unless it is a valid stream of the input.
    if (!data.empty()) {
        Bytes inflated;
        std::string error;
        EXPECT_TRUE(ZlibInflate(expected, &inflated, &error) && inflated == data) << "reference stream: " << error;
    }
    for (uint32_t mask : {0u, PLAT_CPU_ALL}) {
        PlatCpuSetMask(mask);
        Bytes actual = Encode(data);
        PlatCpuSetMask(PLAT_CPU_ALL);
        if (actual == expected) continue;
        size_t first =
            std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
        ADD_FAILURE() << "streams differ from byte " << first << " on: encoder " << actual.size()
                      << " bytes, reference " << expected.size() << " bytes, processor features 0x" << std::hex
                      << (PlatCpuFeatures() & mask);
    }
}

// T, then `collisions` three-byte keys that differ from T's first three bytes
// but share their hash, then T again: T's second occurrence finds its first
// one behind exactly that many skipped nodes (plus whatever the bytes
// between the keys add), so counts around 128 decide whether the walk gets
// there.
Bytes ChainLimitCase(uint32_t collisions, uint64_t seed) {
    TestRandom r(seed);
    Bytes t = RandomBytes(24, seed);
    uint32_t h = (uint32_t(t[2]) << 7 ^ uint32_t(t[1]) << 4 ^ t[0]) & 0x7FFF;
    Bytes b = t;
    uint32_t made = 0;
    while (made < collisions) {
        uint32_t b1 = r.Below(256), b2 = r.Below(256);
        uint32_t b0 = h ^ (b2 << 7) ^ (b1 << 4);
        if (b0 > 255 || (b0 == t[0] && b1 == t[1] && b2 == t[2])) continue;
        b.push_back(static_cast<uint8_t>(b0));
        b.push_back(static_cast<uint8_t>(b1));
        b.push_back(static_cast<uint8_t>(b2));
        ++made;
    }
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), t.begin(), t.begin() + 5);
    return b;
}

// A 300-byte string, then a copy of its first `newer` bytes (followed by a
// different byte) and finally the whole string again, each behind noise of
// its own so that the last copy starts a fresh search: its newest candidate
// gives `newer` bytes, the older one 258. With `newer` at 256 or above the
// walk stops before it reaches the longer one.
Bytes StopLengthCase(uint32_t newer, uint64_t seed) {
    Bytes s = RandomBytes(300, seed);
    Bytes noise1 = RandomBytes(40, seed + 1000), noise2 = RandomBytes(40, seed + 2000);
    Bytes b = s;
    b.insert(b.end(), noise1.begin(), noise1.end());
    b.insert(b.end(), s.begin(), s.begin() + newer);
    b.push_back(static_cast<uint8_t>(s[newer] ^ 0x55));
    b.insert(b.end(), noise2.begin(), noise2.end());
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Repeats of a random string of `period` bytes: matches at distance
// `period` of every length up to 258.
Bytes Periodic(size_t n, uint32_t period, uint64_t seed) {
    Bytes unit = RandomBytes(period, seed);
    Bytes b;
    while (b.size() < n) b.push_back(unit[b.size() % period]);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(DeflateDifferential, SizesAroundTheBlockBoundaries) {
    // Random bytes have few matches: the sizes decide the blocks, the block
    // buffer's one byte more and the literal tails.
    const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 32766, 32767, 32768, 32769, 32770, 65535, 65536, 65537, 65538, 98305};
    for (size_t n : sizes) ExpectSameStream("random " + std::to_string(n), RandomBytes(n, n + 1));
    for (size_t n : {4u, 5u, 6u, 32768u, 32769u, 65537u}) ExpectSameStream("equal " + std::to_string(n), Bytes(n, 0xA7));
    for (size_t n : {32768u, 32769u, 65537u}) ExpectSameStream("text " + std::to_string(n), TextLike(n, n));
    // The chains are hashed eight positions at a time and the rest one by
    // one: short blocks of repeats around those counts (a block of n bytes
    // has n - 2 positions with a whole key).
    for (size_t n = 8; n <= 27; ++n) {
        Bytes b = TextLike(n, n);
        for (size_t i = 3; i < n; i += 4) b[i] = b[i - 3];
        ExpectSameStream("short " + std::to_string(n), b);
        ExpectSameStream("short equal " + std::to_string(n), Bytes(n, 0x3C));
    }
}

TEST(DeflateDifferential, RunsTextAndImageRows) {
    Bytes runs(100000);
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>(i / 1000);
    Bytes fewValues = RandomBytes(70000, 21);
    for (auto &x : fewValues) x &= 3;
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"zeros", Bytes(100000, 0)},
        {"runs of 1000", runs},
        {"two-bit values", fewValues},
        {"text", TextLike(120000, 22)},
        {"image rows 700x90", ImageLike(700, 90, 23)},
        {"image rows 1x300", ImageLike(1, 300, 24)},
        {"screen", ScreenLike(150000, 25)},
        {"period 3", Periodic(40000, 3, 26)},
        {"period 255", Periodic(40000, 255, 27)},
        {"period 256", Periodic(40000, 256, 28)},
        {"period 257", Periodic(40000, 257, 29)},
        {"period 300", Periodic(40000, 300, 30)},
        {"period 1000", Periodic(70000, 1000, 31)},
        {"block repeated", Concat({RandomBytes(32768, 32), RandomBytes(32768, 32)})},
    };
    for (const Case &c : cases) ExpectSameStream(c.name, c.data);
}

TEST(DeflateDifferential, ChainWalkLimitAndLengthStop) {
    // A key found only behind 0 to 5 nodes of other keys: the first two
    // nodes are looked at without a branch, and a third sends the position
    // to the walk.
    for (uint32_t collisions = 0; collisions <= 5; ++collisions)
        ExpectSameStream("collisions " + std::to_string(collisions), ChainLimitCase(collisions, 200 + collisions));
    for (uint32_t collisions = 120; collisions <= 136; ++collisions)
        ExpectSameStream("collisions " + std::to_string(collisions), ChainLimitCase(collisions, collisions));
    for (uint32_t newer : {250u, 254u, 255u, 256u, 257u, 258u, 259u})
        ExpectSameStream("newer " + std::to_string(newer), StopLengthCase(newer, newer));
}

// Noise with copies at chosen distances and lengths: the first and last
// distance of every distance code that fits a block (3 .. 32767) and every
// length from 3 to 258, so that each length code and distance code is
// sent with every extra-bits width.
TEST(DeflateDifferential, MatchesOfEveryLengthAndDistanceCode) {
    std::vector<uint32_t> distances;
    for (uint32_t d = 3; d <= 32767; d = d < 4 ? d + 1 : d + (d >> 1))  // walks across the codes' bases
        distances.push_back(d);
    for (uint32_t bits = 1; bits <= 13; ++bits)
        for (uint32_t first : {1u + (2u << bits), 1u + (3u << bits)}) {
            distances.push_back(first);
            distances.push_back(first - 1);  // the last distance of the code before
        }
    Bytes data;
    uint32_t length = 3;
    for (size_t i = 0; i < distances.size(); ++i) {
        const uint32_t d = distances[i];
        if (d > 32767) continue;
        // A block of its own: noise, then `length` bytes copied from d back.
        Bytes block = RandomBytes(32768, 300 + i);
        const uint32_t at = 32768 - 300;
        if (d > at) continue;
        for (uint32_t k = 0; k < length; ++k) block[at + k] = block[at - d + k];
        data.insert(data.end(), block.begin(), block.end());
        length = length == 258 ? 3 : length + 1;
    }
    ExpectSameStream("distances and lengths", data);
    // Every length at a short distance, one after the other.
    Bytes lengths = RandomBytes(500, 400);
    for (uint32_t n = 3; n <= 258; ++n) {
        Bytes noise = RandomBytes(8, 500 + n);
        lengths.insert(lengths.end(), noise.begin(), noise.end());
        for (uint32_t k = 0; k < n; ++k) lengths.push_back(lengths[lengths.size() - 400]);
    }
    ExpectSameStream("every length", lengths);
}

TEST(DeflateDifferential, FallBacksForCodesLongerThan15Bits) {
    Bytes distances = FibonacciDistances(), literals = DeepLiteralCode();
    ExpectSameStream("distance code", distances);
    ExpectSameStream("literal/length code", literals);
    // Both in one stream, cut into blocks at other places.
    ExpectSameStream("both", Concat({literals, distances, literals}));
}

// Many inputs made of pieces of every kind above, of random sizes, so that
// block boundaries fall anywhere among runs, text and rows.
TEST(DeflateDifferential, RandomMixtures) {
    TestRandom r(50);
    for (int i = 0; i < 120; ++i) {
        Bytes data;
        size_t target = 1 + r.Below(i % 4 == 0 ? 90000 : 9000);
        while (data.size() < target) {
            size_t n = 1 + r.Below(3000);
            uint64_t seed = r.Next();
            switch (r.Below(6)) {
                case 0: data = Concat({data, RandomBytes(n, seed)}); break;
                case 1: data = Concat({data, TextLike(n, seed)}); break;
                case 2: data = Concat({data, ImageLike(1 + r.Below(60), 1 + r.Below(8), seed)}); break;
                case 3: data = Concat({data, ScreenLike(n, seed)}); break;
                case 4: data = Concat({data, Periodic(n, 1 + r.Below(400), seed)}); break;
                default:  // a copy of an earlier stretch, maybe far back
                    if (!data.empty()) {
                        size_t from = r.Below(static_cast<uint32_t>(data.size()));
                        size_t len = std::min<size_t>(n, data.size() - from);
                        Bytes copy(data.begin() + from, data.begin() + from + len);
                        data = Concat({data, copy});
                    }
            }
        }
        ExpectSameStream("mixture " + std::to_string(i), data);
    }
}

// The reference's stream also comes out when the input arrives in pieces
// and the output space is small: the resumable steps add nothing of their
// own (the fast body loop hands over to the careful one at 8 free bytes).
TEST(DeflateDifferential, CutInputAndSmallOutputSpace) {
    const Bytes inputs[] = {TextLike(70000, 60), ImageLike(300, 80, 61), DeepLiteralCode()};
    for (const Bytes &data : inputs) {
        Bytes expected = ReferenceDeflate(data);
        for (uint32_t space : {1u, 7u, 8u, 9u, 17u, 4099u})
            for (uint32_t cut : {1u, 333u, 32769u}) {
                SCOPED_TRACE("space " + std::to_string(space) + ", pieces of " + std::to_string(cut));
                EXPECT_EQ(Encode(data, {cut}, space), expected);
            }
    }
}

// The merge alone against the encoder's, on count tables with many ties,
// on Fibonacci counts that need more than 15 bits (unlimited) or more than
// the depth bound allows (limited: the overflow, which the code-length
// alphabet itself never reaches, so only a wider table shows it).
TEST(DeflateDifferential, CodeLengthsOfCountTables) {
    TestRandom r(40);
    std::vector<std::vector<uint32_t>> tables;
    for (uint16_t size : {kLitLenSymbols, kDistSymbols, kCodeLenSymbols})
        for (uint32_t maxCount : {1u, 2u, 3u, 8u, 100u, 30000u})
            for (int k = 0; k < 20; ++k) {
                std::vector<uint32_t> t(size, 0);
                for (auto &c : t) c = r.Below(3) == 0 ? 0 : 1 + r.Below(maxCount);
                tables.push_back(t);
            }
    for (uint16_t size : {kLitLenSymbols, kDistSymbols, kCodeLenSymbols}) {
        std::vector<uint32_t> fib(size, 0);
        uint32_t a = 1, b = 1;
        for (uint32_t s = 0; s < size && a < 40000; ++s) {
            fib[s] = a;
            uint32_t next = a + b;
            a = b;
            b = next;
        }
        tables.push_back(fib);
        std::reverse(fib.begin(), fib.end());
        tables.push_back(fib);
    }
    // Leaves and chains that end as nodes too high for the depth bound.
    std::vector<uint32_t> high = {1,   1,   2,    3,    5,    8,    13,   13,   26,   39,    65,    104,  157,
                                  157, 314, 471,  785,  1256, 1900, 1900, 3800, 5700, 9500, 15200, 60000};
    high.resize(kDistSymbols, 0);
    tables.push_back(high);
    size_t overflows = 0, fallBacks = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
        const std::vector<uint32_t> &counts = tables[i];
        SCOPED_TRACE("table " + std::to_string(i));
        auto *table = FreqTableCreate(static_cast<uint16_t>(counts.size()));
        ASSERT_NE(table, nullptr);
        for (size_t s = 0; s < counts.size(); ++s) {
            table->entries[s].count = static_cast<uint16_t>(counts[s]);
            table->total += counts[s];
        }
        for (bool limited : {false, true}) {
            // The code-length alphabet is only ever built limited.
            if (!limited && counts.size() == kCodeLenSymbols) continue;
            bool special = false;
            std::vector<uint8_t> expected = ReferenceCodeLengths(counts, limited, &special);
            if (limited) {
                MergeCodeLengthsReference(table, true);
            } else {
                ASSERT_EQ(BuildCodeLengths(table, false), 0);
            }
            std::vector<uint8_t> actual(counts.size());
            for (size_t s = 0; s < counts.size(); ++s) actual[s] = table->entries[s].length;
            EXPECT_EQ(actual, expected) << (limited ? "limited" : "unlimited");
            if (special) ++(limited ? overflows : fallBacks);
        }
        FreqTableFree(table);
    }
    // The tables reach both special cases.
    EXPECT_GT(overflows, 0u);
    EXPECT_GT(fallBacks, 0u);
}

// The image data of every PNG file of the suite that zlib can inflate: rows
// of every colour type and depth behind their filter bytes.
Bytes SuiteImageData(const std::filesystem::path &file, bool *ok) {
    *ok = false;
    std::ifstream in(file, std::ios::binary);
    Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes idat;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t length = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        if (length > png.size() - pos - 12) break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &png[pos + 8], &png[pos + 8] + length);
        pos += 12 + length;
    }
    Bytes rows;
    if (idat.empty() || !ZlibInflate(idat, &rows)) return {};
    *ok = true;
    return rows;
}

TEST(DeflateDifferential, PngSuiteImageRows) {
    std::vector<std::string> names;
    ASSERT_TRUE(testdata::SuiteNames(&names));
    std::vector<std::filesystem::path> files;
    for (const std::string &n : names) files.push_back(testdata::SuitePath(n));
    size_t compared = 0;
    Bytes all;
    for (const auto &f : files) {
        bool ok = false;
        Bytes rows = SuiteImageData(f, &ok);
        if (!ok) continue;  // the damaged files of the suite
        ExpectSameStream(f.filename().string(), rows);
        all.insert(all.end(), rows.begin(), rows.end());
        ++compared;
    }
    EXPECT_GT(compared, 140u);
    ExpectSameStream("the whole suite's rows in one stream", all);
}

}  // namespace
