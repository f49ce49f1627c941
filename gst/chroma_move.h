// The element's work on one frame: luma copied, each chroma plane brought into the working
// range a row at a time (gathered first where its samples are interleaved with others), moved
// by the planar pass at its own resolution, and written back the same way.
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <vector>

#include "shift/params.h"
#include "shift/planar_kernels.h"

namespace tav::gst {

/// Offsets of one field (or of the whole frame), quarter pixels of luma.
struct FieldOffsets {
    int cb_h = 0;
    int cb_v = 0;
    int cr_h = 0;
    int cr_v = 0;
};

/// Everything one frame is moved by, taken as a whole before the frame starts.
struct MoveSettings {
    FieldOffsets top;     ///< the whole frame, or its top field
    FieldOffsets bottom;  ///< the bottom field when moved by fields
    BorderFill fill = BorderFill::Keep;
    bool by_fields = false;
};

/// Whether the element moves frames of this layout.
bool Supported(GstVideoFormat format);

/// The frame's luma in the working range, row after row.
void LumaToWorking(const GstVideoFrame& frame, std::vector<short>& out);

class ChromaMover {
public:
    /// Moves in's chroma into out and copies its luma; both frames have the same info. row is
    /// the planar row kernel (nullptr: the best this CPU runs). Returns false, having written
    /// out partly or not at all, only when the pass refuses the geometry.
    bool Move(const GstVideoFrame& in, GstVideoFrame& out, const MoveSettings& settings,
              PlaneRowKernel row = nullptr);

    /// The input's chroma plane c (0 Cb, 1 Cr) of the last frame moved, in the working range:
    /// width x height samples, row after row.
    const short* Working(int c) const { return src_.data() + static_cast<std::size_t>(c) * samples_; }

private:
    std::size_t samples_ = 0;
    std::vector<short> src_;
    std::vector<short> dst_;
    std::vector<std::uint8_t> gathered_;
};

}  // namespace tav::gst
