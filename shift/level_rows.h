// Every row of the table of CPU levels, lowest first, for the two tables built from it: the
// frame pass's (cpu_levels.cpp) and the planar pass's (planar_levels.cpp). They live in two
// files so that the plug-in, which only ever runs the frame pass, links no planar kernel.
#pragma once

#include "shift/kernels.h"
#include "shift/planar_kernels.h"
#include "shift/x86/x86_kernels.h"

extern const ShiftKernels kPlainKernels;

// ROW(name, CpuFeature bits needed, 16-bit lanes of the widest vector, span kernels, planar
// row kernel).
#define TAV_CPU_LEVELS(ROW) ROW("c", 0u, 1, kPlainKernels, PlaneRowPlain) TAV_X86_LEVELS(ROW)

#define TAV_COUNT_LEVEL(...) +1
/// The rows both tables must have.
constexpr int kCpuLevelCount = 0 TAV_CPU_LEVELS(TAV_COUNT_LEVEL);
#undef TAV_COUNT_LEVEL
