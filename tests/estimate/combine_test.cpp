// The combination of windows' evidence: robust to outliers, honest about axes without
// information and about windows that repeat each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "estimate/combine.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Image;
using estimate::PlaneView;
using estimate::Result;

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

}  // namespace
}  // namespace tav::test
