// The window fits on a chroma made of the luma exactly as the fit blurs and moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "estimate/fits.h"
#include "estimate/images.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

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

}  // namespace
}  // namespace tav::test
