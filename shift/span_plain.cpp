#include "shift/kernels.h"

namespace {

inline short Sample(const PlaneTaps& t, int i) {
    const short* const a = t.a + i * t.step;
    const short* const b = t.b + i * t.step;
    // Widened to int before the sum; signed division truncates toward zero, which a shift
    // would not do for negative sums.
    const int sum = t.wa0 * a[0] + t.wa1 * a[t.tap] + t.wb0 * b[0] + t.wb1 * b[t.tap];
    return static_cast<short>(sum / 16);
}

}  // namespace

void SpanPlain(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i].y = luma[i].y;
        dst[i].cb = Sample(cb, i);
        dst[i].cr = Sample(cr, i);
    }
}
