// The preview picture: the frame before and after side by side, and beneath each an alignment
// view in which luma edges are green, Cb edges blue and Cr edges red. Edges that coincide add
// up to white; a misregistered plane shows as a coloured fringe beside the green.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/io/png_io.h"
#include "cli/io/samples.h"
#include "sdk/filter.h"

namespace tav {

struct PreviewColour {
    Matrix matrix;
    Range range;
};

/// Where an estimate puts the chroma planes, in pixels right and down, drawn into the
/// alignment view of the frame before as two arrows from a white cross: Cb blue, Cr red, each
/// pixel of displacement as kArrowScale pixels of arrow.
struct EstimateArrows {
    double cb_dx, cb_dy, cr_dx, cr_dy;
};
constexpr int kArrowScale = 16;

/// Both frames are w x h, stride w. With `fields` the alignment view shows the edges of each
/// field found on that field alone, so that the two fields of a moving picture, which differ,
/// do not draw their combing as edges.
PngImage MakePreview(const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after, int w, int h,
                     const PreviewColour& colour, const EstimateArrows* arrows = nullptr, bool fields = false);

/// What drawing and encoding the preview of a w x h frame holds at the most: the picture
/// (24 bytes a pixel of the frame), the two frames (12), the three edge maps of an alignment
/// view (12) and the encoded picture as it grows (up to 16). 1080p peaks at 48 bytes a pixel
/// of resident memory before the encoding.
inline std::uint64_t PreviewBytes(int w, int h) { return std::uint64_t{64} * static_cast<std::uint64_t>(w) * h; }

}  // namespace tav
