#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

namespace {

#define TAV_PLANAR_ROW(name, needs, lanes, kernels, planar_row) planar_row,
constinit const PlaneRowKernel kPlanarRows[] = {TAV_CPU_LEVELS(TAV_PLANAR_ROW)};
#undef TAV_PLANAR_ROW

static_assert(std::size(kPlanarRows) == kCpuLevelCount, "the planar pass's table has other rows than the frame pass's");

}  // namespace

PlaneRowKernel PlanarRowKernel(int level) {
    if (level < 0 || level >= kCpuLevelCount || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kPlanarRows[level];
}

PlaneRowKernel ActivePlanarRowKernel() { return kPlanarRows[ActiveCpuLevel(LevelRanking::kPlanarPass)]; }
