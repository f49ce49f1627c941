// Every level of the table above the plain one that this CPU runs, against the plain kernels,
// over the same random cases: bit for bit, inside the frame, nothing past column w touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shift/cpu_levels.h"
#include "tests/shift/kernel_check.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::GuardedPixels;
using tav::test::PassCase;

class KernelLevel : public testing::TestWithParam<int> {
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
        ASSERT_EQ(&Variant(), CpuLevels()[GetParam()].kernels);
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

TEST_P(KernelLevel, EveryWidthUpToThreeVectorsAndTheSharedCases) {
    // The same cases the Windows test host runs on the 32-bit build: seeded frames, then every
    // width up to three of the widest level's vectors with every tap pattern, both fills,
    // against guard pages on both sides.
    constexpr std::uint32_t kRandom = 2000;
    for (std::uint32_t i = 0; i < tav::check::CaseCount(kRandom); ++i) {
        const tav::cases::FrameCase c = tav::check::CheckCase(i, kRandom);
        ASSERT_EQ(tav::check::CompareWithPlain(c, Variant()), "") << "case " << i << ": " << tav::check::Describe(c);
    }
}

std::string LevelName(const testing::TestParamInfo<int>& info) { return CpuLevels()[info.param].name; }

// Every row but the plain one, whether or not this CPU runs it: a level it lacks shows as
// skipped rather than vanishing from the list.
INSTANTIATE_TEST_SUITE_P(Simd, KernelLevel, testing::Range(1, static_cast<int>(CpuLevels().size())), LevelName);
// A build without SIMD levels has no rows to check.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelLevel);

}  // namespace
