// The estimator's images: blurs that keep levels and centres and move by their phase, and
// the gathering of a frame's views into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "estimate/images.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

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

TEST(EstimatorParts, StoredPlanesComeBackZeroedWhenAskedForZeros) {
    // Planes below and above the size that is mapped on pages of its own: the storage an image
    // gave back is handed to the next one, which sees zeros when it asked for them and its size.
    const struct {
        int w, h;
    } sizes[] = {{37, 11}, {1024, 300}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        estimate::ImageStore::Kept kept;
        const estimate::ImageStore store(&kept);
        const float* first = nullptr;
        {
            Image dirty(size.w, size.h, Image::Unfilled{});
            std::fill(dirty.px.begin(), dirty.px.end(), 7.0f);
            first = dirty.row(0);
        }
        Image again(size.w, size.h);
        EXPECT_EQ(again.row(0), first) << "the storage given back is not the one taken";
        ASSERT_EQ(again.px.size(), static_cast<std::size_t>(size.w) * size.h);
        EXPECT_EQ(std::count(again.px.begin(), again.px.end(), 0.0f), static_cast<std::ptrdiff_t>(again.px.size()));
        // Taken unfilled, it has the size asked for, whatever it held.
        again = Image();
        const Image smaller(size.w, size.h - 1, Image::Unfilled{});
        EXPECT_EQ(smaller.px.size(), static_cast<std::size_t>(size.w) * (size.h - 1));
    }
}

}  // namespace
}  // namespace tav::test
