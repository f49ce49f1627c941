// One frame's pass, whatever its layout: the filter over a 4:4:4 frame, or the planar pass
// over each chroma plane of a subsampled one at the plane's own resolution.
#pragma once

#include "cli/io/media.h"
#include "cli/run/filter_host.h"

namespace tav {

class FramePass {
public:
    /// Throws Error when the filter cannot move this layout (a plug-in takes 4:4:4 only).
    FramePass(const FrameFormat& format, const FilterHost& filter);

    const FrameFormat& Format() const { return format_; }

    /// Moves the chroma of `work`, decoded from `raw`, using `scratch` as the second buffer
    /// of the same kind; returns whichever of the two holds the result. `frame_count` is 0
    /// when unknown. Safe to call from several threads, each with its own buffers.
    WorkFrame* Run(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const;

private:
    WorkFrame* RunPlanes(WorkFrame& work, WorkFrame& scratch) const;

    const FrameFormat& format_;
    const FilterHost& filter_;
};

}  // namespace tav
