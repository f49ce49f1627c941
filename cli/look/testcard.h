// The demo's test card: colour bars, sharp coloured shapes and lettering, and gradients, drawn
// with its chroma planes displaced from the luma by chosen amounts, as a misregistered capture
// would show it. The displacement is drawn, by sampling the card's chroma at displaced
// positions, not made with the filter.
#pragma once

#include <vector>

#include "cli/io/samples.h"
#include "sdk/filter.h"

namespace tav {

/// How far each chroma plane's content sits from where it belongs, in pixels (right, down).
struct ChromaDisplacement {
    double cb_dx = 0, cb_dy = 0;
    double cr_dx = 0, cr_dy = 0;
};

/// The card at w x h in working YCbCr (full range), each pixel averaged over 4 x 4 samples.
std::vector<PIXEL_YC> DrawTestCard(int w, int h, Matrix matrix, const ChromaDisplacement& displacement);

}  // namespace tav
