// The estimator's kernels compiled for avx512, from the plain row's source.
#define TAV_ESTIMATE_TABLE kEstimateKernelsAvx512
#define TAV_ESTIMATE_VECTOR_BYTES 64
#include "estimate/kernels_body.h"
