#include "estimate/decide.h"

#include <cmath>

#include "estimate/combine.h"

namespace tav::estimate {

namespace {

constexpr double kPi = 3.14159265358979323846;

/// E|X| for X normal with mean `mean` and deviation `sd`.
double ExpectedAbs(double mean, double sd) {
    const double z = mean / (sd * std::sqrt(2.0));
    return sd * std::sqrt(2.0 / kPi) * std::exp(-z * z) + mean * std::erf(z);
}

}  // namespace

Decision Decide(const AxisEstimate& axis) {
    Decision d;
    d.proposed = CorrectionOf(axis.shift);
    const double sd = SpreadOf(axis.error);
    const double moved = d.proposed / 4.0;
    // The residual of a shift t corrected by `moved` is |t + moved|.
    d.without = (1.0 - axis.miss) * ExpectedAbs(axis.shift, sd);
    d.with = (1.0 - axis.miss) * ExpectedAbs(axis.shift + moved, sd) + axis.miss * std::fabs(moved);
    d.correction = d.proposed != 0 && d.with < d.without ? d.proposed : 0;
    return d;
}

}  // namespace tav::estimate
