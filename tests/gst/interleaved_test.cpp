// The interleaved rows' gather and scatter (and v210's rows) at every level of the table of CPU levels: each row
// gives the bytes of the definition (the plain row included), for each group layout and every
// length to past the widest vector's loops, its buffers flush against inaccessible pages.
#include "gst/interleaved.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "gst/v210.h"
#include "shift/cpu_levels.h"
#include "shift/planar_kernels.h"
#include "shift/working.h"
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

TEST_P(InterleavedLevelTest, BlendsEachComponentFromItsOwnRow) {
    std::mt19937 rng(10);
    auto random = [&] { return static_cast<std::uint8_t>(rng()); };
    for (const Pairs& p : kLayouts) {
        for (std::size_t n = 0; n <= kLongest; ++n) {
            for (const auto placement : kPlacements) {
                SCOPED_TRACE(Name(p, n, placement));
                const std::size_t bytes = n * static_cast<std::size_t>(p.step);
                GuardedBytes luma(bytes, placement), cb(bytes, placement), cr(bytes, placement), out(bytes, placement);
                std::generate_n(luma.data(), bytes, random);
                std::generate_n(cb.data(), bytes, random);
                std::generate_n(cr.data(), bytes, random);
                luma.Freeze();
                cb.Freeze();
                cr.Freeze();
                rows_->blend(luma.data(), cb.data(), cr.data(), out.data(), n, p);
                for (std::size_t k = 0; k < bytes; ++k) {
                    const int at = static_cast<int>(k % p.step);
                    const std::uint8_t want = at == p.cb ? cb.data()[k] : at == p.cr ? cr.data()[k] : luma.data()[k];
                    ASSERT_EQ(out.data()[k], want) << "byte " << k;
                }
            }
        }
    }
}

TEST_P(InterleavedLevelTest, MovesInOnePassWhatGatherPlanarRowAndScatterGive) {
    // Each component weighed from source rows of its own with weights of its own, of every
    // pattern (along the row, down, both, one tap whole), and the bytes compared with the
    // component's samples gathered, moved by the plain 8-bit planar row and put back into the
    // luma; the source rows end where the plain row's last read does.
    std::mt19937 rng(11);
    auto random = [&] { return static_cast<std::uint8_t>(rng()); };
    struct Axes {
        int dx, dy;
    };
    constexpr Axes kAxes[] = {{8, 4}, {8, 8}, {4, 4}, {16, 4}};
    for (const Pairs& p : kLayouts) {
        for (std::size_t n = 1; n <= kLongest; ++n) {
            for (const auto placement : kPlacements) {
                const Axes axes = kAxes[n % std::size(kAxes)];
                const int divisor = axes.dx * axes.dy;
                SCOPED_TRACE(Name(p, n, placement) + " divisor " + std::to_string(divisor));
                const std::size_t step = static_cast<std::size_t>(p.step);
                std::deque<GuardedBytes> sources;
                tav::gst::GroupTaps taps[2];
                std::uint8_t want[2][kLongest];
                for (int c = 0; c < 2; ++c) {
                    // The pattern turns with n and the component, so that Cb and Cr differ.
                    const int pattern = static_cast<int>((n + 2 * c) % 4);
                    const int wx0 = pattern == 0 || pattern == 1 ? 1 + static_cast<int>(rng() % (axes.dx - 1)) : axes.dx;
                    const int wy0 = pattern == 0 || pattern == 2 ? 1 + static_cast<int>(rng() % (axes.dy - 1)) : axes.dy;
                    const int wx1 = axes.dx - wx0, wy1 = axes.dy - wy0;
                    const int tap = wx1 != 0 ? 1 : 0;
                    const std::size_t bytes = (n + static_cast<std::size_t>(tap)) * step;
                    GuardedBytes& a = sources.emplace_back(bytes, placement);
                    std::generate_n(a.data(), bytes, random);
                    a.Freeze();
                    const std::uint8_t* b = a.data();
                    if (wy1 != 0) {
                        GuardedBytes& second = sources.emplace_back(bytes, placement);
                        std::generate_n(second.data(), bytes, random);
                        second.Freeze();
                        b = second.data();
                    }
                    taps[c] = {a.data(), b, tap, wy0 * wx0, wy0 * wx1, wy1 * wx0, wy1 * wx1};
                    const int at = c == 0 ? p.cb : p.cr;
                    std::vector<std::uint8_t> ga(n + 1), gb(n + 1);
                    for (std::size_t k = 0; k < n + static_cast<std::size_t>(tap); ++k) {
                        ga[k] = a.data()[k * step + at];
                        gb[k] = b[k * step + at];
                    }
                    const PlaneRowTaps8 row{ga.data(), wy1 != 0 ? gb.data() : ga.data(), 1, tap,
                                            taps[c].wa0,  taps[c].wa1, taps[c].wb0, taps[c].wb1, divisor};
                    PlaneRow8Plain(want[c], row, static_cast<int>(n));
                }
                const std::size_t bytes = n * step;
                GuardedBytes luma(bytes, placement), out(bytes, placement);
                std::generate_n(luma.data(), bytes, random);
                luma.Freeze();
                std::fill_n(out.data(), bytes, 0x5a);
                rows_->move(taps[0], taps[1], divisor, luma.data(), out.data(), n, p);
                for (std::size_t k = 0; k < bytes; ++k) {
                    const std::size_t g = k / step;
                    const int at = static_cast<int>(k % step);
                    const std::uint8_t w = at == p.cb ? want[0][g] : at == p.cr ? want[1][g] : luma.data()[k];
                    ASSERT_EQ(out.data()[k], w) << "byte " << k;
                }
            }
        }
    }
}

TEST_P(InterleavedLevelTest, V210RowsAreTheUnpackedSamplesInTheWorkingRange) {
    // Both ways against V210Unpack / V210Pack and the working range's per-sample rules, for
    // every count of chroma samples to past a few vectors of groups, whole groups or not; the
    // rows' unused top bits set at random, and working values at the range's ends.
    std::mt19937 rng(9);
    const short edges[] = {-32768, 32767, -32737, -32736, 32703, 32704, 0, -33, -32, 31, 32};
    for (std::size_t n = 0; n <= 3 * 64 + 5; ++n) {
        for (const auto placement : kPlacements) {
            SCOPED_TRACE("n " + std::to_string(n) + (placement == GuardedPixels::Placement::Front ? " (front)" : " (back)"));
            const std::size_t bytes = (n + 2) / 3 * tav::gst::kV210Group;
            GuardedBytes row(bytes, placement);
            std::generate_n(row.data(), bytes, [&] { return static_cast<std::uint8_t>(rng()); });
            std::vector<std::uint8_t> before(row.data(), row.data() + bytes);
            row.Freeze();
            std::vector<short> cb(n), cr(n);
            rows_->v210_to_working(row.data(), cb.data(), cr.data(), n);
            std::vector<std::uint8_t> plain(2 * n + 1);
            for (int c = 0; c < 2; ++c) {
                tav::gst::V210Unpack(before.data(), c == 0 ? tav::gst::V210Sample::Cb : tav::gst::V210Sample::Cr,
                                     plain.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ((c == 0 ? cb : cr)[i], tav::ToWorking(plain[2 * i] | plain[2 * i + 1] << 8, 10))
                        << (c == 0 ? "Cb " : "Cr ") << i;
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                cb[i] = i < std::size(edges) ? edges[i] : static_cast<short>(rng());
                cr[i] = i + 1 < std::size(edges) ? edges[i + 1] : static_cast<short>(rng());
            }
            GuardedBytes got(bytes, placement), in_cb(2 * n, placement), in_cr(2 * n, placement);
            std::copy(before.begin(), before.end(), got.data());
            if (n > 0) {
                std::memcpy(in_cb.data(), cb.data(), 2 * n);
                std::memcpy(in_cr.data(), cr.data(), 2 * n);
            }
            in_cb.Freeze();
            in_cr.Freeze();
            rows_->v210_from_working(reinterpret_cast<const short*>(in_cb.data()),
                                     reinterpret_cast<const short*>(in_cr.data()), got.data(), n);
            std::vector<std::uint8_t> want(before);
            for (int c = 0; c < 2; ++c) {
                for (std::size_t i = 0; i < n; ++i) {
                    const unsigned v = tav::FromWorking((c == 0 ? cb : cr)[i], 10);
                    plain[2 * i] = static_cast<std::uint8_t>(v);
                    plain[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                }
                tav::gst::V210Pack(plain.data(), c == 0 ? tav::gst::V210Sample::Cb : tav::gst::V210Sample::Cr,
                                   want.data(), n);
            }
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.data()));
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
