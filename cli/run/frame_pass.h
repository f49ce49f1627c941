// One frame's pass, whatever its layout: the filter over a 4:4:4 frame, or the planar pass
// over each chroma plane of a subsampled one at the plane's own resolution; over the whole
// frame, or over each of its two fields as a picture of its own.
#pragma once

#include <vector>

#include "cli/io/media.h"
#include "cli/run/filter_host.h"

namespace tav {

/// How the frames of a stream are moved: each as one picture, each as two fields (the even
/// rows the top field, the odd rows the bottom one, whichever comes first in time), or as the
/// I parameter of each frame's FRAME line says (a Y4M stream whose header says Im).
enum class Scan { Frame, Fields, EachFrame };

/// The filter that moves the frames from `first` on, up to the next span's first.
struct FilterSpan {
    long long first = 0;
    const FilterHost* filter = nullptr;
};

class FramePass {
public:
    /// Throws Error when the filter cannot move this layout (a plug-in takes 4:4:4 only).
    FramePass(const FrameFormat& format, const FilterHost& filter, Scan scan = Scan::Frame);

    /// Each frame moved by the filter of its span, chosen by the frame's index: shots whose
    /// offsets differ, run in parallel, each frame with its own. `spans` is in order of `first`,
    /// the first one from frame 0; every filter moves the same layouts.
    FramePass(const FrameFormat& format, std::vector<FilterSpan> spans, Scan scan = Scan::Frame);

    const FrameFormat& Format() const { return format_; }

    /// Whether `raw` is moved field by field. Throws Error for a frame of an Im stream that
    /// does not say how it was scanned.
    bool InFields(const RawFrame& raw) const;

    /// Moves the chroma of `work`, decoded from `raw`, using `scratch` as the second buffer
    /// of the same kind; returns whichever of the two holds the result. `frame_count` is 0
    /// when unknown. Safe to call from several threads, each with its own buffers.
    WorkFrame* Run(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const;

private:
    const FilterHost& FilterFor(long long index) const;
    WorkFrame* RunFields(const FilterHost& filter, const RawFrame& raw, WorkFrame& work, WorkFrame& scratch,
                         long long frame_count) const;
    WorkFrame* RunPlanes(const FilterHost& filter, WorkFrame& work, WorkFrame& scratch, bool fields) const;

    const FrameFormat& format_;
    std::vector<FilterSpan> spans_;
    Scan scan_;
};

}  // namespace tav
