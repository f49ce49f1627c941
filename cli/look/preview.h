// The preview picture: the frame before and after side by side, and beneath each an alignment
// view in which luma edges are green, Cb edges blue and Cr edges red. Edges that coincide add
// up to white; a misregistered plane shows as a coloured fringe beside the green.
#pragma once

#include <vector>

#include "cli/io/png_io.h"
#include "cli/io/samples.h"
#include "sdk/filter.h"

namespace tav {

struct PreviewColour {
    Matrix matrix;
    Range range;
};

/// Both frames are w x h, stride w.
PngImage MakePreview(const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after, int w, int h,
                     const PreviewColour& colour);

}  // namespace tav
