// The estimator's kernels compiled for avx2, from the plain row's source.
#define TAV_ESTIMATE_TABLE kEstimateKernelsAvx2
#define TAV_ESTIMATE_VECTOR_BYTES 32
#include "estimate/kernels_body.h"
