// The plain row of the estimator's kernels, and their table by CPU level.
#define TAV_ESTIMATE_TABLE kEstimateKernelsPlain
#include "estimate/kernels_body.h"

#include <iterator>

#include "shift/cpu_levels.h"
#include "shift/level_rows.h"

#ifndef TAV_ESTIMATE_X86
#define TAV_ESTIMATE_X86 0
#endif

// One row for each row of the table of CPU levels, in its order: the level's name and the
// estimator's kernels there (x86/kernels_<name>.cpp, compiled with the level's flags).
#if TAV_ESTIMATE_X86
#define TAV_ESTIMATE_X86_LEVELS(ROW)  \
    ROW("sse2", kEstimateKernelsSse2) \
    ROW("avx2", kEstimateKernelsAvx2) \
    ROW("avx512", kEstimateKernelsAvx512)
#else
#define TAV_ESTIMATE_X86_LEVELS(ROW)
#endif
#define TAV_ESTIMATE_LEVELS(ROW) ROW("c", kEstimateKernelsPlain) TAV_ESTIMATE_X86_LEVELS(ROW)

namespace tav::estimate {

#define TAV_DECLARE_ESTIMATE_KERNELS(name, kernels) extern const EstimateKernels kernels;
TAV_ESTIMATE_X86_LEVELS(TAV_DECLARE_ESTIMATE_KERNELS)
#undef TAV_DECLARE_ESTIMATE_KERNELS

namespace {

struct KernelRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const EstimateKernels* kernels;
};

#define TAV_ESTIMATE_ROW(name, kernels) {name, &kernels},
constexpr KernelRow kKernelRows[] = {TAV_ESTIMATE_LEVELS(TAV_ESTIMATE_ROW)};
#undef TAV_ESTIMATE_ROW

static_assert(std::size(kKernelRows) == kCpuLevelCount, "the estimator's kernels have other rows than the table of CPU levels");
static_assert(RowsNameTheTable(kKernelRows), "a row of the estimator's kernels names another level than the table's row");
#if TAV_ESTIMATE_X86
static_assert(std::size(kKernelRows) == TAV_X86_LEVEL_COUNT + 1,
              "the build compiles another set of estimator levels than the rows here");
#endif

}  // namespace

// The sums of a window of any size: down each column first, then across, as the kernels
// add them.
void BasisSumsOf(const float* const r0[kVarying], std::ptrdiff_t pitch, int n, double s[kBasisSums]) {
    float col[kBasisSums][kMaxSumWindow] = {};
    for (int y = 0; y < n; ++y) {
        const float* r[kVarying];
        for (int b = 0; b < kVarying; ++b) {
            r[b] = r0[b] + y * pitch;
        }
        int k = 0;
        for (int i = 0; i < kVarying; ++i, ++k) {
            for (int x = 0; x < n; ++x) {
                col[k][x] += r[i][x];
            }
        }
        for (int i = 0; i < kVarying; ++i) {
            for (int j = i; j < kVarying; ++j, ++k) {
                for (int x = 0; x < n; ++x) {
                    col[k][x] += r[i][x] * r[j][x];
                }
            }
        }
    }
    for (int k = 0; k < kBasisSums; ++k) {
        float sum = 0;
        for (int x = 0; x < n; ++x) {
            sum += col[k][x];
        }
        s[k] = sum;
    }
}

void ChromaSumsOf(const float* c0, std::ptrdiff_t chroma_pitch, const float* const r0[kVarying], std::ptrdiff_t pitch, int n,
                  double v[kVarying + 2]) {
    float col[kVarying + 2][kMaxSumWindow] = {};
    for (int y = 0; y < n; ++y) {
        const float* c = c0 + y * chroma_pitch;
        for (int x = 0; x < n; ++x) {
            col[0][x] += c[x];
        }
        for (int b = 0; b < kVarying; ++b) {
            const float* r = r0[b] + y * pitch;
            for (int x = 0; x < n; ++x) {
                col[b + 1][x] += c[x] * r[x];
            }
        }
        for (int x = 0; x < n; ++x) {
            col[kVarying + 1][x] += c[x] * c[x];
        }
    }
    for (int k = 0; k < kVarying + 2; ++k) {
        float sum = 0;
        for (int x = 0; x < n; ++x) {
            sum += col[k][x];
        }
        v[k] = sum;
    }
}

const EstimateKernels& PlainEstimateKernels() { return kEstimateKernelsPlain; }

const EstimateKernels* EstimateKernelsForLevel(int level) {
    if (level < 0 || level >= static_cast<int>(std::size(kKernelRows)) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return kKernelRows[level].kernels;
}

const EstimateKernels& ActiveEstimateKernels() { return *EstimateKernelsForLevel(ActiveCpuLevel()); }

}  // namespace tav::estimate
