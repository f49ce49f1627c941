#include "shift/planar_pass.h"

#include <climits>

#include "shift/copy_bytes.h"
#include "shift/split.h"

namespace {

constexpr int kMaxFactor = 4;
constexpr int kMaxDenominator = 4 * kMaxFactor;
// The weights of a sum add up to the product of the two denominators, so no sum of 16-bit
// samples can leave an int.
static_assert(kMaxDenominator * kMaxDenominator * 32768LL <= INT_MAX, "weighted sums must fit in an int");
// The 8-bit rows divide exactly and keep their sums in 16 bits only while the divisor is at most
// 256 (shift/planar_kernels.h).
static_assert(kMaxDenominator * kMaxDenominator <= 256, "8-bit sums must divide exactly and fit in 16 bits");

bool ValidFactor(int f) { return f == 1 || f == 2 || f == 4; }

/// A run of columns that lies in one band.
struct Run {
    int x0;
    int n;
    AxisSource col;
};

template <class Taps, class Sample>
Taps TapsFor(const Sample* src, std::ptrdiff_t pitch, const AxisSource& row, const AxisSource& col, int divisor) {
    Taps taps{};
    taps.a = src + static_cast<std::ptrdiff_t>(row.first) * pitch + col.first;
    taps.b = row.w_second != 0 ? taps.a + pitch : taps.a;
    taps.step = col.moves ? 1 : 0;
    taps.tap = col.w_second != 0 ? 1 : 0;
    taps.wa0 = row.w_first * col.w_first;
    taps.wa1 = row.w_first * col.w_second;
    taps.wb0 = row.w_second * col.w_first;
    taps.wb1 = row.w_second * col.w_second;
    taps.divisor = divisor;
    return taps;
}

/// The pass over samples of either width: 16-bit working values or stored 8-bit ones.
template <class Taps, class Buffers, class Kernel>
bool ShiftPlaneOf(const PlaneShift& shift, const Buffers& planes, Kernel row) {
    const int w = planes.w;
    const int h = planes.h;
    if (!ValidFactor(shift.fx) || !ValidFactor(shift.fy) || w < 0 || h < 0 || planes.src_pitch < w ||
        planes.dst_pitch < w) {
        return false;
    }
    if (w == 0 || h == 0) {
        return true;
    }
    if (ClampOffset(shift.offset_h) == 0 && ClampOffset(shift.offset_v) == 0) {
        // Every sample takes its own place with the whole weight: a copy, in one piece where
        // both planes' rows follow each other, else a row at a time (what lies past w in a row
        // belongs to neither plane).
        const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(*planes.src);
        if (planes.src_pitch == w && planes.dst_pitch == w) {
            CopyBytes(planes.dst, planes.src, row_bytes * static_cast<std::size_t>(h));
            return true;
        }
        for (int y = 0; y < h; ++y) {
            CopyBytes(planes.dst + y * planes.dst_pitch, planes.src + y * planes.src_pitch, row_bytes);
        }
        return true;
    }
    const AxisPlan across = PlanAxis(shift.offset_h, 4 * shift.fx, w);
    const AxisPlan down = PlanAxis(shift.offset_v, 4 * shift.fy, h);
    const int divisor = across.d * down.d;

    Run runs[3];
    int run_count = 0;
    const int cuts[4] = {0, across.bands.body_begin, across.bands.body_end, w};
    for (int i = 0; i < 3; ++i) {
        if (cuts[i + 1] > cuts[i]) {
            runs[run_count++] = {cuts[i], cuts[i + 1] - cuts[i], SourceAt(across, shift.fill, cuts[i])};
        }
    }

    for (int y = 0; y < h; ++y) {
        const AxisSource source_row = SourceAt(down, shift.fill, y);
        auto* const dst = planes.dst + static_cast<std::ptrdiff_t>(y) * planes.dst_pitch;
        for (int r = 0; r < run_count; ++r) {
            const Run& run = runs[r];
            row(dst + run.x0, TapsFor<Taps>(planes.src, planes.src_pitch, source_row, run.col, divisor), run.n);
        }
    }
    return true;
}

}  // namespace

bool ShiftPlane(const PlaneShift& shift, const PlaneBuffers& planes, PlaneRowKernel row) {
    return ShiftPlaneOf<PlaneRowTaps>(shift, planes, row);
}

bool ShiftPlane(const PlaneShift& shift, const PlaneBuffers& planes) {
    return ShiftPlane(shift, planes, ActivePlanarRowKernel());
}

bool ShiftPlane8(const PlaneShift& shift, const PlaneBuffers8& planes, PlaneRowKernel8 row) {
    return ShiftPlaneOf<PlaneRowTaps8>(shift, planes, row);
}

bool ShiftPlane8(const PlaneShift& shift, const PlaneBuffers8& planes) {
    return ShiftPlane8(shift, planes, ActivePlanarRowKernel8());
}
