// The element's work on one frame: luma copied, each chroma plane moved at its own resolution
// with the planar pass's plan and row kernels, a row at a time. Only the few source rows the
// current output row reads are held in the working range (gathered first where the samples
// are interleaved with others; packed 4:2:2 rows that move by fractions are weighed straight
// from the input rows), so a frame's chroma passes through the cache once.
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

/// Component comp (0 luma, 1 Cb, 2 Cr) of the frame in the working range, row after row.
void ComponentToWorking(const GstVideoFrame& frame, int comp, std::vector<short>& out);

class ChromaMover {
public:
    /// Moves in's chroma into out and copies its luma; both frames have the same info. row and
    /// row8 are the planar row kernels for 16-bit and 8-bit samples (nullptr: the planar pass's
    /// active ones). Returns false, having written out partly or not at all, only when the pass
    /// refuses the geometry.
    bool Move(const GstVideoFrame& in, GstVideoFrame& out, const MoveSettings& settings,
              PlaneRowKernel row = nullptr, PlaneRowKernel8 row8 = nullptr);

private:
    std::vector<short> slots_;   ///< source rows in the working range, a few per component
    std::vector<int> tags_;      ///< which row of its component each slot holds, -1 none
    std::vector<short> moved_;   ///< the output row of each component, in the working range
    std::vector<std::uint8_t> bytes_;  ///< interleaved 8-bit rows: the source slots, then the output rows
};

}  // namespace tav::gst
