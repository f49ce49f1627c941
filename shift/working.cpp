// The plain row of the working-range rows, their table by CPU level, and the rows every host
// calls, at the active level.
#define TAV_WORKING_TABLE kWorkingRowsPlain
#include "shift/working_body.h"

#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

// One row for each row of the table of CPU levels, in its order: the level's name and its
// working-range rows (x86/working_<name>.cpp, compiled with the level's flags).
#if TAV_X86_KERNELS
#define TAV_WORKING_X86_LEVELS(ROW) \
    ROW("sse2", kWorkingRowsSse2)   \
    ROW("avx2", kWorkingRowsAvx2)   \
    ROW("avx512", kWorkingRowsAvx512)
#else
#define TAV_WORKING_X86_LEVELS(ROW)
#endif
#define TAV_WORKING_LEVELS(ROW) ROW("c", kWorkingRowsPlain) TAV_WORKING_X86_LEVELS(ROW)

namespace tav {

#define TAV_DECLARE_WORKING_ROWS(name, rows) extern const WorkingRowKernels rows;
TAV_WORKING_X86_LEVELS(TAV_DECLARE_WORKING_ROWS)
#undef TAV_DECLARE_WORKING_ROWS

namespace {

struct WorkingRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const WorkingRowKernels* rows;
};

#define TAV_WORKING_ROW(name, rows) {name, &rows},
constexpr WorkingRow kWorkingRows[] = {TAV_WORKING_LEVELS(TAV_WORKING_ROW)};
#undef TAV_WORKING_ROW

static_assert(std::size(kWorkingRows) == kCpuLevelCount, "the working-range rows have other rows than the table of CPU levels");
static_assert(RowsNameTheTable(kWorkingRows), "a row of the working-range rows names another level than the table's row");

// The widest level this CPU runs, or the one --cpu caps it to.
const WorkingRowKernels& Active() { return *kWorkingRows[ActiveCpuLevel(LevelRanking::kByWidth)].rows; }

}  // namespace

const WorkingRowKernels* WorkingRowsForLevel(int level) {
    if (level < 0 || level >= static_cast<int>(std::size(kWorkingRows)) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kWorkingRows[level].rows;
}

void RowToWorking8(const std::uint8_t* in, short* out, std::size_t n) { Active().to_working8(in, out, n); }

void RowFromWorking8(const short* in, std::uint8_t* out, std::size_t n) { Active().from_working8(in, out, n); }

void RowToWorking16(const std::uint8_t* in, short* out, std::size_t n, int bits) { Active().to_working16(in, out, n, bits); }

void RowFromWorking16(const short* in, std::uint8_t* out, std::size_t n, int bits) {
    Active().from_working16(in, out, n, bits);
}

}  // namespace tav
