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

bool RunsOn(int level, unsigned features) {
    const unsigned needs = kLevels[level].needs;
    return (features & needs) == needs;
}

bool Runs(int level) { return RunsOn(level, CpuFeatures()); }

/// A row that ranks below the row under it on CPUs with all the `on` features.
struct SlowerThanNarrower {
    LevelRanking ranking;
    const char* level;
    unsigned on;
};

// Measured with frame_pass_bench and dll_bench (the 32-bit build under Wine) and planar_bench, each
// level beside the others in one process. On Zen 5 (family 0x1A) the 512-bit span kernels took 0.7
// to 0.85 of the 256-bit ones' time natively where both planes interpolate down (rows in pairs), at
// 1080p and 4K; in the 32-bit build, with eight vector registers and its weights on the stack, 0.9
// to 1.25 of it until its pair loop kept its addresses in registers; since, 0.8 to 0.93 for the
// extreme offsets and 0.85 to 1.12 (level) for quarter offsets. Where a plane does not interpolate
// down (rows one at a time) 1.0 to 1.05 at 1080p and 1.1 to 1.3 at 4K. On Zen 4 (0x19) they were
// slower, but level at the largest offsets (measured before the 512-bit taps were loaded whole and
// row pairs fetched ahead their middle and luma rows). Pure moves, once each level had its move
// kernel, measured level on Zen 5 natively (1.1 to 1.6 times the copy at both levels, 1080p and 4K)
// and the 512-bit ones 1.1 to 1.5 times the 256-bit ones' time in the 32-bit build; on Zen 4 the
// 512-bit ones measured slower, before pure moves fetched ahead. The planar row kernels keep their
// 512-bit row: on Zen 5 it measured as fast as the 256-bit one or faster (Zen 4 not measured).
constexpr SlowerThanNarrower kSlowerRows[] = {
    {LevelRanking::kFramePass, "avx512", kCpuZen4Avx512},
    {LevelRanking::kFramePass, "avx512", kCpuZen5Avx512},
    {LevelRanking::kFramePairs, "avx512", kCpuZen4Avx512},
    {LevelRanking::kFrameMoves, "avx512", kCpuZen4Avx512},
    {LevelRanking::kFrameMoves, "avx512", kCpuZen5Avx512},
};

bool RanksLow(LevelRanking ranking, int level, unsigned features) {
    for (const SlowerThanNarrower& row : kSlowerRows) {
        if (row.ranking == ranking && (features & row.on) == row.on && FindCpuLevel(row.level) == level) {
            return true;
        }
    }
    return false;
}

constexpr int kRankings = 5;
constexpr int kNoLevel = -1;

// Filled on first use rather than by a static constructor: loading the plug-in runs no code.
std::atomic<int> chosen_level{kNoLevel};
std::atomic<int> active_level[kRankings] = {kNoLevel, kNoLevel, kNoLevel, kNoLevel, kNoLevel};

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

int PickCpuLevel(LevelRanking ranking, unsigned features, int choice) {
    if (choice > kTopLevel) {
        choice = kTopLevel;
    }
    if (choice >= 0 && RunsOn(choice, features)) {
        return choice;
    }
    // A row the CPU lacks is skipped, not the rows below it: levels need not nest. Row 0 needs
    // nothing and ranks low nowhere, so the search always ends.
    const int top = choice < 0 ? kTopLevel : choice - 1;
    for (int level = top; level > 0; --level) {
        if (RunsOn(level, features) && !RanksLow(ranking, level, features)) {
            return level;
        }
    }
    return 0;
}

int BestCpuLevel() { return PickCpuLevel(LevelRanking::kFramePass, CpuFeatures(), kNoLevel); }

void LimitCpuLevel(int level) {
    chosen_level.store(level < 0 ? 0 : (level > kTopLevel ? kTopLevel : level), std::memory_order_relaxed);
    for (std::atomic<int>& active : active_level) {
        active.store(kNoLevel, std::memory_order_relaxed);
    }
}

void ResetCpuLevel() {
    chosen_level.store(kNoLevel, std::memory_order_relaxed);
    for (std::atomic<int>& active : active_level) {
        active.store(kNoLevel, std::memory_order_relaxed);
    }
}

int ActiveCpuLevel(LevelRanking ranking) {
    std::atomic<int>& active = active_level[static_cast<int>(ranking)];
    int level = active.load(std::memory_order_relaxed);
    if (level < 0) {
        level = PickCpuLevel(ranking, CpuFeatures(), chosen_level.load(std::memory_order_relaxed));
        active.store(level, std::memory_order_relaxed);
    }
    return level;
}

const ShiftKernels& ActiveKernels() { return *kLevels[ActiveCpuLevel(LevelRanking::kFramePass)].kernels; }

const ShiftKernels& PlainKernels() { return kPlainKernels; }
