// compact_test.cpp - the compact deflate encoder: every level's streams
// inflate with zlib to their input, the block kinds and the split follow
// cost, matches reach across segment edges into the dictionary, the
// stream is the same however many threads run the segments, and the
// optimal length-limited code lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "compact/inputs.h"
#include "encode/compact/compact_internal.h"

using namespace compacttest;

namespace {

struct NamedInput {
    const char *name;
    Bytes bytes;
};

std::vector<NamedInput> RoundTripInputs() {
    Bytes twoSegments = Mixed(kCompactSegmentBytes + 70000, 11);
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"three bytes", {'a', 'b', 'c'}},
        {"zeros 70000", Bytes(70000, 0)},
        {"noise 150000", Random(150000, 1)},
        {"text 100000", Text(100000, 2)},
        {"small alphabet 100000", Random(100000, 3, 6)},
        {"mixed 300000", Mixed(300000, 4)},
        {"mixed, two segments", twoSegments},
    };
}

TEST(CompactRoundTrip, EveryLevelInflatesWithZlib) {
    for (const NamedInput &in : RoundTripInputs()) {
        for (int level = kCompactLevelMin; level <= kCompactLevelMax; ++level) {
            SCOPED_TRACE(std::string(in.name) + ", level " + std::to_string(level));
            Bytes stream = Compress(in.bytes, level), out;
            ASSERT_GE(stream.size(), 7u);
            EXPECT_EQ(stream[0], 0x78);
            EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
            ASSERT_TRUE(ZlibInflates(stream, in.bytes, &out));
            EXPECT_TRUE(out == in.bytes);
        }
    }
}

TEST(CompactRoundTrip, RandomisedInputsAndLevels) {
    Rng r(99);
    for (int i = 0; i < 60; ++i) {
        size_t n = r.Below(4) == 0 ? r.Below(200000) : r.Below(3000);
        int level = 1 + static_cast<int>(r.Below(kCompactLevelMax));
        Bytes in = r.Below(2) ? Mixed(n, r.Next()) : Random(n, r.Next(), 1 + r.Below(256));
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(n) + " bytes, level " +
                     std::to_string(level));
        Bytes stream = Compress(in, level), out;
        ASSERT_TRUE(ZlibInflates(stream, in, &out));
        EXPECT_TRUE(out == in);
    }
}

TEST(CompactRoundTrip, HigherLevelsAreNotLarger) {
    // Not a law for every input, but for these the thorough parse must win.
    for (const Bytes &in : {Text(200000, 5), Mixed(400000, 6)}) {
        size_t fast = Compress(in, 1).size(), normal = Compress(in, kCompactLevelDefault).size(),
               thorough = Compress(in, kCompactLevelMax).size();
        EXPECT_LE(normal, fast);
        EXPECT_LE(thorough, normal);
    }
}

// Deep in noise the fast and default levels search only now and then; a
// copy of earlier noise must still be found whole, from its first byte
// (a match found late reaches back over the literals before it): the
// stream is the noise around it (stored, or coded at about 8 bits a
// byte) and little more.
TEST(CompactRoundTrip, CopiesInNoiseFoundFromTheirFirstByte) {
    const Bytes before = Random(40000, 21), after = Random(20000, 22);
    for (size_t copyLen : {2000u, 15000u}) {
        Bytes in = before;
        in.insert(in.end(), before.begin() + 20000, before.begin() + 20000 + copyLen);
        in.insert(in.end(), after.begin(), after.end());
        for (int level = kCompactLevelMin; level <= kCompactLevelMax; ++level) {
            SCOPED_TRACE("copy of " + std::to_string(copyLen) + ", level " + std::to_string(level));
            Bytes stream = Compress(in, level), out;
            ASSERT_TRUE(ZlibInflates(stream, in, &out));
            EXPECT_LT(stream.size(), before.size() + after.size() + 400);
        }
    }
}

// ---- Blocks -----------------------------------------------------------------------

TEST(CompactBlocks, KindChosenByCost) {
    struct Case {
        const char *name;
        Bytes input;
        int type;  // the type every block but an empty stored one must have
    };
    const Case cases[] = {
        {"noise is stored", Random(200000, 7), 0},
        {"a few bytes take the fixed code", {'a', 'b', 'c', 'a', 'b', 'c', 'x'}, 1},
        {"text takes a dynamic code", Text(50000, 8), 2},
    };
    for (const Case &c : cases) {
        for (int level : {1, kCompactLevelDefault, kCompactLevelMax}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            Bytes stream = Compress(c.input, level);
            std::vector<BlockInfo> blocks = Blocks(stream, c.input.size());
            ASSERT_FALSE(blocks.empty());
            for (const BlockInfo &b : blocks) EXPECT_EQ(b.type, c.type) << "block at " << b.outputStart;
        }
    }
}

TEST(CompactBlocks, SplitWhereTheStatisticsChange) {
    // 96 KiB over bytes 0-15, then 96 KiB over bytes 200-255: one code for
    // both halves costs more than a second header.
    const size_t half = 96 * 1024;
    Bytes in = Random(half, 9, 16, 0), second = Random(half, 10, 56, 200);
    in.insert(in.end(), second.begin(), second.end());
    for (int level = kCompactLevelMin; level <= kCompactLevelMax; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        Bytes stream = Compress(in, level), out;
        ASSERT_TRUE(ZlibInflates(stream, in, &out));
        std::vector<BlockInfo> blocks = Blocks(stream, in.size());
        ASSERT_GE(blocks.size(), 2u);
        const size_t piece = compact::ParamsForLevel(level).pieceBytes;
        bool nearMiddle = false;
        for (const BlockInfo &b : blocks)
            if (b.outputStart + piece >= half && b.outputStart <= half + piece) nearMiddle = true;
        EXPECT_TRUE(nearMiddle);
        // Each half alone is about 4 and 6 bits a byte; one code for both
        // would cost some 7.
        EXPECT_LT(stream.size(), half * (4 + 6) / 8 + half / 50);
    }
}

// ---- Segments --------------------------------------------------------------------------

TEST(CompactSegments, MatchesReachIntoTheDictionary) {
    // Segment 1 begins with copies of bytes of segment 0 at distances of
    // 20000 and exactly 32768 (the longest a match may reach): random bytes
    // that only the dictionary can compress.
    Bytes data = Random(kCompactSegmentBytes, 12);
    const size_t copy = 6000;
    for (size_t dist : {size_t(20000), size_t(kCompactWindow)}) {
        size_t from = data.size() - dist;
        for (size_t i = 0; i < copy; ++i) data.push_back(data[from + i]);
    }
    Bytes tail = Random(3000, 13);
    data.insert(data.end(), tail.begin(), tail.end());
    ASSERT_EQ(CompactSegmentCount(data.size()), 2u);
    for (int level : {1, kCompactLevelDefault, kCompactLevelMax}) {
        SCOPED_TRACE("level " + std::to_string(level));
        CompactSegment s;
        CompactSegmentSetup(&s, data.data(), data.size(), 1, level);
        EXPECT_EQ(s.dictBytes, kCompactWindow);
        EXPECT_EQ(s.bytes, 2 * copy + tail.size());
        ASSERT_EQ(CompactSegmentRun(&s), 0);
        // The copies cost a few matches; the random tail its own size.
        EXPECT_LT(s.outBytes, tail.size() + 400);
        CompactSegmentRelease(&s);
        Bytes stream = Compress(data, level), out;
        ASSERT_TRUE(ZlibInflates(stream, data, &out));
        EXPECT_TRUE(out == data);
    }
}

TEST(CompactSegments, CutDependsOnTheLengthAlone) {
    EXPECT_EQ(CompactSegmentCount(0), 1u);
    EXPECT_EQ(CompactSegmentCount(1), 1u);
    EXPECT_EQ(CompactSegmentCount(kCompactSegmentBytes), 1u);
    EXPECT_EQ(CompactSegmentCount(kCompactSegmentBytes + 1), 2u);
    Bytes data(2 * kCompactSegmentBytes + 5, 1);
    CompactSegment s[3];
    for (size_t i = 0; i < 3; ++i) CompactSegmentSetup(&s[i], data.data(), data.size(), i, 4);
    EXPECT_EQ(s[0].dictBytes, 0u);
    EXPECT_EQ(s[0].window, data.data());
    EXPECT_EQ(s[1].dictBytes, kCompactWindow);
    EXPECT_EQ(s[1].window + s[1].dictBytes, data.data() + kCompactSegmentBytes);
    EXPECT_EQ(s[2].bytes, 5u);
    EXPECT_FALSE(s[0].final);
    EXPECT_FALSE(s[1].final);
    EXPECT_TRUE(s[2].final);
}

struct Threads {
    unsigned count;
    bool backwards;  // the last segments first, to show that order does not matter
};

void RunOnThreads(CompactSegment *segments, size_t count, void *context) {
    const Threads *t = static_cast<const Threads *>(context);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < t->count; ++k)
        pool.emplace_back([=] {
            for (size_t i = k; i < count; i += t->count)
                CompactSegmentRun(&segments[t->backwards ? count - 1 - i : i]);
        });
    for (std::thread &th : pool) th.join();
}

TEST(CompactSegments, SameStreamForAnyNumberOfThreads) {
    Bytes data = Mixed(3 * kCompactSegmentBytes + 12345, 14);
    for (int level : {2, kCompactLevelDefault, 8}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Bytes serial = Compress(data, level), out;
        ASSERT_TRUE(ZlibInflates(serial, data, &out));
        EXPECT_TRUE(out == data);
        for (Threads t : {Threads{1, true}, Threads{2, false}, Threads{3, true}, Threads{8, false}}) {
            Bytes parallel = Compress(data, level, RunOnThreads, &t);
            EXPECT_TRUE(parallel == serial) << t.count << " threads";
        }
    }
}

TEST(CompactSegments, EveryBlockButTheLastIsNotFinal) {
    // Streams of several segments end each segment with an empty stored
    // block; zlib would stop at a BFINAL anywhere else and find bytes left.
    Bytes data = Mixed(2 * kCompactSegmentBytes + 100, 15);
    Bytes stream = Compress(data, 3);
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    Bytes out(data.size());
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    EXPECT_EQ(z.total_out, data.size());
    inflateEnd(&z);
}

// ---- Code lengths ----------------------------------------------------------------------------

uint64_t Cost(const uint32_t *freq, const uint8_t *lengths, uint32_t n) {
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; ++i) c += uint64_t(freq[i]) * lengths[i];
    return c;
}

// The least cost of any complete prefix code with lengths 1..limit for the
// used symbols, by trying every assignment (small n only).
uint64_t BruteForceCost(const std::vector<uint32_t> &freq, uint32_t limit) {
    std::vector<uint32_t> used;
    for (uint32_t f : freq)
        if (f) used.push_back(f);
    uint64_t best = UINT64_MAX;
    std::vector<uint32_t> len(used.size(), 1);
    for (;;) {
        uint64_t kraft = 0, cost = 0;  // in units of 2^-limit
        for (size_t i = 0; i < used.size(); ++i) {
            kraft += uint64_t(1) << (limit - len[i]);
            cost += uint64_t(used[i]) * len[i];
        }
        if (kraft == (uint64_t(1) << limit)) best = std::min(best, cost);
        size_t i = 0;
        while (i < len.size() && ++len[i] > limit) len[i++] = 1;
        if (i == len.size()) break;
    }
    return best;
}

TEST(CompactCodeLengths, OptimalUnderTheLimit) {
    Rng r(17);
    for (int t = 0; t < 300; ++t) {
        uint32_t n = 2 + r.Below(6), limit = 3 + r.Below(2);
        if ((1u << limit) < n) continue;
        std::vector<uint32_t> freq(n);
        for (uint32_t &f : freq) f = r.Below(3) == 0 ? 0 : 1 + r.Below(r.Below(2) ? 10 : 10000);
        uint32_t usedCount = 0;
        for (uint32_t f : freq) usedCount += f != 0;
        if (usedCount < 2) continue;
        uint8_t lengths[8];
        compact::BuildLengths(freq.data(), n, limit, lengths);
        EXPECT_EQ(Cost(freq.data(), lengths, n), BruteForceCost(freq, limit)) << "case " << t;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(lengths[i] == 0, freq[i] == 0);
    }
}

TEST(CompactCodeLengths, CompleteAndWithinTheLimit) {
    Rng r(18);
    for (int t = 0; t < 200; ++t) {
        const bool codeLen = t % 2;
        uint32_t n = codeLen ? compact::kCodeLenCodes : compact::kLitLenCodes;
        uint32_t limit = codeLen ? compact::kMaxCodeLenBits : compact::kMaxCodeBits;
        std::vector<uint32_t> freq(n);
        // Counts that grow like Fibonacci numbers force the limit.
        uint32_t a = 1, b = 1;
        for (uint32_t i = 0; i < n; ++i) {
            if (t % 4 < 2) {
                freq[i] = r.Below(3) ? r.Below(100000) : 0;
            } else {
                freq[i] = a;
                uint32_t c = std::min<uint32_t>(a + b, 1u << 30);
                a = b;
                b = c;
            }
        }
        uint8_t lengths[compact::kLitLenCodes];
        compact::BuildLengths(freq.data(), n, limit, lengths);
        uint64_t kraft = 0;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_LE(lengths[i], limit);
            if (lengths[i]) kraft += uint64_t(1) << (limit - lengths[i]);
        }
        EXPECT_EQ(kraft, uint64_t(1) << limit) << "case " << t;
    }
}

TEST(CompactCodeLengths, OneOrNoSymbolStillGivesACompleteCode) {
    for (uint32_t used : {0u, 1u, 7u}) {
        uint32_t freq[compact::kCodeLenCodes] = {};
        if (used) freq[used] = 5;
        uint8_t lengths[compact::kCodeLenCodes];
        compact::BuildLengths(freq, compact::kCodeLenCodes, compact::kMaxCodeLenBits, lengths);
        uint32_t ones = 0;
        for (uint8_t l : lengths) {
            EXPECT_LE(l, 1);
            ones += l;
        }
        EXPECT_EQ(ones, 2u);
        if (used) {
            EXPECT_EQ(lengths[used], 1);
        }
    }
}

}  // namespace
