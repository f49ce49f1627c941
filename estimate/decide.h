// Whether to correct an axis on the strength of its estimate: what `apply --auto` applies and
// what `estimate` names as the correction.
#pragma once

#include <array>

#include "estimate/estimate.h"

namespace tav::estimate {

struct Decision {
    int correction = 0;  ///< quarter pixels applied: `proposed`, or 0 when it would do more harm than good
    int proposed = 0;    ///< CorrectionOf(shift), the estimate taken as it stands
    /// The cost weighed after `proposed` and after none: the residual expected, pixels (in the
    /// estimate's units), what a gross miss would add counted several times over.
    double with = 0, without = 0;
};

/// Weighs an axis' correction. Unless the shift is a gross miss, the truth lies about the shift
/// with the calibrated spread of its error, weighed against a belief that some pictures are
/// right to begin with and the rest sit anywhere within the search's reach; after a gross miss
/// nothing is known of it, and the picture is taken to have been right: the correction then
/// adds all of itself, a harm counted several times over. The chance of a gross miss goes by
/// the axis' standard error and coarse rival and by how doubtful its picture's other axes are;
/// alone, they are taken to be as sure as it is. The correction is made where its cost is the
/// smaller.
Decision Decide(const AxisEstimate& axis);

/// The four axes of one picture (or field) weighed together, in the order cb h, cb v, cr h, cr v:
/// a picture that is right is right on every axis, so the more nearly the other three read 0,
/// the likelier this one is right too; and the more doubtful they are, the likelier this one's
/// reading is a gross miss. What `apply --auto` applies.
std::array<Decision, 4> Decide(const Result& result);

}  // namespace tav::estimate
