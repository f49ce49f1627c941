// The planar pass: its split, against the per-sample model in guarded buffers, whole-sample
// moves, the interleaved pass where nothing is subsampled, fields, and the vector row kernels
// against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "shift/planar_pass.h"
#include "shift/split.h"
#include "tests/shift/kernel_check.h"
#include "tests/shift/planar_support.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::GuardedPixels;
using tav::test::PlaneCase;
using tav::test::RandomPlaneCase;

constexpr GuardedPixels::Placement kPlacements[] = {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back};

// TAV_SEED replays one case (the seed a failure prints); TAV_CASES widens the sweep.
std::uint32_t FirstSeed(std::uint32_t fallback) {
    const char* s = std::getenv("TAV_SEED");
    return s != nullptr ? static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)) : fallback;
}
int CaseCount(int fallback) {
    if (std::getenv("TAV_SEED") != nullptr) {
        return 1;
    }
    const char* n = std::getenv("TAV_CASES");
    return n != nullptr ? std::atoi(n) : fallback;
}

std::vector<short> MovePlane(const PlaneCase& c, PlaneRowKernel row = PlaneRowPlain) {
    std::string fault;
    std::vector<short> out = tav::test::GuardedPlane(c, row, GuardedPixels::Placement::Back, &fault);
    EXPECT_EQ(fault, "") << c.Describe();
    return out;
}

// The pass with the plane flush against each end of the guard pages: the first fault or
// mismatch of either run fails, with the case.
::testing::AssertionResult GuardedPlaneIs(const PlaneCase& c, PlaneRowKernel row, const std::vector<short>& want) {
    for (const auto placement : kPlacements) {
        std::string fault;
        const std::vector<short> got = tav::test::GuardedPlane(c, row, placement, &fault);
        if (fault.empty()) {
            fault = tav::test::FirstPlaneMismatch(got, want, c.w);
        }
        if (!fault.empty()) {
            const char* end = placement == GuardedPixels::Placement::Front ? "front" : "back";
            return ::testing::AssertionFailure()
                   << fault << " (guard pages at the " << end << "; " << c.Describe() << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PlanarSplit, KeepsTheQuarterSplitAndItsDefinition) {
    for (int s = -128; s <= 128; ++s) {
        const OffsetSplit q = SplitOffset(s);
        const OffsetSplit g = SplitOffset(s, 4);
        ASSERT_TRUE(q.lead == g.lead && q.trail == g.trail && q.frac == g.frac && q.wt0 == g.wt0 && q.wt1 == g.wt1 &&
                    q.shift == g.shift)
            << s;
        for (const int d : {4, 8, 16}) {
            SCOPED_TRACE(testing::Message() << "s " << s << " d " << d);
            const OffsetSplit p = SplitOffset(s, d);
            const int a = s < 0 ? -s : s;
            EXPECT_EQ(s >= 0 ? p.lead : p.trail, (a + d - 1) / d);
            EXPECT_EQ(s >= 0 ? p.trail : p.lead, 0);
            EXPECT_EQ(p.frac, a % d);
            EXPECT_EQ(p.wt0 + p.wt1, d);
            // The source position x - s/d is src0 + wt1/d, in d-ths.
            EXPECT_EQ(d * p.shift + p.wt1, -s);
            // A whole move names its one sample with the other weight 0, never a weight of d
            // on a second sample past the first.
            if (a % d == 0) {
                EXPECT_EQ(s >= 0 ? p.wt1 : p.wt0, 0);
            }
        }
    }
    struct Row {
        int s, d, lead, trail, wt0, wt1, shift;
    };
    const Row rows[] = {{5, 8, 1, 0, 5, 3, -1},  {-5, 8, 0, 1, 3, 5, 0},  {8, 8, 1, 0, 8, 0, -1},
                        {-16, 16, 0, 1, 0, 16, 0}, {1, 16, 1, 0, 1, 15, -1}, {128, 16, 8, 0, 16, 0, -8},
                        {-128, 8, 0, 16, 0, 8, 15}, {-9, 8, 0, 2, 7, 1, 1}};
    for (const Row& r : rows) {
        const OffsetSplit p = SplitOffset(r.s, r.d);
        EXPECT_TRUE(p.lead == r.lead && p.trail == r.trail && p.wt0 == r.wt0 && p.wt1 == r.wt1 && p.shift == r.shift)
            << r.s << " in " << r.d << "ths";
    }
}

TEST(PlanarPass, WorkedByHand) {
    // 4:2:2 horizontally: 5 quarters of luma are 5/8 of a chroma sample (lead 1, weights 5
    // and 3), and the vertical axis contributes a weight of 4 on one row: divisor 32.
    struct Row {
        PlaneShift shift;
        std::vector<short> in, want;
    };
    const Row rows[] = {
        {{5, 0, 2, 1, BorderFill::Keep}, {100, 200, 300, 400}, {100, 137, 237, 337}},
        {{5, 0, 2, 1, BorderFill::Keep}, {-100, -200, -300, -400}, {-100, -137, -237, -337}},
        {{5, 0, 2, 1, BorderFill::Edge}, {-100, -200, -300, -400}, {-100, -137, -237, -337}},
        {{-13, 0, 2, 1, BorderFill::Keep}, {100, 200, 300, 400}, {262, 362, 300, 400}},
        {{-13, 0, 2, 1, BorderFill::Edge}, {100, 200, 300, 400}, {262, 362, 400, 400}},
        {{16, 0, 4, 1, BorderFill::Edge}, {7, -9, 11, -13}, {7, 7, -9, 11}},
    };
    for (const Row& r : rows) {
        PlaneCase c;
        c.w = 4;
        c.src_pitch = c.dst_pitch = 4;
        c.shift = r.shift;
        c.input = r.in;
        EXPECT_EQ(MovePlane(c), r.want) << c.Describe();
        EXPECT_EQ(tav::test::ModelPlane(c), r.want) << c.Describe();
    }
}

TEST(PlanarPass, MatchesModelAgainstGuardPages) {
    const std::uint32_t first = FirstSeed(1);
    const int count = CaseCount(8000);
    for (int i = 0; i < count; ++i) {
        const PlaneCase c = RandomPlaneCase(first + static_cast<std::uint32_t>(i));
        const std::vector<short> want = tav::test::ModelPlane(c);
        ASSERT_TRUE(GuardedPlaneIs(c, PlaneRowPlain, want));
    }
}

TEST(PlanarPass, MultiplesOfFourFMoveByWholeSamples) {
    std::mt19937 rng(11);
    for (std::uint32_t seed = 70000; seed < 72000; ++seed) {
        PlaneCase c = RandomPlaneCase(seed);
        const int dx = 4 * c.shift.fx, dy = 4 * c.shift.fy;
        c.shift.offset_h = dx * (static_cast<int>(rng() % static_cast<unsigned>(2 * 128 / dx + 1)) - 128 / dx);
        c.shift.offset_v = dy * (static_cast<int>(rng() % static_cast<unsigned>(2 * 128 / dy + 1)) - 128 / dy);
        const std::vector<short> got = MovePlane(c);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const int sx = x - c.shift.offset_h / dx;
                const int sy = y - c.shift.offset_v / dy;
                if (sx < 0 || sx >= c.w || sy < 0 || sy >= c.h) {
                    continue;  // an uncovered strip
                }
                ASSERT_EQ(got[static_cast<std::size_t>(y) * c.w + x], c.input[static_cast<std::size_t>(sy) * c.src_pitch + sx])
                    << c.Describe() << " at x " << x << " y " << y;
            }
        }
    }
}

TEST(PlanarPass, FillsAgreeWithinOneSample) {
    std::mt19937 rng(7);
    for (std::uint32_t seed = 50000; seed < 52000; ++seed) {
        PlaneCase c = RandomPlaneCase(seed);
        const int dx = 4 * c.shift.fx, dy = 4 * c.shift.fy;
        c.shift.offset_h = static_cast<int>(rng() % static_cast<unsigned>(2 * dx + 1)) - dx;
        c.shift.offset_v = static_cast<int>(rng() % static_cast<unsigned>(2 * dy + 1)) - dy;
        c.shift.fill = BorderFill::Keep;
        const std::vector<short> keep = MovePlane(c);
        c.shift.fill = BorderFill::Edge;
        ASSERT_EQ(tav::test::FirstPlaneMismatch(MovePlane(c), keep, c.w), "") << c.Describe();
    }
}

TEST(PlanarPass, ConstantPlanesAtTheExtremesStayPut) {
    for (const short value : {short{-32768}, short{32767}}) {
        for (const int f : {1, 2, 4}) {
            for (const int s : {-128, -127, -5, -1, 1, 3, 7, 126, 128}) {
                PlaneCase c;
                c.w = 37;
                c.h = 5;
                c.src_pitch = c.dst_pitch = 37;
                c.shift = {s, -s, f, 4 / f, s % 2 ? BorderFill::Edge : BorderFill::Keep};
                c.input.assign(37 * 5, value);
                for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
                    const PlaneRowKernel row = PlanarRowKernel(level);
                    if (row != nullptr) {
                        EXPECT_EQ(MovePlane(c, row), c.input) << c.Describe() << " level " << level;
                    }
                }
            }
        }
    }
}

TEST(PlanarPass, WithoutSubsamplingIsTheInterleavedPass) {
    // Two planes through the planar pass, and the same two as cb and cr of one interleaved
    // frame through the frame pass: the same samples, both fills, on the pass's own kernels.
    for (std::uint32_t seed = 90000; seed < 93000; ++seed) {
        tav::test::PassCase frame = tav::test::RandomCase(seed);
        const tav::test::Geometry& g = frame.g;
        for (int plane = 0; plane < 2; ++plane) {
            PlaneCase c;
            c.seed = seed;
            c.w = g.w;
            c.h = g.h;
            c.src_pitch = c.dst_pitch = g.max_w;
            c.shift = {frame.track[plane], frame.track[2 + plane], 1, 1,
                       frame.edge ? BorderFill::Edge : BorderFill::Keep};
            c.input.resize(frame.input.size());
            for (std::size_t i = 0; i < frame.input.size(); ++i) {
                c.input[i] = plane == 0 ? frame.input[i].cb : frame.input[i].cr;
            }
            const std::vector<PIXEL_YC> want = tav::test::RunPass(frame, ActiveKernels());
            std::vector<short> want_plane(want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                want_plane[i] = plane == 0 ? want[i].cb : want[i].cr;
            }
            ASSERT_EQ(tav::test::FirstPlaneMismatch(MovePlane(c, ActivePlanarRowKernel()), want_plane, c.w), "")
                << c.Describe() << "; frame " << frame.Describe();
        }
    }
}

TEST(PlanarPass, FieldsMoveApartAndWeaveBack) {
    // A field is every second row, so pitch is two rows of the frame: each field is moved as a
    // picture of its own, with its own offsets and its own top and bottom.
    for (std::uint32_t seed = 110000; seed < 111500; ++seed) {
        const PlaneCase frame = RandomPlaneCase(seed);
        const int pitch = frame.src_pitch;
        std::vector<short> out(frame.input.size(), 0x5A5A);
        std::vector<short> want = out;
        std::mt19937 rng(seed);
        for (int field = 0; field < 2 && field < frame.h; ++field) {
            PlaneCase c = frame;
            c.h = (frame.h - field + 1) / 2;
            c.src_pitch = c.dst_pitch = 2 * pitch;
            if (field == 1) {
                c.shift.offset_h = static_cast<int>(rng() % 257) - 128;
                c.shift.offset_v = static_cast<int>(rng() % 257) - 128;
            }
            // The model sees the field as a plane of its own, lifted out of the frame.
            c.input.assign(static_cast<std::size_t>(c.src_pitch) * c.h, 0);
            for (int y = 0; y < c.h; ++y) {
                std::copy_n(frame.input.begin() + static_cast<std::ptrdiff_t>(2 * y + field) * pitch, pitch,
                            c.input.begin() + static_cast<std::ptrdiff_t>(y) * c.src_pitch);
            }
            const std::vector<short> model = tav::test::ModelPlane(c);
            for (int y = 0; y < c.h; ++y) {
                std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(y) * c.w, c.w,
                            want.begin() + static_cast<std::ptrdiff_t>(2 * y + field) * pitch);
            }
            const PlaneBuffers planes{frame.input.data() + field * pitch, c.src_pitch, out.data() + field * pitch,
                                      c.dst_pitch, c.w, c.h};
            ASSERT_TRUE(ShiftPlane(c.shift, planes, PlaneRowPlain));
        }
        ASSERT_EQ(out, want) << frame.Describe();
    }
    // One field line down on the top field of 4:4:4 or 4:2:2 is two rows of the frame.
    PlaneCase c;
    c.w = 3;
    c.h = 6;
    c.src_pitch = c.dst_pitch = 3;
    c.input = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    std::vector<short> out(c.input.size(), -1);
    ASSERT_TRUE(ShiftPlane({0, 4, 2, 1, BorderFill::Keep}, {c.input.data(), 6, out.data(), 6, 3, 3}, PlaneRowPlain));
    EXPECT_EQ(out, (std::vector<short>{0, 1, 2, -1, -1, -1, 0, 1, 2, -1, -1, -1, 20, 21, 22, -1, -1, -1}));
}

TEST(PlanarPass, RefusesWhatItCannotMoveAndTouchesNothing) {
    struct Row {
        int fx, fy, w, h, src_pitch, dst_pitch;
    };
    const Row rows[] = {{3, 1, 4, 2, 4, 4}, {1, 0, 4, 2, 4, 4},  {8, 2, 4, 2, 4, 4}, {-2, 1, 4, 2, 4, 4},
                        {2, 2, -1, 2, 4, 4}, {2, 2, 4, -1, 4, 4}, {2, 2, 4, 2, 3, 4}, {2, 2, 4, 2, 4, 3}};
    const std::vector<short> in(8, 100);
    for (const Row& r : rows) {
        std::vector<short> out(8, 7);
        const PlaneShift shift{1, 1, r.fx, r.fy, BorderFill::Keep};
        EXPECT_FALSE(ShiftPlane(shift, {in.data(), r.src_pitch, out.data(), r.dst_pitch, r.w, r.h}))
            << r.fx << "x" << r.fy << " " << r.w << "x" << r.h;
        EXPECT_EQ(out, std::vector<short>(8, 7));
    }
    std::vector<short> out(8, 7);
    EXPECT_TRUE(ShiftPlane({5, 5, 4, 4, BorderFill::Edge}, {in.data(), 4, out.data(), 4, 0, 2}));
    EXPECT_TRUE(ShiftPlane({5, 5, 4, 4, BorderFill::Edge}, {in.data(), 4, out.data(), 4, 4, 0}));
    EXPECT_EQ(out, std::vector<short>(8, 7));
}

TEST(PlanarPass, ZeroOffsetsCopyOnlyThePlane) {
    // No offset moves the plane, whatever the factors and the fill: the pass copies, in one
    // piece where both pitches are w, else row by row, and past w touches neither buffer.
    struct Geometry {
        int w, h, src_pitch, dst_pitch;
    };
    const Geometry geometries[] = {{1, 1, 1, 1}, {5, 3, 5, 5}, {64, 4, 64, 64}, {5, 3, 9, 5}, {5, 3, 5, 8}, {33, 4, 40, 35}};
    std::uint32_t seed = 5000000;
    for (const Geometry& g : geometries) {
        for (const int f : {1, 2, 4}) {
            PlaneCase c;
            c.w = g.w;
            c.h = g.h;
            c.src_pitch = g.src_pitch;
            c.dst_pitch = g.dst_pitch;
            c.shift = {0, 0, f, 4 / f, f == 2 ? BorderFill::Edge : BorderFill::Keep};
            c.seed = ++seed;
            std::mt19937 rng(seed);
            std::vector<short> want;
            for (int y = 0; y < g.h; ++y) {
                for (int x = 0; x < g.src_pitch; ++x) {
                    c.input.push_back(static_cast<short>(rng()));
                    if (x < g.w) {
                        want.push_back(c.input.back());
                    }
                }
            }
            for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
                const PlaneRowKernel row = PlanarRowKernel(level);
                if (row != nullptr) {
                    ASSERT_TRUE(GuardedPlaneIs(c, row, want)) << CpuLevels()[level].name;
                }
            }
        }
    }
}

TEST(PlanarPass, PlainEightBitRowGivesTheWorkingRangesBytes) {
    // The 8-bit row's exact division and 16-bit sums (shift/planar_kernels.h) against the
    // 16-bit row on working values, every level's reference.
    for (std::uint32_t i = 0; i < tav::check::PlaneCaseCount(); ++i) {
        ASSERT_EQ(tav::check::ComparePlane8WithWorking(i, PlaneRow8Plain), "") << "case " << i << ": " << tav::check::DescribePlaneCase(i);
    }
    EXPECT_EQ(PlanarRowKernel8(0), &PlaneRow8Plain);
    EXPECT_EQ(ActivePlanarRowKernel8(), PlanarRowKernel8(ActiveCpuLevel(LevelRanking::kPlanarPass)));
}

TEST(PlanarPass, FollowsTheFramePassCap) {
    // A level named for the one table governs both passes: the planar kernel is that row's,
    // even where it names a level this CPU lacks and the frame pass falls back to a lower one.
    const int rows = static_cast<int>(CpuLevels().size());
    for (int cap = 0; cap < rows; ++cap) {
        SCOPED_TRACE(CpuLevels()[cap].name);
        LimitCpuLevel(cap);
        const int active = ActiveCpuLevel();
        ASSERT_NE(PlanarRowKernel(active), nullptr);
        EXPECT_EQ(ActivePlanarRowKernel(), PlanarRowKernel(active));
    }
    ResetCpuLevel();
    EXPECT_EQ(ActivePlanarRowKernel(), PlanarRowKernel(ActiveCpuLevel(LevelRanking::kPlanarPass)));
    EXPECT_EQ(PlanarRowKernel(0), &PlaneRowPlain);
    EXPECT_EQ(PlanarRowKernel(-1), nullptr);
    EXPECT_EQ(PlanarRowKernel(rows), nullptr);
}

class PlanarLevelTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        row_ = PlanarRowKernel(GetParam());
        if (row_ == nullptr) {
            GTEST_SKIP() << "this CPU or build lacks the level";
        }
        // Comparing the plain kernel with itself would prove nothing.
        ASSERT_NE(row_, &PlaneRowPlain);
    }
    PlaneRowKernel row_ = nullptr;
};

TEST_P(PlanarLevelTest, MatchesPlainAgainstGuardPages) {
    const std::uint32_t first = FirstSeed(3000000);
    const int count = CaseCount(8000);
    for (int i = 0; i < count; ++i) {
        // Wider planes now and then, so that runs span many vectors.
        const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
        const PlaneCase c = RandomPlaneCase(seed, seed % 4 == 0 ? 150 : 40);
        const std::vector<short> want = MovePlane(c);
        ASSERT_TRUE(GuardedPlaneIs(c, row_, want));
    }
}

TEST_P(PlanarLevelTest, EveryWidthUpToTwoVectorsPlusSome) {
    // Each tap pattern: a pure move, across only, down only, both, and the range's ends.
    const int patterns[][2] = {{0, 0}, {16, -16}, {5, 0}, {-7, 0}, {0, 3}, {0, -9}, {5, -6}, {-1, 1}, {128, -125}};
    // Up to two of the level's vectors and a few more: every tail, masked or overlapping.
    const int widest = std::max(40, 2 * CpuLevels()[GetParam()].lanes + 8);
    std::uint32_t seed = 500;
    for (int w = 1; w <= widest; ++w) {
        for (const auto& offsets : patterns) {
            for (const int fx : {1, 2, 4}) {
                for (const bool edge : {false, true}) {
                    PlaneCase c = RandomPlaneCase(++seed, 8);
                    c.w = w;
                    c.h = 4;
                    c.src_pitch = c.dst_pitch = w;
                    c.shift = {offsets[0], offsets[1], fx, 2, edge ? BorderFill::Edge : BorderFill::Keep};
                    c.input.resize(static_cast<std::size_t>(w) * 4);
                    for (std::size_t i = 0; i < c.input.size(); ++i) {
                        c.input[i] = static_cast<short>(i * 104729 + 3 - i * i * 7919);
                    }
                    const std::vector<short> want = MovePlane(c);
                    ASSERT_TRUE(GuardedPlaneIs(c, row_, want));
                }
            }
        }
    }
}

TEST_P(PlanarLevelTest, TheCheckersSweep) {
    // The same planes the Windows test host checks on the 32-bit build.
    for (std::uint32_t i = 0; i < tav::check::PlaneCaseCount(); ++i) {
        ASSERT_EQ(tav::check::ComparePlaneWithPlain(i, row_), "") << "case " << i << ": " << tav::check::DescribePlaneCase(i);
    }
}

TEST_P(PlanarLevelTest, EightBitRowsGiveTheWorkingRangesBytes) {
    const PlaneRowKernel8 row8 = PlanarRowKernel8(GetParam());
    ASSERT_NE(row8, nullptr);
    ASSERT_NE(row8, &PlaneRow8Plain);
    for (std::uint32_t i = 0; i < tav::check::PlaneCaseCount(); ++i) {
        ASSERT_EQ(tav::check::ComparePlane8WithWorking(i, row8), "") << "case " << i << ": " << tav::check::DescribePlaneCase(i);
    }
}

std::string LevelName(const testing::TestParamInfo<int>& info) { return CpuLevels()[info.param].name; }

// Every row but the plain one, whether or not this CPU runs it: a level it lacks shows as
// skipped rather than vanishing from the list.
INSTANTIATE_TEST_SUITE_P(Simd, PlanarLevelTest, testing::Range(1, static_cast<int>(CpuLevels().size())), LevelName);
// A build without SIMD levels has no rows to check.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlanarLevelTest);

}  // namespace
