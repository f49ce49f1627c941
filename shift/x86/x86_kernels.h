// The x86 SIMD levels, each compiled in its own files with its own flags. The build defines
// TAV_X86_KERNELS to 1 when it compiles them, and TAV_X86_LEVEL_COUNT to the number of levels
// it compiles (the list in cmake/TavrelinLevels.cmake), which must be the number of rows here.
#pragma once

#include "shift/cpu_levels.h"
#include "shift/kernels.h"
#include "shift/planar_kernels.h"

#ifndef TAV_X86_KERNELS
#define TAV_X86_KERNELS 0
#endif

#if TAV_X86_KERNELS
// One row a level, lowest first: its name, the CpuFeature bits it needs, the 16-bit lanes of
// its widest vector, its span kernels (x86/span_<name>.cpp) and its planar row kernel
// (x86/planar_<name>.cpp).
#define TAV_X86_LEVELS(ROW)                                                            \
    ROW("sse2", kCpuSse2, 8, kSse2Kernels, PlaneRowSse2)                               \
    ROW("avx2", kCpuSse2 | kCpuAvx2, 16, kAvx2Kernels, PlaneRowAvx2)                   \
    ROW("avx512", kCpuSse2 | kCpuAvx2 | kCpuAvx512, 32, kAvx512Kernels, PlaneRowAvx512)

#define TAV_DECLARE_KERNELS(name, needs, lanes, kernels, planar_row) \
    extern const ShiftKernels kernels;                               \
    void planar_row(short* dst, const PlaneRowTaps& taps, int n);
TAV_X86_LEVELS(TAV_DECLARE_KERNELS)
#undef TAV_DECLARE_KERNELS
#else
#define TAV_X86_LEVELS(ROW)
#endif
