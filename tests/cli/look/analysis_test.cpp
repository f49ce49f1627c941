// The test card and the edge measure the demo reports with: a card drawn with a displacement
// measures as that displacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/look/analysis.h"
#include "cli/look/testcard.h"

namespace tav::test {
namespace {

TEST(Demo, MeasurementFindsTheDrawnDisplacement) {
    struct Case {
        ChromaDisplacement d;
    };
    const Case cases[] = {{{0, 0, 0, 0}}, {{1.75, -0.75, -1.25, 1.0}}, {{-0.5, 2.25, 0.25, -3.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d.cb_dx) + "," + std::to_string(c.d.cb_dy) + " " + std::to_string(c.d.cr_dx) +
                     "," + std::to_string(c.d.cr_dy));
        const int w = 320, h = 180;
        const std::vector<PIXEL_YC> card = DrawTestCard(w, h, Matrix::Bt601, c.d);
        const Displacement cb = MeasureDisplacement(card, w, h, Plane::Cb);
        const Displacement cr = MeasureDisplacement(card, w, h, Plane::Cr);
        EXPECT_NEAR(cb.dx, c.d.cb_dx, 0.15);
        EXPECT_NEAR(cb.dy, c.d.cb_dy, 0.15);
        EXPECT_NEAR(cr.dx, c.d.cr_dx, 0.15);
        EXPECT_NEAR(cr.dy, c.d.cr_dy, 0.15);
    }
}

}  // namespace
}  // namespace tav::test
