// What --auto applies on an axis: the estimate's correction where it is expected to leave less
// residual than none, from the shift, its error and the chance of a gross miss, some pictures
// being right to begin with.
#include <gtest/gtest.h>

#include <array>

#include "estimate/combine.h"
#include "estimate/decide.h"

namespace tav::test {
namespace {

TEST(Decide, CorrectsWhereTheCorrectionIsExpectedToHelp) {
    const struct {
        const char* name;
        double shift, error, miss;
        int correction;
    } cases[] = {
        {"large and sure", 2.0, 0.02, 0.01, -8},
        {"large, a miss one time in four", 2.0, 0.5, 0.25, -8},
        {"large, more likely a miss than not", 2.0, 0.5, 0.6, 0},
        {"under half a quarter step", 0.1, 0.01, 0.0, 0},
        {"a fifth of a pixel, sure: as likely a right picture's noise", -0.2, 0.01, 0.01, 0},
        {"a little over a quarter step, sure", -0.3, 0.01, 0.01, 1},
        {"two quarter steps, sure", -0.5, 0.01, 0.01, 2},
        {"a right picture read 0.4 px off, unsure", 0.4, 0.2, 0.05, 0},
        {"a pixel, unsure", 1.0, 0.2, 0.05, -4},
        {"one quarter step, at the rounding edge and unsure", 0.13, 0.3, 0.05, 0},
        {"nothing seen", 0.0, 1e3, 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        estimate::AxisEstimate a;
        a.shift = c.shift;
        a.error = c.error;
        a.miss = c.miss;
        const estimate::Decision d = estimate::Decide(a);
        EXPECT_EQ(d.proposed, estimate::CorrectionOf(c.shift));
        EXPECT_EQ(d.correction, c.correction) << "with " << d.with << " without " << d.without;
    }
}

estimate::AxisEstimate Axis(double shift, double error, double miss) {
    estimate::AxisEstimate a;
    a.shift = shift;
    a.error = error;
    a.miss = miss;
    return a;
}

TEST(Decide, APictureIsWeighedWholeSinceARightOneIsRightOnEveryAxis) {
    const estimate::AxisEstimate nothing;  // nothing seen: a gross miss for certain
    const estimate::AxisEstimate zero = Axis(0.01, 0.03, 0.01);
    const struct {
        const char* name;
        estimate::AxisEstimate axes[4];
        int correction[4];
    } cases[] = {
        {"the others read 0: the picture is likely right", {Axis(0.3, 0.05, 0.01), zero, zero, zero}, {0, 0, 0, 0}},
        {"the others read displacements: so is this one",
         {Axis(0.3, 0.05, 0.01), Axis(1.5, 0.03, 0.01), Axis(-1.0, 0.03, 0.01), Axis(0.8, 0.03, 0.01)},
         {-1, -6, 4, -3}},
        {"the others saw nothing: the axis as it stands alone", {Axis(0.3, 0.05, 0.01), nothing, nothing, nothing}, {-1, 0, 0, 0}},
        {"too large to be a right picture's noise", {Axis(2.0, 0.05, 0.01), zero, zero, zero}, {-8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        estimate::Result r;
        r.cb.h = c.axes[0];
        r.cb.v = c.axes[1];
        r.cr.h = c.axes[2];
        r.cr.v = c.axes[3];
        const std::array<estimate::Decision, 4> d = estimate::Decide(r);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d[i].proposed, estimate::CorrectionOf(c.axes[i].shift)) << i;
            EXPECT_EQ(d[i].correction, c.correction[i]) << i;
        }
    }
    // Alone, the first axis of the first case is corrected: only its picture's other axes say
    // otherwise.
    EXPECT_EQ(estimate::Decide(Axis(0.3, 0.05, 0.01)).correction, -1);
}

TEST(Decide, TheCalibrationIsMonotoneAndSaysNothingOfAScoreOfZero) {
    // On every grid: whole along the axis, and subsampled by 2 and by 4.
    for (const int sub : {1, 2, 4}) {
        SCOPED_TRACE(sub);
        EXPECT_EQ(estimate::ConfidenceOfScore(0.0, sub), 0.0);
        EXPECT_EQ(estimate::MissOfScore(0.0, sub), 1.0);
        double last_within = 0.0, last_miss = 1.0;
        for (int i = 0; i <= 1000; ++i) {
            const double score = i / 1000.0;
            const double within = estimate::ConfidenceOfScore(score, sub), miss = estimate::MissOfScore(score, sub);
            EXPECT_GE(within, last_within) << score;
            EXPECT_LE(miss, last_miss) << score;
            // Within a quarter step and more than 1 px off cannot both hold.
            EXPECT_LE(within + miss, 1.0 + 1e-9) << score;
            last_within = within;
            last_miss = miss;
        }
    }
}

}  // namespace
}  // namespace tav::test
