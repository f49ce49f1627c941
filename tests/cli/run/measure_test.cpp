// Between frames and the estimator: chroma of each subsampled layout drawn where its tag says
// the samples sit reads as no displacement; and the note that names another siting where both
// planes sit where it would put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/samples.h"
#include "cli/io/y4m.h"
#include "cli/run/estimate_report.h"
#include "cli/run/measure.h"
#include "estimate/combine.h"
#include "estimate/estimate.h"
#include "shift/working.h"
#include "tests/estimate/scenes.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Result;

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
        const Y4mHeader header = ParseY4mHeader(std::string("YUV4MPEG2 W480 H320 C") + l.tag);
        const estimate::ChromaGrid grid = GridOf(header.chroma, Y4mSiting(header));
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
            // Each axis is calibrated for the grid along it: 4:2:2 and 4:1:1 are subsampled
            // across and whole down.
            for (const auto* plane : {&r.cb, &r.cr}) {
                for (const auto& [axis, sub] : {std::pair{&plane->h, grid.sub_x}, std::pair{&plane->v, grid.sub_y}}) {
                    EXPECT_EQ(axis->confidence, estimate::ConfidenceOfScore(axis->score, sub)) << sub;
                    EXPECT_EQ(axis->miss, estimate::MissOfScore(axis->score, sub)) << sub;
                }
            }
        }
    }
    const estimate::ChromaGrid plain = GridOf({1, 1}, Y4mSiting(ParseY4mHeader("YUV4MPEG2 W480 H320 C444")));
    EXPECT_EQ(plain.site_x, 0.0);
    EXPECT_EQ(plain.site_y, 0.0);
}

TEST(EstimateReport, BothPlanesWhereAnotherSitingPutsThemNameThatSiting) {
    // Chroma sited at B and read as sited at A sits A - B away on both planes: a centred 4:2:2
    // file read as cosited, -0.5 px; 4:1:1, -1.5 px.
    const ChromaSiting kCentre = ChromaSiting::Centre, kCosited = ChromaSiting::Cosited, kTopLeft = ChromaSiting::TopLeft;
    const struct {
        ChromaLayout layout;
        std::optional<ChromaSiting> assumed;  // none: 4:4:4
        double cb_h, cb_v, cr_h, cr_v;
        const char* fits;  // the siting named, or "" for no note
    } cases[] = {
        {{2, 1}, kCosited, -0.5, 0.0, -0.5, 0.0, "centre"},
        {{2, 1}, kCosited, -0.46, 0.04, -0.54, -0.04, "centre"},
        {{2, 1}, kCosited, -0.5, 0.0, -0.44, 0.0, ""},  // one plane 0.06 off
        // Rows not subsampled: what the planes read across them is the picture's own.
        {{2, 1}, kCosited, -0.5, 0.0, -0.5, 0.21, "centre"},
        {{2, 2}, kCosited, 0.0, 0.5, 0.0, 0.56, ""},
        {{2, 1}, kCosited, 0.0, 0.0, 0.0, 0.0, ""},
        {{4, 1}, kCosited, -1.5, 0.0, -1.48, 0.01, "centre"},
        {{4, 1}, kCosited, -0.5, 0.0, -0.5, 0.0, ""},
        {{2, 2}, kCentre, 0.5, 0.0, 0.5, 0.0, "cosited"},
        {{2, 2}, kCentre, 0.5, 0.5, 0.5, 0.5, "topleft"},
        {{2, 2}, kTopLeft, -0.5, -0.5, -0.5, -0.5, "centre"},
        {{2, 2}, kTopLeft, 0.0, -0.5, 0.0, -0.5, "cosited"},
        {{2, 2}, kCosited, 0.0, 0.5, 0.0, 0.5, "topleft"},
        {{1, 1}, std::nullopt, -0.5, 0.0, -0.5, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout.fx) + "x" + std::to_string(c.layout.fy) + " assumed " +
                     (c.assumed ? SitingName(*c.assumed) : "none") + ", reads " + std::to_string(c.cb_h) + "," +
                     std::to_string(c.cb_v) + " " + std::to_string(c.cr_h) + "," + std::to_string(c.cr_v));
        ChromaEstimate e;
        e.layout = c.layout;
        e.siting = c.assumed;
        e.frames_used = 1;
        e.result.cb.h.shift = c.cb_h;
        e.result.cb.v.shift = c.cb_v;
        e.result.cr.h.shift = c.cr_h;
        e.result.cr.v.shift = c.cr_v;
        const std::string hint = SitingHint(e);
        if (*c.fits == 0) {
            EXPECT_EQ(hint, "");
            continue;
        }
        EXPECT_NE(hint.find("--siting " + std::string(c.fits) + " measures it so"), std::string::npos) << hint;
        EXPECT_NE(hint.find("than the input's tag says"), std::string::npos) << hint;
        // Measured by fields, both fields must fit; the siting given is the one named.
        e.by_fields = true;
        e.field[0] = e.field[1] = e.result;
        e.siting_given = true;
        EXPECT_NE(SitingHint(e).find("than --siting " + std::string(SitingName(*c.assumed)) + " says"), std::string::npos)
            << SitingHint(e);
        e.field[1].cr.h.shift += 0.2;
        EXPECT_EQ(SitingHint(e), "");
    }
}

}  // namespace
}  // namespace tav::test
