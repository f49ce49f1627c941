// The whole estimator on scenes drawn with a known chroma displacement: each plane and axis,
// fields, subsampled chroma, frames that show more or nothing, and ghosts in the luma.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "estimate/coarse.h"
#include "estimate/decide.h"
#include "estimate/estimate.h"
#include "estimate/images.h"
#include "tests/estimate/scenes.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

TEST(Estimator, FindsTheDrawnDisplacementOfEachPlaneAndAxis) {
    struct Case {
        const char* name;
        Drawn d;
        double tolerance;
        double confidence;  ///< the least confidence each axis must report
    };
    // Every axis here shows plenty, so its confidence is well above nothing (below 0.3 on
    // grey pictures, see below). Flat shapes blurred along the rows are the hard case: their
    // edges are unlike the luma's everywhere, the halves of the picture disagree by more, and
    // the estimator says it is less sure of them.
    constexpr double kSure = 0.25;
    constexpr double kLessSure = 0.1;
    const Case cases[] = {
        {"none", {0, 0, 0, 0}, 0.06, kSure},
        {"quarters", {1.75, -0.75, -1.25, 1.0}, 0.06, kSure},
        {"fractions", {0.37, 2.61, -2.13, -0.44}, 0.06, kSure},
        {"beyond the linear range", {5.3, -4.6, -6.2, 3.9}, 0.08, kSure},
        {"blurred chroma", {1.3, -0.6, -0.8, 1.7, 2.5}, 0.2, kLessSure},
        {"noise", {-1.1, 0.9, 0.4, -1.6, 0, 3.0}, 0.1, kSure},
        {"blur and noise", {0.6, 1.2, -1.4, -0.3, 2.0, 2.0}, 0.12, kLessSure},
    };
    const int w = 320, h = 240;
    const Scene scene(7, w, h, 70);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = EstimateOne(Draw(scene, w, h, c.d), w, h);
        EXPECT_NEAR(r.cb.h.shift, c.d.cb_dx, c.tolerance);
        EXPECT_NEAR(r.cb.v.shift, c.d.cb_dy, c.tolerance);
        EXPECT_NEAR(r.cr.h.shift, c.d.cr_dx, c.tolerance);
        EXPECT_NEAR(r.cr.v.shift, c.d.cr_dy, c.tolerance);
        for (double conf : {r.cb.h.confidence, r.cb.v.confidence, r.cr.h.confidence, r.cr.v.confidence}) {
            EXPECT_GE(conf, c.confidence);
            EXPECT_LE(conf, 1.0);
        }
    }
}

TEST(Estimator, NoFractionOfAPixelIsFavoured) {
    // A fit that interpolates or linearises badly pulls its answers toward whole (or half)
    // pixels, by a tenth of a pixel or more; every eighth of a pixel must come out where it
    // was drawn, the chroma blurred along the rows as analog chroma is.
    const int w = 320, h = 240;
    const Scene scene(53, w, h, 70);
    double worst = 0, sum = 0, sum_abs = 0;
    int count = 0;
    for (int eighth = 0; eighth < 8; ++eighth) {
        const double f = eighth / 8.0;
        SCOPED_TRACE(f);
        const Drawn d{1.0 + f, -f, -f, 0.5 + f, 1.2};
        const Result r = EstimateOne(Draw(scene, w, h, d), w, h);
        for (const double e : {r.cb.h.shift - d.cb_dx, r.cb.v.shift - d.cb_dy, r.cr.h.shift - d.cr_dx, r.cr.v.shift - d.cr_dy}) {
            worst = std::max(worst, std::fabs(e));
            sum += e;
            sum_abs += std::fabs(e);
            ++count;
        }
    }
    EXPECT_LT(worst, 0.1);
    EXPECT_LT(sum_abs / count, 0.03);
    EXPECT_LT(std::fabs(sum / count), 0.015);
}

TEST(Estimator, SaysItSawNothingWhereThePictureShowsNothing) {
    const int w = 240, h = 160;
    {
        SCOPED_TRACE("grey shapes: no colour at all");
        const Result r = EstimateOne(Draw(Scene(3, w, h, 50, true), w, h, {1.0, 1.0, -1.0, 1.0, 0, 1.0}), w, h);
        for (const estimate::AxisEstimate* a : {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v}) {
            EXPECT_LT(a->confidence, 0.3);
        }
    }
    {
        SCOPED_TRACE("flat");
        const std::vector<PIXEL_YC> flat(static_cast<std::size_t>(w) * h, PIXEL_YC{100, -300, 200});
        const Result r = EstimateOne(flat, w, h);
        for (const estimate::AxisEstimate* a : {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v}) {
            EXPECT_EQ(a->shift, 0.0);
            EXPECT_LT(a->confidence, 0.3);
        }
    }
    {
        SCOPED_TRACE("columns only: nothing to go by vertically");
        Scene scene(5, w, h, 40);
        scene.columns_only = true;
        const Result r = EstimateOne(Draw(scene, w, h, {1.25, 0.5, -0.75, -0.5}), w, h);
        EXPECT_NEAR(r.cb.h.shift, 1.25, 0.1);
        EXPECT_NEAR(r.cr.h.shift, -0.75, 0.1);
        // Every window of a column shows what the others of that column show: the axis rests
        // on a handful of columns, not on hundreds of windows, yet above what apply --auto
        // leaves at 0.
        EXPECT_GT(r.cb.h.confidence, 0.3);
        EXPECT_GT(r.cr.h.confidence, 0.3);
        EXPECT_LT(r.cb.v.confidence, 0.3);
        EXPECT_LT(r.cr.v.confidence, 0.3);
    }
}

/// A grey texture (bilinear value noise of cells `cell` pixels wide, 40 codes either way about
/// 64) with noise of `noise` codes on every plane; the chroma carries `gain` times the texture
/// moved by (dx, dy), none when 0.
std::vector<PIXEL_YC> Texture(int w, int h, double cell, double noise, double gain, double dx, double dy, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> n(0.0, noise);
    const int gw = static_cast<int>(w / cell) + 4, gh = static_cast<int>(h / cell) + 4;
    std::vector<double> grid(static_cast<std::size_t>(gw) * gh);
    for (double& v : grid) {
        v = u(rng);
    }
    auto at = [&](double x, double y) {
        const double fx = std::clamp(x / cell + 1, 0.0, gw - 2.0), fy = std::clamp(y / cell + 1, 0.0, gh - 2.0);
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const double tx = fx - ix, ty = fy - iy;
        auto g = [&](int a, int b) { return grid[static_cast<std::size_t>(b) * gw + a]; };
        return 40 * ((1 - ty) * ((1 - tx) * g(ix, iy) + tx * g(ix + 1, iy)) + ty * ((1 - tx) * g(ix, iy + 1) + tx * g(ix + 1, iy + 1)));
    };
    auto code = [](double c) { return static_cast<short>(std::clamp(std::round(c) * 256, -32768.0, 32767.0)); };
    std::vector<PIXEL_YC> f(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double c = gain * at(x - dx, y - dy);
            f[static_cast<std::size_t>(y) * w + x] = {code(64 + at(x, y) + n(rng)), code(c + n(rng)), code(-c + n(rng))};
        }
    }
    return f;
}

TEST(Estimator, ChromaThatIsNoiseAloneIsNotVouchedFor) {
    // Against a luma with structure everywhere, a few windows in a thousand pass the fits' test
    // on chroma that is noise alone, and they can agree: before the share of windows that gave
    // evidence counted, two of these pictures read 0.31 and 0.32, and `--auto` moved one axis
    // by 2 px. Finer texture under more noise passed more of them (see the next test).
    struct Case {
        double cell, noise;
    };
    const Case cases[] = {{10, 1.5}, {14, 1.5}, {6, 1.0}, {10, 1.0}};
    const int w = 720, h = 480;
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "cells of " << c.cell << " px, noise " << c.noise << ", seed " << seed);
            const Result r = EstimateOne(Texture(w, h, c.cell, c.noise, 0, 0, 0, seed), w, h);
            for (const estimate::AxisEstimate* a : {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v}) {
                EXPECT_LT(a->confidence, 0.3);
            }
            for (const estimate::Decision& d : estimate::Decide(r)) {
                EXPECT_EQ(d.correction, 0);
            }
        }
    }
    // The same texture with a little colour that follows it is measured, and sure.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coloured, cells of " << c.cell << " px, noise " << c.noise);
        const Result r = EstimateOne(Texture(w, h, c.cell, c.noise, 0.15, 1.25, -0.75, 3), w, h);
        EXPECT_NEAR(r.cb.h.shift, 1.25, 0.1);
        EXPECT_NEAR(r.cb.v.shift, -0.75, 0.1);
        EXPECT_NEAR(r.cr.h.shift, 1.25, 0.1);
        EXPECT_NEAR(r.cr.v.shift, -0.75, 0.1);
        for (const estimate::AxisEstimate* a : {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v}) {
            EXPECT_GT(a->confidence, 0.5);
        }
    }
}

/// Frames of noise alone on every plane, each plane's its own, about as ffmpeg's
/// `color=c=black,noise=alls=20:allf=t` draws them: the luma clipped at black.
std::vector<PIXEL_YC> NoiseAlone(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> luma(16.0, 11.0), chroma(0.0, 9.0);
    auto code = [](double c) { return static_cast<short>(std::clamp(std::round(c) * 256, -32768.0, 32767.0)); };
    std::vector<PIXEL_YC> f(static_cast<std::size_t>(w) * h);
    for (PIXEL_YC& p : f) {
        const double y = std::max(0.0, luma(rng));
        p = {code(y), code(chroma(rng)), code(chroma(rng))};
    }
    return f;
}

TEST(Estimator, ChromaAndLumaOfIndependentNoiseAreNotVouchedFor) {
    // The chroma is blurred before the fits, which ties each residual sample to its
    // neighbours; the windows' test once took them as independent, and against a luma of fine
    // structure or of noise alone enough windows passed by chance to agree: a black frame with
    // noise read Cb vertical at 0.77 and `--auto` moved it 5 px, a texture of 4 px cells 0.67.
    struct Case {
        const char* name;
        double cell, noise;  ///< a grey texture; cell 0: noise alone, three frames of it
    };
    const Case cases[] = {{"noise alone", 0, 0}, {"cells of 3 px", 3, 1.5}, {"cells of 4 px", 4, 3.0}, {"cells of 6 px", 6, 2.0}};
    const int w = 720, h = 480;
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", noise " << c.noise << ", seed " << seed);
            Result r;
            if (c.cell > 0) {
                r = EstimateOne(Texture(w, h, c.cell, c.noise, 0, 0, 0, seed), w, h);
            } else {
                Estimator e;
                for (int frame = 0; frame < 3; ++frame) {
                    const std::vector<PIXEL_YC> f = NoiseAlone(w, h, seed * 7 + frame);
                    e.AddFrame(View(f, w, h, 0), View(f, w, h, 1), View(f, w, h, 2));
                }
                r = e.Get();
            }
            for (const estimate::AxisEstimate* a : {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v}) {
                EXPECT_LT(a->confidence, 0.3);
            }
            for (const estimate::Decision& d : estimate::Decide(r)) {
                EXPECT_EQ(d.correction, 0);
            }
        }
    }
}

TEST(Estimator, APictureThatRepeatsAlongAnAxisIsUnsureThere) {
    // Every 6 pixels along x the picture is the same: shifts a period apart line up equally
    // well, and the windows about whichever one is taken agree with each other.
    const int w = 320, h = 240;
    Scene scene(9, w, h, 80);
    scene.period = 6;
    const Result r = EstimateOne(Draw(scene, w, h, {1.25, 0.5, -0.75, -1.0}), w, h);
    EXPECT_LT(r.cb.h.confidence, 0.3);
    EXPECT_LT(r.cr.h.confidence, 0.3);
    EXPECT_NEAR(r.cb.v.shift, 0.5, 0.15);
    EXPECT_NEAR(r.cr.v.shift, -1.0, 0.15);
    // The other axis stays measured, its confidence above what the repeating axis reads.
    EXPECT_GT(r.cb.v.confidence, 0.3);
    EXPECT_GT(r.cr.v.confidence, 0.3);
}

TEST(Estimator, MeasuresEachFieldOnItsOwnRows) {
    // Two fields drawn with different displacements, woven into one frame: each field's rows
    // are a picture of half the height, its vertical shift in field lines.
    const int w = 320, h = 120;
    const Scene scene(11, w, h, 60);
    const Drawn top{1.0, 0.5, -0.5, 0.25}, bottom{1.5, -0.25, -1.0, 0.75};
    const std::vector<PIXEL_YC> a = Draw(scene, w, h, top), b = Draw(scene, w, h, bottom);
    const std::vector<PIXEL_YC> frame = Weave(a, b, w, h);
    const Drawn* truth[2] = {&top, &bottom};
    for (int parity = 0; parity < 2; ++parity) {
        SCOPED_TRACE(parity == 0 ? "top" : "bottom");
        Estimator e;
        e.AddFrame(estimate::FieldOf(View(frame, w, 2 * h, 0), parity), estimate::FieldOf(View(frame, w, 2 * h, 1), parity),
                   estimate::FieldOf(View(frame, w, 2 * h, 2), parity));
        const Result r = e.Get();
        EXPECT_NEAR(r.cb.h.shift, truth[parity]->cb_dx, 0.08);
        EXPECT_NEAR(r.cb.v.shift, truth[parity]->cb_dy, 0.08);
        EXPECT_NEAR(r.cr.h.shift, truth[parity]->cr_dx, 0.08);
        EXPECT_NEAR(r.cr.v.shift, truth[parity]->cr_dy, 0.08);
    }
}

TEST(Estimator, SubsampledChromaIsMeasuredInLumaPixels) {
    // Chroma at half width (each sample the mean of a pair), on its own plane and pitch.
    const int w = 320, h = 200;
    const Drawn d{1.6, -0.7, -0.9, 1.2};
    const std::vector<PIXEL_YC> full = Draw(Scene(13, w, h, 70), w, h, d);
    std::vector<short> y(full.size()), cb(full.size() / 2), cr(full.size() / 2);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            y[static_cast<std::size_t>(row) * w + x] = full[static_cast<std::size_t>(row) * w + x].y;
        }
        for (int x = 0; x < w / 2; ++x) {
            const PIXEL_YC& p = full[static_cast<std::size_t>(row) * w + 2 * x];
            const PIXEL_YC& q = full[static_cast<std::size_t>(row) * w + 2 * x + 1];
            cb[static_cast<std::size_t>(row) * (w / 2) + x] = static_cast<short>((p.cb + q.cb) / 2);
            cr[static_cast<std::size_t>(row) * (w / 2) + x] = static_cast<short>((p.cr + q.cr) / 2);
        }
    }
    Estimator e(estimate::ChromaGrid{2, 1, 0.0, 0.0});
    e.AddFrame({y.data(), w, h, w, 1}, {cb.data(), w / 2, h, w / 2, 1}, {cr.data(), w / 2, h, w / 2, 1});
    const Result r = e.Get();
    EXPECT_NEAR(r.cb.h.shift, d.cb_dx, 0.12);
    EXPECT_NEAR(r.cb.v.shift, d.cb_dy, 0.12);
    EXPECT_NEAR(r.cr.h.shift, d.cr_dx, 0.12);
    EXPECT_NEAR(r.cr.v.shift, d.cr_dy, 0.12);
    EXPECT_THROW(e.AddFrame({y.data(), w, h, w, 1}, {cb.data(), w, h, w, 1}, {cr.data(), w, h, w, 1}),
                 std::invalid_argument);
}

TEST(Estimator, ASharpEdgeAlongASubsampledAxisReadsWhereItIs) {
    // Seven flat bars over a single edge across the picture, the colours flipped below it: a
    // picture whose chroma, box-averaged onto its grid, sits exactly where its luma does but
    // for the displacement drawn at full resolution. The edge crosses the rows of windows at
    // each phase of a luma pair and a chroma pair (windows of 8 chroma samples from row 1
    // would cut it at rows 64 to 67, and a window holding part of an edge once read the
    // unlike widths of the luma's and the chroma's edges as up to 0.9 px of shift).
    // Transposed, the edge is a column and the bars are rows.
    struct Colour {
        int y, cb, cr;
    };
    const Colour bars[7] = {{180, 60, 200}, {150, 200, 60}, {100, 90, 100}, {60, 160, 220},
                            {200, 100, 140}, {120, 220, 180}, {80, 128, 128}};
    const int across = 256, along = 160;  // along the bars, across the edge
    auto at = [&](int u, int v, int edge) {
        const int bar = std::clamp(u * 7 / across, 0, 6);
        if (v < edge) {
            return bars[bar];
        }
        const Colour& c = bars[6 - bar];
        return Colour{c.y * 3 / 5, 255 - c.cb, 255 - c.cr};
    };
    struct Grid {
        const char* name;
        int sub_x, sub_y;
    };
    // At 4:4:4 the same pictures read right: the fault is the subsampled grid's.
    const Grid grids[] = {{"4:4:4", 1, 1}, {"4:2:0", 2, 2}, {"4:2:2", 2, 1}};
    // Luma pixels, right and down, of Cb; Cr the other way: whole chroma samples, and halves
    // of one, which leave the chroma's edge a sample wide where the luma's is none.
    const double moves[][2] = {{0, 0}, {1, -1}, {2, -2}, {-3, 3}, {-4, 6}};
    for (const Grid& g : grids) {
        for (const bool transposed : {false, true}) {
            const int w = transposed ? along : across, h = transposed ? across : along;
            const int cw = w / g.sub_x, ch = h / g.sub_y;
            for (int edge = 64; edge < 68; ++edge) {
                for (const auto& m : moves) {
                    SCOPED_TRACE(::testing::Message() << g.name << (transposed ? " transposed" : "") << " edge " << edge
                                                      << " Cb moved " << m[0] << ", " << m[1]);
                    auto colour = [&](int x, int y) { return transposed ? at(y, x, edge) : at(x, y, edge); };
                    std::vector<short> y(static_cast<std::size_t>(w) * h), cb(static_cast<std::size_t>(cw) * ch),
                        cr(static_cast<std::size_t>(cw) * ch);
                    for (int row = 0; row < h; ++row) {
                        for (int x = 0; x < w; ++x) {
                            y[static_cast<std::size_t>(row) * w + x] = static_cast<short>((colour(x, row).y - 128) * 256);
                        }
                    }
                    // Each chroma sample the mean of its block of the chroma drawn moved at full
                    // resolution (edges clamped).
                    for (int row = 0; row < ch; ++row) {
                        for (int x = 0; x < cw; ++x) {
                            double sb = 0, sr = 0;
                            for (int j = 0; j < g.sub_y; ++j) {
                                for (int i = 0; i < g.sub_x; ++i) {
                                    const int fx = x * g.sub_x + i, fy = row * g.sub_y + j;
                                    const int bx = static_cast<int>(fx - m[0]), by = static_cast<int>(fy - m[1]);
                                    const int rx = static_cast<int>(fx + m[0]), ry = static_cast<int>(fy + m[1]);
                                    sb += colour(std::clamp(bx, 0, w - 1), std::clamp(by, 0, h - 1)).cb;
                                    sr += colour(std::clamp(rx, 0, w - 1), std::clamp(ry, 0, h - 1)).cr;
                                }
                            }
                            const double n = g.sub_x * g.sub_y;
                            cb[static_cast<std::size_t>(row) * cw + x] = static_cast<short>(std::lround((sb / n - 128) * 256));
                            cr[static_cast<std::size_t>(row) * cw + x] = static_cast<short>(std::lround((sr / n - 128) * 256));
                        }
                    }
                    Estimator e(estimate::ChromaGrid{g.sub_x, g.sub_y, 0.0, 0.0});
                    e.AddFrame({y.data(), w, h, w, 1}, {cb.data(), cw, ch, cw, 1}, {cr.data(), cw, ch, cw, 1});
                    const Result r = e.Get();
                    // `--auto` corrects each axis by the quarter steps that undo the move, or
                    // leaves it alone: a single edge moved far along the bars can line up with
                    // the wrong bar as well, and the estimator then says it is unsure.
                    const std::array<estimate::Decision, 4> decided = estimate::Decide(r);
                    const double shift[4] = {r.cb.h.shift, r.cb.v.shift, r.cr.h.shift, r.cr.v.shift};
                    const double truth[4] = {m[0], m[1], -m[0], -m[1]};
                    for (int k = 0; k < 4; ++k) {
                        if (decided[k].correction != 0) {
                            EXPECT_EQ(decided[k].correction, estimate::CorrectionOf(truth[k])) << "axis " << k << " read " << shift[k];
                        }
                    }
                }
            }
        }
    }
}

TEST(Estimator, FramesThatShowMoreCountForMore) {
    // A busy frame and a nearly empty one with a wrong displacement: the busy one decides.
    const int w = 240, h = 160;
    const std::vector<PIXEL_YC> busy = Draw(Scene(17, w, h, 60), w, h, {1.0, -1.0, 0.5, 0.5});
    const std::vector<PIXEL_YC> sparse = Draw(Scene(19, w, h, 2), w, h, {-1.0, 1.0, -0.5, -0.5});
    Estimator e;
    for (const std::vector<PIXEL_YC>* f : {&sparse, &busy}) {
        e.AddFrame(View(*f, w, h, 0), View(*f, w, h, 1), View(*f, w, h, 2));
    }
    const Result r = e.Get();
    EXPECT_EQ(r.frames, 2);
    EXPECT_NEAR(r.cb.h.shift, 1.0, 0.2);
    EXPECT_NEAR(r.cb.v.shift, -1.0, 0.2);
}

TEST(Estimator, AFrameGivenAgainAddsNothing) {
    // A still scene held for many frames shows what its first frame shows; a scene that moves
    // shows more with every frame.
    const int w = 240, h = 160;
    const Scene scene(23, w, h, 30);
    const Drawn d{0.8, -0.4, -1.1, 0.6, 1.5, 2.0};
    const std::vector<PIXEL_YC> first = Draw(scene, w, h, d, 1);
    const Result once = EstimateOne(first, w, h);
    Estimator still, moving;
    for (std::uint32_t i = 0; i < 6; ++i) {
        still.AddFrame(View(first, w, h, 0), View(first, w, h, 1), View(first, w, h, 2));
        const std::vector<PIXEL_YC> other = Draw(Scene(100 + i, w, h, 30), w, h, d, 1);
        moving.AddFrame(View(other, w, h, 0), View(other, w, h, 1), View(other, w, h, 2));
    }
    const Result r = still.Get(), m = moving.Get();
    const estimate::AxisEstimate* const a[] = {&once.cb.h, &once.cb.v, &once.cr.h, &once.cr.v};
    const estimate::AxisEstimate* const b[] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    const estimate::AxisEstimate* const c[] = {&m.cb.h, &m.cb.v, &m.cr.h, &m.cr.v};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(b[i]->shift, a[i]->shift, 1e-6);
        EXPECT_GT(b[i]->error, 0.8 * a[i]->error);
        // The raw score: the calibrated confidence is flat where both are sure.
        EXPECT_LT(b[i]->score, a[i]->score + 0.05);
        EXPECT_LT(c[i]->error, a[i]->error);
        EXPECT_GT(c[i]->score, a[i]->score);
    }
}

TEST(Estimator, FramesThatDisagreeAsAWholeCostConfidence) {
    // A clip that cuts between two sources: Cb horizontally 2.5 px apart in the two shots, the
    // other axes alike. Each frame alone is sure of itself, and the windows of each shot agree
    // with one another; only the earlier frames against the later show that no one offset fits
    // the clip, and --auto should not move a whole clip by what is right for half of it.
    const int w = 240, h = 160;
    const Drawn first{1.5, -0.5, 0.5, 0.75}, second{-1.0, -0.5, 0.5, 0.75};
    Estimator cut, whole;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const Scene scene(200 + i, w, h, 40);
        const std::vector<PIXEL_YC> mixed = Draw(scene, w, h, i < 4 ? first : second, 1);
        const std::vector<PIXEL_YC> same = Draw(scene, w, h, first, 1);
        cut.AddFrame(View(mixed, w, h, 0), View(mixed, w, h, 1), View(mixed, w, h, 2));
        whole.AddFrame(View(same, w, h, 0), View(same, w, h, 1), View(same, w, h, 2));
    }
    const Result c = cut.Get(), s = whole.Get();
    EXPECT_LT(c.cb.h.confidence, 0.5);
    EXPECT_EQ(estimate::Decide(c.cb.h).correction, 0);
    EXPECT_GT(s.cb.h.confidence, 0.8);
    // Where the shots agree the clip is as sure as one that does not cut.
    EXPECT_GT(c.cb.v.confidence, 0.8);
    EXPECT_GT(c.cr.h.confidence, 0.8);
    EXPECT_GT(c.cr.v.confidence, 0.8);
}

/// Every figure of a result, bit for bit.
void ExpectSameBits(const Result& a, const Result& b) {
    const estimate::AxisEstimate* const x[] = {&a.cb.h, &a.cb.v, &a.cr.h, &a.cr.v};
    const estimate::AxisEstimate* const y[] = {&b.cb.h, &b.cb.v, &b.cr.h, &b.cr.v};
    EXPECT_EQ(a.frames, b.frames);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (const auto field : {&estimate::AxisEstimate::shift, &estimate::AxisEstimate::confidence, &estimate::AxisEstimate::error}) {
            EXPECT_EQ(std::memcmp(&(x[i]->*field), &(y[i]->*field), sizeof(double)), 0) << x[i]->*field << " against " << y[i]->*field;
        }
    }
}

TEST(Estimator, FramesMeasuredOnThreadsAndPooledInOrderGiveAddFramesBits) {
    // A grey frame first, which cannot choose the luma's blur, so that the next one does; a
    // frame too small to measure among the others; then frames measured side by side on
    // threads, each with its own workspace, and pooled in order.
    const int w = 256, h = 160;
    std::vector<std::vector<PIXEL_YC>> frames;
    frames.push_back(Draw(Scene(5, w, h, 0, true), w, h, {}));
    for (std::uint32_t i = 0; i < 6; ++i) {
        frames.push_back(Draw(Scene(300 + i, w, h, 40), w, h, {0.7 + 0.1 * i, -0.4, -1.2, 0.3 * i, 1.0 + 0.2 * i, 1.0}));
    }
    struct Case {
        const char* name;
        int parity;  ///< -1 whole frames, else that field
        int height;  ///< rows of each frame used; one frame is cut to 6 rows
    };
    for (const Case c : {Case{"frames", -1, h}, Case{"bottom fields", 1, h}}) {
        SCOPED_TRACE(c.name);
        auto views = [&](std::size_t i, int component) {
            PlaneView v = View(frames[i], w, h, component);
            if (i == 3) {
                v.height = 6;
            }
            return c.parity < 0 ? v : estimate::FieldOf(v, c.parity);
        };
        Estimator whole, split;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            whole.AddFrame(views(i, 0), views(i, 1), views(i, 2));
        }
        std::size_t next = 0;
        while (next < frames.size() && !split.Settled()) {
            split.Pool(split.Measure(views(next, 0), views(next, 1), views(next, 2)));
            ++next;
        }
        ASSERT_EQ(next, 2u) << "the grey frame leaves the blur to the next one";
        std::vector<estimate::FrameEvidence> measured(frames.size());
        std::vector<std::thread> threads;
        for (std::size_t i = next; i < frames.size(); ++i) {
            threads.emplace_back([&, i] {
                estimate::Workspace workspace;
                measured[i] = split.Measure(views(i, 0), views(i, 1), views(i, 2), &workspace);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (std::size_t i = next; i < frames.size(); ++i) {
            split.Pool(std::move(measured[i]));
        }
        ExpectSameBits(split.Get(), whole.Get());
        EXPECT_EQ(split.EvidenceBytes(), whole.EvidenceBytes());
    }
}

TEST(Estimator, EvidenceMeasuredBeforeTheBlurWasChosenIsRefusedAfter) {
    const int w = 256, h = 160;
    const std::vector<PIXEL_YC> a = Draw(Scene(41, w, h, 40), w, h, {1.0, 0.5, -0.5, 0.0, 1.5});
    const std::vector<PIXEL_YC> b = Draw(Scene(42, w, h, 40), w, h, {1.0, 0.5, -0.5, 0.0, 1.5});
    Estimator e, alone;
    estimate::FrameEvidence first = e.Measure(View(a, w, h, 0), View(a, w, h, 1), View(a, w, h, 2));
    estimate::FrameEvidence early = e.Measure(View(b, w, h, 0), View(b, w, h, 1), View(b, w, h, 2));
    const std::size_t bytes = first.Bytes();
    EXPECT_GT(bytes, 0u);
    e.Pool(std::move(first));
    ASSERT_TRUE(e.Settled());
    EXPECT_EQ(e.EvidenceBytes(), bytes);
    EXPECT_THROW(e.Pool(std::move(early)), std::logic_error);
    // Refused whole: the estimate is still that of the first frame alone.
    alone.AddFrame(View(a, w, h, 0), View(a, w, h, 1), View(a, w, h, 2));
    ExpectSameBits(e.Get(), alone.Get());
}

TEST(Estimator, AGhostInTheLumaIsNotTakenForTheShiftButCostsConfidence) {
    // A reflection: the luma carries a fainter copy of itself (a ghost) moved by g, the chroma
    // does not. The chroma's edges then also line up with the ghost's, at the shift less g; a
    // faint ghost is no rival, a strong one is kept as a candidate beside the true place and
    // leaves its doubt on both axes, and the answer stays where the chroma sits.
    const int w = 320, h = 240;
    const Scene scene(29, w, h, 70);
    const Drawn d{1.3, -0.6, 1.3, -0.6};
    const std::vector<PIXEL_YC> f = Draw(scene, w, h, d);
    const int gx = 5, gy = 3;
    const struct {
        double strength;
        bool rival;  ///< whether the ghost should come close enough to be a candidate and a doubt
    } cases[] = {{0.6, false}, {0.9, true}};
    double confidence[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].strength);
        std::vector<PIXEL_YC> g = f;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const short ghost = f[static_cast<std::size_t>(std::clamp(y - gy, 0, h - 1)) * w + std::clamp(x - gx, 0, w - 1)].y;
                PIXEL_YC& p = g[static_cast<std::size_t>(y) * w + x];
                p.y = static_cast<short>((p.y + cases[i].strength * ghost) / (1 + cases[i].strength));
            }
        }
        const estimate::Coarse c = estimate::CoarseSearch(estimate::ToImage(View(g, w, h, 0)), estimate::ToImage(View(g, w, h, 1)), 8);
        ASSERT_FALSE(c.candidates.empty());
        EXPECT_EQ(c.candidates.front().shift.x, c.shift.x);
        EXPECT_EQ(c.candidates.front().shift.y, c.shift.y);
        bool ghost_kept = false;
        for (const estimate::Coarse::Candidate& k : c.candidates) {
            ghost_kept = ghost_kept || (std::fabs(k.shift.x - (d.cb_dx - gx)) < 0.75 && std::fabs(k.shift.y - (d.cb_dy - gy)) < 0.75);
        }
        EXPECT_EQ(ghost_kept, cases[i].rival);
        EXPECT_EQ(c.rival_x > 0.5, cases[i].rival);
        EXPECT_EQ(c.rival_y > 0.5, cases[i].rival);
        const Result r = EstimateOne(g, w, h);
        EXPECT_NEAR(r.cb.h.shift, d.cb_dx, 0.1);
        EXPECT_NEAR(r.cb.v.shift, d.cb_dy, 0.1);
        confidence[i] = std::max(r.cb.h.confidence, r.cb.v.confidence);
    }
    EXPECT_LT(confidence[1], confidence[0]);
}

TEST(EstimatorParts, CorrectionUndoesTheShiftInQuarterPixels) {
    const struct {
        double shift;
        int offset;
    } cases[] = {{1.75, -7}, {-0.75, 3}, {0.0, 0}, {0.1, 0}, {0.13, -1}, {-1.37, 5}, {40.0, -128}, {-33.0, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(estimate::CorrectionOf(c.shift), c.offset) << c.shift;
    }
}

}  // namespace
}  // namespace tav::test
