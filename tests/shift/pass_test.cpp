// The frame pass against the per-pixel model, in plain buffers and against guard pages, and
// the invariants that hold between the two fills and for whole-pixel offsets.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "host/settings.h"
#include "shift/frame_pass.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::GuardedPixels;
using tav::test::PassCase;
using tav::test::RandomCase;

// TAV_SEED replays one case; TAV_CASES widens the sweep.
std::uint32_t FirstSeed() {
    const char* s = std::getenv("TAV_SEED");
    return s != nullptr ? static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)) : 1;
}
int CaseCount(int fallback) {
    const char* s = std::getenv("TAV_SEED");
    // A set TAV_SEED wins over TAV_CASES, so a replay stays at one case.
    if (s != nullptr) {
        return 1;
    }
    const char* n = std::getenv("TAV_CASES");
    return n != nullptr ? std::atoi(n) : fallback;
}

TEST(FramePass, MatchesModel) {
    const std::uint32_t first = FirstSeed();
    const int count = CaseCount(20000);
    for (int i = 0; i < count; ++i) {
        const PassCase c = RandomCase(first + static_cast<std::uint32_t>(i));
        const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        // RunPass returns rows packed at w pixels, so the geometry given here has w as its pitch
        // in place of max_w.
        const std::string fault = tav::test::FirstMismatch(got.data(), {c.g.w, c.g.h, c.g.w}, want);
        ASSERT_EQ(fault, "") << c.Describe();
    }
}

TEST(FramePass, StaysInsideTheFrame) {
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
            // An offset of 128 quarters is 32 pixels, far more than these frames hold, so only the
            // border handling keeps reads in bounds. The values 4 and 5 sit on either side of a
            // step: one whole pixel, then a lead of 2.
            for (const int s : {-128, -125, -5, -4, -1, 0, 1, 4, 5, 125, 128}) {
                for (const bool edge : {false, true}) {
                    PassCase c = RandomCase(static_cast<std::uint32_t>(w * 100 + h), 3);
                    c.g = {w, h, w};
                    c.input.resize(static_cast<std::size_t>(w) * h);
                    // Cb gets s on both axes and cr gets -s, so one run covers both directions.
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

// The remainder 0 to 8 becomes -4 to 4, at most one whole pixel either way. The cast comes before
// the subtraction, which would wrap in unsigned arithmetic.
int RandomSmallOffset(std::mt19937& rng) { return static_cast<int>(rng() % 9) - 4; }

// Up to four quarters the lead or trail is at most 1, so only the outermost line is uncovered.
// Keep leaves that line as it was, and edge clamps both of its sources to that same line, which
// gives the same value. At offset 3, column 0 blends columns -1 and 0, and both clamp to 0.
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
            // Gives multiples of 4 from -128 to 128, so the divisions by 4 below are exact for
            // negative offsets too.
            t = 4 * (static_cast<int>(rng() % 65) - 32);
        }
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        for (int y = 0; y < c.g.h; ++y) {
            for (int x = 0; x < c.g.w; ++x) {
                const PIXEL_YC& o = got[static_cast<std::size_t>(y) * c.g.w + x];
                for (int plane = 0; plane < 2; ++plane) {
                    // A positive offset moves the picture right and down, so the source lies
                    // behind: with an offset of 8, column 5 comes from column 3. Entries 0 and 1
                    // of track are the horizontal offsets of cb and cr, 2 and 3 the vertical ones.
                    const int sx = x - c.track[plane] / 4;
                    const int sy = y - c.track[2 + plane] / 4;
                    if (sx < 0 || sx >= c.g.w || sy < 0 || sy >= c.g.h) {
                        continue;  // an uncovered strip
                    }
                    const PIXEL_YC& s = c.input[static_cast<std::size_t>(sy) * c.g.max_w + sx];
                    ASSERT_EQ(plane == 0 ? o.cb : o.cr, plane == 0 ? s.cb : s.cr)
                        << c.Describe() << " at x " << x << " y " << y;
                }
            }
        }
    }
}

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
    // An offset of 5 splits into a lead of 2 with weights 1 and 3. Keep leaves columns 0 and 1
    // alone; edge clamps their sources to column 0, so column 0 agrees and column 1 takes the
    // value of column 0. At -5 the same happens on the far side, in column 4 of 6.
    const Row rows[] = {{5, 0, 1, -1}, {-5, 0, 4, -1}, {0, 5, -1, 1}, {0, -5, -1, 4}};
    for (const Row& r : rows) {
        PassCase c = RandomCase(123, 6);
        c.g = {6, 6, 6};
        c.input.resize(36);
        for (int i = 0; i < 36; ++i) {
            // The values rise strictly from -300 to 925, so no two samples are equal and a line
            // filled differently cannot match by chance.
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
                const bool may_differ = x == r.column || y == r.row;
                // The check is strict both ways: inside the named line the fills have to differ at
                // each sample, and elsewhere they have to agree.
                EXPECT_EQ(keep[i].cb != edge[i].cb, may_differ) << "cb " << r.cb_h << "," << r.cb_v << " x " << x
                                                                << " y " << y;
                EXPECT_TRUE(keep[i].y == edge[i].y && keep[i].cr == edge[i].cr);
            }
        }
    }
}

// edge_check goes into check[0], and edge is the fill it has to select. The -7 case shows that a
// non-zero value other than 1 also selects edge fill.
struct ProcCase {
    int edge_check;
    bool edge;
};

TEST(FilterProc, DispatchesOnEdgeFillAndExchanges) {
    for (const ProcCase pc : {ProcCase{0, false}, ProcCase{1, true}, ProcCase{-7, true}}) {
        SCOPED_TRACE(pc.edge_check);
        PassCase c = RandomCase(5, 12);
        c.g = {9, 7, 11};
        c.input.resize(77);
        for (std::size_t i = 0; i < c.input.size(); ++i) {
            c.input[i] = {static_cast<short>(i), static_cast<short>(i * 37 % 101), static_cast<short>(i * 53 % 97)};
        }
        int track[4] = {9, -9, 10, -10};  // the fills differ at these offsets
        std::copy_n(track, 4, c.track);
        c.edge = pc.edge;
        const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
        c.edge = !pc.edge;
        ASSERT_NE(want, tav::test::ModelPass(c)) << "case does not tell the fills apart";

        std::vector<PIXEL_YC> edit = c.input;
        std::vector<PIXEL_YC> temp(edit.size());
        int check[2] = {pc.edge_check, 0};
        FILTER fp{};
        fp.track = track;
        fp.check = check;
        FILTER_PROC_INFO fpip{};
        fpip.ycp_edit = edit.data();
        fpip.ycp_temp = temp.data();
        fpip.w = 9;
        fpip.h = 7;
        fpip.max_w = 11;
        EXPECT_EQ(FilterProc(&fp, &fpip), TRUE);
        // The pass writes into temp and the two pointers are exchanged, so the result is read
        // through ycp_edit while the vector edit still holds the input.
        EXPECT_EQ(fpip.ycp_edit, temp.data());
        EXPECT_EQ(fpip.ycp_temp, edit.data());
        EXPECT_EQ(tav::test::FirstMismatch(fpip.ycp_edit, c.g, want), "");
        EXPECT_EQ(edit, c.input) << "input frame written";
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
    // INT_MIN has no positive counterpart in an int, and INT_MAX - 3 leaves little room for adding
    // to it, so an offset must be held to its range before it is negated or rounded up.
    const Row rows[] = {{INT_MIN, -128}, {INT_MIN + 1, -128}, {-129, -128}, {-100000, -128},
                        {129, 128},      {100000, 128},       {INT_MAX, 128}, {INT_MAX - 3, 128}};
    std::uint32_t seed = 3000000;
    for (const Row& r : rows) {
        for (const bool edge : {false, true}) {
            PassCase c = RandomCase(++seed, 40);
            c.edge = edge;
            PassCase held = c;
            // The seed picks which entry goes out of range. Sixteen consecutive seeds over eight
            // rows put each entry past the low end twice and past the high end twice; the other
            // three entries stay equal in c and held.
            c.track[seed % 4] = r.raw;
            held.track[seed % 4] = r.held;
            const std::vector<PIXEL_YC> want = tav::test::ModelPass(held);
            for (const CpuLevel level : {CpuLevel::C, CpuLevel::SSE2, CpuLevel::AVX2, CpuLevel::AVX512}) {
                const ShiftKernels* kernels = KernelsForLevel(level);
                if (kernels != nullptr) {
                    ASSERT_EQ(tav::test::GuardedPass(c, *kernels, GuardedPixels::Placement::Back, want), "")
                        << c.Describe() << " level " << static_cast<int>(level);
                }
            }
        }
    }
}

}  // namespace
