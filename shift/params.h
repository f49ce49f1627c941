// What one pass is asked to do, in the pass's own terms: four offsets and a border fill. The
// plug-in's sliders and check boxes are mapped onto this record by host/; the command line,
// the benches and the fuzz target fill it directly.
#pragma once

/// Offsets are in quarter pixels; 128 is 32 whole pixels.
constexpr int kOffsetMin = -128;
constexpr int kOffsetMax = 128;

/// Offsets outside the range can still reach a pass (a project file, another plug-in); they
/// are held to it so that the split stays defined and inside the frame.
constexpr int ClampOffset(int s) { return s < kOffsetMin ? kOffsetMin : (s > kOffsetMax ? kOffsetMax : s); }

/// What a strip that a moved plane leaves uncovered shows, along the uncovered axis: the
/// plane's own unmoved samples (Keep), or the frame's nearest edge row or column (Edge).
enum class BorderFill { Keep, Edge };

/// The offsets of both chroma planes, in quarter pixels: a positive horizontal offset moves
/// the plane right, a positive vertical one down. Any int is accepted (see ClampOffset).
struct ShiftParams {
    int cb_h = 0;
    int cb_v = 0;
    int cr_h = 0;
    int cr_v = 0;
    BorderFill fill = BorderFill::Keep;
};
