// Whether to correct an axis on the strength of its estimate: what `apply --auto` applies and
// what `estimate` names as the correction.
#pragma once

#include <array>

#include "estimate/estimate.h"

namespace tav::estimate {

struct Decision {
    int correction = 0;  ///< quarter pixels applied: `proposed`, or 0 when it would do more harm than good
    int proposed = 0;    ///< CorrectionOf(shift), the estimate taken as it stands
    /// The residual expected after `proposed` and after none, pixels (in the estimate's units).
    double with = 0, without = 0;
};

/// Weighs an axis' correction. Unless the shift is a gross miss (probability `miss`), the truth
/// lies about the shift with the calibrated spread of its error, weighed against a belief that
/// some pictures are right to begin with and the rest sit anywhere within the search's reach;
/// after a gross miss nothing is known of it, and the picture is taken to have been right: the
/// correction then adds all of itself. The correction is made where its expected residual is
/// the smaller.
Decision Decide(const AxisEstimate& axis);

/// The four axes of one picture (or field) weighed together, in the order cb h, cb v, cr h, cr v:
/// a picture that is right is right on every axis, so the more nearly the other three read 0,
/// the likelier this one is right too. What `apply --auto` applies.
std::array<Decision, 4> Decide(const Result& result);

}  // namespace tav::estimate
