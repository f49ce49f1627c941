// The SSE2 span kernel: the baseline of the 32-bit plug-in.
#include "shift/x86/traits_128.h"
#include "shift/x86/x86_kernels.h"

namespace {

void SpanSse2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    const int done = SpanChunks<Vec128>(dst, luma, cb, cr, n);
    SpanPlain(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
}

}  // namespace

const ShiftKernels kSse2Kernels{CpuLevel::SSE2, SpanSse2, nullptr};
