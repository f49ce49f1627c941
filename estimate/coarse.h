// The coarse search: where, in whole steps refined by a parabola, the chroma's edges line up
// with the luma's over a pyramid of sizes, and how nearly other places match as well.
#pragma once

#include <vector>

#include "estimate/images.h"

namespace tav::estimate {

/// Integer-to-fraction search: where the chroma's edges (gradient magnitude, so the sign of a
/// step does not matter) line up best with the luma's, each axis within +-max_shift pixels.
Vec2 CoarseShift(const Image& luma, const Image& chroma, int max_shift);

/// The coarse search's answer and, per axis, how nearly another place along that axis matches
/// as well (0: none comes close, 1: one matches as well or the axis shows nothing to tell
/// places apart). Beside the answer, the other distinct peaks that came close, each with its
/// score as a share of the answer's and the doubt per axis were it the answer: the first
/// candidate is the answer itself.
struct Coarse {
    struct Candidate {
        Vec2 shift;
        double share = 1.0;
        double rival_x = 1.0, rival_y = 1.0;
    };
    Vec2 shift;
    double rival_x = 1.0, rival_y = 1.0;
    std::vector<Candidate> candidates;
};
Coarse CoarseSearch(const Image& luma, const Image& chroma, int max_shift);

/// CoarseSearch of n chroma planes against one luma, whose side of the search is made once.
std::vector<Coarse> CoarseSearchEach(const Image& luma, const Image* const chroma[], int n, int max_shift);

}  // namespace tav::estimate
