// The window fits' kernels compiled for sse2, from the plain row's source.
#define TAV_FIT_TABLE kFitKernelsSse2
#include "cli/estimate/fit_body.h"
