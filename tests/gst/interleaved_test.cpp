// The interleaved rows' gather and scatter at every level of the table of CPU levels: each row
// gives the bytes of the definition (the plain row included), for each group layout and every
// length to past the widest vector's loops, its buffers flush against inaccessible pages.
#include "gst/interleaved.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shift/cpu_levels.h"
#include "tests/support/guarded_samples.h"

namespace {

using tav::gst::InterleavedRowKernels;
using tav::gst::Pairs;
using tav::test::GuardedBytes;
using tav::test::GuardedPixels;

constexpr Pairs kLayouts[] = {
    {2, 0, 1},  // NV12, NV16
    {2, 1, 0},  // NV21
    {4, 1, 3},  // YUY2
    {4, 0, 2},  // UYVY
    {4, 3, 1},  // YVYU
    {4, 2, 0},  // none of GStreamer's: the rows' general path
};
// Every length up to four 64-byte vectors of 4-byte groups and a few more, so that each
// vectorised loop runs whole and leaves every tail.
constexpr std::size_t kLongest = 4 * 64 + 5;
constexpr GuardedPixels::Placement kPlacements[] = {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back};

class InterleavedLevelTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        rows_ = tav::gst::InterleavedRowsForLevel(GetParam());
        if (rows_ == nullptr) {
            GTEST_SKIP() << "this CPU or build lacks the level";
        }
        if (GetParam() > 0) {
            // Comparing the plain rows with themselves would prove nothing.
            ASSERT_NE(rows_, tav::gst::InterleavedRowsForLevel(0));
        }
    }
    const InterleavedRowKernels* rows_ = nullptr;
};

std::string Name(const Pairs& p, std::size_t n, GuardedPixels::Placement placement) {
    return "step " + std::to_string(p.step) + " cb " + std::to_string(p.cb) + " cr " + std::to_string(p.cr) + " n " +
           std::to_string(n) + (placement == GuardedPixels::Placement::Front ? " (front)" : " (back)");
}

TEST_P(InterleavedLevelTest, GathersBothComponentsBytes) {
    std::mt19937 rng(7);
    for (const Pairs& p : kLayouts) {
        for (std::size_t n = 0; n <= kLongest; ++n) {
            for (const auto placement : kPlacements) {
                SCOPED_TRACE(Name(p, n, placement));
                const std::size_t bytes = n * static_cast<std::size_t>(p.step);
                GuardedBytes row(bytes, placement);
                std::generate_n(row.data(), bytes, [&] { return static_cast<std::uint8_t>(rng()); });
                row.Freeze();
                GuardedBytes cb(n, placement), cr(n, placement);
                rows_->gather(row.data(), cb.data(), cr.data(), n, p);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(cb.data()[i], row.data()[i * p.step + p.cb]) << "Cb " << i;
                    ASSERT_EQ(cr.data()[i], row.data()[i * p.step + p.cr]) << "Cr " << i;
                }
            }
        }
    }
}

TEST_P(InterleavedLevelTest, ScattersBothComponentsAndKeepsTheLuma) {
    std::mt19937 rng(8);
    auto random = [&] { return static_cast<std::uint8_t>(rng()); };
    for (const Pairs& p : kLayouts) {
        for (std::size_t n = 0; n <= kLongest; ++n) {
            for (const auto placement : kPlacements) {
                SCOPED_TRACE(Name(p, n, placement));
                const std::size_t bytes = n * static_cast<std::size_t>(p.step);
                GuardedBytes cb(n, placement), cr(n, placement), luma(bytes, placement), out(bytes, placement);
                std::generate_n(cb.data(), n, random);
                std::generate_n(cr.data(), n, random);
                std::generate_n(luma.data(), bytes, random);
                std::fill_n(out.data(), bytes, 0x5a);
                cb.Freeze();
                cr.Freeze();
                luma.Freeze();
                rows_->scatter(cb.data(), cr.data(), luma.data(), out.data(), n, p);
                for (std::size_t k = 0; k < bytes; ++k) {
                    const std::size_t g = k / p.step;
                    const int at = static_cast<int>(k % p.step);
                    const std::uint8_t want = at == p.cb ? cb.data()[g] : at == p.cr ? cr.data()[g] : luma.data()[k];
                    ASSERT_EQ(out.data()[k], want) << "byte " << k;
                }
            }
        }
    }
}

std::string LevelName(const testing::TestParamInfo<int>& info) { return CpuLevels()[info.param].name; }

// Every row, the plain one too, whether or not this CPU runs it: a level it lacks shows as
// skipped rather than vanishing from the list.
INSTANTIATE_TEST_SUITE_P(Levels, InterleavedLevelTest, testing::Range(0, static_cast<int>(CpuLevels().size())), LevelName);

TEST(InterleavedRows, FollowThePlanarPassesLevel) {
    EXPECT_EQ(&tav::gst::ActiveInterleavedRows(),
              tav::gst::InterleavedRowsForLevel(ActiveCpuLevel(LevelRanking::kPlanarPass)));
    EXPECT_EQ(tav::gst::InterleavedRowsForLevel(-1), nullptr);
    EXPECT_EQ(tav::gst::InterleavedRowsForLevel(static_cast<int>(CpuLevels().size())), nullptr);
}

}  // namespace
