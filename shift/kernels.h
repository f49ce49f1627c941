// The span kernel: the one piece of per-pixel work of a pass, and the table of its variants
// by CPU level. The pass plans every row into spans in which each plane reads its sources in
// one fixed pattern; a kernel then writes y, cb and cr of every pixel of the span.
#pragma once

#include <cstddef>

#include "sdk/filter.h"

/// Where one chroma plane takes the samples of a span's pixels from. For output pixel i of
/// the span the value is
///   (wa0 * a[k] + wa1 * a[k + tap] + wb0 * b[k] + wb1 * b[k + tap]) / 16,  k = i * step,
/// truncated toward zero. The weights sum to 16. A tap of weight 0 is aliased onto one that
/// is read anyway (tap 0, or b == a), so no sample of weight 0 is ever fetched.
struct PlaneTaps {
    const short* a;  ///< first tap of pixel 0 in the first source row (the plane's field)
    const short* b;  ///< the same in the second source row
    int step;        ///< shorts between the first taps of neighbouring pixels: 3, or 0 for an edge column
    int tap;         ///< shorts from the first to the second tap: 3, or 0 when wa1 == wb1 == 0
    int wa0, wa1, wb0, wb1;
};

/// Writes n pixels of dst: y from luma[i].y, cb and cr from their taps.
using SpanKernel = void (*)(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr,
                            int n);

/// Writes n pixels of two rows, dst and dst + stride: the first as SpanKernel does, the second
/// from the taps moved down a row (its first source row is the first row's second). Only
/// called for spans where both planes interpolate down and move along the row.
using SpanPairKernel = void (*)(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr,
                                int n, std::ptrdiff_t stride);

enum class CpuLevel : int { C = 0, SSE2 = 1, AVX2 = 2, AVX512 = 3 };

struct ShiftKernels {
    CpuLevel level;
    SpanKernel span;
    SpanPairKernel span_pair;  ///< nullptr: rows one at a time
};

/// The plain kernels: the reference every other level is checked against.
const ShiftKernels& PlainKernels();

/// The best kernels this CPU runs, no higher than the level set by LimitCpuLevel. Chosen on
/// first use, since the plug-in runs no code when it is loaded.
const ShiftKernels& ActiveKernels();

/// The kernels of one level, or nullptr when this CPU or build lacks it.
const ShiftKernels* KernelsForLevel(CpuLevel level);

/// Caps the level ActiveKernels picks from now on (the command line's --cpu).
void LimitCpuLevel(CpuLevel level);

/// The highest level this CPU and build support.
CpuLevel DetectCpuLevel();

/// The scalar span, which SIMD kernels also use for their tails and edge columns.
void SpanPlain(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n);
