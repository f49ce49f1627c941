// What --auto applies on an axis: the estimate's correction where it is expected to leave less
// residual than none, from the shift, its error and the chance of a gross miss, some pictures
// being right to begin with.
#include <gtest/gtest.h>

#include <array>

#include "estimate/combine.h"
#include "estimate/decide.h"

namespace tav::test {
namespace {

/// An axis as the estimator reports it: its calibrated figures from its shift, standard
/// error, independent windows and coarse rival.
estimate::AxisEstimate Axis(double shift, double error, double rival = 0.0, double windows = 100.0) {
    return estimate::AxisOf(shift, error, windows, rival);
}

TEST(Decide, CorrectsWhereTheCorrectionIsExpectedToHelp) {
    const struct {
        const char* name;
        estimate::AxisEstimate axis;
        int correction;
    } cases[] = {
        {"large and sure", Axis(2.0, 0.02), -8},
        {"large, the windows spread over a third of a pixel", Axis(2.0, 0.3), -8},
        {"large, but a coarse rival all but ties", Axis(2.0, 0.3, 0.95), 0},
        {"under half a quarter step", Axis(0.1, 0.01), 0},
        {"a fifth of a pixel, sure: as likely a right picture's noise", Axis(-0.2, 0.01), 0},
        {"a little over a quarter step, sure", Axis(-0.3, 0.01), 1},
        {"two quarter steps, sure", Axis(-0.5, 0.01), 2},
        {"a right picture read 0.4 px off, unsure", Axis(0.4, 0.2), 0},
        {"a pixel, unsure", Axis(1.0, 0.2), -4},
        {"one quarter step, at the rounding edge and unsure", Axis(0.13, 0.3), 0},
        {"nothing seen", estimate::AxisEstimate{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const estimate::Decision d = estimate::Decide(c.axis);
        EXPECT_EQ(d.proposed, estimate::CorrectionOf(c.axis.shift));
        EXPECT_EQ(d.correction, c.correction) << "with " << d.with << " without " << d.without;
    }
}

std::array<estimate::Decision, 4> DecidePicture(const estimate::AxisEstimate (&axes)[4]) {
    estimate::Result r;
    r.cb.h = axes[0];
    r.cb.v = axes[1];
    r.cr.h = axes[2];
    r.cr.v = axes[3];
    return estimate::Decide(r);
}

TEST(Decide, APictureIsWeighedWholeSinceARightOneIsRightOnEveryAxis) {
    const estimate::AxisEstimate nothing;  // nothing seen: a gross miss for certain
    const estimate::AxisEstimate zero = Axis(0.01, 0.03);
    const struct {
        const char* name;
        estimate::AxisEstimate axes[4];
        int correction[4];
    } cases[] = {
        {"the others read 0: the picture is likely right", {Axis(0.3, 0.05), zero, zero, zero}, {0, 0, 0, 0}},
        {"the others read displacements: so is this one",
         {Axis(0.3, 0.05), Axis(1.5, 0.03), Axis(-1.0, 0.03), Axis(0.8, 0.03)},
         {-1, -6, 4, -3}},
        {"too large to be a right picture's noise", {Axis(2.0, 0.05), zero, zero, zero}, {-8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<estimate::Decision, 4> d = DecidePicture(c.axes);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d[i].proposed, estimate::CorrectionOf(c.axes[i].shift)) << i;
            EXPECT_EQ(d[i].correction, c.correction[i]) << i;
        }
    }
    // Alone, the first axis of the first case is corrected: only its picture's other axes say
    // otherwise.
    EXPECT_EQ(estimate::Decide(Axis(0.3, 0.05)).correction, -1);
}

TEST(Decide, AMiddlingReadingIsLeftAloneWhereTheRestOfItsPictureIsInDoubt) {
    // A capture field's Cr read 3.9 px off where it sat 1.3 px the other way: a standard error
    // of half a pixel, a coarse rival half as good, and the other three axes all but blind.
    // Among sure axes the same reading is corrected; among doubtful ones a miss is the likelier
    // account of it, and moving the picture 4 px on it risks more than leaving it.
    const estimate::AxisEstimate reading = Axis(-3.9, 0.5, 0.5, 35.0);
    const estimate::AxisEstimate sure = Axis(0.8, 0.05);
    const estimate::AxisEstimate doubtful[] = {Axis(1.5, 0.3, 1.0, 27.0), Axis(-0.2, 0.4, 0.55, 7.0),
                                              Axis(-1.0, 0.65, 0.0, 31.0)};
    EXPECT_EQ(DecidePicture({sure, sure, reading, sure})[2].correction, 16);
    EXPECT_EQ(DecidePicture({doubtful[0], doubtful[1], reading, doubtful[2]})[2].correction, 0);
    // A sure reading keeps its correction whatever the rest of its picture shows.
    const estimate::AxisEstimate firm = Axis(-2.0, 0.05);
    EXPECT_EQ(DecidePicture({doubtful[0], doubtful[1], firm, doubtful[2]})[2].correction, 8);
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
