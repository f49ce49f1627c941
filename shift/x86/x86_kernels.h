// The x86 SIMD levels, each compiled in its own file with its own flags. The build defines
// TAV_X86_KERNELS to 1 when it compiles them, and TAV_X86_LEVEL_COUNT to the number of kernel
// files it compiles, which must be the number of rows here.
#pragma once

#include "shift/cpu_levels.h"
#include "shift/kernels.h"

#ifndef TAV_X86_KERNELS
#define TAV_X86_KERNELS 0
#endif

#if TAV_X86_KERNELS
// One row a level, lowest first: its name, the CpuFeature bits it needs, the 16-bit lanes of
// its widest vector, and its kernels, defined in x86/span_<name>.cpp.
#define TAV_X86_LEVELS(ROW)                                                  \
    ROW("sse2", kCpuSse2, 8, kSse2Kernels)                                   \
    ROW("avx2", kCpuSse2 | kCpuAvx2, 16, kAvx2Kernels)                       \
    ROW("avx512", kCpuSse2 | kCpuAvx2 | kCpuAvx512, 32, kAvx512Kernels)

#define TAV_DECLARE_KERNELS(name, needs, lanes, kernels) extern const ShiftKernels kernels;
TAV_X86_LEVELS(TAV_DECLARE_KERNELS)
#undef TAV_DECLARE_KERNELS
#else
#define TAV_X86_LEVELS(ROW)
#endif
