// inflate_copy_test.cpp - copies of every distance from 1 to 300 with
// every length from 3 to 258, in one fixed-code stream written here bit by
// bit, decoded against zlib's raw inflate: by the fast loop and by the
// step-by-step path, with input and output in pieces of several sizes, and
// taken straight from the window. The output is some megabytes, so the
// copies meet the window's slides and the end of the output space at every
// offset there is. And copies from before the stream's first byte, which
// read zeros.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/heap.h"
#include "inflate_helpers.h"

namespace {

// RFC 1951, 3.2.5: the first length and distance of each symbol and the
// extra bits after it.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A literal/length symbol in the fixed code (RFC 1951, 3.2.6).
void PutFixedSymbol(BitWriter &w, uint32_t sym) {
    if (sym < 144) w.PutCode(0x30 + sym, 8);
    else if (sym < 256) w.PutCode(0x190 + sym - 144, 9);
    else if (sym < 280) w.PutCode(sym - 256, 7);
    else w.PutCode(0xC0 + sym - 280, 8);
}

void PutMatch(BitWriter &w, uint32_t length, uint32_t distance) {
    int l = 28;
    while (kLengthBase[l] > length) --l;
    PutFixedSymbol(w, 257 + static_cast<uint32_t>(l));
    w.Put(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistBase[d] > distance) --d;
    w.PutCode(static_cast<uint32_t>(d), 5);
    w.Put(distance - kDistBase[d], kDistExtra[d]);
}

// A zlib header, one final fixed block: 400 random literals, then every
// (distance, length) pair, a random literal after every seventh copy so
// that the copies fall at every alignment; no Adler-32.
std::vector<uint8_t> CopyStream() {
    std::mt19937 rng(300);
    BitWriter w;
    w.Byte(0x78);
    w.Byte(0x01);
    w.Put(1, 1);  // BFINAL
    w.Put(1, 2);  // fixed codes
    for (int i = 0; i < 400; ++i) PutFixedSymbol(w, rng() % 256);
    uint32_t copies = 0;
    for (uint32_t distance = 1; distance <= 300; ++distance)
        for (uint32_t length = 3; length <= 258; ++length) {
            PutMatch(w, length, distance);
            if (++copies % 7 == 0) PutFixedSymbol(w, rng() % 256);
        }
    PutFixedSymbol(w, 256);
    return w.Done();
}

std::vector<uint8_t> ZlibRawInflate(const std::vector<uint8_t> &stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(stream.data() + 2);
    z.avail_in = static_cast<uInt>(stream.size() - 2);
    std::vector<uint8_t> out;
    uint8_t piece[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    EXPECT_EQ(r, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

TEST(InflateCopies, EveryDistanceAndLengthAsZlibHasThem) {
    const std::vector<uint8_t> stream = CopyStream();
    const std::vector<uint8_t> expected = ZlibRawInflate(stream);
    ASSERT_GT(expected.size(), size_t{9000000});
    struct Pieces {
        uint32_t in, out;  // bytes of input and of output space (or taken) per call
        bool fast;
        bool direct;  // taken straight from the window
    };
    const Pieces pieces[] = {
        {static_cast<uint32_t>(stream.size()), 1u << 24, true, false},
        {8192, 8192, true, false},
        {8192, 4099, true, false},
        {13, 8191, true, false},
        {8192, 8192, false, false},
        {8192, 1u << 24, true, true},
        {8192, 70001, true, true},
        {8192, 8192, false, true},
    };
    for (const Pieces &p : pieces) {
        SCOPED_TRACE(testing::Message() << "in " << p.in << " out " << p.out << (p.fast ? " fast" : " step")
                                        << (p.direct ? " direct" : ""));
        RunWay way;
        way.fast = p.fast;
        way.direct = p.direct;
        InflateRun run = RunInflate(stream, Fixed(p.in), Fixed(p.out), way);
        EXPECT_EQ(run.result, kInflateDone);
        ASSERT_EQ(run.out.size(), expected.size());
        size_t first = 0;
        while (first < expected.size() && run.out[first] == expected[first]) ++first;
        EXPECT_EQ(first, expected.size()) << "first difference at byte " << first;
    }
}

// A copy that reaches back before the stream's first byte reads zeros, as
// from a zero-filled window, also where the window holds other bytes (its
// bytes are left as they come, and a reset keeps the window of the stream
// before): the copy at the stream's start, one that straddles its first
// byte, the longest distance, and a second reach after the first.
TEST(InflateCopies, BeforeTheFirstByteAreZeros) {
    struct Op {
        uint32_t literals;  // random literals first
        uint32_t length, distance;
    };
    const std::vector<std::vector<Op>> streams = {
        {{0, 3, 1}},
        {{5, 50, 100}},
        {{5, 20, 10}},
        {{300, 258, 32768}},
        {{7, 30, 20}, {1000, 258, 32768}, {3, 40, 32000}},
    };
    std::mt19937 rng(5);
    for (size_t k = 0; k < streams.size(); ++k) {
        BitWriter w;
        w.Byte(0x78);
        w.Byte(0x01);
        w.Put(1, 1);
        w.Put(1, 2);
        std::vector<uint8_t> model(32768, 0);  // the history before the stream: zeros
        for (const Op &op : streams[k]) {
            for (uint32_t i = 0; i < op.literals; ++i) {
                const uint8_t b = static_cast<uint8_t>(rng());
                PutFixedSymbol(w, b);
                model.push_back(b);
            }
            PutMatch(w, op.length, op.distance);
            for (uint32_t i = 0; i < op.length; ++i) model.push_back(model[model.size() - op.distance]);
        }
        PutFixedSymbol(w, 256);
        const std::vector<uint8_t> stream = w.Done();
        const std::vector<uint8_t> expected(model.begin() + 32768, model.end());
        for (bool fast : {true, false}) {
            SCOPED_TRACE(testing::Message() << "stream " << k << (fast ? " fast" : " step"));
            InflateState *s = InflateStateCreate();
            ASSERT_NE(s, nullptr);
            s->fastDisabled = fast ? 0 : 1;
            // The first call makes the window and waits for input; then
            // the window is filled with other bytes.
            EXPECT_EQ(Inflate(s), kInflateNeedInput);
            ASSERT_NE(s->window, nullptr);
            std::memset(s->window, 0xAB, s->windowSize);
            for (int again = 0; again < 2; ++again) {
                // The second time after a reset, in the window the first left.
                std::vector<uint8_t> out(expected.size() + 64);
                InflateSetInput(s, stream.data(), static_cast<uint32_t>(stream.size()));
                InflateSetOutput(s, out.data(), static_cast<int32_t>(out.size()));
                EXPECT_EQ(Inflate(s), kInflateDone);
                out.resize(static_cast<size_t>(InflateOutputNext(s) - out.data()));
                EXPECT_TRUE(out == expected) << "run " << again;
                InflateStateReset(s);
            }
            InflateRelease(s);
            GlobalBlockFree(s);
        }
    }
}

}  // namespace
