// The x86 vector levels of the planar row kernel, each compiled in its own file with its own
// flags.
#pragma once

#include "shift/planar_kernels.h"

#ifndef TAV_X86_KERNELS
#define TAV_X86_KERNELS 0
#endif

#if TAV_X86_KERNELS
void PlaneRowSse2(short* dst, const PlaneRowTaps& taps, int n);
void PlaneRowAvx2(short* dst, const PlaneRowTaps& taps, int n);
#endif
