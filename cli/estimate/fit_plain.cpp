// The plain row of the window fits' kernels, and the table by CPU level.
#define TAV_FIT_TABLE kFitKernelsPlain
#include "cli/estimate/fit_body.h"

#include <iterator>

#include "shift/cpu_levels.h"

namespace tav::estimate {

void BasisSumsOf(const float* const r[kVarying], std::ptrdiff_t pitch, int n, double s[kBasisSums]) {
    BasisSums<0>(r, pitch, n, s);
}

void ChromaSumsOf(const float* c, std::ptrdiff_t chroma_pitch, const float* const r[kVarying], std::ptrdiff_t pitch, int n,
                  double v[kVarying + 2]) {
    ChromaSums<0>(c, chroma_pitch, r, pitch, n, v);
}

const FitKernels& PlainFitKernels() { return kFitKernelsPlain; }

const FitKernels* FitKernelsForLevel(int level) {
    if (level < 0 || level >= static_cast<int>(CpuLevels().size()) || KernelsForLevel(level) == nullptr) {
        return nullptr;
    }
    return &kFitKernelsPlain;
}

const FitKernels& ActiveFitKernels() { return *FitKernelsForLevel(ActiveCpuLevel()); }

}  // namespace tav::estimate
