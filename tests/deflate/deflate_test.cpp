// deflate_test.cpp - the deflate encoder as its caller sees it: the zlib
// framing, the block structure and codes that zlib's inflate finds in the
// streams, streams written out by hand for small inputs, independence of
// the stream from how input and output are cut, the fall-backs for codes
// longer than 15 bits, and memory failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>

#include "deflate/inputs.h"
#include "deflate/stream.h"
#include "encode/deflate_state.h"
#include "io/iofns.h"
#include "platform/platform.h"

namespace {

// ---- Checks -----------------------------------------------------------------

uint32_t Adler(const Bytes &b) {
    return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
}

// Every property a stream of ours must have, checked against zlib's view
// of it: zlib header 78 9C, Adler-32 of the input most significant byte
// first, inflates to the input, dynamic blocks of 32768 input bytes but the
// last, BFINAL on the last alone, no distance code for 1 or 2, at most 30
// distance codes, complete codes (a lone distance code of length 1 aside),
// and every block decodable on its own.
// `longDistanceCode` marks a stream whose distance code took the fixed
// lengths of the fall-back, which give distances 1 and 2 codes as well.
void CheckStream(const Bytes &input, const Bytes &stream, bool longDistanceCode = false) {
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);
    uint32_t adler = Adler(input);
    const uint8_t *tail = stream.data() + stream.size() - 4;
    EXPECT_EQ(uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3], adler);

    Bytes inflated;
    std::string error;
    ASSERT_TRUE(ZlibInflate(stream, &inflated, &error)) << error;
    ASSERT_EQ(inflated, input);

    std::vector<BlockInfo> blocks;
    ASSERT_TRUE(ReadBlocks(stream, &blocks));
    size_t expectedBlocks = std::max<size_t>(1, (input.size() + 32767) / 32768);
    ASSERT_EQ(blocks.size(), expectedBlocks);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockInfo &b = blocks[i];
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(b.btype, 2u);
        EXPECT_EQ(b.bfinal, i + 1 == blocks.size() ? 1u : 0u);
        EXPECT_EQ(b.outStart, i * 32768u);
        EXPECT_EQ(b.outEnd, std::min<uint64_t>(input.size(), (i + 1) * 32768u));
        EXPECT_LE(b.hdist, 30u);
        ASSERT_GE(b.distLengths.size(), 1u);
        if (!longDistanceCode) {
            EXPECT_EQ(b.distLengths[0], 0) << "distance 1 has a code";
            if (b.distLengths.size() > 1) {
                EXPECT_EQ(b.distLengths[1], 0) << "distance 2 has a code";
            }
        }
        EXPECT_EQ(KraftSum(b.codeLenLengths), 1u << 15);
        EXPECT_EQ(KraftSum(b.litLenLengths), 1u << 15);
        uint32_t distKraft = KraftSum(b.distLengths);
        EXPECT_TRUE(distKraft == 0 || distKraft == 1u << 15 || distKraft == 1u << 14) << distKraft;
        Bytes expected(input.begin() + b.outStart, input.begin() + b.outEnd);
        EXPECT_TRUE(DecodesAlone(stream, b, expected));
    }
}

// ---- Framing and blocks -----------------------------------------------------

struct InputCase {
    const char *name;
    Bytes data;
};

std::vector<InputCase> InputCases() {
    Bytes runs(100000);
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>(i / 1000);
    Bytes repeatedBlock = RandomBytes(32768, 7);
    repeatedBlock.insert(repeatedBlock.end(), repeatedBlock.begin(), repeatedBlock.end());
    return {
        {"one byte", Bytes{0x42}},
        {"two bytes", Bytes{0x42, 0x43}},
        {"three equal", Bytes(3, 9)},
        {"five equal", Bytes(5, 9)},
        {"six equal", Bytes(6, 9)},
        {"random 100", RandomBytes(100, 1)},
        {"random 32767", RandomBytes(32767, 2)},
        {"random 32768", RandomBytes(32768, 3)},
        {"random 32769", RandomBytes(32769, 4)},
        {"random 65537", RandomBytes(65537, 5)},
        {"random 200000", RandomBytes(200000, 6)},
        {"text 150000", TextLike(150000, 8)},
        {"image 700x90", ImageLike(700, 90, 9)},
        {"screen 120000", ScreenLike(120000, 10)},
        {"zeros 100000", Bytes(100000, 0)},
        {"runs 100000", runs},
        {"block repeated", repeatedBlock},
        {"two values", [] {
             Bytes b = RandomBytes(50000, 11);
             for (auto &x : b) x &= 1;
             return b;
         }()},
    };
}

TEST(DeflateStream, EveryInputGivesAValidStream) {
    for (const InputCase &c : InputCases()) {
        SCOPED_TRACE(c.name);
        CheckStream(c.data, Encode(c.data));
    }
}

TEST(DeflateStream, ManySizesOfMixedData) {
    TestRandom r(99);
    for (int i = 0; i < 40; ++i) {
        size_t n = 1 + r.Below(i < 20 ? 600 : 90000);
        Bytes data;
        switch (i % 4) {
            case 0: data = RandomBytes(n, i); break;
            case 1: data = TextLike(n, i); break;
            case 2: data = ScreenLike(n, i); break;
            default: data = ImageLike(1 + static_cast<uint32_t>(n / 30), 10, i); break;
        }
        SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(data.size()) + " bytes");
        CheckStream(data, Encode(data));
    }
}

// A block repeating the one before it is compressed as if that block did not
// exist: its stream bits are those of the same bytes as a stream's first
// block (a final block differs only in BFINAL, the first bit).
TEST(DeflateStream, BlockDoesNotReferToThePreviousOne) {
    Bytes once = TextLike(32768, 3);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    Bytes a = Encode(once), b = Encode(twice);
    std::vector<BlockInfo> ba, bb;
    ASSERT_TRUE(ReadBlocks(a, &ba));
    ASSERT_TRUE(ReadBlocks(b, &bb));
    ASSERT_EQ(ba.size(), 1u);
    ASSERT_EQ(bb.size(), 2u);
    // The bits of block 2 of `twice` against the one block of `once`.
    uint64_t lenA = (a.size() - 4) * 8 - ba[0].bitPos;
    auto bit = [](const Bytes &s, uint64_t pos) { return (s[pos >> 3] >> (pos & 7)) & 1; };
    EXPECT_EQ(bit(a, ba[0].bitPos), 1);
    EXPECT_EQ(bit(b, bb[1].bitPos), 1);
    EXPECT_EQ(bit(b, bb[0].bitPos), 0);
    size_t differing = 0;
    // Up to the padding of the last byte (at most 7 bits, which differ as the
    // blocks start at different bit offsets).
    for (uint64_t i = 1; i + 7 < lenA; ++i) differing += bit(a, ba[0].bitPos + i) != bit(b, bb[1].bitPos + i);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(bb[0].litLenLengths, bb[1].litLenLengths);
}

// 1000 equal bytes: three literals, then matches at distance 3 alone: the
// distance code has one symbol (code 2, length 1), which zlib takes.
TEST(DeflateStream, RunUsesDistanceThreeOnly) {
    Bytes run(1000, 0x55);
    Bytes stream = Encode(run);
    CheckStream(run, stream);
    std::vector<BlockInfo> blocks;
    ASSERT_TRUE(ReadBlocks(stream, &blocks));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].hdist, 3u);
    EXPECT_EQ(blocks[0].distLengths, (std::vector<uint8_t>{0, 0, 1}));
    // Literal 0x55, end of block, and the lengths of 258 (285) and of the
    // rest 1000 - 3 - 3 * 258 = 223 (code 284) are the only codes.
    std::vector<int> coded;
    for (size_t s = 0; s < blocks[0].litLenLengths.size(); ++s)
        if (blocks[0].litLenLengths[s]) coded.push_back(static_cast<int>(s));
    EXPECT_EQ(coded, (std::vector<int>{0x55, 256, 283, 285}));
}

TEST(DeflateStream, OneAndTwoByteBlocksSendOneZeroDistanceLength) {
    for (size_t n : {1, 2}) {
        for (size_t before : {0, 32768}) {
            Bytes data = RandomBytes(before + n, n);
            Bytes stream = Encode(data);
            CheckStream(data, stream);
            std::vector<BlockInfo> blocks;
            ASSERT_TRUE(ReadBlocks(stream, &blocks));
            EXPECT_EQ(blocks.back().hdist, 1u);
            EXPECT_EQ(blocks.back().distLengths, std::vector<uint8_t>{0});
            EXPECT_EQ(blocks.back().outEnd - blocks.back().outStart, n);
        }
    }
}

// ---- Golden streams, written out from the rules -------------------------------

// The code-length code lengths in the order they are sent.
void PutCodeLenLengths(BitPacker &p, const std::map<int, int> &lengths, int hclen) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < hclen; ++i) {
        auto it = lengths.find(order[i]);
        p.Put(it == lengths.end() ? 0 : it->second, 3);
    }
}

// "a": one literal and the end of block, each with a 1-bit code.
TEST(DeflateGolden, OneByte) {
    // Literal/length: 'a' (0x61) and 256 each count 1; the first pick is the
    // last leaf of the least weight (256), so 256 is A, 'a' is B: both get
    // length 1. Canonical: 'a' = 0, 256 = 1. No match: HDIST 1, length 0.
    // Run-length symbols of the 257 lengths: 18 (97 zeros, extra 86),
    // 1 ('a'), 18 (138 zeros, extra 127), 18 (20 zeros, extra 9), 1 (256);
    // of the distance length: 0. Counts 18:3, 1:2, 0:1 merge as {0,1} then
    // {18, {0,1}}: 18 length 1 (code 0), 0 and 1 length 2 (codes 10, 11).
    // Symbol 1 sits at place 17 of the order, so HCLEN = 18 - 4.
    BitPacker p;
    p.PutByte(0x78);
    p.PutByte(0x9C);
    p.Put(1, 1);   // BFINAL
    p.Put(2, 2);   // BTYPE dynamic
    p.Put(0, 5);   // HLIT 257
    p.Put(0, 5);   // HDIST 1
    p.Put(14, 4);  // HCLEN 18
    PutCodeLenLengths(p, {{18, 1}, {0, 2}, {1, 2}}, 18);
    auto sym18 = [&](uint32_t zeros) { p.PutCode(0, 1); p.Put(zeros - 11, 7); };
    sym18(97);            // 0..96
    p.PutCode(3, 2);      // 'a': length 1
    sym18(138);           // 98..235
    sym18(20);            // 236..255
    p.PutCode(3, 2);      // 256: length 1
    p.PutCode(2, 2);      // distance 0: length 0
    p.PutCode(0, 1);      // 'a'
    p.PutCode(1, 1);      // end of block
    Bytes expected = p.Finish();
    // Adler-32 of "a": s1 = 1 + 97 = 98, s2 = 98.
    for (uint8_t b : {0x00, 0x62, 0x00, 0x62}) expected.push_back(b);
    EXPECT_EQ(Encode(Bytes{'a'}), expected);
}

// "aaaaaa": three literals, then a match of 3 at distance 3.
TEST(DeflateGolden, SixEqualBytes) {
    // Literal/length counts: 'a' 3, 256 1, 257 1. Picks: 257 (last leaf of
    // weight 1) and 256 merge; then the merged node (2, held at 257) and 'a'
    // (3): 'a' length 1 (code 0), 256 and 257 length 2 (10, 11). HLIT 258.
    // Distance code 2 alone: length 1, code 0; HDIST 3 (lengths 0 0 1).
    // Run-length symbols: 18 (97 zeros), 1, 18 (138), 18 (20), 2, 2 for the
    // literal/length lengths (257 repeats 256 but a run of 1 is no 16); 0, 0,
    // 1 for the distance lengths. Counts 0:2, 1:2, 2:2, 18:3 (U = 4, F = 5):
    // picks 2 then 1 (last leaves of weight 2) merge; 0 and 18 merge; then
    // the node at 2 (weight 4) and the node at 0 (5): all lengths 2; codes
    // 0 = 00, 1 = 01, 2 = 10, 18 = 11. HCLEN 18 (symbol 1 at place 17).
    BitPacker p;
    p.PutByte(0x78);
    p.PutByte(0x9C);
    p.Put(1, 1);
    p.Put(2, 2);
    p.Put(1, 5);   // HLIT 258
    p.Put(2, 5);   // HDIST 3
    p.Put(14, 4);  // HCLEN 18
    PutCodeLenLengths(p, {{0, 2}, {1, 2}, {2, 2}, {18, 2}}, 18);
    auto sym18 = [&](uint32_t zeros) { p.PutCode(3, 2); p.Put(zeros - 11, 7); };
    sym18(97);
    p.PutCode(1, 2);  // 'a': 1
    sym18(138);
    sym18(20);
    p.PutCode(2, 2);  // 256: 2
    p.PutCode(2, 2);  // 257: 2
    p.PutCode(0, 2);  // distance 0: 0
    p.PutCode(0, 2);  // distance 1: 0
    p.PutCode(1, 2);  // distance 2: 1
    for (int i = 0; i < 3; ++i) p.PutCode(0, 1);  // 'a' 'a' 'a'
    p.PutCode(3, 2);  // 257: length 3, no extra bits
    p.PutCode(0, 1);  // distance code 2: distance 3, no extra bits
    p.PutCode(2, 2);  // end of block
    Bytes expected = p.Finish();
    // s1 = 1 + 6 * 97 = 583 (0x0247); s2 = 98 + 195 + 292 + 389 + 486 + 583 = 2043 (0x07FB).
    for (uint8_t b : {0x07, 0xFB, 0x02, 0x47}) expected.push_back(b);
    EXPECT_EQ(Encode(Bytes(6, 'a')), expected);
}

// ---- Calls and results ----------------------------------------------------------

TEST(DeflateCalls, EndWithoutAnyByteWritesOnlyTheHeader) {
    DeflateState state{};
    uint8_t out[64] = {};
    DeflateSetOutput(&state, out, sizeof out);
    DeflateSetInput(&state, nullptr, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DeflateStep(&state), kDeflateNeedInput);
    EXPECT_EQ(DeflateOutputNext(&state) - out, 2);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x9C);
    DeflateRelease(&state);
}

TEST(DeflateCalls, ResultsAfterTheEnd) {
    DeflateState state{};
    uint8_t out[256];
    DeflateSetOutput(&state, out, sizeof out);
    const uint8_t data[] = {1, 2, 3, 4};
    DeflateSetInput(&state, data, 4);
    EXPECT_EQ(DeflateStep(&state), kDeflateNeedInput);
    EXPECT_EQ(state.inCount, 0u);
    DeflateSetInput(&state, nullptr, 0);
    EXPECT_EQ(DeflateStep(&state), kDeflateDone);
    uint8_t *end = DeflateOutputNext(&state);
    EXPECT_EQ(DeflateStep(&state), kDeflateDone);
    EXPECT_EQ(DeflateOutputNext(&state), end);
    EXPECT_EQ(state.buffer, nullptr);
    Bytes stream(out, end), inflated;
    ASSERT_TRUE(ZlibInflate(stream, &inflated));
    EXPECT_EQ(inflated, Bytes(data, data + 4));
    DeflateRelease(&state);
}

// Result 2 comes exactly when the space is used up: every call that
// returns 2 has filled its space, every other call leaves some free.
TEST(DeflateCalls, OutputFullMeansSpaceUsedUp) {
    Bytes data = TextLike(70000, 5);
    for (uint32_t space : {1u, 7u, 8u, 9u, 8192u}) {
        DeflateState state{};
        Bytes buf(space), stream;
        DeflateSetInput(&state, data.data(), static_cast<uint32_t>(data.size()));
        DeflateSetOutput(&state, buf.data(), space);
        int ones = 0;  // results 1 in a row: input taken, then (after a carry) once more
        for (;;) {
            int32_t r = DeflateStep(&state);
            size_t produced = DeflateOutputNext(&state) - buf.data();
            stream.insert(stream.end(), buf.begin(), buf.begin() + produced);
            if (r == kDeflateOutputFull) {
                ASSERT_EQ(produced, space);
                ones = 0;
            } else {
                ASSERT_LT(produced, space);
            }
            DeflateSetOutput(&state, buf.data(), space);
            if (r == kDeflateDone) break;
            if (r == kDeflateNeedInput) ASSERT_LT(++ones, 3);
            else ASSERT_EQ(r, kDeflateOutputFull);
        }
        EXPECT_EQ(stream, Encode(data)) << space;
        DeflateRelease(&state);
    }
}

// The stream is the same however the input is cut and however small the
// output space is: one byte of space per call, input one byte at a time,
// in row-sized pieces (a filter byte, then a row, as the page gives them),
// and in random pieces.
TEST(DeflateCalls, StreamIndependentOfCutsAndOutputSpace) {
    std::vector<InputCase> cases;
    cases.push_back({"text", TextLike(80000, 1)});
    cases.push_back({"image", ImageLike(300, 80, 2)});
    cases.push_back({"screen", ScreenLike(70000, 3)});
    cases.push_back({"exactly two blocks and one", RandomBytes(65537, 4)});
    cases.push_back({"short", Bytes{5, 5, 5, 5, 5, 5, 5}});
    TestRandom r(17);
    std::vector<uint32_t> randomCuts;
    for (int i = 0; i < 50; ++i) randomCuts.push_back(1 + r.Below(5000));
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reference = Encode(c.data);
        EXPECT_EQ(Encode(c.data, {}, 1), reference);
        EXPECT_EQ(Encode(c.data, {1}, 8192), reference);
        EXPECT_EQ(Encode(c.data, {1, 900}, 3), reference);
        EXPECT_EQ(Encode(c.data, randomCuts, 1), reference);
        EXPECT_EQ(Encode(c.data, randomCuts, 13), reference);
        EXPECT_EQ(Encode(c.data, {32768, 1, 32768}, 8192), reference);
        EXPECT_EQ(Encode(c.data, {32769}, 2), reference);
    }
}

// The end of a non-final block fills the space while a byte is left over
// and no input is given: the result 2 is followed by a 1 for the call
// without input, which does not end the stream; the end request after it
// does, and the stream is the usual one.
TEST(DeflateCalls, BlockEndAtFullSpaceWithoutInputCarriesTheNeedForInput) {
    for (uint64_t seed = 1;; ++seed) {
        ASSERT_LT(seed, 100u) << "no input found whose end-of-block code completes a byte";
        Bytes data = RandomBytes(32769, seed);
        Bytes reference = Encode(data);
        std::vector<BlockInfo> blocks;
        ASSERT_TRUE(ReadBlocks(reference, &blocks));
        ASSERT_EQ(blocks.size(), 2u);
        uint64_t eobEnd = blocks[1].bitPos;  // the first block's end-of-block code ends here
        uint32_t eobBits = blocks[0].litLenLengths[256];
        if (eobEnd / 8 == (eobEnd - eobBits) / 8) continue;  // it completes no byte
        uint32_t space = static_cast<uint32_t>(eobEnd / 8);  // bytes completed up to it
        DeflateState state{};
        Bytes out(space), stream;
        DeflateSetOutput(&state, out.data(), space);
        DeflateSetInput(&state, data.data(), static_cast<uint32_t>(data.size()));
        ASSERT_EQ(DeflateStep(&state), kDeflateOutputFull);
        EXPECT_EQ(state.inCount, 0u);
        EXPECT_EQ(state.buffered, 1u);
        stream = out;
        DeflateSetOutput(&state, out.data(), space);
        EXPECT_EQ(DeflateStep(&state), kDeflateNeedInput);  // resumed, not ended
        EXPECT_EQ(DeflateOutputNext(&state), out.data());
        int32_t r;
        while ((r = DeflateStep(&state)) == kDeflateOutputFull) {  // the end request
            stream.insert(stream.end(), out.begin(), out.end());
            DeflateSetOutput(&state, out.data(), space);
        }
        ASSERT_EQ(r, kDeflateDone);
        stream.insert(stream.end(), out.data(), DeflateOutputNext(&state));
        EXPECT_EQ(stream, reference);
        DeflateRelease(&state);
        return;
    }
}

// ---- Fall-backs for codes longer than 15 bits ------------------------------------

TEST(DeflateFallBack, DistanceCodeLongerThan15BitsGetsFixedCompleteLengths) {
    Bytes data = FibonacciDistances();
    ASSERT_LE(data.size(), 32768u);
    Bytes stream = Encode(data);
    CheckStream(data, stream, true);
    std::vector<BlockInfo> blocks;
    ASSERT_TRUE(ReadBlocks(stream, &blocks));
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<uint8_t> expected(30, 5);
    expected[0] = expected[1] = 4;
    EXPECT_EQ(blocks[0].hdist, 30u);
    EXPECT_EQ(blocks[0].distLengths, expected);
    // The literal/length code is an ordinary one.
    EXPECT_LE(*std::max_element(blocks[0].litLenLengths.begin(), blocks[0].litLenLengths.end()), 15);
    // Cut in pieces and written a byte at a time, the stream stays the same.
    EXPECT_EQ(Encode(data, {77}, 1), stream);
}

TEST(DeflateFallBack, LiteralCodeLongerThan15BitsGetsLengths8And9) {
    Bytes data = DeepLiteralCode();
    ASSERT_LE(data.size(), 32768u);
    Bytes stream = Encode(data);
    CheckStream(data, stream);
    std::vector<BlockInfo> blocks;
    ASSERT_TRUE(ReadBlocks(stream, &blocks));
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<uint8_t> expected(286, 9);
    for (int s = 0; s <= 225; ++s) expected[s] = 8;
    EXPECT_EQ(blocks[0].hlit, 286u);
    EXPECT_EQ(blocks[0].litLenLengths, expected);
    EXPECT_EQ(Encode(data, {1000}, 5), stream);
}

// ---- Memory ----------------------------------------------------------------------

// Every allocation the encoder makes can fail: the step reports -4500, and
// after release nothing is left allocated. Once allocations work again the
// same state carries on to the same stream.
TEST(DeflateMemory, EveryAllocationFailureIsReportedAndNothingLeaks) {
    Bytes data = TextLike(40000, 2);
    Bytes reference = Encode(data);
    for (long failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        size_t before = PlatHeapBytesInUse();
        DeflateState state{};
        Bytes space(8192), stream;
        DeflateSetOutput(&state, space.data(), 8192);
        DeflateSetInput(&state, data.data(), static_cast<uint32_t>(data.size()));
        PlatAllocFailAt(failAt);
        bool failed = false;
        int ones = 0;
        int32_t r;
        for (;;) {
            r = DeflateStep(&state);
            if (r == QORPNG_ERR_NO_MEMORY) {
                failed = true;
                PlatAllocFailAt(0);
                continue;  // the same call again, now with memory
            }
            if (r == kDeflateOutputFull) {
                stream.insert(stream.end(), space.begin(), space.end());
                DeflateSetOutput(&state, space.data(), 8192);
                ones = 0;
                continue;
            }
            if (r == kDeflateDone) break;
            ASSERT_EQ(r, kDeflateNeedInput);
            ASSERT_LT(++ones, 3);
            DeflateSetInput(&state, nullptr, 0);
        }
        PlatAllocFailAt(0);
        stream.insert(stream.end(), space.data(), DeflateOutputNext(&state));
        EXPECT_EQ(stream, reference);
        DeflateRelease(&state);
        EXPECT_EQ(PlatHeapBytesInUse(), before);
        if (!failed) break;  // every allocation of the stream has been made to fail once
    }
}

}  // namespace
