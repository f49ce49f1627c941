#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

// The 8-bit row kernels, one for each row of the table of CPU levels, in its order: the level's
// name and its kernel (in x86/planar_<name>.cpp, beside the 16-bit one).
#if TAV_X86_KERNELS
#define TAV_PLANAR8_X86_LEVELS(ROW) \
    ROW("sse2", PlaneRow8Sse2)      \
    ROW("avx2", PlaneRow8Avx2)      \
    ROW("avx512", PlaneRow8Avx512)
#else
#define TAV_PLANAR8_X86_LEVELS(ROW)
#endif
#define TAV_PLANAR8_LEVELS(ROW) ROW("c", PlaneRow8Plain) TAV_PLANAR8_X86_LEVELS(ROW)

#define TAV_DECLARE_PLANAR8(name, row) void row(std::uint8_t* dst, const PlaneRowTaps8& taps, int n);
TAV_PLANAR8_X86_LEVELS(TAV_DECLARE_PLANAR8)
#undef TAV_DECLARE_PLANAR8

namespace {

#define TAV_PLANAR_ROW(name, needs, lanes, kernels, planar_row) planar_row,
constinit const PlaneRowKernel kPlanarRows[] = {TAV_CPU_LEVELS(TAV_PLANAR_ROW)};
#undef TAV_PLANAR_ROW

static_assert(std::size(kPlanarRows) == kCpuLevelCount, "the planar pass's table has other rows than the frame pass's");

struct Planar8Row {
    const char* level;  ///< the name of its row in the table of CPU levels
    PlaneRowKernel8 row;
};

#define TAV_PLANAR8_ROW(name, row) {name, row},
constexpr Planar8Row kPlanar8Rows[] = {TAV_PLANAR8_LEVELS(TAV_PLANAR8_ROW)};
#undef TAV_PLANAR8_ROW

static_assert(RowsNameTheTable(kPlanar8Rows), "a row of the 8-bit planar rows names another level than the table's row");

}  // namespace

PlaneRowKernel PlanarRowKernel(int level) {
    // The range test comes first, so KernelsForLevel only sees valid rows.
    if (level < 0 || level >= kCpuLevelCount || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kPlanarRows[level];
}

PlaneRowKernel ActivePlanarRowKernel() { return kPlanarRows[ActiveCpuLevel(LevelRanking::kPlanarPass)]; }

PlaneRowKernel8 PlanarRowKernel8(int level) {
    if (level < 0 || level >= kCpuLevelCount || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kPlanar8Rows[level].row;
}

PlaneRowKernel8 ActivePlanarRowKernel8() { return kPlanar8Rows[ActiveCpuLevel(LevelRanking::kPlanarPass)].row; }
