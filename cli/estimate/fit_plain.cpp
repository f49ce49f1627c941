// The plain row of the window fits' kernels, and their table by CPU level.
#define TAV_FIT_TABLE kFitKernelsPlain
#include "cli/estimate/fit_body.h"

#include <cstring>

#include "shift/cpu_levels.h"

#ifndef TAV_FIT_X86
#define TAV_FIT_X86 0
#endif

namespace tav::estimate {

#if TAV_FIT_X86
extern const FitKernels kFitKernelsSse2, kFitKernelsAvx2, kFitKernelsAvx512;
#endif

namespace {

struct FitRow {
    const char* level;  ///< the name of its row in the table of CPU levels
    const FitKernels* kernels;
};

constinit const FitRow kFitRows[] = {
    {"c", &kFitKernelsPlain},
#if TAV_FIT_X86
    {"sse2", &kFitKernelsSse2},
    {"avx2", &kFitKernelsAvx2},
    {"avx512", &kFitKernelsAvx512},
#endif
};

}  // namespace

void BasisSumsOf(const float* const r[kVarying], std::ptrdiff_t pitch, int n, double s[kBasisSums]) {
    BasisSums<0>(r, pitch, n, s);
}

void ChromaSumsOf(const float* c, std::ptrdiff_t chroma_pitch, const float* const r[kVarying], std::ptrdiff_t pitch, int n,
                  double v[kVarying + 2]) {
    ChromaSums<0>(c, chroma_pitch, r, pitch, n, v);
}

const FitKernels& PlainFitKernels() { return kFitKernelsPlain; }

const FitKernels* FitKernelsForLevel(int level) {
    const auto levels = CpuLevels();
    if (level < 0 || level >= static_cast<int>(levels.size()) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    // The row of the highest level up to this one that has kernels here.
    const FitKernels* found = &kFitKernelsPlain;
    for (int l = 0; l <= level; ++l) {
        for (const FitRow& row : kFitRows) {
            if (std::strcmp(row.level, levels[l].name) == 0) {
                found = row.kernels;
            }
        }
    }
    return found;
}

const FitKernels& ActiveFitKernels() { return *FitKernelsForLevel(ActiveCpuLevel()); }

}  // namespace tav::estimate
