// blocks_alone_test.cpp - the pieces of the parallel page write without its
// threads: a block compressed on its own is the stream encoder's block (the
// blocks of an input, made one by one and joined at any bit offset, give
// the encoder's stream byte for byte), the joining kernel against a bit by
// bit model at every shift, and the Adler-32 of joined pieces against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "deflate/inputs.h"
#include "deflate/stream.h"
#include "encode/bitjoin.h"
#include "encode/deflate.h"
#include "base/adler32.h"
#include "base/heap.h"
#include "platform/cpu.h"

namespace {

struct Collect {
    Bytes bytes;
    static int32_t Full(void *self, const uint8_t *b, uint32_t n) {
        auto *c = static_cast<Collect *>(self);
        c->bytes.insert(c->bytes.end(), b, b + n);
        return 0;
    }
};

// The zlib stream of `data` from blocks compressed alone and joined, in an
// output buffer of `outSize` bytes.
Bytes JoinedStream(const Bytes &data, uint32_t outSize) {
    auto *scratch = static_cast<DeflateState *>(GlobalBlockAlloc(kDeflateStateSize, kMemZero));
    Bytes out(outSize), input(kDeflateBlockInput + kDeflateInputSlack), block(kDeflateBlockOutputMax);
    Collect sink;
    BitJoin join{out.data(), outSize, 0, 0, 0, Collect::Full, &sink};
    const uint8_t header[2] = {0x78, 0x9C};
    EXPECT_EQ(0, BitJoinBytes(&join, header, 2));
    uint32_t adler = 1;
    for (size_t at = 0; at < data.size(); at += kDeflateBlockInput) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(kDeflateBlockInput, data.size() - at));
        std::copy(data.begin() + at, data.begin() + at + n, input.begin());
        DeflateBlockBits bits{};
        EXPECT_EQ(0, DeflateBlockAlone(scratch, input.data(), n, block.data(), &bits));
        EXPECT_LT(bits.tailCount, 8u);
        EXPECT_EQ(0, BitJoinBlock(&join, block.data(), bits, at + n == data.size()));
        adler = Adler32Combine(adler, Adler32Update(1, input.data(), n), n);
    }
    EXPECT_EQ(0, BitJoinPad(&join));
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    EXPECT_EQ(0, BitJoinBytes(&join, trailer, 4));
    sink.bytes.insert(sink.bytes.end(), out.begin(), out.begin() + join.outFill);
    DeflateRelease(scratch);
    GlobalBlockFree(scratch);
    return sink.bytes;
}

TEST(BlocksAlone, JoinedBlocksAreTheEncodersStream) {
    struct Case {
        std::string name;
        Bytes data;
    } cases[] = {
        {"one byte", RandomBytes(1, 1)},
        {"random 32767", RandomBytes(32767, 2)},
        {"random 32768", RandomBytes(32768, 3)},
        {"random 32769", RandomBytes(32769, 4)},
        {"text 65536", TextLike(65536, 5)},
        {"image rows 700x150", ImageLike(700, 150, 6)},
        {"screen 200000", ScreenLike(200000, 7)},
        {"zeros 100000", Bytes(100000, 0)},
        {"long-code fall-backs", DeepLiteralCode()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = Encode(c.data);
        for (uint32_t outSize : {8192u, 1u, 7u}) EXPECT_TRUE(expected == JoinedStream(c.data, outSize)) << outSize;
    }
}

TEST(BitJoin, ShiftedBytesAgainstBitByBit) {
    TestRandom r(9);
    for (uint32_t shift = 1; shift < 8; ++shift)
        for (size_t n = 0; n <= 40; ++n) {
            Bytes src(n);
            for (auto &b : src) b = static_cast<uint8_t>(r.Next());
            const uint32_t carryIn = r.Next() & ((1u << shift) - 1);
            // Model: the carry's bits, then every source bit, least significant first.
            std::vector<int> bits;
            for (uint32_t i = 0; i < shift; ++i) bits.push_back(carryIn >> i & 1);
            for (uint8_t b : src)
                for (int i = 0; i < 8; ++i) bits.push_back(b >> i & 1);
            Bytes expected(n, 0);
            for (size_t i = 0; i < 8 * n; ++i) expected[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
            uint32_t expectedCarry = 0;
            for (uint32_t i = 0; i < shift; ++i) expectedCarry |= static_cast<uint32_t>(bits[8 * n + i]) << i;

            Bytes dst(n, 0xEE);
            uint32_t carry = carryIn;
            BitJoinShifted(dst.data(), src.data(), n, shift, &carry);
            ASSERT_EQ(expected, dst) << "shift " << shift << ", " << n << " bytes";
            ASSERT_EQ(expectedCarry, carry) << "shift " << shift << ", " << n << " bytes";
        }
}

// Both forms against zlib: every length to 300 at every alignment within 16
// bytes from running values other than 1 (the vector form's 32-byte steps
// and its tail), long inputs with runs of 173 steps between reductions, and
// bytes of 255 everywhere (the largest sums); and Adler32Update whatever
// the processor features leave it.
TEST(Adler32, FormsAgainstZlib) {
    const Bytes data = RandomBytes(300 + 16, 12);
    const bool ssse3 = (PlatCpuFeatures() & PLAT_CPU_SSSE3) != 0;
    for (size_t offset = 0; offset < 16; ++offset)
        for (uint32_t n = 0; n <= 300; ++n) {
            const uint32_t running = 1 + n * 0x10001u % 65521;
            const uint32_t expected = static_cast<uint32_t>(adler32(running, data.data() + offset, n));
            ASSERT_EQ(expected, Adler32Scalar(running, data.data() + offset, n)) << offset << " " << n;
            if (ssse3) {
                ASSERT_EQ(expected, Adler32Ssse3(running, data.data() + offset, n)) << offset << " " << n;
            }
        }
    for (const Bytes &in : {RandomBytes(200001, 13), Bytes(100000, 0xFF), Bytes(5552 * 3 + 31, 0xFF)}) {
        const uint32_t expected = static_cast<uint32_t>(adler32(0xFFF0FFF0u, in.data(), static_cast<uInt>(in.size())));
        EXPECT_EQ(expected, Adler32Scalar(0xFFF0FFF0u, in.data(), static_cast<uint32_t>(in.size())));
        if (ssse3) {
            EXPECT_EQ(expected, Adler32Ssse3(0xFFF0FFF0u, in.data(), static_cast<uint32_t>(in.size())));
        }
        for (uint32_t mask : {PLAT_CPU_ALL, 0u}) {
            PlatCpuSetMask(mask);
            EXPECT_EQ(expected, Adler32Update(0xFFF0FFF0u, in.data(), static_cast<uint32_t>(in.size()))) << mask;
        }
        PlatCpuSetMask(PLAT_CPU_ALL);
    }
}

TEST(Adler32, JoinedPiecesAgainstZlib) {
    const Bytes data = RandomBytes(200000, 11);
    const size_t cuts[] = {0, 1, 2, 5552, 5553, 65520, 65521, 65522, 100000, 199999, 200000};
    for (size_t cut : cuts) {
        const uint32_t a = Adler32Update(1, data.data(), static_cast<uint32_t>(cut));
        const uint32_t b = Adler32Update(1, data.data() + cut, static_cast<uint32_t>(data.size() - cut));
        EXPECT_EQ(adler32(1, data.data(), static_cast<uInt>(data.size())), Adler32Combine(a, b, data.size() - cut))
            << cut;
    }
    // All bytes 0xFF: the sums at their largest before each reduction.
    const Bytes ff(70000, 0xFF);
    EXPECT_EQ(adler32(1, ff.data(), 70000), Adler32Combine(Adler32Update(1, ff.data(), 65521),
                                                          Adler32Update(1, ff.data(), 70000 - 65521), 70000 - 65521));
}

}  // namespace
