// The window fits: in each small window, how far the chroma sits from the luma blurred to its
// bandwidth, with the information that reading carries.
#pragma once

#include <vector>

#include "estimate/images.h"

namespace tav::estimate {

/// One window's evidence about the displacement: its estimate and the information it carries
/// (the inverse of its covariance), both in pixels of the images it came from.
struct Evidence {
    float dx, dy;
    float ixx, ixy, iyy;
    /// How much blurrier the chroma is than the luma, per axis: half the difference of the
    /// variances of their blurs (pixels squared), read from the second-derivative terms.
    float blur_x, blur_y;
    float weight;  ///< how clearly the chroma follows the luma here (a^2 / residual)
    float x, y;    ///< the window's centre, pixels
};

/// The window model's basis: 1, P, Gx, Gy, Pxx, Pyy. The second derivatives absorb what is
/// left of a difference in bandwidth, which would otherwise leak into the shift.
constexpr int kBasis = 6;

/// Inverts a symmetric positive kBasis x kBasis matrix in place (Gauss-Jordan with partial
/// pivoting); false when singular.
bool InvertOne(double m[kBasis][kBasis]);

/// Windows along an extent of the image: a pixel is left on either side for the derivatives.
inline int WindowsAcross(int extent, int window) { return (extent - 2) / window; }

/// One chroma plane to fit: read at the whole-pixel offset `at` less the luma's phase, its
/// evidence added to `out`, and to `kept`, when given, the windows that gave it (row-major).
struct FitTarget {
    const Image* chroma = nullptr;
    Vec2 at;
    std::vector<Evidence>* out = nullptr;
    std::vector<int>* kept = nullptr;
    /// When given, counts the windows fitted over that show luma structure, evidence or not.
    int* tried = nullptr;
    /// When given, counts the windows that gave evidence and show more than chance with the
    /// chroma's blur counted: `blur`, the Gaussian it was given (sigma per axis, pixels), ties
    /// neighbouring samples of the residual together, and the fits' own test, which takes them
    /// as independent, lets a few windows in a thousand through on chroma that is noise alone.
    int* shown = nullptr;
    Vec2 blur{};
    /// Counts in `shown` only the windows that pass whatever the blur (cheap), not those that
    /// pass once it is counted: a count that is already large enough need not be exact.
    bool sure_only = false;
};

/// Fits, in every window that shows luma structure (and is marked in `wanted`, when given),
/// chroma = a P + b + ex Gx + ey Gy + fx Pxx + fy Pyy, P the luma blurred by `sigma` and moved
/// by `phase` as Blur does; the shift is then at - (ex, ey) / a. No sample of the chroma is
/// interpolated. Windows whose chroma does not follow the luma at all, or that want more than a
/// pixel of change, give nothing. The luma side is made once for all the targets. Windows are
/// at most 32 pixels wide; larger ones give nothing.
void FitWindows(const Image& luma, Vec2 sigma, Vec2 phase, int window, const std::vector<unsigned char>* wanted,
                const std::vector<FitTarget>& targets);

/// How much to blur the luma further, per axis, so that it matches the chroma: the weighted
/// median of the windows' blur differences, as a variance (pixels squared; negative: less).
Vec2 BlurDifference(const std::vector<Evidence>& evidence);

}  // namespace tav::estimate
