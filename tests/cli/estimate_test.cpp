// The estimator's parts and its whole on scenes drawn with a known chroma displacement, and
// the estimate command and apply --auto end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/estimate/estimate.h"
#include "cli/estimate/parts.h"
#include "cli/estimate_command.h"
#include "cli/io/samples.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

/// Random shapes of random colours on a background; each chroma plane is sampled at its
/// point moved by (dx, dy), so that it truly sits there, at any fraction of a pixel.
struct Scene {
    struct Shape {
        bool disc;
        double x, y, a, b;
        Rgb colour;
    };
    std::vector<Shape> shapes;
    Rgb background{0.5, 0.5, 0.5};
    /// Structure only along x: every shape spans the height.
    bool columns_only = false;
    /// When set, the picture repeats along x with this period: a strip of it, tiled.
    double period = 0;

    Scene(std::uint32_t seed, int w, int h, int count, bool grey = false) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        auto colour = [&] {
            const double g = u(rng);
            return grey ? Rgb{g, g, g} : Rgb{u(rng), u(rng), u(rng)};
        };
        background = colour();
        for (int i = 0; i < count; ++i) {
            shapes.push_back({u(rng) < 0.5, u(rng) * w, u(rng) * h, 4 + u(rng) * w / 8, 4 + u(rng) * h / 8, colour()});
        }
    }

    Rgb At(double x, double y) const {
        if (period > 0) {
            x = x - period * std::floor(x / period) + 100.0;
        }
        for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
            const double ex = (x - it->x) / it->a, ey = columns_only ? 0.0 : (y - it->y) / it->b;
            if (it->disc ? ex * ex + ey * ey < 1.0 : (std::fabs(ex) < 1.0 && std::fabs(ey) < 1.0)) {
                return it->colour;
            }
        }
        return background;
    }
};

struct Drawn {
    double cb_dx = 0, cb_dy = 0, cr_dx = 0, cr_dy = 0;
    double blur = 0;   ///< Gaussian sigma of the chroma along the rows, pixels
    double noise = 0;  ///< standard deviation added to every sample, 8-bit codes
    bool quantise = true;
};

/// The scene as a working frame (w x h), each pixel averaged over 3 x 3 points.
std::vector<PIXEL_YC> Draw(const Scene& scene, int w, int h, const Drawn& d, std::uint32_t seed = 1) {
    std::vector<double> y(static_cast<std::size_t>(w) * h), cb(y.size()), cr(y.size());
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            double sy = 0, scb = 0, scr = 0;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    const double x = px + (i + 0.5) / 3, yy = py + (j + 0.5) / 3;
                    sy += RgbToWorking(scene.At(x, yy), Matrix::Bt601).y;
                    scb += RgbToWorking(scene.At(x - d.cb_dx, yy - d.cb_dy), Matrix::Bt601).cb;
                    scr += RgbToWorking(scene.At(x - d.cr_dx, yy - d.cr_dy), Matrix::Bt601).cr;
                }
            }
            const std::size_t k = static_cast<std::size_t>(py) * w + px;
            y[k] = sy / 9;
            cb[k] = scb / 9;
            cr[k] = scr / 9;
        }
    }
    if (d.blur > 0) {
        const int r = static_cast<int>(std::ceil(3 * d.blur));
        std::vector<double> k(2 * r + 1);
        double sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += k[i + r] = std::exp(-0.5 * i * i / (d.blur * d.blur));
        }
        for (std::vector<double>* plane : {&cb, &cr}) {
            std::vector<double> out(plane->size());
            for (int py = 0; py < h; ++py) {
                for (int px = 0; px < w; ++px) {
                    double acc = 0;
                    for (int i = -r; i <= r; ++i) {
                        acc += k[i + r] * (*plane)[static_cast<std::size_t>(py) * w + std::clamp(px + i, 0, w - 1)];
                    }
                    out[static_cast<std::size_t>(py) * w + px] = acc / sum;
                }
            }
            *plane = out;
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, d.noise * 256);
    std::vector<PIXEL_YC> frame(y.size());
    auto sample = [&](double v) {
        if (d.noise > 0) {
            v += noise(rng);
        }
        if (d.quantise) {
            v = std::round(v / 256) * 256;
        }
        return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
    };
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = {sample(y[i]), sample(cb[i]), sample(cr[i])};
    }
    return frame;
}

PlaneView View(const std::vector<PIXEL_YC>& f, int w, int h, int component) {
    return {reinterpret_cast<const short*>(f.data()) + component, w, h, static_cast<std::ptrdiff_t>(w) * 3, 3};
}

Result EstimateOne(const std::vector<PIXEL_YC>& f, int w, int h) {
    Estimator e;
    e.AddFrame(View(f, w, h, 0), View(f, w, h, 1), View(f, w, h, 2));
    return e.Get();
}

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
    // The other axis stays measured: above what apply --auto leaves at 0.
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
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < 2 * h; ++y) {
        const std::vector<PIXEL_YC>& src = y % 2 == 0 ? a : b;
        std::copy_n(&src[static_cast<std::size_t>(y / 2) * w], w, &frame[static_cast<std::size_t>(y) * w]);
    }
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

/// One chroma plane on a subsampled grid: each sample the scene's chroma averaged over the
/// fx by fy luma pixels centred on the sample's site, the content moved by (dx, dy).
std::vector<short> DrawSited(const Scene& scene, int w, int h, const estimate::ChromaGrid& g, double dx, double dy,
                             bool cr) {
    const int cw = (w + g.sub_x - 1) / g.sub_x, ch = (h + g.sub_y - 1) / g.sub_y;
    std::vector<short> out(static_cast<std::size_t>(cw) * ch);
    for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
            const double cx = i * g.sub_x + 0.5 * g.sub_x + g.site_x, cy = j * g.sub_y + 0.5 * g.sub_y + g.site_y;
            double sum = 0;
            const int n = 3 * g.sub_x, m = 3 * g.sub_y;
            for (int b = 0; b < m; ++b) {
                for (int a = 0; a < n; ++a) {
                    const double x = cx - 0.5 * g.sub_x + (a + 0.5) / 3, y = cy - 0.5 * g.sub_y + (b + 0.5) / 3;
                    const PixelYc16 s = RgbToWorking(scene.At(x - dx, y - dy), Matrix::Bt601);
                    sum += cr ? s.cr : s.cb;
                }
            }
            out[static_cast<std::size_t>(j) * cw + i] = static_cast<short>(std::round(sum / (n * m) / 256) * 256);
        }
    }
    return out;
}

TEST(Estimator, TheSitingOfSubsampledChromaIsNoDisplacement) {
    // Each layout's chroma drawn where its tag says the samples sit: a well-registered picture
    // reads 0, a displaced one its displacement, in luma pixels.
    const struct {
        const char* tag;
        ChromaLayout layout;
    } layouts[] = {{"420jpeg", {2, 2}}, {"420mpeg2", {2, 2}}, {"420paldv", {2, 2}}, {"422", {2, 1}}, {"411", {4, 1}}};
    const int w = 480, h = 320;
    const Scene scene(43, w, h, 120);
    const std::vector<PIXEL_YC> luma_frame = Draw(scene, w, h, {});
    std::vector<short> y(luma_frame.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = luma_frame[i].y;
    }
    for (const auto& l : layouts) {
        const estimate::ChromaGrid grid = SitingOf(l.layout, l.tag);
        for (const Drawn& d : {Drawn{}, Drawn{1.3, -0.8, -0.6, 1.1}}) {
            SCOPED_TRACE(std::string(l.tag) + (d.cb_dx == 0 ? " registered" : " displaced"));
            const std::vector<short> cb = DrawSited(scene, w, h, grid, d.cb_dx, d.cb_dy, false);
            const std::vector<short> cr = DrawSited(scene, w, h, grid, d.cr_dx, d.cr_dy, true);
            const int cw = (w + grid.sub_x - 1) / grid.sub_x, ch = (h + grid.sub_y - 1) / grid.sub_y;
            Estimator e(grid);
            e.AddFrame({y.data(), w, h, w, 1}, {cb.data(), cw, ch, cw, 1}, {cr.data(), cw, ch, cw, 1});
            const Result r = e.Get();
            // Chroma a quarter as wide holds half the evidence of a half-width one per edge.
            const double th = 0.12 * std::max(1, grid.sub_x / 2), tv = 0.12 * std::max(1, grid.sub_y / 2);
            EXPECT_NEAR(r.cb.h.shift, d.cb_dx, th);
            EXPECT_NEAR(r.cb.v.shift, d.cb_dy, tv);
            EXPECT_NEAR(r.cr.h.shift, d.cr_dx, th);
            EXPECT_NEAR(r.cr.v.shift, d.cr_dy, tv);
        }
    }
    const estimate::ChromaGrid plain = SitingOf({1, 1}, "444");
    EXPECT_EQ(plain.site_x, 0.0);
    EXPECT_EQ(plain.site_y, 0.0);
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
        EXPECT_LT(b[i]->confidence, a[i]->confidence + 0.05);
        EXPECT_LT(c[i]->error, a[i]->error);
        EXPECT_GT(c[i]->confidence, a[i]->confidence);
    }
}

TEST(EstimatorParts, BlurKeepsLevelsAndCentres) {
    Image ramp(40, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            ramp.at(x, y) = 3.0f * x + 7.0f;
        }
    }
    for (const double sigma : {0.7, 2.0, 4.5}) {
        SCOPED_TRACE(sigma);
        const Image b = estimate::Blur(ramp, sigma, sigma);
        // A symmetric, normalised kernel leaves a straight ramp where it is, away from the ends.
        for (int x = 15; x < 25; ++x) {
            EXPECT_NEAR(b.at(x, 10), ramp.at(x, 10), 1e-3);
        }
    }
    // With a phase the content moves by it, to a hundredth of a pixel, at the least blur used.
    Image bump(64, 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            bump.at(x, y) = static_cast<float>(std::exp(-0.5 * ((x - 30.0) * (x - 30.0) + (y - 22.0) * (y - 22.0)) / 4.0));
        }
    }
    for (const estimate::Vec2 phase : {estimate::Vec2{0.3, -0.45}, estimate::Vec2{-0.5, 0.125}, estimate::Vec2{0.9, 0.0}}) {
        SCOPED_TRACE(phase.x);
        const Image moved = estimate::Blur(bump, 0.8, 0.8, phase);
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                sum += moved.at(x, y);
                sx += x * moved.at(x, y);
                sy += y * moved.at(x, y);
            }
        }
        EXPECT_NEAR(sx / sum, 30.0 + phase.x, 0.01);
        EXPECT_NEAR(sy / sum, 22.0 + phase.y, 0.01);
    }
    const Image r = estimate::Reduce(ramp, 2, 2);
    EXPECT_EQ(r.w, 20);
    EXPECT_EQ(r.h, 10);
    EXPECT_FLOAT_EQ(r.at(3, 4), 0.5f * (ramp.at(6, 8) + ramp.at(7, 8)));
}

TEST(EstimatorParts, GatherAveragesBlocksAndRepeatsTheLastRowAndColumn) {
    // Interleaved frames and planar planes, blocks that do and do not divide the view, and
    // outputs reaching past its edge.
    const int w = 23, h = 9;
    std::vector<short> frame(static_cast<std::size_t>(w) * h * 3), plane(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> u(-32768, 32767);
    for (short& v : frame) {
        v = static_cast<short>(u(rng));
    }
    for (short& v : plane) {
        v = static_cast<short>(u(rng));
    }
    const struct {
        int fx, fy, ow, oh;
    } cases[] = {{1, 1, w, h}, {2, 2, 12, 5}, {2, 1, 12, 9}, {1, 2, 23, 6}, {4, 2, 6, 5}, {3, 3, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << "x" << c.fy);
        PlaneView views[4];
        for (int p = 0; p < 3; ++p) {
            views[p] = {frame.data() + p, w, h, static_cast<std::ptrdiff_t>(w) * 3, 3};
        }
        views[3] = {plane.data(), w, h, w, 1};
        Image got[4];
        const PlaneView* const all[3] = {&views[0], &views[1], &views[2]};
        Image* const outs[3] = {&got[0], &got[1], &got[2]};
        estimate::GatherEach(all, 3, c.fx, c.fy, c.ow, c.oh, outs);
        got[3] = estimate::Gather(views[3], c.fx, c.fy, c.ow, c.oh);
        for (int p = 0; p < 4; ++p) {
            const PlaneView& v = views[p];
            ASSERT_EQ(got[p].w, c.ow);
            ASSERT_EQ(got[p].h, c.oh);
            for (int y = 0; y < c.oh; ++y) {
                for (int x = 0; x < c.ow; ++x) {
                    long sum = 0;
                    for (int j = 0; j < c.fy; ++j) {
                        for (int i = 0; i < c.fx; ++i) {
                            const int sx = std::min(x * c.fx + i, w - 1), sy = std::min(y * c.fy + j, h - 1);
                            sum += v.data[sy * v.pitch + static_cast<std::ptrdiff_t>(sx) * v.step];
                        }
                    }
                    ASSERT_NEAR(got[p].at(x, y), sum / (256.0 * c.fx * c.fy), 1e-4) << "plane " << p << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(EstimatorParts, WindowFitsReadTheShiftOfAChromaThatIsTheBlurredLuma) {
    // Chroma made of the luma exactly as the fit blurs and moves it, with a gain of opposite
    // sign, and put whole pixels away: every window, those at the picture's edges and beside
    // the windows left out too, must read the shift itself.
    const int w = 98, h = 74;
    Image luma(w, h);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-60.0f, 60.0f);
    for (float& v : luma.px) {
        v = u(rng);
    }
    luma = estimate::Blur(luma, 1.2, 1.2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            luma.at(x, y) += static_cast<float>(40.0 * std::sin(0.37 * x + 0.2 * y) + 30.0 * std::cos(0.23 * y - 0.11 * x));
        }
    }
    struct Case {
        estimate::Vec2 sigma, phase;
        int ix, iy;
    };
    const Case cases[] = {{{1.3, 0.9}, {0.3, -0.2}, 2, -1}, {{0.0, 2.0}, {0.0, 0.45}, 0, 1}, {{3.5, 0.0}, {-0.5, 0.0}, -2, 0}};
    // The common window, whose sums have kernels of their own, and another.
    for (const int window : {8, 6}) {
        SCOPED_TRACE(window);
        const int cols = estimate::WindowsAcross(w, window), rows = estimate::WindowsAcross(h, window);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sigma.x);
            const Image moved = estimate::Blur(luma, c.sigma.x, c.sigma.y, c.phase);
            Image chroma(w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    chroma.at(x, y) = -0.7f * moved.at(std::clamp(x - c.ix, 0, w - 1), std::clamp(y - c.iy, 0, h - 1)) + 3.0f;
                }
            }
            const estimate::Vec2 at{c.ix + c.phase.x, c.iy + c.phase.y};
            // Every window, then every other one.
            std::vector<unsigned char> every_other(static_cast<std::size_t>(cols) * rows);
            for (std::size_t i = 0; i < every_other.size(); ++i) {
                every_other[i] = static_cast<unsigned char>(i % 2);
            }
            for (const std::vector<unsigned char>* wanted : {static_cast<const std::vector<unsigned char>*>(nullptr), static_cast<const std::vector<unsigned char>*>(&every_other)}) {
                std::vector<estimate::Evidence> ev;
                std::vector<int> kept;
                estimate::FitWindows(luma, c.sigma, c.phase, window, wanted, {{&chroma, at, &ev, &kept}});
                ASSERT_EQ(ev.size(), kept.size());
                // The windows whose chroma stays inside the plane: all but a column or row at most
                // on the side the whole pixels point to.
                EXPECT_GE(static_cast<int>(ev.size()), (cols - 1) * (rows - 1) / (wanted != nullptr ? 2 : 1) - 1);
                for (std::size_t k = 0; k < ev.size(); ++k) {
                    const int wx = kept[k] % cols, wy = kept[k] / cols;
                    if (wanted != nullptr) {
                        EXPECT_TRUE((*wanted)[kept[k]]);
                    }
                    EXPECT_EQ(ev[k].x, 1 + wx * window + window / 2);
                    EXPECT_EQ(ev[k].y, 1 + wy * window + window / 2);
                    EXPECT_NEAR(ev[k].dx, at.x, 2e-3) << "window " << wx << ", " << wy;
                    EXPECT_NEAR(ev[k].dy, at.y, 2e-3) << "window " << wx << ", " << wy;
                }
            }
        }
    }
}

TEST(EstimatorParts, CoarseSearchLandsWithinHalfAPixelOverTheWholeRange) {
    const int w = 320, h = 240;
    const Scene scene(23, w, h, 70);
    for (const double shift : {-17.3, -6.6, 0.0, 2.4, 11.8}) {
        SCOPED_TRACE(shift);
        const std::vector<PIXEL_YC> f = Draw(scene, w, h, {shift, -shift / 2, shift, -shift / 2});
        const Image luma = estimate::ToImage(View(f, w, h, 0));
        const Image cb = estimate::ToImage(View(f, w, h, 1));
        const estimate::Vec2 c = estimate::CoarseShift(luma, cb, 32);
        EXPECT_NEAR(c.x, shift, 0.5);
        EXPECT_NEAR(c.y, -shift / 2, 0.5);
    }
}

TEST(EstimatorParts, CoarseSearchComesDownAPyramidOfThreeLevels) {
    // Pictures and a reach large enough for a pyramid of three levels along x (the wide search
    // on a quarter of the width), a frame's and a field's (whose rows are never halved), the
    // chroma sharp and blurred along the rows: the answer must come down the levels to well
    // within the pixel or so the fine fit takes it from.
    const struct {
        const char* name;
        int w, h;
        double blur;
        double tolerance;
    } cases[] = {
        {"frame", 400, 260, 0, 0.4},
        {"frame, chroma blurred", 400, 260, 2.5, 0.5},
        {"field", 400, 130, 0, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene(31, c.w, c.h, 70);
        for (const double shift : {-13.4, 2.6, 7.3}) {
            SCOPED_TRACE(shift);
            const Drawn d{shift, -shift / 2, shift, -shift / 2, c.blur};
            const std::vector<PIXEL_YC> f = Draw(scene, c.w, c.h, d);
            const estimate::Coarse s = estimate::CoarseSearch(estimate::ToImage(View(f, c.w, c.h, 0)), estimate::ToImage(View(f, c.w, c.h, 1)), 16);
            EXPECT_NEAR(s.shift.x, shift, c.tolerance);
            EXPECT_NEAR(s.shift.y, -shift / 2, c.tolerance);
        }
    }
}

TEST(EstimatorParts, CoarseSearchSaysWhereAnotherPlaceMatchesAsWell) {
    const int w = 320, h = 240;
    const struct {
        const char* name;
        bool columns_only;
        double period;
        bool rival_x, rival_y;  ///< whether another place along that axis should match as well
    } cases[] = {
        {"shapes", false, 0, false, false},
        {"columns only", true, 0, false, true},
        {"repeating along x", false, 6, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(17, w, h, 80);
        scene.columns_only = c.columns_only;
        scene.period = c.period;
        const std::vector<PIXEL_YC> f = Draw(scene, w, h, {2.3, -1.6, 0, 0});
        const estimate::Coarse s = estimate::CoarseSearch(estimate::ToImage(View(f, w, h, 0)), estimate::ToImage(View(f, w, h, 1)), 8);
        if (!c.rival_x) {
            // Within the pixel or so the fine fit takes the answer from.
            EXPECT_NEAR(s.shift.x, 2.3, 0.75);
            EXPECT_LT(s.rival_x, 0.5);
        } else {
            EXPECT_GT(s.rival_x, 0.9);
        }
        if (!c.rival_y) {
            EXPECT_NEAR(s.shift.y, -1.6, 0.75);
            EXPECT_LT(s.rival_y, 0.5);
        } else {
            EXPECT_GT(s.rival_y, 0.9);
        }
    }
    // A tie leaves no confidence; a runner-up half as good costs none.
    EXPECT_EQ(estimate::ConfidenceOf(0.01, 200, 1.0), 0.0);
    EXPECT_EQ(estimate::ConfidenceOf(0.01, 200, 0.5), estimate::ConfidenceOf(0.01, 200));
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

TEST(EstimatorParts, AMatchPastTheReachIsNoCandidateButStaysADoubt) {
    // A ghost stronger than the picture, moved so that the chroma lines up with it only past
    // the reach: the search climbs toward it off the range's edge, finds no peak within, and
    // must not take that for the answer; the doubt it leaves on that axis stands.
    const int w = 320, h = 240;
    const Scene scene(29, w, h, 70);
    const Drawn d{-1.3, 0.6, -1.3, 0.6};
    const std::vector<PIXEL_YC> f = Draw(scene, w, h, d);
    const int gx = 8;
    const int reach = 8;
    std::vector<PIXEL_YC> g = f;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const short ghost = f[static_cast<std::size_t>(y) * w + std::clamp(x - gx, 0, w - 1)].y;
            PIXEL_YC& p = g[static_cast<std::size_t>(y) * w + x];
            p.y = static_cast<short>((p.y + 1.5 * ghost) / 2.5);
        }
    }
    const estimate::Coarse c = estimate::CoarseSearch(estimate::ToImage(View(g, w, h, 0)), estimate::ToImage(View(g, w, h, 1)), reach);
    ASSERT_FALSE(c.candidates.empty());
    for (const estimate::Coarse::Candidate& k : c.candidates) {
        EXPECT_LE(std::fabs(k.shift.x), reach);
        EXPECT_LE(std::fabs(k.shift.y), reach);
    }
    EXPECT_NEAR(c.shift.x, d.cb_dx, 0.75);
    EXPECT_NEAR(c.shift.y, d.cb_dy, 0.75);
    EXPECT_GT(c.rival_x, 0.5);
}

TEST(EstimatorParts, CombineResistsOutliersAndReportsAxesWithoutInformation) {
    std::vector<estimate::Evidence> ev;
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 0.05f);
    for (int i = 0; i < 200; ++i) {
        ev.push_back({0.3f + n(rng), -0.2f + n(rng), 400, 0, 400, 0, 0, 1, static_cast<float>(i % 20) * 8, static_cast<float>(i / 20) * 8});
    }
    for (int i = 0; i < 40; ++i) {
        ev.push_back({3.0f + n(rng), 2.5f + n(rng), 400, 0, 400, 0, 0, 1, static_cast<float>(i % 5) * 32, static_cast<float>(i / 5) * 8});
    }
    const estimate::Combined c = estimate::Combine(ev, {0, 0});
    EXPECT_NEAR(c.shift.x, 0.3, 0.03);
    EXPECT_NEAR(c.shift.y, -0.2, 0.03);
    EXPECT_LT(std::sqrt(c.cxx), 0.02);

    // Windows that only see along x say nothing about y.
    for (estimate::Evidence& e : ev) {
        e.iyy = 0;
    }
    const estimate::Combined d = estimate::Combine(ev, {0, 0});
    EXPECT_NEAR(d.shift.x, 0.3, 0.03);
    EXPECT_LT(estimate::ConfidenceOf(std::sqrt(std::max(d.cyy, 0.0)), d.neff_y), 0.3);

    // Windows that all see along one diagonal pin down x + y only: neither axis on its own,
    // although each window's information has a full diagonal.
    for (estimate::Evidence& e : ev) {
        e.ixx = e.iyy = e.ixy = 200;
    }
    const estimate::Combined g = estimate::Combine(ev, {0, 0});
    EXPECT_LT(estimate::ConfidenceOf(std::sqrt(std::max(g.cxx, 0.0)), g.neff_x), 0.3);
    EXPECT_LT(estimate::ConfidenceOf(std::sqrt(std::max(g.cyy, 0.0)), g.neff_y), 0.3);
}

TEST(EstimatorParts, CombineStaysWithinTheWindowsWhenTheyAreAllButBlindAlongAnAxis) {
    // Three windows of a fuzzed 33x20 picture, all but blind across (ixx near 1e-7) with cross
    // terms a thousand times larger: solved as they stand, they put Cr 253 pixels left.
    const std::vector<estimate::Evidence> ev = {
        {2.75251f, -0.28173f, 1.06694e-07f, -0.0022904f, 173.33f, 0, 0, 0.00541869f, 5, 13},
        {0.673837f, -0.321993f, 1.0436e-07f, 0.00224207f, 169.673f, 0, 0, 0.00530436f, 13, 13},
        {2.87186f, -0.219911f, 1.17724e-07f, -0.00253427f, 191.335f, 0, 0, 0.00598155f, 21, 13},
    };
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "independent");
        const estimate::Combined c = estimate::Combine(ev, {2.75251, -0.28173}, shared);
        EXPECT_GE(c.shift.x, 0.673837 - 1e-6);
        EXPECT_LE(c.shift.x, 2.87186 + 1e-6);
        EXPECT_GE(c.shift.y, -0.321993 - 1e-6);
        EXPECT_LE(c.shift.y, -0.219911 + 1e-6);
        EXPECT_LT(estimate::ConfidenceOf(std::sqrt(std::max(c.cxx, 0.0)), c.neff_x), 0.3);
    }
}

TEST(EstimatorParts, CombineCountsRepeatedWindowsOnce) {
    // The same hundred windows repeated twenty times over (down their columns, as in a picture
    // whose rows are all alike; along their rows; at their own places, as in a frame given
    // again) pin the shift down no better than the hundred do once. Twenty times as many
    // windows that err apart do, by the square root of twenty.
    constexpr int kWindows = 100, kRepeats = 20;
    constexpr float kSpread = 0.05f;
    std::mt19937 rng(8);
    std::normal_distribution<float> n(0.0f, kSpread);
    auto window = [&](float x, float y, float dx, float dy) {
        return estimate::Evidence{dx, dy, 400, 0, 400, 0, 0, 1, x, y};
    };
    auto error = [](const estimate::Combined& c) { return std::sqrt(std::max(c.cxx, c.cyy)); };
    std::vector<estimate::Evidence> base;
    for (int i = 0; i < kWindows; ++i) {
        base.push_back(window(0, 0, 0.4f + n(rng), -0.3f + n(rng)));
    }
    const double once = kSpread / std::sqrt(static_cast<double>(kWindows));
    const struct {
        const char* name;
        int dx_i, dy_i, dx_k, dy_k;  ///< window i's k-th copy sits at 5 + 8 (i dx_i + k dx_k), likewise y
    } layouts[] = {{"down the columns", 1, 0, 0, 1}, {"along the rows", 0, 1, 1, 0}, {"in place", 1, 0, 0, 0}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<estimate::Evidence> ev;
        for (int k = 0; k < kRepeats; ++k) {
            for (int i = 0; i < kWindows; ++i) {
                estimate::Evidence e = base[static_cast<std::size_t>(i)];
                e.x = static_cast<float>(5 + 8 * (i * l.dx_i + k * l.dx_k));
                e.y = static_cast<float>(5 + 8 * (i * l.dy_i + k * l.dy_k));
                ev.push_back(e);
            }
        }
        const estimate::Combined c = estimate::Combine(ev, {0, 0}, true);
        EXPECT_NEAR(c.shift.x, 0.4, 3 * once);
        EXPECT_GT(error(c), 0.6 * once);
        EXPECT_LT(error(c), 1.6 * once);
        // Taken as independent, the copies look twenty times as sure.
        EXPECT_LT(error(estimate::Combine(ev, {0, 0})), 0.5 * once);
    }
    {
        SCOPED_TRACE("all apart");
        std::vector<estimate::Evidence> ev;
        for (int k = 0; k < kRepeats; ++k) {
            for (int i = 0; i < kWindows; ++i) {
                ev.push_back(window(static_cast<float>(5 + 8 * i), static_cast<float>(5 + 8 * k), 0.4f + n(rng), -0.3f + n(rng)));
            }
        }
        const double apart = once / std::sqrt(static_cast<double>(kRepeats));
        const estimate::Combined c = estimate::Combine(ev, {0, 0}, true);
        EXPECT_GT(error(c), 0.7 * apart);
        EXPECT_LT(error(c), 1.6 * apart);
    }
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

// ---- the command line ----

std::string Y4mOf(const std::vector<std::vector<PIXEL_YC>>& frames, int w, int h, const char* scan = "Ip") {
    std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 " + scan + " C444\n";
    for (const auto& f : frames) {
        out += "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            for (const PIXEL_YC& p : f) {
                const short s = plane == 0 ? p.y : (plane == 1 ? p.cb : p.cr);
                out += static_cast<char>(FromWorking(s, 8));
            }
        }
    }
    return out;
}

TEST(EstimateCommand, JsonHasExactlyTheDocumentedShape) {
    const int w = 240, h = 160;
    const Drawn d{1.75, -0.75, -1.25, 1.0};
    const std::string y4m = Y4mOf({Draw(Scene(29, w, h, 60), w, h, d)}, w, h);
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    const RunResult r = RunTavrelin({"estimate", "--json", dir.Path("in.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    int off[4] = {};
    double dis[4] = {}, conf[4] = {};
    const int got = std::sscanf(r.out.c_str(),
                                "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}, \"displacement\": {\"cb\": [%lf, %lf], "
                                "\"cr\": [%lf, %lf]}, \"confidence\": {\"cb\": [%lf, %lf], \"cr\": [%lf, %lf]}}",
                                &off[0], &off[1], &off[2], &off[3], &dis[0], &dis[1], &dis[2], &dis[3], &conf[0], &conf[1],
                                &conf[2], &conf[3]);
    ASSERT_EQ(got, 12) << r.out;
    // The same numbers put back in the documented layout give the output byte for byte.
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]},\n \"displacement\": {\"cb\": [%.3f, %.3f], "
                  "\"cr\": [%.3f, %.3f]},\n \"confidence\": {\"cb\": [%.2f, %.2f], \"cr\": [%.2f, %.2f]}}\n",
                  off[0], off[1], off[2], off[3], dis[0], dis[1], dis[2], dis[3], conf[0], conf[1], conf[2], conf[3]);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(off[0], -7);
    EXPECT_EQ(off[1], 3);
    EXPECT_EQ(off[2], 5);
    EXPECT_EQ(off[3], -4);
    EXPECT_NEAR(dis[0], 1.75, 0.1);
    EXPECT_NEAR(dis[3], 1.0, 0.1);
    for (const double c : conf) {
        EXPECT_GE(c, kAutoConfidence);
        EXPECT_LE(c, 1.0);
    }
}

/// The numbers of one {"offsets": ..., "displacement": ..., "confidence": ...} object.
struct JsonNumbers {
    int off[4] = {};
    double dis[4] = {}, conf[4] = {};
};

/// Reads one object at the start of `text`; the count of numbers read (12 when whole).
int ReadJsonObject(const char* text, JsonNumbers& n) {
    return std::sscanf(text,
                       "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}, \"displacement\": {\"cb\": [%lf, %lf], "
                       "\"cr\": [%lf, %lf]}, \"confidence\": {\"cb\": [%lf, %lf], \"cr\": [%lf, %lf]}}",
                       &n.off[0], &n.off[1], &n.off[2], &n.off[3], &n.dis[0], &n.dis[1], &n.dis[2], &n.dis[3], &n.conf[0],
                       &n.conf[1], &n.conf[2], &n.conf[3]);
}

TEST(EstimateCommand, FieldsAreMeasuredApartWhenTheHeaderOrTheOptionSaysSo) {
    // Each field drawn with its own displacement (vertical in field lines) and woven.
    const int w = 320, h = 120;
    const Scene scene(47, w, h, 60);
    const Drawn top{1.0, 0.5, -0.5, 0.25}, bottom{1.5, -0.25, -1.0, 0.75};
    const std::vector<PIXEL_YC> a = Draw(scene, w, h, top), b = Draw(scene, w, h, bottom);
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < 2 * h; ++y) {
        std::copy_n(&(y % 2 == 0 ? a : b)[static_cast<std::size_t>(y / 2) * w], w, &frame[static_cast<std::size_t>(y) * w]);
    }
    const struct {
        const char* name;
        const char* scan;
        std::vector<std::string> options;
        bool by_fields;
    } cases[] = {
        {"interlaced header", "It", {}, true},
        {"bottom first header", "Ib", {}, true},
        {"told tff", "Ip", {"--fields", "tff"}, true},
        {"told frame", "It", {"--fields", "frame"}, false},
        {"progressive header", "Ip", {"--fields", "auto"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"estimate", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const RunResult r = RunTavrelin(args, Y4mOf({frame}, w, 2 * h, c.scan));
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.by_fields) {
            JsonNumbers n;
            EXPECT_EQ(ReadJsonObject(r.out.c_str(), n), 12) << r.out;
            continue;
        }
        ASSERT_EQ(r.out.rfind("{\"fields\": [{", 0), 0u) << r.out;
        const std::size_t second = r.out.find(",\n {\"offsets\"");
        ASSERT_NE(second, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 4), "}]}\n") << r.out;
        const Drawn* truth[2] = {&top, &bottom};
        const char* starts[2] = {r.out.c_str() + std::string("{\"fields\": [").size(), r.out.c_str() + second + 3};
        for (int f = 0; f < 2; ++f) {
            JsonNumbers n;
            ASSERT_EQ(ReadJsonObject(starts[f], n), 12) << r.out;
            const double want[4] = {truth[f]->cb_dx, truth[f]->cb_dy, truth[f]->cr_dx, truth[f]->cr_dy};
            // The fields' displacements differ by half a pixel or more on every axis.
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(n.dis[i], want[i], 0.15) << f << " " << i;
                EXPECT_EQ(n.off[i], estimate::CorrectionOf(n.dis[i]));
            }
        }
    }
}

TEST(EstimateCommand, HumanOutputGivesTheCorrectingCommand) {
    const int w = 240, h = 160;
    const std::string y4m = Y4mOf({Draw(Scene(31, w, h, 60), w, h, {1.0, 0.0, 0.0, -0.5})}, w, h);
    const RunResult r = RunTavrelin({"estimate", "-"}, y4m);
    ASSERT_EQ(r.status, 0) << r.err;
    double cb_right = 0;
    ASSERT_NE(r.out.find("Cb sits "), std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("Cb sits "), "Cb sits %lf px right", &cb_right), 1) << r.out;
    EXPECT_NEAR(cb_right, 1.0, 0.05);
    EXPECT_NE(r.out.find("tavrelin apply --cb -4,0 --cr 0,2"), std::string::npos) << r.out;
}

TEST(EstimateCommand, NothingToMeasureIsNotAnError) {
    const int w = 64, h = 48;
    const std::vector<PIXEL_YC> flat(static_cast<std::size_t>(w) * h, PIXEL_YC{0, 0, 0});
    const RunResult r = RunTavrelin({"estimate", "--json", "-"}, Y4mOf({flat, flat}, w, h));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"offsets\": {\"cb\": [0, 0], \"cr\": [0, 0]}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"confidence\": {\"cb\": [0.00, 0.00], \"cr\": [0.00, 0.00]}"), std::string::npos) << r.out;
}

TEST(EstimateCommand, BadInputGetsOneLineAndANonZeroExit) {
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        int status;
        const char* message;
    } cases[] = {
        {"not a Y4M stream", "hello", {}, 1, "not a Y4M stream"},
        {"mono", "YUV4MPEG2 W4 H2 Cmono\nFRAME\n" + std::string(8, 'x'), {}, 1, "Cmono is mono"},
        {"no frames", "YUV4MPEG2 W4 H2 C444\n", {}, 1, "holds no frames"},
        {"truncated frame", "YUV4MPEG2 W4 H2 C444\nFRAME\nabc", {}, 1, "frame 1 is truncated"},
        {"frames not a number", "", {"--frames", "many"}, 2, "--frames 'many' is not a whole number"},
        {"no frames asked for", "", {"--frames", "0"}, 2, "--frames 0 is outside 1..100000"},
        {"fields not an order", "", {"--fields", "sideways"}, 2, "--fields 'sideways' is not a field order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"estimate"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const RunResult r = RunTavrelin(args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(ApplyAuto, AStreamIsEstimatedOnItsFirstFramesAndAllOfThemAreProcessed) {
    const int w = 240, h = 160;
    const Scene scene(37, w, h, 60);
    std::vector<std::vector<PIXEL_YC>> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(Draw(scene, w, h, {1.0, -0.5, -0.75, 0.25}, i + 1));
    }
    const std::string y4m = Y4mOf(frames, w, h);
    const RunResult auto_run = RunTavrelin({"apply", "--auto", "--frames", "3", "-", "-"}, y4m);
    ASSERT_EQ(auto_run.status, 0) << auto_run.err;
    EXPECT_NE(auto_run.err.find("estimated on 3 frames: --cb -4,2; --cr 3,-1"), std::string::npos) << auto_run.err;
    const RunResult fixed = RunTavrelin({"apply", "--cb", "-4,2", "--cr", "3,-1", "-", "-"}, y4m);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(auto_run.out, fixed.out);

    // A file: frames spread over it; an explicit plane wins over the estimate.
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    const RunResult file_run = RunTavrelin({"apply", "--auto", "--cr", "0,0", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(file_run.status, 0) << file_run.err;
    EXPECT_NE(file_run.err.find("estimated on 5 frames: --cb -4,2; --cr as given"), std::string::npos) << file_run.err;
    const RunResult expected = RunTavrelin({"apply", "--cb", "-4,2", "-", "-"}, y4m);
    EXPECT_EQ(ReadFile(dir.Path("out.y4m")), expected.out);
}

TEST(ApplyAuto, FieldsAreEstimatedAndMovedEachWithItsOwnOffsets) {
    // Two fields drawn with their own displacements (vertical in field lines), woven; the
    // estimate per field must drive the field pass as the offsets given by hand do.
    const int w = 480, h = 160;
    const Scene scene(59, w, h, 120);
    const Drawn top{1.0, 0.5, -0.5, 0.25}, bottom{1.5, -0.75, -1.0, 1.0};
    const std::vector<PIXEL_YC> a = Draw(scene, w, h, top), b = Draw(scene, w, h, bottom);
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < 2 * h; ++y) {
        std::copy_n(&(y % 2 == 0 ? a : b)[static_cast<std::size_t>(y / 2) * w], w, &frame[static_cast<std::size_t>(y) * w]);
    }
    const std::string y4m = Y4mOf({frame, frame}, w, 2 * h, "It");
    const RunResult auto_run = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
    ASSERT_EQ(auto_run.status, 0) << auto_run.err;
    EXPECT_NE(auto_run.err.find("estimated on 2 frames, field by field: --cb -4,-2; --cr 2,-1; --cb-bottom -6,3; --cr-bottom 4,-4"),
              std::string::npos)
        << auto_run.err;
    const RunResult fixed = RunTavrelin(
        {"apply", "--cb", "-4,-2", "--cr", "2,-1", "--cb-bottom", "-6,3", "--cr-bottom", "4,-4", "-", "-"}, y4m);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    // Compared whole, without printing frames of binary samples when they differ.
    EXPECT_TRUE(auto_run.out == fixed.out);

    // A plane given sets both fields; a bottom option given sets the bottom field's.
    const RunResult given = RunTavrelin({"apply", "--auto", "--cb", "0,0", "--cr-bottom", "0,0", "-", "-"}, y4m);
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.err.find("--cb as given; --cr 2,-1; --cb-bottom as given; --cr-bottom as given"), std::string::npos)
        << given.err;
    const RunResult expected = RunTavrelin({"apply", "--cr", "2,-1", "--cr-bottom", "0,0", "-", "-"}, y4m);
    EXPECT_TRUE(given.out == expected.out);
}

TEST(ApplyAuto, AnAxisWithoutEvidenceIsLeftAtZeroAndSaysSo) {
    const int w = 240, h = 160;
    Scene scene(41, w, h, 40);
    scene.columns_only = true;
    const std::string y4m = Y4mOf({Draw(scene, w, h, {1.0, 0.75, 1.0, 0.75})}, w, h);
    const RunResult r = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--cb -4,0; --cr -4,0; left at 0, too uncertain: Cb vertical"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cr vertical"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tav::test
