// cpu.cpp - processor feature detection for the codecs' run-time choice of
// vector paths. On x86 the compiler's cpuid support is asked once (it also
// checks that the operating system saves the AVX state); elsewhere no
// feature is reported and the portable paths run.
#include "platform/cpu.h"

#include <atomic>

namespace {

uint32_t Detect() {
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) f |= PLAT_CPU_SSE2;
    if (__builtin_cpu_supports("ssse3")) f |= PLAT_CPU_SSSE3;
    if (__builtin_cpu_supports("sse4.1")) f |= PLAT_CPU_SSE41;
    if (__builtin_cpu_supports("avx2")) f |= PLAT_CPU_AVX2;
    if (__builtin_cpu_supports("pclmul")) f |= PLAT_CPU_PCLMUL;
    if (__builtin_cpu_supports("bmi2")) f |= PLAT_CPU_BMI2;
#endif
    return f;
}

std::atomic<uint32_t> g_mask{PLAT_CPU_ALL};

}  // namespace

uint32_t PlatCpuFeatures(void) {
    static const uint32_t detected = Detect();
    return detected & g_mask.load(std::memory_order_relaxed);
}

uint32_t PlatCpuSetMask(uint32_t mask) { return g_mask.exchange(mask, std::memory_order_relaxed); }
