#include "shift/cpu_levels.h"
#include "shift/planar_kernels.h"
#include "shift/x86/planar_x86.h"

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

namespace {

/// The CpuFeature bits each planar level needs, by PlanarLevel.
constexpr unsigned kPlanarNeeds[] = {0, kCpuSse2, kCpuSse2 | kCpuAvx2};

PlaneRowKernel BuiltRowKernel(PlanarLevel level) {
    switch (level) {
        case PlanarLevel::Plain:
            return PlaneRowPlain;
#if TAV_X86_KERNELS
        case PlanarLevel::SSE2:
            return PlaneRowSse2;
        case PlanarLevel::AVX2:
            return PlaneRowAvx2;
#else
        default:
            break;
#endif
    }
    return nullptr;
}

}  // namespace

PlaneRowKernel PlanarRowKernel(PlanarLevel level) {
    const unsigned needs = kPlanarNeeds[static_cast<int>(level)];
    return (CpuFeatures() & needs) == needs ? BuiltRowKernel(level) : nullptr;
}

PlaneRowKernel ActivePlanarRowKernel() {
    // Nothing the frame pass's active level does not use, so that one --cpu governs both.
    const unsigned allowed = CpuLevels()[static_cast<std::size_t>(ActiveCpuLevel())].needs;
    for (int level = static_cast<int>(PlanarLevel::AVX2); level > 0; --level) {
        const PlaneRowKernel row = PlanarRowKernel(static_cast<PlanarLevel>(level));
        if (row != nullptr && (kPlanarNeeds[level] & ~allowed) == 0) {
            return row;
        }
    }
    return PlaneRowPlain;
}
