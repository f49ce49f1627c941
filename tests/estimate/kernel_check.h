// The estimator's kernel checker, free of any test framework, so that the native tests and the
// 32-bit build under Wine run the very same cases: a level's kernels against the plain ones,
// bit for bit, on the same random arguments (dav1d checkasm's way).
#pragma once

#include <string>

#include "estimate/kernels.h"

namespace tav::check {

/// The blurs, the window sums, the coarse search's block scores, the gathering and the basis rows of `level` against those of
/// `plain`, from `seed`: "" when every output has the same bits, else the first that differs.
std::string CompareEstimateKernels(const estimate::EstimateKernels& level, const estimate::EstimateKernels& plain,
                                   unsigned seed);

/// The batched inversion of `kernels` against the one-at-a-time one, matrix by matrix, from
/// `seed`: "" or the first matrix that differs.
std::string CompareInversion(const estimate::EstimateKernels& kernels, unsigned seed);

}  // namespace tav::check
