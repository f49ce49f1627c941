// Every row of the table of CPU levels, lowest first, for the two tables built from it: the
// frame pass's (cpu_levels.cpp) and the planar pass's (planar_levels.cpp). They live in two
// files so that the plug-in, which only ever runs the frame pass, links no planar kernel.
#pragma once

#include <cstddef>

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

#define TAV_LEVEL_NAME(name, ...) name,
/// The table's row names, in order, for the kernel families built from rows of their own.
inline constexpr const char* kCpuLevelNames[] = {TAV_CPU_LEVELS(TAV_LEVEL_NAME)};
#undef TAV_LEVEL_NAME

/// Whether each of a family's rows (anything with a `level` name) names the table's row at its
/// place: held in a static_assert beside the family, so that a level added to the table or
/// renamed there without its row in the family stops the build instead of running plain code
/// unseen.
template <typename Row, std::size_t N>
constexpr bool RowsNameTheTable(const Row (&rows)[N]) {
    if (N != static_cast<std::size_t>(kCpuLevelCount)) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const char* a = rows[i].level;
        const char* b = kCpuLevelNames[i];
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a != *b) {
            return false;
        }
    }
    return true;
}
