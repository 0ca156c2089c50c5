/*
 * cpu.h - the processor features by which the codecs choose their vector
 * paths at run time (libqorplatform.so). The build targets the baseline of
 * its architecture (no -march); every wider path is taken only when this
 * says the processor and the operating system support it.
 *
 * Features are detected once per process. Tests and benchmarks narrow them
 * with PlatCpuSetMask to force each path in turn; the codecs ask at the
 * moment they choose (when a page or a block starts), so a change takes
 * effect at the next choice.
 */
#ifndef QORPNG_PLATFORM_CPU_H
#define QORPNG_PLATFORM_CPU_H

#include <stdint.h>

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_CPU_SSE2 0x01u   /* x86-64 baseline: always set there            */
#define PLAT_CPU_SSSE3 0x02u
#define PLAT_CPU_SSE41 0x04u
#define PLAT_CPU_AVX2 0x08u   /* with the operating system saving the YMM state */
#define PLAT_CPU_PCLMUL 0x10u /* carry-less multiply                           */
#define PLAT_CPU_BMI2 0x20u
#define PLAT_CPU_ALL 0xFFFFFFFFu

/* The detected features AND the current mask; 0 on other architectures. */
QORPLAT_API uint32_t PlatCpuFeatures(void);

/* Narrows PlatCpuFeatures to the detected features AND mask (PLAT_CPU_ALL
 * restores them all); returns the previous mask. Safe from any thread. */
QORPLAT_API uint32_t PlatCpuSetMask(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif
