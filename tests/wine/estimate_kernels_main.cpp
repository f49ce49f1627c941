// The estimator's kernel checker built for 32 bits: every level this CPU has against the plain
// row, and each level's batched inversion against the one-at-a-time one, over the native
// checker's own cases. The 32-bit build compiles the kernels with other registers and another
// calling convention, so it is checked on its own. Usage: wine_estimate_kernel_checker [SEED]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "estimate/kernels.h"
#include "shift/cpu_levels.h"
#include "tests/estimate/kernel_check.h"

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10))
                                   : static_cast<unsigned>(std::time(nullptr));
    std::printf("estimator kernels: seed %u\n", seed);
    namespace est = tav::estimate;
    const est::EstimateKernels& plain = est::PlainEstimateKernels();
    const auto levels = CpuLevels();
    int faults = 0;
    int checked = 0;
    for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
        const char* const name = levels[level].name;
        const est::EstimateKernels* kernels = est::EstimateKernelsForLevel(level);
        if (kernels == nullptr) {
            std::printf("%s: not on this CPU, skipped\n", name);
            continue;
        }
        if (level > 0) {
            // Comparing the plain kernels with themselves would prove nothing.
            if (kernels == &plain || kernels->vertical == plain.vertical || kernels->basis_sums == plain.basis_sums ||
                kernels->coarse_scores == plain.coarse_scores) {
                std::printf("%s: the table gives the plain kernels\n", name);
                ++faults;
                continue;
            }
            const std::string fault = tav::check::CompareEstimateKernels(*kernels, plain, seed);
            std::printf("%s: %s\n", name, fault.empty() ? "every kernel gives the plain kernels' bits" : fault.c_str());
            faults += fault.empty() ? 0 : 1;
            ++checked;
        }
        const std::string inversion = tav::check::CompareInversion(*kernels, seed);
        std::printf("%s: %s\n", name, inversion.empty() ? "the batched inversion gives each matrix's own bits" : inversion.c_str());
        faults += inversion.empty() ? 0 : 1;
    }
    if (checked == 0) {
        std::printf("no SIMD level to check\n");
    }
    return faults == 0 ? 0 : 1;
}
