// The plain row of the estimator's kernels, and their table by CPU level.
#define TAV_ESTIMATE_TABLE kEstimateKernelsPlain
#include "estimate/kernels_body.h"

#include <cstring>

#include "shift/cpu_levels.h"

#ifndef TAV_ESTIMATE_X86
#define TAV_ESTIMATE_X86 0
#endif

namespace tav::estimate {

#if TAV_ESTIMATE_X86
extern const EstimateKernels kEstimateKernelsSse2, kEstimateKernelsAvx2, kEstimateKernelsAvx512;
#endif

namespace {

struct KernelRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const EstimateKernels* kernels;
};

constinit const KernelRow kKernelRows[] = {
    {"c", &kEstimateKernelsPlain},
#if TAV_ESTIMATE_X86
    {"sse2", &kEstimateKernelsSse2},
    {"avx2", &kEstimateKernelsAvx2},
    {"avx512", &kEstimateKernelsAvx512},
#endif
};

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
    const auto levels = CpuLevels();
    if (level < 0 || level >= static_cast<int>(levels.size()) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    // The row of the highest level up to this one that has kernels here.
    const EstimateKernels* found = &kEstimateKernelsPlain;
    for (int l = 0; l <= level; ++l) {
        for (const KernelRow& row : kKernelRows) {
            if (std::strcmp(row.level, levels[l].name) == 0) {
                found = row.kernels;
            }
        }
    }
    return found;
}

const EstimateKernels& ActiveEstimateKernels() { return *EstimateKernelsForLevel(ActiveCpuLevel()); }

}  // namespace tav::estimate
