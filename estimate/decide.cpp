#include "estimate/decide.h"

#include <algorithm>
#include <cmath>

#include "estimate/combine.h"

namespace tav::estimate {

namespace {

constexpr double kPi = 3.14159265358979323846;

// What is believed of an axis before it is measured. Many pictures reach the filter right
// already (digital sources, a capture corrected once), and moving one of those is the harm a
// user sees: a share kRight of axes is taken to sit within about kRightSpread px of the luma,
// the rest anywhere within the coarse search's reach, kReach luma pixels either way. A reading
// of a few tenths of a pixel is then more likely such a picture's noise than a displacement,
// and is left alone unless its spread is small. On the tune split of the photographs'
// evaluation kRight 0.15 cut the axes made worse by more than 0.05 px from 31 of 1050 to 5 on
// the displaced stills and from 54 of 264 to 5 on the zero-displacement crops, for a mean
// residual of 0.216 px against 0.200; 0.1 and 0.2 moved the two the expected ways.
constexpr double kRight = 0.15;
constexpr double kRightSpread = 0.05;
constexpr double kReach = 8.0;
// A picture that is right is right on every axis at once: the share of pictures taken to be
// right as a whole, beside kRight for an axis alone (a horizontal chroma delay leaves the
// vertical axis right). What the other axes read then says how likely this one is right. On the
// tune split it left none of the 264 zero-displacement axes made worse by more than 0.05 px
// (5 with kRight alone), for a mean residual of 0.225 px on the displaced stills against 0.216.
constexpr double kWhole = 0.1;

// The chance of a gross miss (more than 1 px off) as `--auto` weighs it: the calibrated one
// goes by the axis' raw score alone, but at middling scores the misses gather where the
// standard error is large, a coarse rival near, and the picture's other axes doubtful too (a
// false peak of the coarse search moves both axes of a plane; a picture too blurred or too
// plain for one axis is so for the rest). A logistic fit on the tune split of the photographs'
// evaluation (its stills and clips, every axis with something to measure but the
// zero-displacement crops', 28 misses among 1498): log of the standard error, the rival, the
// calibrated miss of the plane's other axis and the mean of the other plane's two.
// scripts/eval-estimate/fit_confidence.py prints these lines after the calibration's; run it
// again when the calibration or a stage before it changes.
constexpr double kMissBias = -1.749;
constexpr double kMissPerLogError = 2.871;
constexpr double kMissPerRival = 1.185;
constexpr double kMissPerPartner = 0.599;
constexpr double kMissPerOtherPlane = 4.646;
// A correction made on a gross miss moves a picture that may have been right by all of itself,
// and that is the harm a user sees; the chance of one is fitted on 28 misses. Its
// harm is counted kMissHarm times against the gain of a right reading. On the tune split 6 cut
// the gross misses acted on from 4 of 22 to 1 on the stills and from 5 of 16 to 4 on the clips
// in capture layouts, for a mean residual of 0.216 px against 0.214 and 0.288 against 0.263; 4
// kept two more of them and 8 cost more for none fewer.
constexpr double kMissHarm = 6.0;

/// E|X| for X normal with mean `mean` and deviation `sd`.
double ExpectedAbs(double mean, double sd) {
    const double z = mean / (sd * std::sqrt(2.0));
    return sd * std::sqrt(2.0 / kPi) * std::exp(-z * z) + mean * std::erf(z);
}

double NormalDensity(double x, double sd) { return std::exp(-0.5 * (x / sd) * (x / sd)) / (sd * std::sqrt(2.0 * kPi)); }

/// The expected residual |t + moved| of an axis whose shift was read right (not a gross miss):
/// the belief above times the reading, which lies about the truth t with the calibrated spread
/// `sd`. Two normal parts: a picture that was right, pulled toward 0, and one that was not
/// (the uniform's edges at the reach neglected).
double ResidualIfRead(double shift, double sd, double moved, double right_share) {
    const double v = kRightSpread * kRightSpread + sd * sd;
    const double right = right_share * NormalDensity(shift, std::sqrt(v));
    const double other = (1.0 - right_share) / (2.0 * kReach);
    const double near_zero = ExpectedAbs(shift * kRightSpread * kRightSpread / v + moved, kRightSpread * sd / std::sqrt(v));
    return (right * near_zero + other * ExpectedAbs(shift + moved, sd)) / (right + other);
}

/// How much likelier an axis' reading is if its picture was right than if its truth lies
/// anywhere within the reach: a gross miss says nothing either way.
double RightOverAnywhere(const AxisEstimate& axis) {
    const double sd = SpreadOf(axis.error);
    const double v = kRightSpread * kRightSpread + sd * sd;
    const double flat = 1.0 / (2.0 * kReach);
    return ((1.0 - axis.miss) * NormalDensity(axis.shift, std::sqrt(v)) + axis.miss * flat) / flat;
}

/// The chance that an axis is a gross miss, from its own figures and those of its picture's
/// other axes: `partner` the calibrated miss of its plane's other axis, `other_plane` the mean
/// of the other plane's two. Nothing seen (a score of 0) is a miss for certain.
double MissInContext(const AxisEstimate& axis, double partner, double other_plane) {
    if (!(axis.score > 0)) {
        return 1.0;
    }
    const double x = kMissBias + kMissPerLogError * std::log(std::max(axis.error, 1e-3)) + kMissPerRival * axis.rival +
                     kMissPerPartner * partner + kMissPerOtherPlane * other_plane;
    return 1.0 / (1.0 + std::exp(-x));
}

Decision DecideWith(const AxisEstimate& axis, double right_share, double miss) {
    Decision d;
    d.proposed = CorrectionOf(axis.shift);
    const double sd = SpreadOf(axis.error);
    const double moved = d.proposed / 4.0;
    // After a gross miss nothing is known of the truth, and the picture is taken to have been
    // right: the correction then adds all of itself, counted kMissHarm times.
    d.without = (1.0 - miss) * ResidualIfRead(axis.shift, sd, 0.0, right_share);
    d.with = (1.0 - miss) * ResidualIfRead(axis.shift, sd, moved, right_share) + kMissHarm * miss * std::fabs(moved);
    d.correction = d.proposed != 0 && d.with < d.without ? d.proposed : 0;
    return d;
}

}  // namespace

Decision Decide(const AxisEstimate& axis) {
    // Alone, its picture's other axes are taken to be as sure as it is.
    return DecideWith(axis, kRight, MissInContext(axis, axis.miss, axis.miss));
}

std::array<Decision, 4> Decide(const Result& result) {
    const AxisEstimate* axes[4] = {&result.cb.h, &result.cb.v, &result.cr.h, &result.cr.v};
    std::array<Decision, 4> out;
    for (int i = 0; i < 4; ++i) {
        // The odds that the picture is right as a whole, from the other three axes.
        double odds = kWhole / (1.0 - kWhole);
        for (int j = 0; j < 4; ++j) {
            if (j != i) {
                odds *= RightOverAnywhere(*axes[j]);
            }
        }
        const double whole = std::isfinite(odds) ? odds / (1.0 + odds) : 1.0;
        // The plane's other axis, and the other plane's two.
        const int partner = i ^ 1, other = i < 2 ? 2 : 0;
        const double miss = MissInContext(*axes[i], axes[partner]->miss, 0.5 * (axes[other]->miss + axes[other + 1]->miss));
        out[i] = DecideWith(*axes[i], whole + (1.0 - whole) * kRight, miss);
    }
    return out;
}

}  // namespace tav::estimate
