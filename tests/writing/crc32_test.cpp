// crc32_test.cpp - the three forms of the CRC-32 against zlib's: every
// length from 0 to 300 at every alignment within 16 bytes (the folding
// form's lane edges at 64 and 16 bytes and its slice-by-8 tail), longer
// inputs, running values that do not start at 0xFFFFFFFF, and Crc32Update
// with the processor features narrowed to each level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "platform/cpu.h"
#include "png/chunkwriter.h"
#include "png/crc32.h"

namespace {

using CrcForm = uint32_t (*)(uint32_t, const uint8_t *, size_t);

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

uint32_t ZlibCrc(uint32_t running, const uint8_t *p, size_t n) {
    // zlib complements on entry and exit; the forms do neither.
    return ~static_cast<uint32_t>(crc32(~running, p, static_cast<uInt>(n)));
}

bool HasClmul() {
    const uint32_t need = PLAT_CPU_PCLMUL | PLAT_CPU_SSE41;
    return (PlatCpuFeatures() & need) == need;
}

TEST(Crc32Forms, EveryShortLengthAtEveryAlignment) {
    const std::vector<uint8_t> data = RandomBytes(300 + 16, 1);
    struct Form {
        const char *name;
        CrcForm fn;
    } forms[] = {{"bytewise", Crc32Bytewise}, {"slice-by-8", Crc32Slice8}, {"clmul", Crc32Clmul}};
    for (const Form &f : forms) {
        if (f.fn == Crc32Clmul && !HasClmul()) continue;
        SCOPED_TRACE(f.name);
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t n = 0; n <= 300; ++n) {
                const uint32_t running = 0xFFFFFFFFu ^ static_cast<uint32_t>(n * 0x9E3779B9u);
                ASSERT_EQ(ZlibCrc(running, data.data() + offset, n), f.fn(running, data.data() + offset, n))
                    << "offset " << offset << ", length " << n;
            }
    }
}

TEST(Crc32Forms, LongInputsAndUniformBytes) {
    std::vector<std::vector<uint8_t>> inputs = {RandomBytes(65536 + 13, 2), RandomBytes(8192, 3),
                                                std::vector<uint8_t>(100000, 0),
                                                std::vector<uint8_t>(4097, 0xFF)};
    for (const auto &in : inputs) {
        const uint32_t expected = ZlibCrc(0xFFFFFFFFu, in.data(), in.size());
        EXPECT_EQ(expected, Crc32Slice8(0xFFFFFFFFu, in.data(), in.size()));
        if (HasClmul()) {
            EXPECT_EQ(expected, Crc32Clmul(0xFFFFFFFFu, in.data(), in.size()));
        }
    }
}

// The choice at each call: whatever the mask leaves, the same value, also
// when a running CRC crosses from one form to another between calls.
TEST(Crc32Forms, UpdateUnderEveryFeatureMask) {
    const std::vector<uint8_t> data = RandomBytes(50000, 4);
    const uint32_t expected = ZlibCrc(0xFFFFFFFFu, data.data(), data.size());
    for (uint32_t mask : {PLAT_CPU_ALL, PLAT_CPU_SSE2 | PLAT_CPU_SSE41, 0u}) {
        PlatCpuSetMask(mask);
        uint32_t crc = 0xFFFFFFFFu;
        size_t at = 0;
        for (size_t piece : {63u, 64u, 1u, 8192u, 15u, 41665u}) {
            crc = Crc32Update(crc, data.data() + at, static_cast<int32_t>(piece));
            at += piece;
        }
        ASSERT_EQ(data.size(), at);
        EXPECT_EQ(expected, crc) << "mask " << mask;
    }
    PlatCpuSetMask(PLAT_CPU_ALL);
}

}  // namespace
