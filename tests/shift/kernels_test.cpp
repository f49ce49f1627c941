// Every SIMD level this CPU runs, against the plain kernels, over the same random cases: bit
// for bit, inside the frame, nothing past column w touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shift/kernels.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::GuardedPixels;
using tav::test::PassCase;

class KernelLevel : public testing::TestWithParam<CpuLevel> {
protected:
    const ShiftKernels& Variant() {
        const ShiftKernels* k = KernelsForLevel(GetParam());
        if (k == nullptr) {
            return PlainKernels();
        }
        return *k;
    }
    void SetUp() override {
        if (KernelsForLevel(GetParam()) == nullptr) {
            GTEST_SKIP() << "this CPU or build lacks the level";
        }
        // Comparing the plain kernel with itself would prove nothing.
        ASSERT_NE(Variant().span, PlainKernels().span);
        ASSERT_EQ(Variant().level, GetParam());
    }
};

TEST_P(KernelLevel, MatchesPlainOnRandomCases) {
    for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
        // Larger frames now and then, so that spans run many chunks.
        const PassCase c = tav::test::RandomCase(seed, seed % 5 == 0 ? 120 : 40);
        const std::vector<PIXEL_YC> want = tav::test::RunPass(c, PlainKernels());
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, Variant());
        ASSERT_EQ(tav::test::FirstMismatch(got.data(), {c.g.w, c.g.h, c.g.w}, want), "") << c.Describe();
    }
}

TEST_P(KernelLevel, StaysInsideTheFrame) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        const PassCase c = tav::test::RandomCase(2000000 + seed, 48);
        const std::vector<PIXEL_YC> want = tav::test::RunPass(c, PlainKernels());
        for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
            ASSERT_EQ(tav::test::GuardedPass(c, Variant(), placement, want), "") << c.Describe();
        }
    }
}

TEST_P(KernelLevel, EveryWidthUpToTwoVectorsPlusSome) {
    // Each width from 1 to 40 with every tap pattern: pure move, one axis, both axes.
    const int patterns[][4] = {{0, 0, 0, 0},   {8, -12, 4, -4},   {5, -6, 0, 0},  {0, 0, 7, -3},
                               {5, -6, 7, -3}, {128, -128, 125, -125}, {1, 0, 0, -1}, {-4, 4, -1, 2}};
    std::uint32_t seed = 500;
    for (int w = 1; w <= 40; ++w) {
        for (const auto& offsets : patterns) {
            for (const bool edge : {false, true}) {
                PassCase c = tav::test::RandomCase(++seed, 8);
                c.g = {w, 3, w};
                c.input.assign(static_cast<std::size_t>(w) * 3, PIXEL_YC{});
                for (std::size_t i = 0; i < c.input.size(); ++i) {
                    c.input[i] = {static_cast<short>(i * 7919), static_cast<short>(i * 104729 + 3),
                                  static_cast<short>(-static_cast<int>(i) * 7877)};
                }
                for (int k = 0; k < 4; ++k) {
                    c.track[k] = offsets[k];
                }
                c.edge = edge;
                const std::vector<PIXEL_YC> want = tav::test::RunPass(c, PlainKernels());
                ASSERT_EQ(tav::test::GuardedPass(c, Variant(), GuardedPixels::Placement::Back, want), "")
                    << c.Describe();
            }
        }
    }
}

std::string LevelName(const testing::TestParamInfo<CpuLevel>& info) {
    return info.param == CpuLevel::SSE2 ? "SSE2" : (info.param == CpuLevel::AVX2 ? "AVX2" : "AVX512");
}

INSTANTIATE_TEST_SUITE_P(Simd, KernelLevel, testing::Values(CpuLevel::SSE2, CpuLevel::AVX2, CpuLevel::AVX512), LevelName);

}  // namespace
