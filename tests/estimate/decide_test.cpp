// What --auto applies on an axis: the estimate's correction where it is expected to leave less
// residual than none, from the shift, its error and the chance of a gross miss, some pictures
// being right to begin with.
#include <gtest/gtest.h>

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

TEST(Decide, TheCalibrationIsMonotoneAndSaysNothingOfAScoreOfZero) {
    EXPECT_EQ(estimate::ConfidenceOfScore(0.0), 0.0);
    EXPECT_EQ(estimate::MissOfScore(0.0), 1.0);
    double last_within = 0.0, last_miss = 1.0;
    for (int i = 0; i <= 1000; ++i) {
        const double score = i / 1000.0;
        const double within = estimate::ConfidenceOfScore(score), miss = estimate::MissOfScore(score);
        EXPECT_GE(within, last_within) << score;
        EXPECT_LE(miss, last_miss) << score;
        // Within a quarter step and more than 1 px off cannot both hold.
        EXPECT_LE(within + miss, 1.0 + 1e-9) << score;
        last_within = within;
        last_miss = miss;
    }
}

}  // namespace
}  // namespace tav::test
