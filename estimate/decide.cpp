#include "estimate/decide.h"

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
double ResidualIfRead(double shift, double sd, double moved) {
    const double v = kRightSpread * kRightSpread + sd * sd;
    const double right = kRight * NormalDensity(shift, std::sqrt(v));
    const double other = (1.0 - kRight) / (2.0 * kReach);
    const double near_zero = ExpectedAbs(shift * kRightSpread * kRightSpread / v + moved, kRightSpread * sd / std::sqrt(v));
    return (right * near_zero + other * ExpectedAbs(shift + moved, sd)) / (right + other);
}

}  // namespace

Decision Decide(const AxisEstimate& axis) {
    Decision d;
    d.proposed = CorrectionOf(axis.shift);
    const double sd = SpreadOf(axis.error);
    const double moved = d.proposed / 4.0;
    // After a gross miss nothing is known of the truth, and the picture is taken to have been
    // right: the correction then adds all of itself.
    d.without = (1.0 - axis.miss) * ResidualIfRead(axis.shift, sd, 0.0);
    d.with = (1.0 - axis.miss) * ResidualIfRead(axis.shift, sd, moved) + axis.miss * std::fabs(moved);
    d.correction = d.proposed != 0 && d.with < d.without ? d.proposed : 0;
    return d;
}

}  // namespace tav::estimate
