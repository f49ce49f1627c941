// Every CPU level's estimator kernels against the plain ones, bit for bit, on the same random
// arguments (dav1d checkasm's way): the estimator's answers must not depend on the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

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
        ASSERT_NE(kernels->gather_interleaved, plain.gather_interleaved);
        ASSERT_NE(kernels->basis_row, plain.basis_row);
        ASSERT_EQ(check::CompareEstimateKernels(*kernels, plain, seed), "");
        ++checked;
        below = kernels;
    }
    if (checked == 0) {
        GTEST_SKIP() << "this CPU runs no level of its own for the estimator";
    }
}

// The block scores run their shifts in groups, and the rest one at a time: every count of
// shifts, group or tail, adds each shift's terms in the order the kernels promise (down the
// rows per float, then across; the energy's row sums in order), which the levels are checked
// against only through the plain row.
TEST(EstimatorKernels, BlockScoresAddEachShiftsTermsInTheirOrder) {
    constexpr int kB = estimate::kCoarseBlock;
    const int gw = 2 * (kB + 8), gh = kB + 8;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-40.0f, 40.0f);
    std::vector<float> grad(static_cast<std::size_t>(gw) * gh), energy(static_cast<std::size_t>(gw / 2) * gh), chroma(2 * kB * kB);
    for (std::vector<float>* v : {&grad, &energy, &chroma}) {
        for (float& x : *v) {
            x = u(rng);
        }
    }
    std::vector<std::ptrdiff_t> at, e_at;
    for (int sy = -3; sy <= 3; ++sy) {
        for (int sx = -3; sx <= 3; ++sx) {
            at.push_back(-(sy * gw + 2 * sx));
            e_at.push_back(-(sy * (gw / 2) + sx));
        }
    }
    const float* l = &grad[static_cast<std::size_t>(4) * gw + 8];
    const float* e = &energy[static_cast<std::size_t>(4) * (gw / 2) + 4];
    for (const int n : {1, 3, 4, 5, 8, 11, 49}) {
        SCOPED_TRACE(n);
        std::vector<double> got(n, 0.25);
        estimate::PlainEstimateKernels().coarse_scores(chroma.data(), l, gw, at.data(), e, e_at.data(), n, 1e30f, 32.0f, got.data());
        for (int s = 0; s < n; ++s) {
            float col[2 * kB] = {};
            for (int y = 0; y < kB; ++y) {
                for (int x = 0; x < 2 * kB; ++x) {
                    col[x] += l[at[s] + y * gw + x] * chroma[y * 2 * kB + x];
                }
            }
            float dot = 0, sum = 0;
            for (int x = 0; x < 2 * kB; ++x) {
                dot += col[x];
            }
            for (int x = 0; x < kB; ++x) {
                sum += e[e_at[s] + x];
            }
            const double want = 0.25 + std::min(1e30f, dot * dot / (std::max(sum, 0.0f) + 32.0f));
            ASSERT_EQ(got[s], want) << "shift " << s;
        }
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
