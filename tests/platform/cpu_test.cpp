// Processor features: SSE2 is the x86-64 baseline, and the mask narrows
// what is reported without inventing features the processor lacks.
#include <gtest/gtest.h>

#include "platform/cpu.h"

TEST(Cpu, MaskNarrowsTheDetectedFeatures) {
    const uint32_t all = PlatCpuFeatures();
#if defined(__x86_64__)
    EXPECT_TRUE(all & PLAT_CPU_SSE2);
#endif
    EXPECT_EQ(PlatCpuSetMask(PLAT_CPU_SSE2), PLAT_CPU_ALL);
    EXPECT_EQ(PlatCpuFeatures(), all & PLAT_CPU_SSE2);
    EXPECT_EQ(PlatCpuSetMask(0), PLAT_CPU_SSE2);
    EXPECT_EQ(PlatCpuFeatures(), 0u);
    // A mask never adds what was not detected.
    PlatCpuSetMask(PLAT_CPU_ALL);
    EXPECT_EQ(PlatCpuFeatures(), all);
}
