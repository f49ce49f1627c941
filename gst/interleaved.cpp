// The plain interleaved rows, and their table by CPU level.
#define TAV_INTERLEAVED_TABLE kInterleavedRowsPlain
#include "gst/interleaved_body.h"

#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

// One row for each row of the table of CPU levels, in its order: the level's name and its rows
// (x86/interleaved_<name>.cpp, compiled with the level's flags).
#if TAV_X86_KERNELS
#define TAV_INTERLEAVED_X86_LEVELS(ROW)  \
    ROW("sse2", kInterleavedRowsSse2)    \
    ROW("avx2", kInterleavedRowsAvx2)    \
    ROW("avx512", kInterleavedRowsAvx512)
#else
#define TAV_INTERLEAVED_X86_LEVELS(ROW)
#endif
#define TAV_INTERLEAVED_LEVELS(ROW) ROW("c", kInterleavedRowsPlain) TAV_INTERLEAVED_X86_LEVELS(ROW)

namespace tav::gst {

#define TAV_DECLARE_INTERLEAVED_ROWS(name, rows) extern const InterleavedRowKernels rows;
TAV_INTERLEAVED_X86_LEVELS(TAV_DECLARE_INTERLEAVED_ROWS)
#undef TAV_DECLARE_INTERLEAVED_ROWS

namespace {

struct InterleavedRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const InterleavedRowKernels* rows;
};

#define TAV_INTERLEAVED_ROW(name, rows) {name, &rows},
constexpr InterleavedRow kInterleavedRows[] = {TAV_INTERLEAVED_LEVELS(TAV_INTERLEAVED_ROW)};
#undef TAV_INTERLEAVED_ROW

static_assert(RowsNameTheTable(kInterleavedRows), "a row of the interleaved rows names another level than the table's row");

}  // namespace

const InterleavedRowKernels* InterleavedRowsForLevel(int level) {
    if (level < 0 || level >= static_cast<int>(std::size(kInterleavedRows)) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kInterleavedRows[level].rows;
}

const InterleavedRowKernels& ActiveInterleavedRows() {
    return *kInterleavedRows[ActiveCpuLevel(LevelRanking::kPlanarPass)].rows;
}

}  // namespace tav::gst
