// The window fits' kernels compiled for avx512, from the plain row's source.
#define TAV_FIT_TABLE kFitKernelsAvx512
#define TAV_FIT_VECTOR_BYTES 64
#include "cli/estimate/fit_body.h"
