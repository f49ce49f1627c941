// The window fits' kernels compiled for avx2, from the plain row's source.
#define TAV_FIT_TABLE kFitKernelsAvx2
#define TAV_FIT_VECTOR_BYTES 32
#include "cli/estimate/fit_body.h"
