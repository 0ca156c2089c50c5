// crc_threads_test.cpp - the first use of the CRC table from several
// threads at once. A program of its own, so that no earlier test has built
// the table; run it in the ThreadSanitizer build to see the guard hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "png/chunkwriter.h"

TEST(Crc32, FirstUseFromManyThreadsAtOnce) {
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data(), 4096));
    constexpr int kThreads = 8;
    std::vector<uint32_t> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {}  // all start together on an unbuilt table
            got[t] = ~Crc32Update(0xFFFFFFFFu, data.data(), 4096);
        });
    for (auto &th : threads) th.join();
    for (uint32_t g : got) EXPECT_EQ(expected, g);
}
