// The x86 SIMD levels, each compiled in its own files with its own flags. The build defines
// TAV_X86_KERNELS to 1 when it compiles them.
#pragma once

#include "shift/kernels.h"

#ifndef TAV_X86_KERNELS
#define TAV_X86_KERNELS 0
#endif

#if TAV_X86_KERNELS
extern const ShiftKernels kSse2Kernels;
extern const ShiftKernels kAvx2Kernels;
extern const ShiftKernels kAvx512Kernels;
#endif
