// The plain row of the interleaving rows, their table by CPU level, and the rows the command
// line calls, at the active level.
#define TAV_YC_TABLE kYcRowsPlain
#include "shift/yc_rows_body.h"

#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

// One row for each row of the table of CPU levels, in its order: the level's name and its
// interleaving rows (x86/yc_rows_<name>.cpp, compiled with the level's flags).
#if TAV_X86_KERNELS
#define TAV_YC_X86_LEVELS(ROW)  \
    ROW("sse2", kYcRowsSse2)    \
    ROW("avx2", kYcRowsAvx2)    \
    ROW("avx512", kYcRowsAvx512)
#else
#define TAV_YC_X86_LEVELS(ROW)
#endif
#define TAV_YC_LEVELS(ROW) ROW("c", kYcRowsPlain) TAV_YC_X86_LEVELS(ROW)

namespace tav {

#define TAV_DECLARE_YC_ROWS(name, rows) extern const YcRowKernels rows;
TAV_YC_X86_LEVELS(TAV_DECLARE_YC_ROWS)
#undef TAV_DECLARE_YC_ROWS

namespace {

struct YcRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const YcRowKernels* rows;
};

#define TAV_YC_ROW(name, rows) {name, &rows},
constexpr YcRow kYcRows[] = {TAV_YC_LEVELS(TAV_YC_ROW)};
#undef TAV_YC_ROW

static_assert(RowsNameTheTable(kYcRows), "the interleaving rows name other levels than the table of CPU levels");

// The widest level this CPU runs, or the one --cpu caps it to. No ranking of their own: in the
// native build on Zen 5 each level's rows measured faster than the level's below
// (frame_pass_bench); in the 32-bit build only the AVX-512 row back to 8-bit planes did not.
const YcRowKernels& Active() { return *kYcRows[ActiveCpuLevel(LevelRanking::kByWidth)].rows; }

}  // namespace

const YcRowKernels* YcRowsForLevel(int level) {
    if (level < 0 || level >= static_cast<int>(std::size(kYcRows)) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kYcRows[level].rows;
}

void RowPlanesToYc8(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w) {
    Active().planes_to_yc8(y, u, v, out, w);
}

void RowYcToPlanes8(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w) {
    Active().yc_to_planes8(in, y, u, v, w);
}

void RowPlanesToYc16(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w,
                     int bits) {
    Active().planes_to_yc16(y, u, v, out, w, bits);
}

void RowYcToPlanes16(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w, int bits) {
    Active().yc_to_planes16(in, y, u, v, w, bits);
}

}  // namespace tav
