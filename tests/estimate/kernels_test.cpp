// Every CPU level's estimator kernels against the plain ones, bit for bit, on the same random
// arguments (dav1d checkasm's way): the estimator's answers must not depend on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "estimate/kernels.h"
#include "shift/cpu_levels.h"
#include "tests/estimate/kernel_check.h"

namespace tav::test {
namespace {

using estimate::EstimateKernels;

TEST(EstimatorKernels, EveryLevelGivesThePlainKernelsFloats) {
    const unsigned seed = std::random_device{}();
    std::printf("estimator kernels: seed %u\n", seed);
    const EstimateKernels& plain = estimate::PlainEstimateKernels();
    int checked = 0;
    const EstimateKernels* below = &plain;
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        const EstimateKernels* kernels = estimate::EstimateKernelsForLevel(level);
        if (kernels == nullptr || kernels == below) {
            continue;
        }
        SCOPED_TRACE(CpuLevels()[level].name);
        // Not the plain table under another name.
        ASSERT_NE(kernels->vertical, plain.vertical);
        ASSERT_NE(kernels->basis_sums, plain.basis_sums);
        ASSERT_NE(kernels->coarse_scores, plain.coarse_scores);
        ASSERT_EQ(check::CompareEstimateKernels(*kernels, plain, seed), "");
        ++checked;
        below = kernels;
    }
    if (checked == 0) {
        GTEST_SKIP() << "this CPU runs no level of its own for the estimator";
    }
}

// The build holds the estimator's rows to the table's names and count; this holds each row to a
// table of its own, so that a row pointing at another level's kernels is not checked as a copy
// of them and skipped.
TEST(EstimatorKernels, EveryLevelThisCpuRunsHasKernelsOfItsOwn) {
    const int levels = static_cast<int>(CpuLevels().size());
    for (int level = 0; level < levels; ++level) {
        const EstimateKernels* kernels = estimate::EstimateKernelsForLevel(level);
        ASSERT_EQ(kernels == nullptr, KernelsForLevel(level) == nullptr) << CpuLevels()[level].name;
        for (int other = 0; kernels != nullptr && other < level; ++other) {
            EXPECT_NE(kernels, estimate::EstimateKernelsForLevel(other))
                << CpuLevels()[level].name << " runs " << CpuLevels()[other].name << "'s kernels";
        }
    }
}

// Each level's batched inversion against the one-at-a-time one, matrix by matrix.
TEST(EstimatorKernels, BatchedInversionGivesEachMatrixsOwnBits) {
    const unsigned seed = std::random_device{}();
    std::printf("estimator inversion: seed %u\n", seed);
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        const EstimateKernels* kernels = estimate::EstimateKernelsForLevel(level);
        if (kernels == nullptr) {
            continue;
        }
        SCOPED_TRACE(CpuLevels()[level].name);
        ASSERT_EQ(check::CompareInversion(*kernels, seed), "");
    }
}

TEST(EstimatorKernels, TheActiveLevelFollowsTheFramePassCap) {
    const int best = ActiveCpuLevel();
    LimitCpuLevel(0);
    EXPECT_EQ(&estimate::ActiveEstimateKernels(), &estimate::PlainEstimateKernels());
    LimitCpuLevel(best);
    EXPECT_EQ(&estimate::ActiveEstimateKernels(), estimate::EstimateKernelsForLevel(best));
}

}  // namespace
}  // namespace tav::test
