// The SSE2 span kernel: the baseline of the 32-bit plug-in.
#include "shift/x86/move_simd.h"
#include "shift/x86/traits_128.h"
#include "shift/x86/x86_kernels.h"

namespace {

// Moves spans of pixels with 128-bit vectors and hands the plain loop whatever the vector chunks
// leave over. A pair of rows goes through the chunks together, and its uncovered ends come back
// through the single-row kernel. The tables at the end publish both, the ordinary one pointing to
// its streaming variant.
void SpanSse2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    const int done = SpanChunks<Vec128>(dst, luma, cb, cr, n);
    SpanPlain(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
}

void SpanPairSse2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                  std::ptrdiff_t stride) {
    int first = 0, end = 0;
    SpanPairChunks<Vec128>(dst, luma, cb, cr, n, stride, &first, &end);
    // The second row's first source is the first row's second; a pixel is three shorts, hence 3 *
    // stride.
    const PlaneTaps cb1{cb.b, cb.b + 3 * stride, cb.step, cb.tap, cb.wa0, cb.wa1, cb.wb0, cb.wb1};
    const PlaneTaps cr1{cr.b, cr.b + 3 * stride, cr.step, cr.tap, cr.wa0, cr.wa1, cr.wb0, cr.wb1};
    // The pixels before the pair's first aligned chunk and after its last, row by row.
    SpanSse2(dst, luma, cb, cr, first);
    SpanSse2(dst + stride, luma + stride, cb1, cr1, first);
    SpanSse2(dst + end, luma + end, Advance(cb, end), Advance(cr, end), n - end);
    SpanSse2(dst + stride + end, luma + stride + end, Advance(cb1, end), Advance(cr1, end), n - end);
}

// Streaming stores are weakly ordered, so this table also carries a fence.
constexpr ShiftKernels kSse2Streaming{SpanSse2, SpanPairSse2, MoveChunks<Vec128, true>, nullptr, FenceStreamingStores};

}  // namespace

const ShiftKernels kSse2Kernels{SpanSse2, SpanPairSse2, MoveChunks<Vec128, false>, &kSse2Streaming};
