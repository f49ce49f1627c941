// The plan of a pass: how one offset splits into whole-pixel bands and quarter-pixel weights,
// and where those bands fall on an axis. Computed once per plane and axis; the kernels only
// ever see its results.
#pragma once

#include "shift/params.h"

/// The split of one quarter-pixel offset along one axis. For a position x of the body band
/// the two source samples are src0 = x + shift (weight wt0) and src0 + 1 (weight wt1).
struct OffsetSplit {
    int lead;   ///< leading positions the moved plane leaves uncovered
    int trail;  ///< trailing positions the moved plane leaves uncovered
    int frac;   ///< quarter-pixel remainder, |s| mod 4
    int wt0;    ///< weight of src0, in quarters
    int wt1;    ///< weight of src0 + 1, in quarters; wt0 + wt1 == 4
    int shift;  ///< src0 - x
};

/// Splits an offset s in quarter pixels, kOffsetMin <= s <= kOffsetMax.
constexpr OffsetSplit SplitOffset(int s) {
    if (s >= 0) {
        const int frac = s % 4;
        const int lead = (s + 3) / 4;
        const int wt0 = frac != 0 ? frac : 4;
        return {lead, 0, frac, wt0, 4 - wt0, -lead};
    }
    const int frac = -s % 4;
    const int trail = (-s + 3) / 4;
    const int wt0 = frac != 0 ? 4 - frac : 0;
    return {0, trail, frac, wt0, 4 - wt0, trail - 1};
}

/// The same split with the quarter replaced by 1/d of a sample, d > 0: for a plane subsampled
/// by f against the offsets' unit, d = 4 * f. Then frac = |s| mod d, and wt0 + wt1 == d.
constexpr OffsetSplit SplitOffset(int s, int d) {
    if (s >= 0) {
        const int frac = s % d;
        const int lead = (s + d - 1) / d;
        const int wt0 = frac != 0 ? frac : d;
        return {lead, 0, frac, wt0, d - wt0, -lead};
    }
    const int frac = -s % d;
    const int trail = (-s + d - 1) / d;
    const int wt0 = frac != 0 ? d - frac : 0;
    return {0, trail, frac, wt0, d - wt0, trail - 1};
}

/// The three bands of one axis of extent n: lead [0, body_begin), body [body_begin,
/// body_end), trail [body_end, n). A lead or trail wider than the axis covers all of it.
struct AxisBands {
    int body_begin;
    int body_end;
};

constexpr AxisBands PlanBands(const OffsetSplit& split, int n) {
    const int lead = split.lead < n ? split.lead : n;
    const int trail = split.trail < n ? split.trail : n;
    const int body_end = n - trail;
    return {lead, body_end > lead ? body_end : lead};
}
