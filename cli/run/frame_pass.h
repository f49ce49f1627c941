// One frame's pass, whatever its layout: the filter over a 4:4:4 frame, or the planar pass
// over each chroma plane of a subsampled one at the plane's own resolution; over the whole
// frame, or over each of its two fields as a picture of its own.
#pragma once

#include "cli/io/media.h"
#include "cli/run/filter_host.h"

namespace tav {

/// How the frames of a stream are moved: each as one picture, each as two fields (the even
/// rows the top field, the odd rows the bottom one, whichever comes first in time), or as the
/// I parameter of each frame's FRAME line says (a Y4M stream whose header says Im).
enum class Scan { Frame, Fields, EachFrame };

class FramePass {
public:
    /// Throws Error when the filter cannot move this layout (a plug-in takes 4:4:4 only).
    FramePass(const FrameFormat& format, const FilterHost& filter, Scan scan = Scan::Frame);

    const FrameFormat& Format() const { return format_; }

    /// Whether `raw` is moved field by field. Throws Error for a frame of an Im stream that
    /// does not say how it was scanned.
    bool InFields(const RawFrame& raw) const;

    /// Moves the chroma of `work`, decoded from `raw`, using `scratch` as the second buffer
    /// of the same kind; returns whichever of the two holds the result. `frame_count` is 0
    /// when unknown. Safe to call from several threads, each with its own buffers.
    WorkFrame* Run(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const;

private:
    WorkFrame* RunFields(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const;
    WorkFrame* RunPlanes(WorkFrame& work, WorkFrame& scratch, bool fields) const;

    const FrameFormat& format_;
    const FilterHost& filter_;
    Scan scan_;
};

}  // namespace tav
