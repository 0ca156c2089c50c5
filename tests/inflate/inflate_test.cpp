// inflate_test.cpp - the inflater against zlib-made streams and hand-made
// edge cases, fed whole and in pieces down to one byte, with the fast loop
// and with the step-by-step path alone (whose results must be the same).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "inflate_helpers.h"
#include "platform/platform.h"

namespace {

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

// Test data of several kinds.
std::vector<uint8_t> MakeData(int kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> d(size);
    switch (kind) {
    case 0:  // noise: stored or nearly literal-only
        for (auto &b : d) b = static_cast<uint8_t>(rng());
        break;
    case 1: {  // text: words from a small vocabulary
        const char *words[] = {"png ", "chunk ", "inflate ", "window ", "the ", "a ", "zlib\n", "row "};
        size_t i = 0;
        while (i < size) {
            for (const char *c = words[rng() % 8]; *c && i < size; ++c) d[i++] = static_cast<uint8_t>(*c);
        }
        break;
    }
    case 2: {  // photo-like rows: a gradient with noise, a filter byte per row
        for (size_t i = 0; i < size; ++i)
            d[i] = i % 301 == 0 ? 1 : static_cast<uint8_t>((i % 301) / 3 + rng() % 5);
        break;
    }
    default: {  // screen-like: long runs and repeated far rows
        for (size_t i = 0; i < size; ++i) {
            if (i >= 4000 && rng() % 4 != 0) {
                d[i] = d[i - 4000];
            } else {
                d[i] = static_cast<uint8_t>((i / 700) * 37);
            }
        }
        break;
    }
    }
    return d;
}

// Runs `stream` through both paths with the given pieces, taking the
// output into output space (with no hint, and with a hint too short for
// the stream, whose window must grow) and straight from the window (with
// the exact hint, as a page gives it, and with none); every run must give
// `expect`, and both paths the same call-by-call results.
void ExpectDecodes(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &expect,
                   const std::function<uint32_t(size_t)> &in, const std::function<uint32_t(size_t)> &out) {
    struct Way {
        const char *name;
        bool direct;
        uint32_t hint;
    };
    const uint32_t size = static_cast<uint32_t>(expect.size());
    const Way ways[] = {{"output space", false, 0},
                        {"output space, short hint", false, size / 3 + 1},
                        {"direct, exact hint", true, size},
                        {"direct, no hint", true, 0}};
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        RunWay way;
        way.direct = w.direct;
        way.hint = w.hint;
        InflateRun fast = RunInflate(stream, in, out, way);
        way.fast = false;
        InflateRun slow = RunInflate(stream, in, out, way);
        ASSERT_EQ(fast.result, kInflateDone);
        ASSERT_EQ(slow.result, kInflateDone);
        ASSERT_EQ(fast.out.size(), expect.size());
        ASSERT_TRUE(fast.out == expect);
        ASSERT_TRUE(slow.out == expect);
        ASSERT_TRUE(fast.trace == slow.trace);
    }
}

// zlib at every level and strategy, on every kind of data, whole and as a
// page feeds it (8192-byte pieces both ways).
TEST(Inflate, ZlibStreamsAllLevelsAndStrategies) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY, Z_FIXED};
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<uint8_t> data = MakeData(kind, 150000, 100 + kind);
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                SCOPED_TRACE(testing::Message() << "kind " << kind << " level " << level << " strategy " << strategy);
                std::vector<uint8_t> z = ZlibCompress(data, level, strategy);
                ExpectDecodes(z, data, Fixed(1u << 30), Fixed(1u << 20));
                ExpectDecodes(z, data, Fixed(8192), Fixed(8192));
            }
        }
    }
}

// Every split of input and output: one byte, small primes, random pieces.
TEST(Inflate, PiecesOfAnySize) {
    std::mt19937 rng(5);
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<uint8_t> data = MakeData(kind, 70000, 7 + kind);
        for (int level : {1, 6, 9}) {
            std::vector<uint8_t> z = ZlibCompress(data, level, kind == 3 ? Z_RLE : Z_DEFAULT_STRATEGY);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " level " << level);
            ExpectDecodes(z, data, Fixed(1), Fixed(8192));
            ExpectDecodes(z, data, Fixed(8192), Fixed(1));
            ExpectDecodes(z, data, Fixed(3), Fixed(7));
            std::vector<uint32_t> ins(200000), outs(200000);
            for (auto &v : ins) v = 1 + rng() % 300;
            for (auto &v : outs) v = 1 + rng() % 40000;
            ExpectDecodes(z, data, [&](size_t i) { return ins[i % ins.size()]; },
                          [&](size_t i) { return outs[i % outs.size()]; });
        }
    }
}

// Random streams: random data of random sizes at random settings, with
// small windows too.
TEST(Inflate, RandomStreamsBothPathsAgree) {
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        int kind = static_cast<int>(rng() % 4);
        std::vector<uint8_t> data = MakeData(kind, 1 + rng() % 120000, static_cast<uint32_t>(rng()));
        int level = static_cast<int>(rng() % 10);
        int windowBits = 9 + static_cast<int>(rng() % 7);
        std::vector<uint8_t> z = ZlibCompress(data, level, Z_DEFAULT_STRATEGY, windowBits,
                                              1 + static_cast<int>(rng() % 9));
        uint32_t inMax = 1 + rng() % 9000, outMax = 1 + rng() % 9000;
        std::mt19937 pieces(static_cast<uint32_t>(rng()));
        std::vector<uint32_t> ins(4096), outs(4096);
        for (auto &v : ins) v = 1 + pieces() % inMax;
        for (auto &v : outs) v = 1 + pieces() % outMax;
        SCOPED_TRACE(testing::Message() << "round " << round);
        ExpectDecodes(z, data, [&](size_t i) { return ins[i % ins.size()]; },
                      [&](size_t i) { return outs[i % outs.size()]; });
    }
}

// Damaged streams (bits flipped, bytes overwritten, cut short): both paths
// fail alike, at the same call, having delivered the same bytes.
TEST(Inflate, DamagedStreamsFailAlikeOnBothPaths) {
    std::mt19937 rng(2024);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> data = MakeData(static_cast<int>(rng() % 4), 1000 + rng() % 60000,
                                             static_cast<uint32_t>(rng()));
        std::vector<uint8_t> z = ZlibCompress(data, 1 + static_cast<int>(rng() % 9),
                                              round % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        int damage = 1 + static_cast<int>(rng() % 4);
        for (int d = 0; d < damage; ++d) {
            size_t at = 2 + rng() % (z.size() - 2);
            if (rng() % 2) z[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            else z[at] = static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) z.resize(2 + rng() % (z.size() - 2));
        uint32_t inPiece = rng() % 2 ? 8192 : 1 + rng() % 64;
        uint32_t outPiece = rng() % 2 ? 8192 : 1 + rng() % 5000;
        RunWay way;
        way.direct = round % 3 == 0;  // a page's way: straight from the window
        way.hint = way.direct ? static_cast<uint32_t>(data.size()) : 0;
        InflateRun fast = RunInflate(z, Fixed(inPiece), Fixed(outPiece), way);
        way.fast = false;
        InflateRun slow = RunInflate(z, Fixed(inPiece), Fixed(outPiece), way);
        SCOPED_TRACE(testing::Message() << "round " << round << (way.direct ? " direct" : ""));
        ASSERT_EQ(fast.result, slow.result);
        ASSERT_TRUE(fast.trace == slow.trace);
        ASSERT_TRUE(fast.out == slow.out);
        if (fast.result < 0) ++failures;
    }
    EXPECT_GT(failures, 10);  // some damage does reach the decoder's checks (most decodes to other bytes)
}

// ---- Hand-made streams ------------------------------------------------------

// zlib header 78 01 (CM 8, CINFO 7, check bits making 0x7801 % 31 == 0).
void ZlibHeader(BitWriter &w) {
    w.Byte(0x78);
    w.Byte(0x01);
}

// A fixed-code literal/length symbol (RFC 1951, 3.2.6).
void FixedSymbol(BitWriter &w, uint32_t sym) {
    if (sym < 144) w.PutCode(0x30 + sym, 8);
    else if (sym < 256) w.PutCode(0x190 + sym - 144, 9);
    else if (sym < 280) w.PutCode(sym - 256, 7);
    else w.PutCode(0xC0 + sym - 280, 8);
}

// A fixed block's length 3..258 as symbol and extra bits, and a distance.
void FixedLength(BitWriter &w, uint32_t len) {
    static const uint16_t base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int r = 28;
    while (base[r] > len) --r;
    FixedSymbol(w, 257 + r);
    w.Put(len - base[r], extra[r]);
}
void Distance(BitWriter &w, uint32_t dist, bool fixed, const std::vector<uint32_t> *codes = nullptr,
              const std::vector<uint8_t> *lens = nullptr) {
    static const uint32_t base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                                    6145, 8193, 12289, 16385, 24577};
    int d = 29;
    while (base[d] > dist) --d;
    if (fixed) w.PutCode(d, 5);
    else w.PutCode((*codes)[d], (*lens)[d]);
    w.Put(dist - base[d], d < 4 ? 0 : d / 2 - 1);
}

// A dynamic block header whose code-length code is complete, as DEFLATE
// readers require: code-length symbols 0-12 get 4 bits (codes 0-12), 13-18
// get 5 (codes 26-31); then the given sequence of code-length symbols
// (values 0..18, with their extra bits).
struct ClItem {
    uint32_t symbol;      // 0..18
    uint32_t extra = 0;   // extra-bit value of 16, 17, 18
};
uint32_t ClLength(uint32_t symbol) { return symbol < 13 ? 4 : 5; }
uint32_t ClCode(uint32_t symbol) { return symbol < 13 ? symbol : 26 + (symbol - 13); }
void DynamicHeader(BitWriter &w, bool final, uint32_t hlit, uint32_t hdist,
                   const std::vector<ClItem> &items) {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put(final ? 1 : 0, 1);  // BFINAL
    w.Put(2, 2);              // BTYPE 2
    w.Put(hlit - 257, 5);     // HLIT
    w.Put(hdist - 1, 5);      // HDIST
    w.Put(19 - 4, 4);         // HCLEN: all 19 lengths follow
    for (uint8_t symbol : kOrder) w.Put(ClLength(symbol), 3);
    for (const ClItem &it : items) {
        w.PutCode(ClCode(it.symbol), static_cast<int>(ClLength(it.symbol)));
        if (it.symbol == 16) w.Put(it.extra, 2);
        if (it.symbol == 17) w.Put(it.extra, 3);
        if (it.symbol == 18) w.Put(it.extra, 7);
    }
}
// The code-length items giving literal/length and distance lengths as is.
std::vector<ClItem> Plain(const std::vector<uint8_t> &lit, const std::vector<uint8_t> &dist) {
    std::vector<ClItem> items;
    for (uint8_t l : lit) items.push_back({l});
    for (uint8_t l : dist) items.push_back({l});
    return items;
}

InflateRun Whole(const std::vector<uint8_t> &s, bool fast = true) {
    return RunInflate(s, Fixed(1u << 20), Fixed(1u << 20), fast);
}

// Both paths, whole and one byte at a time, give `result` (and `out` when 3).
void ExpectBoth(const std::vector<uint8_t> &s, int32_t result, const std::vector<uint8_t> &out = {}) {
    for (bool fast : {true, false}) {
        for (uint32_t piece : {1u << 20, 1u}) {
            InflateRun r = RunInflate(s, Fixed(piece), Fixed(piece), fast);
            EXPECT_EQ(r.result, result) << "fast " << fast << " piece " << piece;
            if (result == kInflateDone) {
                EXPECT_TRUE(r.out == out) << "fast " << fast << " piece " << piece;
            }
        }
    }
}

TEST(InflateEdges, HeaderChecks) {
    struct Case {
        uint8_t cmf, flg;
        int32_t result;
        const char *why;
    };
    // FLG is chosen so that CMF*256+FLG is a multiple of 31 unless noted.
    const Case cases[] = {
        {0x78, 0x02, -30, "check fails"},
        {0x77, 0x00, -30, "check fails although the method is also wrong (check comes first)"},
        {0x77, 0x09, -29, "method 7 (0x7709 = 31*983)"},
        {0x78, 0xBB, -28, "FDICT set (0x78BB = 31*998)"},
        {0x77, 0x28, -29, "method 7 and FDICT set (0x7728 = 31*984): the method comes first"},
        {0xF8, 0x1F, 3, "CINFO 15 is accepted (0xF81F = 31*2049): then an empty stored block"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.result != 3 || (c.cmf * 256 + c.flg) % 31 == 0) << c.why;
        BitWriter w;
        w.Byte(c.cmf);
        w.Byte(c.flg);
        w.Put(1, 1);  // BFINAL
        w.Put(0, 2);  // stored
        w.Align();
        w.Put(0, 16);       // LEN 0
        w.Put(0xFFFF, 16);  // NLEN
        ExpectBoth(w.Done(), c.result);
    }
}

TEST(InflateEdges, BlockTypeThreeAndStoredLengthCheck) {
    BitWriter a;
    ZlibHeader(a);
    a.Put(1, 1);  // BFINAL
    a.Put(3, 2);  // BTYPE 3
    ExpectBoth(a.Done(), -26);

    BitWriter b;
    ZlibHeader(b);
    b.Put(1, 1);  // BFINAL
    b.Put(0, 2);  // stored
    b.Align();
    b.Put(5, 16);       // LEN 5
    b.Put(0xFFFB, 16);  // NLEN: ~5 is 0xFFFA, so this is wrong
    ExpectBoth(b.Done(), -23);
}

// An empty stored block ends at once; a stored block then a fixed block
// that copies from it gives the stored bytes again; after the end every
// call returns 3 and consumes nothing of the trailer that follows.
TEST(InflateEdges, StoredBlocksAndHistory) {
    BitWriter w;
    ZlibHeader(w);
    w.Put(0, 1);  // not final
    w.Put(0, 2);  // stored
    w.Align();
    w.Put(0, 16);       // LEN 0
    w.Put(0xFFFF, 16);  // NLEN
    w.Put(0, 1);  // not final
    w.Put(0, 2);  // stored
    w.Align();
    w.Put(6, 16);       // LEN 6
    w.Put(0xFFF9, 16);  // NLEN
    for (char c : std::string("qorpng")) w.Byte(static_cast<uint8_t>(c));
    w.Put(1, 1);  // final
    w.Put(1, 2);  // fixed codes
    FixedLength(w, 6);
    Distance(w, 6, true);  // the six stored bytes again
    FixedSymbol(w, 256);
    w.Align();
    for (int i = 0; i < 4; ++i) w.Byte(0xAA);  // stands for the Adler-32 trailer
    std::vector<uint8_t> s = w.Done();
    ExpectBoth(s, 3, Bytes("qorpngqorpng"));

    // Further calls: 3 at once, nothing consumed or delivered.
    InflateBox box;
    InflateState *st = box.state;
    uint8_t out[64];
    InflateSetInput(st, s.data(), static_cast<uint32_t>(s.size()));
    InflateSetOutput(st, out, sizeof out);
    ASSERT_EQ(Inflate(st), 3);
    const uint8_t *in = InflateInputNext(st);
    uint8_t *o = InflateOutputNext(st);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Inflate(st), 3);
        EXPECT_EQ(InflateInputNext(st), in);
        EXPECT_EQ(InflateOutputNext(st), o);
    }
}

// A stored block whose input and output space run out at the same byte:
// the call reports the full output (2), and the next call, given new space,
// asks for input (1).
TEST(InflateEdges, StoredCopyFillingTheOutputAsTheInputEnds) {
    const std::vector<uint8_t> s = {0x78, 0x01, 0x01, 4, 0, 0xFB, 0xFF, 'a', 'b', 'c', 'd'};
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "step");
        InflateBox box;
        InflateState *st = box.state;
        st->fastDisabled = fast ? 0 : 1;
        uint8_t out[4];
        InflateSetInput(st, s.data(), 9);  // the stored bytes up to "ab"
        InflateSetOutput(st, out, 2);
        EXPECT_EQ(Inflate(st), kInflateOutputFull);
        EXPECT_EQ(InflateInputLeft(st), 0u);
        InflateSetOutput(st, out + 2, 2);
        EXPECT_EQ(Inflate(st), kInflateNeedInput);
        InflateSetInput(st, s.data() + 9, 2);
        EXPECT_EQ(Inflate(st), kInflateDone);
        EXPECT_EQ(std::string(out, out + 4), "abcd");
    }
}

// Distance 1, length 258: one byte repeated; zero distance lengths with a
// literal-only block; a single distance code of length 1.
TEST(InflateEdges, CopiesAndDistanceCodes) {
    {
        BitWriter w;
        ZlibHeader(w);
        w.Put(1, 1);  // final
        w.Put(1, 2);  // fixed
        FixedSymbol(w, 'z');
        FixedLength(w, 258);
        Distance(w, 1, true);
        FixedSymbol(w, 256);
        ExpectBoth(w.Done(), 3, std::vector<uint8_t>(259, 'z'));
    }
    // Dynamic block: 257 literal/length codes of which 'a', 'b', 256 and 257
    // (length 3) have length 2; one distance code, symbol 0, of length 1.
    std::vector<uint8_t> lit(258, 0);
    lit['a'] = lit['b'] = lit[256] = lit[257] = 2;
    std::vector<uint32_t> litCode = CanonicalCodes(lit);
    for (uint32_t distBit : {0u, 1u}) {
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 258, 1, Plain(lit, {1}));
        w.PutCode(litCode['a'], 2);
        w.PutCode(litCode['b'], 2);
        w.PutCode(litCode[257], 2);  // length 3
        w.Put(distBit, 1);           // distance symbol 0 (distance 1), or an unused code
        w.PutCode(litCode[256], 2);
        if (distBit == 0) ExpectBoth(w.Done(), 3, Bytes("abbbb"));
        else ExpectBoth(w.Done(), -22);
    }
    // All distance lengths zero: literals decode, a length symbol is -22.
    for (bool withLength : {false, true}) {
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 258, 1, Plain(lit, {0}));
        w.PutCode(litCode['a'], 2);
        if (withLength) {
            w.PutCode(litCode[257], 2);
            w.Put(0, 8);  // whatever follows
        }
        w.PutCode(litCode[256], 2);
        if (withLength) ExpectBoth(w.Done(), -22);
        else ExpectBoth(w.Done(), 3, Bytes("a"));
    }
}

// Copies at the end of the 33026-byte window: one whose destination wraps
// to the start, then one whose source wraps and overlaps its destination.
// The window is a straight run of bytes that slides the bytes still
// needed to its start when full. Copies from bytes that have slid, a
// window sized by a hint that turns out short (it grows), and, for a
// caller taking from the window, untaken bytes kept across slides and a
// full window (result 2) that resumes once bytes are taken: the stream's
// bytes every way, and the same results call by call on both paths.
TEST(InflateEdges, WindowSlidesAndGrows) {
    // Far copies (4000 back) and runs: 700 KB, some slides of the largest
    // window.
    const std::vector<uint8_t> data = MakeData(3, 700000, 17);
    const std::vector<uint8_t> z = ZlibCompress(data, 6);
    const uint32_t size = static_cast<uint32_t>(data.size());
    struct Case {
        const char *name;
        bool direct;
        uint32_t hint;
        uint32_t take;  // output space, or bytes taken after each call
    };
    const Case cases[] = {
        {"output space, no hint", false, 0, 8192},
        {"output space, hint 1000", false, 1000, 8192},
        {"output space, hint 40000, 1 byte at a time", false, 40000, 1},
        {"direct, exact hint", true, size, 8192},
        {"direct, hint 1000", true, 1000, 8192},
        {"direct, taking 100000 after each call", true, 0, 100000},
        {"direct, taking 300 after each call", true, 0, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunWay way;
        way.direct = c.direct;
        way.hint = c.hint;
        InflateRun fast = RunInflate(z, Fixed(8192), Fixed(c.take), way);
        way.fast = false;
        InflateRun slow = RunInflate(z, Fixed(8192), Fixed(c.take), way);
        EXPECT_EQ(fast.result, kInflateDone);
        EXPECT_TRUE(fast.out == data);
        EXPECT_TRUE(slow.out == data);
        EXPECT_TRUE(fast.trace == slow.trace);
        if (c.direct && c.take < 8192) {
            // The window filled with untaken bytes at some call.
            EXPECT_TRUE(std::any_of(fast.trace.begin(), fast.trace.end(),
                                    [](const std::pair<int32_t, uint32_t> &t) { return t.first == kInflateOutputFull; }));
        }
    }
}

// Matches whose length and distance take the most bits DEFLATE allows
// (a 15-bit length code with 5 extra bits, a distance with 13): the fast
// loop then refills twice a match, and no refill may read past the
// input it was given (each piece lies in a block of its own size). The
// literal/length code: 'a' 1 bit, 256 2 bits, 257..269 3..15 bits, 284 15
// bits (complete); the distance code: symbols 0 and 29, 1 bit each.
TEST(InflateEdges, WidestMatchesNearTheInputsEnd) {
    std::vector<uint8_t> lit(285, 0), dist(30, 0);
    lit['a'] = 1;
    lit[256] = 2;
    for (uint32_t s = 257; s <= 269; ++s) lit[s] = static_cast<uint8_t>(s - 254);
    lit[284] = 15;
    dist[0] = dist[29] = 1;
    const std::vector<uint32_t> litCode = CanonicalCodes(lit), distCode = CanonicalCodes(dist);
    BitWriter w;
    ZlibHeader(w);
    DynamicHeader(w, true, 285, 30, Plain(lit, dist));
    std::vector<uint8_t> expect(32768, 'a');
    for (size_t i = 0; i < expect.size(); ++i) w.PutCode(litCode['a'], 1);
    std::mt19937 rng(29);
    for (int m = 0; m < 3000; ++m) {
        const uint32_t length = 227 + rng() % 31;  // symbol 284: 227..257
        w.PutCode(litCode[284], 15);
        w.Put(length - 227, 5);
        w.PutCode(distCode[29], 1);
        w.Put(rng() % 8192, 13);  // 24577..32768
        expect.insert(expect.end(), length, 'a');
    }
    w.PutCode(litCode[256], 2);
    const std::vector<uint8_t> stream = w.Done();
    for (uint32_t piece : {8192u, 4096u + 13, 61u, 17u}) {
        SCOPED_TRACE(testing::Message() << "input pieces of " << piece);
        ExpectDecodes(stream, expect, Fixed(piece), Fixed(8192));
    }
}

// A zero run that begins in the literal/length lengths and ends in the
// distance lengths is accepted; a zero run or a repeat that passes the end
// of the sequence is -22.
TEST(InflateEdges, CodeLengthRuns) {
    // Literal/length lengths: 'x' (120) and 256 get 1 bit, the rest none:
    // 18 with 109 = 120 zeros, 1, 18 with 124 = 135 zeros, 1.
    const std::vector<ClItem> head = {{18, 109}, {1}, {18, 124}, {1}};
    {
        // HLIT 260, HDIST 2: then 17 with 1 = 4 zeros covers 257..259 and
        // distance 0; distance 1 gets 1 bit.
        std::vector<ClItem> seq = head;
        seq.push_back({17, 1});
        seq.push_back({1});
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 260, 2, seq);
        w.PutCode(0, 1);  // 'x' (codes: 'x' 0, 256 1)
        w.PutCode(1, 1);  // end of block
        ExpectBoth(w.Done(), 3, Bytes("x"));
    }
    struct Case {
        std::vector<ClItem> tail;
        const char *why;
    };
    // HLIT 257, HDIST 2: two positions remain after `head`.
    const Case cases[] = {
        {{{17, 1}}, "4 zeros where 2 remain"},
        {{{1}, {16, 0}}, "3 repeats where 1 remains"},
        {{{18, 0}}, "11 zeros where 2 remain"},
    };
    for (const Case &c : cases) {
        std::vector<ClItem> seq = head;
        seq.insert(seq.end(), c.tail.begin(), c.tail.end());
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 257, 2, seq);
        w.Put(0, 16);
        SCOPED_TRACE(c.why);
        ExpectBoth(w.Done(), -22);
    }
}

// Repeat code 16 at the start of a block's code lengths repeats the last
// length of the previous dynamic block (here 2), not a fresh 0.
TEST(InflateEdges, RepeatPreviousCarriesAcrossBlocks) {
    BitWriter w;
    ZlibHeader(w);
    // Block 1: 'A' (65) and 256 get 1 bit; its three distance lengths
    // (1, 2, 2: a complete code) end with 2, the last length read.
    DynamicHeader(w, false, 257, 3,
                  {{18, 54},    // 65 zeros: 0..64
                   {1},         // 65
                   {18, 127},   // 138 zeros: 66..203
                   {18, 41},    // 52 zeros: 204..255
                   {1},         // 256
                   {1}, {2}, {2}});  // distances 0..2
    w.PutCode(0, 1);  // 'A' (codes: 'A' 0, 256 1)
    w.PutCode(1, 1);  // end of block
    // Block 2: 16 first gives symbols 0..2 the length 2; 256 gets 2 too.
    DynamicHeader(w, true, 257, 1,
                  {{16, 0},     // 3 repeats of the previous length: 0..2
                   {18, 127},   // 138 zeros: 3..140
                   {18, 104},   // 115 zeros: 141..255
                   {2},         // 256
                   {0}});       // no distance code
    std::vector<uint8_t> lit(257, 0);
    lit[0] = lit[1] = lit[2] = lit[256] = 2;
    std::vector<uint32_t> code = CanonicalCodes(lit);
    for (uint32_t sym : {0u, 1u, 2u, 256u}) w.PutCode(code[sym], 2);
    ExpectBoth(w.Done(), 3, {'A', 0, 1, 2});
}
// Refused sets and symbols: literal/length symbols 286 and 287 and
// distance symbols 30 and 31 mean nothing; over-subscribed lengths.
TEST(InflateEdges, RefusedSymbolsAndSets) {
    for (uint32_t sym : {286u, 287u}) {
        BitWriter w;
        ZlibHeader(w);
        w.Put(1, 1);  // final
        w.Put(1, 2);  // fixed
        FixedSymbol(w, 'a');
        FixedSymbol(w, sym);
        w.Put(0, 16);
        ExpectBoth(w.Done(), -22);
    }
    for (uint32_t d : {30u, 31u}) {
        BitWriter w;
        ZlibHeader(w);
        w.Put(1, 1);  // final
        w.Put(1, 2);  // fixed
        FixedSymbol(w, 'a');
        FixedLength(w, 3);
        w.PutCode(d, 5);  // distance symbol 30 or 31
        w.Put(0, 16);
        ExpectBoth(w.Done(), -22);
    }
    {
        // Dynamic: distance lengths give symbols 0 and 30 one bit each.
        std::vector<uint8_t> lit(258, 0);
        lit['a'] = lit[256] = lit[257] = 2;
        std::vector<uint32_t> litCode = CanonicalCodes(lit);
        std::vector<uint8_t> dist(31, 0);
        dist[0] = dist[30] = 1;
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 258, 31, Plain(lit, dist));
        w.PutCode(litCode['a'], 2);
        w.PutCode(litCode[257], 2);
        w.PutCode(1, 1);  // distance symbol 30
        w.Put(0, 16);
        ExpectBoth(w.Done(), -22);
    }
    {
        // Over-subscribed literal/length lengths: three codes of one bit.
        std::vector<uint8_t> lit(257, 0);
        lit['a'] = lit['b'] = lit[256] = 1;
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, 257, 1, Plain(lit, {1}));
        w.Put(0, 16);
        ExpectBoth(w.Done(), -22);
    }
    {
        // Over-subscribed code-length code: every one of 19 symbols 1 bit.
        BitWriter w;
        ZlibHeader(w);
        w.Put(1, 1);   // final
        w.Put(2, 2);   // dynamic
        w.Put(0, 5);   // HLIT 257
        w.Put(0, 5);   // HDIST 1
        w.Put(15, 4);  // HCLEN 19
        for (int i = 0; i < 19; ++i) w.Put(1, 3);
        w.Put(0, 16);
        ExpectBoth(w.Done(), -22);
    }
}

// A truncated stream asks for more input; a failed allocation anywhere in
// a run is reported as -4500, and nothing is left allocated.
TEST(InflateEdges, TruncationAndAllocationFailures) {
    std::vector<uint8_t> data = MakeData(1, 20000, 3);
    std::vector<uint8_t> z = ZlibCompress(data, 9);
    std::vector<uint8_t> cut(z.begin(), z.begin() + z.size() / 2);
    EXPECT_EQ(Whole(cut).result, kInflateNeedInput);

    std::vector<uint8_t> mixed = ZlibCompress(MakeData(2, 100000, 4), 6);
    for (long n = 1;; ++n) {
        size_t before = PlatHeapBytesInUse();
        PlatAllocFailAt(n);
        InflateRun r = RunInflate(mixed, Fixed(8192), Fixed(8192), true);
        PlatAllocFailAt(0);
        EXPECT_EQ(PlatHeapBytesInUse(), before);
        if (r.result == kInflateDone) {
            EXPECT_GT(n, 3);  // the run makes allocations at all
            break;
        }
        ASSERT_EQ(r.result, -4500) << "allocation " << n;
    }
}

TEST(InflateEdges, RecordSize) {
    EXPECT_EQ(kInflateStateSize, sizeof(InflateState));
    EXPECT_LE(kInflateStateSize, 33184u);
}

// Sets of code lengths as zlib reads them: a code that does not use its
// whole code space is refused (the code-length code always; the
// literal/length and distance codes unless they are one code of 1 bit, or,
// for distances, no code at all), so is a literal/length code without the
// end of the block, and so are more than 286 literal/length or 30 distance
// codes. Each case goes to zlib too, which must agree.
TEST(InflateEdges, SetsAsZlibReadsThem) {
    auto zlibAccepts = [](const std::vector<uint8_t> &stream) {
        z_stream z{};
        inflateInit2(&z, -15);  // the header is checked by the inflater alike
        std::vector<uint8_t> out(1 << 16);
        z.next_in = const_cast<Bytef *>(stream.data() + 2);
        z.avail_in = static_cast<uInt>(stream.size() - 2);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return r == Z_STREAM_END;
    };
    // Code-length symbols of the header below: 0-12 4 bits, 13-18 5.
    struct Case {
        const char *what;
        uint32_t hlit, hdist;
        std::vector<uint8_t> lit, dist;
        bool accepted;
    };
    std::vector<uint8_t> two(257, 0);  // 'a' and 256: a complete 1-bit code
    two['a'] = two[256] = 1;
    std::vector<uint8_t> three = two;  // 'a' 1 bit, 'b' and 256 2: complete
    three['a'] = 1;
    three['b'] = three[256] = 2;
    std::vector<uint8_t> gap = two;  // 'a' 1 bit, 256 2: a quarter of the space unused
    gap[256] = 2;
    std::vector<uint8_t> alone(257, 0);  // 256 alone, 1 bit
    alone[256] = 1;
    std::vector<uint8_t> noEnd(257, 0);  // 'a' and 'b', no end of block
    noEnd['a'] = noEnd['b'] = 1;
    const Case cases[] = {
        {"complete codes", 257, 2, three, {1, 1}, true},
        {"one distance code of 1 bit", 257, 1, three, {1}, true},
        {"no distance code", 257, 1, three, {0}, true},
        {"the end of block alone, 1 bit", 257, 1, alone, {0}, true},
        {"an incomplete literal/length code", 257, 1, gap, {0}, false},
        {"an incomplete distance code", 257, 2, three, {1, 2}, false},
        {"one distance code of 2 bits", 257, 1, three, {2}, false},
        {"no end of block", 257, 1, noEnd, {0}, false},
        {"287 literal/length codes", 287, 1, std::vector<uint8_t>(), {0}, false},
        {"31 distance codes", 257, 31, three, std::vector<uint8_t>(31, 0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> lit = c.lit;
        if (lit.empty()) lit = two;
        lit.resize(c.hlit, 0);
        BitWriter w;
        ZlibHeader(w);
        DynamicHeader(w, true, c.hlit, c.hdist, Plain(lit, c.dist));
        std::vector<uint32_t> code = CanonicalCodes(lit);
        w.PutCode(code[256], lit[256]);  // an empty block
        w.Put(0, 32);                    // room for the Adler-32
        const std::vector<uint8_t> stream = w.Done();
        EXPECT_EQ(zlibAccepts(stream), c.accepted);
        if (c.accepted) {
            ExpectBoth(stream, 3, {});
        } else {
            ExpectBoth(stream, -22);
        }
    }
    // A code-length code that leaves space unused: each of the 19 symbols 5 bits.
    BitWriter w;
    ZlibHeader(w);
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(15, 4);
    for (int i = 0; i < 19; ++i) w.Put(5, 3);
    w.Put(0, 32);
    const std::vector<uint8_t> stream = w.Done();
    EXPECT_FALSE(zlibAccepts(stream));
    ExpectBoth(stream, -22);
}

}  // namespace
