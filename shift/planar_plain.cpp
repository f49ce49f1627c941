#include "shift/planar_kernels.h"

namespace {

template <class Divide>
void Row(short* dst, const PlaneRowTaps& t, int n, Divide divide) {
    for (int i = 0; i < n; ++i) {
        const short* const a = t.a + i * t.step;
        const short* const b = t.b + i * t.step;
        // Widened to int before the sum; signed division truncates toward zero, which a shift
        // would not do for negative sums.
        const int sum = t.wa0 * a[0] + t.wa1 * a[t.tap] + t.wb0 * b[0] + t.wb1 * b[t.tap];
        dst[i] = static_cast<short>(divide(sum));
    }
}

template <int D>
int DivideBy(int sum) {
    return sum / D;
}

}  // namespace

void PlaneRowPlain(short* dst, const PlaneRowTaps& t, int n) {
    // A divisor known to the compiler turns the division into a few shifts, not an idiv.
    switch (t.divisor) {
        case 16:
            return Row(dst, t, n, DivideBy<16>);
        case 32:
            return Row(dst, t, n, DivideBy<32>);
        case 64:
            return Row(dst, t, n, DivideBy<64>);
        case 128:
            return Row(dst, t, n, DivideBy<128>);
        case 256:
            return Row(dst, t, n, DivideBy<256>);
        default:
            return Row(dst, t, n, [d = t.divisor](int sum) { return sum / d; });
    }
}

void PlaneRow8Plain(std::uint8_t* dst, const PlaneRowTaps8& t, int n) {
    const int shift = __builtin_ctz(static_cast<unsigned>(t.divisor));
    const int half = t.divisor / 2;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* const a = t.a + i * t.step;
        const std::uint8_t* const b = t.b + i * t.step;
        const int sum = t.wa0 * a[0] + t.wa1 * a[t.tap] + t.wb0 * b[0] + t.wb1 * b[t.tap];
        dst[i] = static_cast<std::uint8_t>((sum + half) >> shift);
    }
}
