// Looking at alignment: edge strength of each plane, and how far the chroma planes sit from
// the luma, measured from where their edges fall.
#pragma once

#include <vector>

#include "sdk/filter.h"

namespace tav {

enum class Plane { Y, Cb, Cr };

/// Gradient magnitude (Sobel) of one plane of a w x h frame, 0 on the outermost pixels.
std::vector<float> EdgeStrength(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane);

/// The same over each field of an interlaced frame apart (even rows, odd rows), put back in
/// the frame's rows: 0 on the outermost pixels of each field.
std::vector<float> FieldEdgeStrength(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane);

struct Displacement {
    double dx;  ///< pixels; positive when the plane's content sits right of the luma
    double dy;  ///< pixels; positive when it sits below
    double Length() const;
};

/// Where the edges of a chroma plane lie relative to the luma edges: the shift, within
/// +-max_shift pixels, that best lines up the two edge maps, refined to a fraction of a pixel.
Displacement MeasureDisplacement(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane, int max_shift = 4);

}  // namespace tav
