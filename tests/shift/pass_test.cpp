// The frame pass against the per-pixel model, in plain buffers and against guard pages, and
// the invariants that hold between the two fills and for whole-pixel offsets.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "host/settings.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::GuardedPixels;
using tav::test::PassCase;
using tav::test::RandomCase;

// TAV_SEED replays one case; TAV_CASES widens the sweep.
std::uint32_t FirstSeed() {
    // Unset means seed 1. Text that strtoul cannot read as a decimal number gives seed 0.
    const char* s = std::getenv("TAV_SEED");
    return s != nullptr ? static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)) : 1;
}
// TAV_SEED wins over TAV_CASES: with a seed set, just that one case runs, whatever count is asked
// for. Only the first two tests below read these variables; the others have fixed seeds.
int CaseCount(int fallback) {
    const char* s = std::getenv("TAV_SEED");
    if (s != nullptr) {
        return 1;
    }
    const char* n = std::getenv("TAV_CASES");
    return n != nullptr ? std::atoi(n) : fallback;
}

// The model is the reference for the plain kernels alone here. RunPass returns rows packed at
// width w, hence the third geometry value is w and not the case's max_w.
TEST(FramePass, MatchesModel) {
    const std::uint32_t first = FirstSeed();
    const int count = CaseCount(20000);
    for (int i = 0; i < count; ++i) {
        const PassCase c = RandomCase(first + static_cast<std::uint32_t>(i));
        const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        const std::string fault = tav::test::FirstMismatch(got.data(), {c.g.w, c.g.h, c.g.w}, want);
        ASSERT_EQ(fault, "") << c.Describe();
    }
}

TEST(FramePass, StaysInsideTheFrame) {
    // The offset keeps these cases apart from the seeds 1 to 20000 of the test above. It is added
    // to TAV_SEED as well, so replaying seed 1000005 here takes TAV_SEED=5.
    const std::uint32_t first = FirstSeed() + 1000000;
    const int count = CaseCount(3000);
    for (int i = 0; i < count; ++i) {
        const PassCase c = RandomCase(first + static_cast<std::uint32_t>(i));
        const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
        for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
            ASSERT_EQ(tav::test::GuardedPass(c, PlainKernels(), placement, want), "") << c.Describe();
        }
    }
}

TEST(FramePass, ExtremeOffsetsOnTinyFramesStayInside) {
    for (int w = 1; w <= 3; ++w) {
        for (int h = 1; h <= 3; ++h) {
            // Offsets count quarters of a pixel, so 125 is a move of 31 and a quarter pixels and 4
            // is exactly one. On frames of at most 3 by 3 the large ones move the whole picture
            // out of the frame.
            for (const int s : {-128, -125, -5, -4, -1, 0, 1, 4, 5, 125, 128}) {
                for (const bool edge : {false, true}) {
                    // The seed depends on the size alone, so for one size each offset and fill
                    // starts from the same samples.
                    PassCase c = RandomCase(static_cast<std::uint32_t>(w * 100 + h), 3);
                    c.g = {w, h, w};
                    // The geometry was replaced after the case was drawn, so the input must be
                    // brought to the new size; with max_w equal to w there is no padding to add.
                    c.input.resize(static_cast<std::size_t>(w) * h);
                    // The planes move in opposite directions on both axes, so a single pass
                    // reaches past opposite edges of the frame at once.
                    c.track[0] = c.track[2] = s;
                    c.track[1] = c.track[3] = -s;
                    c.edge = edge;
                    const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
                    for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
                        ASSERT_EQ(tav::test::GuardedPass(c, PlainKernels(), placement, want), "") << c.Describe();
                    }
                }
            }
        }
    }
}

// Gives -4 to 4, at most one whole pixel either way. The remainder is unsigned, so it is cast
// before 4 is taken off; otherwise small values would wrap.
int RandomSmallOffset(std::mt19937& rng) { return static_cast<int>(rng() % 9) - 4; }

// Up to one pixel of shift, the two fills must give identical frames. Only the edge flag changes
// between the two runs, and the keep result is checked against the edge result as if that were the
// reference.
TEST(FramePass, FillsAgreeWithinFourQuarters) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        PassCase c = RandomCase(static_cast<std::uint32_t>(50000 + i));
        for (int& t : c.track) {
            t = RandomSmallOffset(rng);
        }
        c.edge = false;
        const std::vector<PIXEL_YC> keep = tav::test::RunPass(c, PlainKernels());
        c.edge = true;
        const std::vector<PIXEL_YC> edge = tav::test::RunPass(c, PlainKernels());
        ASSERT_EQ(tav::test::FirstMismatch(keep.data(), {c.g.w, c.g.h, c.g.w}, edge), "") << c.Describe();
    }
}

TEST(FramePass, WholePixelOffsetsMoveWithoutBlur) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        PassCase c = RandomCase(static_cast<std::uint32_t>(70000 + i));
        for (int& t : c.track) {
            // Multiples of 4 from -128 to 128, which is -32 to 32 whole pixels, so no sample needs
            // interpolating.
            t = 4 * (static_cast<int>(rng() % 65) - 32);
        }
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        for (int y = 0; y < c.g.h; ++y) {
            for (int x = 0; x < c.g.w; ++x) {
                const PIXEL_YC& o = got[static_cast<std::size_t>(y) * c.g.w + x];
                for (int plane = 0; plane < 2; ++plane) {
                    // A positive offset moves the plane right or down, so the output takes its
                    // sample from further left or up: with offset 8, column 5 shows input column
                    // 3. The offsets are multiples of 4, so the division is exact for negative
                    // ones too.
                    const int sx = x - c.track[plane] / 4;
                    const int sy = y - c.track[2 + plane] / 4;
                    if (sx < 0 || sx >= c.g.w || sy < 0 || sy >= c.g.h) {
                        continue;  // an uncovered strip
                    }
                    // The input is addressed by max_w and the packed result by w; mixing them
                    // would compare the wrong rows whenever the buffer has padding.
                    const PIXEL_YC& s = c.input[static_cast<std::size_t>(sy) * c.g.max_w + sx];
                    ASSERT_EQ(plane == 0 ? o.cb : o.cr, plane == 0 ? s.cb : s.cr)
                        << c.Describe() << " at x " << x << " y " << y;
                }
            }
        }
    }
}

// The first run moves cb alone and must leave y and cr as they were. The second sets the last two
// offsets to zero too and must return the input unchanged.
TEST(FramePass, PlanesAreIndependentAndZeroIsIdentity) {
    for (int i = 0; i < 500; ++i) {
        PassCase c = RandomCase(static_cast<std::uint32_t>(90000 + i));
        c.track[TRACK_CR_H] = c.track[TRACK_CR_V] = 0;
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        c.track[TRACK_CB_H] = c.track[TRACK_CB_V] = 0;
        const std::vector<PIXEL_YC> same = tav::test::RunPass(c, PlainKernels());
        for (int y = 0; y < c.g.h; ++y) {
            for (int x = 0; x < c.g.w; ++x) {
                const PIXEL_YC& in = c.input[static_cast<std::size_t>(y) * c.g.max_w + x];
                const std::size_t o = static_cast<std::size_t>(y) * c.g.w + x;
                ASSERT_EQ(got[o].y, in.y) << c.Describe();
                ASSERT_EQ(got[o].cr, in.cr) << c.Describe();
                ASSERT_TRUE(same[o].y == in.y && same[o].cb == in.cb && same[o].cr == in.cr) << c.Describe();
            }
        }
    }
}

TEST(FramePass, FillsDifferOnlyInTheSecondBorderLine) {
    // With a lead or trail of 2, the line beside the edge is where the two fills part.
    struct Row {
        int cb_h, cb_v;
        int column, row;  // the only column or row of cb that may differ; -1 for none
    };
    // An offset of 5 is one and a quarter pixels. Output column 1 then samples position -0.25,
    // between a column outside the frame and column 0 inside it, which is where the fills part.
    // With -5 the same happens at column 4, whose position 5.25 lies past the last column, 5.
    const Row rows[] = {{5, 0, 1, -1}, {-5, 0, 4, -1}, {0, 5, -1, 1}, {0, -5, -1, 4}};
    for (const Row& r : rows) {
        PassCase c = RandomCase(123, 6);
        c.g = {6, 6, 6};
        c.input.resize(36);
        for (int i = 0; i < 36; ++i) {
            // Squares make the step between neighbours vary, and no two samples are equal. The
            // test demands a difference along the whole line, so equal neighbours, where both
            // fills would agree, could make it fail. Values run from -300 to 925 and fit a short.
            c.input[i].cb = static_cast<short>(i * i - 300);
        }
        c.track[TRACK_CB_H] = r.cb_h;
        c.track[TRACK_CB_V] = r.cb_v;
        c.track[TRACK_CR_H] = c.track[TRACK_CR_V] = 0;
        c.edge = false;
        const std::vector<PIXEL_YC> keep = tav::test::RunPass(c, PlainKernels());
        c.edge = true;
        const std::vector<PIXEL_YC> edge = tav::test::RunPass(c, PlainKernels());
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                const int i = y * 6 + x;
                // Checked in both directions: the fills must differ at each sample of that line
                // and agree everywhere else. The -1 matches no coordinate.
                const bool may_differ = x == r.column || y == r.row;
                EXPECT_EQ(keep[i].cb != edge[i].cb, may_differ) << "cb " << r.cb_h << "," << r.cb_v << " x " << x
                                                                << " y " << y;
                EXPECT_TRUE(keep[i].y == edge[i].y && keep[i].cr == edge[i].cr);
            }
        }
    }
}

}  // namespace

namespace {

TEST(FramePass, OffsetsBeyondTheRangeActAsItsEnds) {
    // A project file or another plug-in can leave any int in track.
    struct Row {
        int raw;
        int held;
    };
    // -129 and 129 are the first values outside the range. The ends of int matter because INT_MIN
    // has no negation and INT_MAX cannot be added to, so arithmetic done before the offset is
    // brought into range would overflow.
    const Row rows[] = {{INT_MIN, -128}, {INT_MIN + 1, -128}, {-129, -128}, {-100000, -128},
                        {129, 128},      {100000, 128},       {INT_MAX, 128}, {INT_MAX - 3, 128}};
    std::uint32_t seed = 3000000;
    for (const Row& r : rows) {
        for (const bool edge : {false, true}) {
            PassCase c = RandomCase(++seed, 40);
            c.edge = edge;
            // Copied before the raw value goes in, so the two cases differ in one offset only. The
            // model sees just the in-range twin, and the pass gets the raw one.
            PassCase held = c;
            // The seed rises by one per case, so the 16 cases visit each of the four offsets four
            // times.
            c.track[seed % 4] = r.raw;
            held.track[seed % 4] = r.held;
            const std::vector<PIXEL_YC> want = tav::test::ModelPass(held);
            // Starts at 0, so the plain kernels are held to this as well. KernelsForLevel returns
            // null for a level this CPU or build lacks, and that level is passed over.
            for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
                const ShiftKernels* kernels = KernelsForLevel(level);
                if (kernels != nullptr) {
                    ASSERT_EQ(tav::test::GuardedPass(c, *kernels, GuardedPixels::Placement::Back, want), "")
                        << c.Describe() << " level " << CpuLevels()[level].name;
                }
            }
        }
    }
}

TEST(FramePass, ZeroOffsetsCopyOnlyTheFrame) {
    // No offset moves: the pass copies. Rows that follow each other go in one copy, rows of a
    // wider buffer one by one, and the columns past w stay the host's in both buffers.
    const tav::test::Geometry geometries[] = {{1, 1, 1}, {1, 3, 2}, {7, 3, 7}, {7, 3, 12}, {64, 5, 64}, {33, 4, 40}};
    std::uint32_t seed = 4000000;
    for (const tav::test::Geometry& g : geometries) {
        for (const bool edge : {false, true}) {
            PassCase c;
            c.g = g;
            c.edge = edge;
            c.seed = ++seed;
            std::mt19937 rng(seed);
            for (int y = 0; y < g.h; ++y) {
                for (int x = 0; x < g.max_w; ++x) {
                    const auto sample = [&] {
                        return x < g.w ? tav::test::RandomSample(rng, 0) : tav::test::PoisonSample(rng);
                    };
                    // Elements of a braced list are evaluated left to right, so the three draws
                    // come in a fixed order and the seed reproduces the same picture.
                    c.input.push_back({sample(), sample(), sample()});
                }
            }
            std::vector<PIXEL_YC> want;
            for (int y = 0; y < g.h; ++y) {
                for (int x = 0; x < g.w; ++x) {
                    // Drops the padding: for the geometry {7, 3, 12}, row 1 starts at index 12 of
                    // the input and at index 7 here.
                    want.push_back(c.input[static_cast<std::size_t>(y) * g.max_w + x]);
                }
            }
            for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
                const ShiftKernels* kernels = KernelsForLevel(level);
                if (kernels == nullptr) {
                    continue;
                }
                for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
                    ASSERT_EQ(tav::test::GuardedPass(c, *kernels, placement, want), "")
                        << c.Describe() << " level " << CpuLevels()[level].name;
                }
                // The temporary frame lives until the end of this full expression, so its data
                // pointer stays valid while FirstMismatch reads it.
                const std::string fault =
                    tav::test::FirstMismatch(tav::test::RunPass(c, *kernels).data(), {g.w, g.h, g.w}, want);
                ASSERT_EQ(fault, "") << c.Describe() << " level " << CpuLevels()[level].name;
            }
        }
    }
}

}  // namespace
