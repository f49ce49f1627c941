/*
 * Builds the level table from TAV_CPU_LEVELS and picks the kernels a pass runs from it. Runs()
 * tests a row's needs against CpuFeatures(), and the lookup by row, the best level and the active
 * level all go through it. ActiveCpuLevel() keeps its choice in active_level until LimitCpuLevel()
 * clears it.
 */
#include "shift/cpu_levels.h"

#include <atomic>
#include <iterator>

#include "shift/level_rows.h"

constinit const ShiftKernels kPlainKernels{SpanPlain, nullptr};

namespace {

#define TAV_LEVEL_ROW(name, needs, lanes, kernels, planar_row) {name, needs, lanes, &kernels},
constinit const CpuLevel kLevels[] = {TAV_CPU_LEVELS(TAV_LEVEL_ROW)};
#undef TAV_LEVEL_ROW

constexpr int kTopLevel = static_cast<int>(std::size(kLevels)) - 1;
static_assert(kTopLevel + 1 == kCpuLevelCount, "the frame pass's table has other rows than the planar pass's");

#if TAV_X86_KERNELS
// Row 0 is not an x86 level, so the x86 count equals the top index, not the number of rows.
static_assert(kTopLevel == TAV_X86_LEVEL_COUNT, "shift/CMakeLists.txt compiles another set of levels than the table");
#endif

bool Runs(int level) {
    const unsigned needs = kLevels[level].needs;
    return (CpuFeatures() & needs) == needs;
}

// Filled on first use rather than by a static constructor: loading the plug-in runs no code.
std::atomic<int> level_cap{kTopLevel};
// -1 means not chosen yet.
std::atomic<int> active_level{-1};

}  // namespace

std::span<const CpuLevel> CpuLevels() { return kLevels; }

int FindCpuLevel(const char* name) {
    for (int level = 0; level <= kTopLevel; ++level) {
        const char* a = kLevels[level].name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        // Both strings must end together, so a mere prefix of a level's name does not match.
        if (*a == '\0' && *b == '\0') {
            return level;
        }
    }
    return -1;
}

const ShiftKernels* KernelsForLevel(int level) {
    if (level < 0 || level > kTopLevel || !Runs(level)) {
        return nullptr;
    }
    return kLevels[level].kernels;
}

int BestCpuLevel() {
    int level = kTopLevel;
    // No lower bound is tested: the walk ends because every CPU meets the needs of row 0.
    while (!Runs(level)) {
        --level;
    }
    return level;
}

void LimitCpuLevel(int level) {
    level_cap.store(level < 0 ? 0 : (level > kTopLevel ? kTopLevel : level), std::memory_order_relaxed);
    // Clearing the kept choice makes the next ActiveCpuLevel() search again, down from the new
    // cap.
    active_level.store(-1, std::memory_order_relaxed);
}

int ActiveCpuLevel() {
    int level = active_level.load(std::memory_order_relaxed);
    if (level < 0) {
        // A row the CPU lacks is skipped, not the rows below it: levels need not nest.
        level = level_cap.load(std::memory_order_relaxed);
        while (!Runs(level)) {
            --level;
        }
        active_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

const ShiftKernels& ActiveKernels() { return *kLevels[ActiveCpuLevel()].kernels; }

const ShiftKernels& PlainKernels() { return kPlainKernels; }
