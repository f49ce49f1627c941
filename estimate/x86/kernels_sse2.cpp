// The estimator's kernels compiled for sse2, from the plain row's source.
#define TAV_ESTIMATE_TABLE kEstimateKernelsSse2
#include "estimate/kernels_body.h"
