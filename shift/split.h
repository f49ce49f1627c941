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

/// Splits an offset s with the quarter replaced by 1/d of a sample, d > 0: for a plane subsampled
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

/// Splits an offset s in quarter pixels, kOffsetMin <= s <= kOffsetMax.
constexpr OffsetSplit SplitOffset(int s) { return SplitOffset(s, 4); }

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

/// One axis of a plane, planned once per pass; d is the axis's denominator (4 for the
/// quarter-pixel frame pass, 4 * f for a plane subsampled by f).
struct AxisPlan {
    int n;
    int d;
    AxisBands bands;
    int first_shift;  ///< body band: the first tap read is position + first_shift
    int w_first;      ///< its weight, never 0
    int w_second;     ///< weight of the tap after it; 0 means that tap is never read
};

constexpr AxisPlan PlanAxis(int offset, int d, int n) {
    const OffsetSplit split = SplitOffset(ClampOffset(offset), d);
    AxisPlan plan{n, d, PlanBands(split, n), split.shift, split.wt0, split.wt1};
    // A negative whole-sample offset puts all its weight on src0 + 1; start there, so that
    // the sample of weight 0 is not even addressed.
    if (split.wt0 == 0) {
        plan.first_shift += 1;
        plan.w_first = split.wt1;
        plan.w_second = 0;
    }
    return plan;
}

/// Where position p of an axis takes its samples from.
struct AxisSource {
    int first;  ///< index of the first tap
    int w_first;
    int w_second;
    bool moves;  ///< the first tap advances with p (false: a fixed edge index)
};

constexpr AxisSource SourceAt(const AxisPlan& axis, BorderFill fill, int p) {
    if (p >= axis.bands.body_begin && p < axis.bands.body_end) {
        return {p + axis.first_shift, axis.w_first, axis.w_second, true};
    }
    // Lead or trail band: one source index with the whole weight. The fills differ only in
    // which index.
    if (fill == BorderFill::Keep) {
        return {p, axis.d, 0, true};
    }
    return {p < axis.bands.body_begin ? 0 : axis.n - 1, axis.d, 0, false};
}
