// The coarse search on scenes drawn with a known chroma displacement: where it lands over the
// whole reach and down its pyramid, and the doubt it reports where another place matches.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimate/coarse.h"
#include "estimate/combine.h"
#include "estimate/images.h"
#include "tests/estimate/scenes.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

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
    // A tie leaves no confidence; a runner-up under a third as good costs none.
    EXPECT_EQ(estimate::ConfidenceOf(0.01, 200, 1.0), 0.0);
    EXPECT_EQ(estimate::ConfidenceOf(0.01, 200, 0.3), estimate::ConfidenceOf(0.01, 200));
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

}  // namespace
}  // namespace tav::test
