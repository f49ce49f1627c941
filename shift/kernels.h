// The span kernel: the one piece of per-pixel work of a pass. The pass plans every row into
// spans in which each plane reads its sources in one fixed pattern; a kernel then writes y, cb
// and cr of every pixel of the span. shift/cpu_levels.h holds its variants by CPU level.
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

/// Writes n pixels of a span in which both planes move by whole pixels: y from luma[i].y, cb
/// from cb[i].cb and cr from cr[i].cr, cb and cr being the source pixels of the span's first
/// pixel. Every field of those n source pixels may be read.
using MoveKernel = void (*)(PIXEL_YC* dst, const PIXEL_YC* luma, const PIXEL_YC* cb, const PIXEL_YC* cr, int n);

/// The kernels of one CPU level.
struct ShiftKernels {
    SpanKernel span;
    SpanPairKernel span_pair;  ///< nullptr: rows one at a time
    MoveKernel move = nullptr;  ///< nullptr: span serves whole-pixel moves too
    /// The same level for frames of at least kStreamFrameBytes, whose stores bypass the cache;
    /// nullptr: these kernels serve every frame.
    const ShiftKernels* streaming = nullptr;
    /// Called once after the pass's last store (for streaming stores, the fence that orders
    /// them before whatever reads the frame next); nullptr: nothing to do.
    void (*finish)() = nullptr;
};

/// Frames from this size on (bytes of one frame) take their level's streaming kernels: stores
/// that bypass the cache do not first fetch the lines they overwrite. Measured on Zen 5: at
/// 1080p (12.4 MB) whole-pixel moves took 0.75 to 0.8 times the time of cached stores; at 720p
/// (5.5 MB) and below the same, so those frames stay in the cache for whoever reads them next.
constexpr long long kStreamFrameBytes = 8ll << 20;

/// The scalar span, which SIMD kernels also use for their tails and edge columns.
void SpanPlain(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n);
