#include "shift/frame_pass.h"

#include <cstddef>

#include "shift/copy_bytes.h"
#include "shift/cpu_levels.h"
#include "shift/split.h"

namespace {

struct PlanePlan {
    int field;  ///< index of the plane's sample within PIXEL_YC
    AxisPlan h;
    AxisPlan v;
};

/// A run of columns that lies in one band of each plane.
struct Segment {
    int x0;
    int n;
    AxisSource cb;
    AxisSource cr;
};

constexpr int kSamplesPerPixel = 3;

// Merges a row source and a column source into four taps. The weights are products of the two
// axes' weights: 3 and 1 down with 2 and 2 across give 6, 6, 2 and 2, which sum to 16. A second
// row or column of weight 0 is aliased onto the first, so nothing past the frame's edge is fetched
// for it.
PlaneTaps TapsFor(const short* edit, int max_w, int field, const AxisSource& row, const AxisSource& col) {
    PlaneTaps taps{};
    taps.a = edit + kSamplesPerPixel * (static_cast<std::ptrdiff_t>(row.first) * max_w + col.first) + field;
    taps.b = row.w_second != 0 ? taps.a + kSamplesPerPixel * static_cast<std::ptrdiff_t>(max_w) : taps.a;
    taps.step = col.moves ? kSamplesPerPixel : 0;
    taps.tap = col.w_second != 0 ? kSamplesPerPixel : 0;
    taps.wa0 = row.w_first * col.w_first;
    taps.wa1 = row.w_first * col.w_second;
    taps.wb0 = row.w_second * col.w_first;
    taps.wb1 = row.w_second * col.w_second;
    return taps;
}

/// A pass whose offsets are all 0 gives back its input: every sample takes its own place with
/// the whole weight. One copy of the frame where its rows follow each other, else one a row:
/// the columns past w belong to neither frame.
void CopyFrame(const FramePair& frames) {
    const std::size_t row_bytes = static_cast<std::size_t>(frames.w) * sizeof(PIXEL_YC);
    if (frames.stride == frames.w) {
        CopyBytes(frames.dst, frames.src, row_bytes * static_cast<std::size_t>(frames.h));
        return;
    }
    for (int y = 0; y < frames.h; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * frames.stride;
        CopyBytes(frames.dst + row, frames.src + row, row_bytes);
    }
}

bool Moves(const ShiftParams& p) {
    return ClampOffset(p.cb_h) != 0 || ClampOffset(p.cb_v) != 0 || ClampOffset(p.cr_h) != 0 || ClampOffset(p.cr_v) != 0;
}

// Insertion step that keeps duplicates; the array must have room for one more value.
void InsertSorted(int* points, int& count, int value) {
    int i = count;
    while (i > 0 && points[i - 1] > value) {
        points[i] = points[i - 1];
        --i;
    }
    points[i] = value;
    ++count;
}

}  // namespace

void ShiftChroma(const ShiftParams& params, const FramePair& frames, const ShiftKernels& level_kernels) {
    const long long frame_bytes =
        static_cast<long long>(frames.w) * static_cast<long long>(frames.h) * static_cast<long long>(sizeof(PIXEL_YC));
    const ShiftKernels& kernels = level_kernels.streaming != nullptr && frame_bytes >= kStreamFrameBytes
                                      ? *level_kernels.streaming
                                      : level_kernels;
    const int w = frames.w;
    const int h = frames.h;
    const int max_w = frames.stride;
    const PIXEL_YC* const edit = frames.src;
    PIXEL_YC* const temp = frames.dst;
    const BorderFill fill = params.fill;

    if (w > 0 && h > 0 && !Moves(params)) {
        CopyFrame(frames);
    } else if (w > 0 && h > 0) {
        const PlanePlan cb{1, PlanAxis(params.cb_h, 4, w), PlanAxis(params.cb_v, 4, h)};
        const PlanePlan cr{2, PlanAxis(params.cr_h, 4, w), PlanAxis(params.cr_v, 4, h)};

        // Cut each row where either plane changes band, so that within a segment every pixel of
        // a plane reads its sources in the same pattern.
        const int band_edges[] = {0, w, cb.h.bands.body_begin, cb.h.bands.body_end, cr.h.bands.body_begin,
                                  cr.h.bands.body_end};
        int cuts[6];
        int cut_count = 0;
        for (const int cut : band_edges) {
            InsertSorted(cuts, cut_count, cut);
        }
        Segment segments[5];
        int segment_count = 0;
        for (int i = 0; i + 1 < cut_count; ++i) {
            const int x0 = cuts[i];
            if (cuts[i + 1] > x0) {
                segments[segment_count++] = {x0, cuts[i + 1] - x0, SourceAt(cb.h, fill, x0), SourceAt(cr.h, fill, x0)};
            }
        }

        const short* const edit_samples = &edit->y;
        // Body rows two at a time where both planes interpolate down: the source row between
        // the two output rows serves both.
        const auto pairs_with_next = [&](int y) {
            const auto interpolates_on = [&](const AxisPlan& axis) {
                return axis.w_second != 0 && y >= axis.bands.body_begin && y + 1 < axis.bands.body_end;
            };
            return kernels.span_pair != nullptr && interpolates_on(cb.v) && interpolates_on(cr.v);
        };
        for (int y = 0; y < h;) {
            const AxisSource cb_row = SourceAt(cb.v, fill, y);
            const AxisSource cr_row = SourceAt(cr.v, fill, y);
            PIXEL_YC* const dst = temp + static_cast<std::ptrdiff_t>(y) * max_w;
            const PIXEL_YC* const luma = edit + static_cast<std::ptrdiff_t>(y) * max_w;
            const bool pair = pairs_with_next(y);
            for (int s = 0; s < segment_count; ++s) {
                const Segment& seg = segments[s];
                const PlaneTaps cb_taps = TapsFor(edit_samples, max_w, cb.field, cb_row, seg.cb);
                const PlaneTaps cr_taps = TapsFor(edit_samples, max_w, cr.field, cr_row, seg.cr);
                if (kernels.move != nullptr && seg.cb.moves && seg.cr.moves && cb_taps.wa0 == 16 && cr_taps.wa0 == 16) {
                    // Both planes take one source pixel each with the whole weight.
                    kernels.move(dst + seg.x0, luma + seg.x0, edit + (cb_taps.a - edit_samples) / kSamplesPerPixel,
                                 edit + (cr_taps.a - edit_samples) / kSamplesPerPixel, seg.n);
                    continue;
                }
                if (pair && seg.cb.moves && seg.cr.moves) {
                    kernels.span_pair(dst + seg.x0, luma + seg.x0, cb_taps, cr_taps, seg.n, max_w);
                    continue;
                }
                kernels.span(dst + seg.x0, luma + seg.x0, cb_taps, cr_taps, seg.n);
                if (pair) {
                    const PlaneTaps cb_next = TapsFor(edit_samples, max_w, cb.field, SourceAt(cb.v, fill, y + 1), seg.cb);
                    const PlaneTaps cr_next = TapsFor(edit_samples, max_w, cr.field, SourceAt(cr.v, fill, y + 1), seg.cr);
                    kernels.span(dst + max_w + seg.x0, luma + max_w + seg.x0, cb_next, cr_next, seg.n);
                }
            }
            y += pair ? 2 : 1;
        }
        if (kernels.finish != nullptr) {
            kernels.finish();
        }
    }
}

LevelRanking RankingFor(const ShiftParams& params) {
    // Pure moves, rows in pairs and rows one at a time rank the levels apart: each runs its own
    // fastest.
    const auto whole = [](int s) { return ClampOffset(s) % 4 == 0; };
    const bool moves_only = whole(params.cb_h) && whole(params.cb_v) && whole(params.cr_h) && whole(params.cr_v);
    const bool pairs = !whole(params.cb_v) && !whole(params.cr_v);
    return moves_only ? LevelRanking::kFrameMoves : (pairs ? LevelRanking::kFramePairs : LevelRanking::kFramePass);
}

void ShiftChroma(const ShiftParams& params, const FramePair& frames) {
    ShiftChroma(params, frames, *CpuLevels()[ActiveCpuLevel(RankingFor(params))].kernels);
}
