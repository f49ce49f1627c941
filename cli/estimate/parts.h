// The estimator's parts, open to its tests. Images are float planes in 8-bit units (the
// working samples divided by 256), so that thresholds read as code values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "cli/estimate/estimate.h"

namespace tav::estimate {

/// While one lives on a thread, the storage of images freed there is kept and handed to the
/// next ones: a frame's pass makes and drops dozens of planes, and fresh pages for each cost
/// more than the arithmetic on them. Everything kept is freed with it.
class ImageStore {
public:
    using Kept = std::vector<std::vector<float>>;
    /// With `kept`, the storage is kept there and outlives the store: an estimator keeps it
    /// from frame to frame, whose passes then find their pages already mapped.
    explicit ImageStore(Kept* kept = nullptr);
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;
    /// Storage of n zeros, kept storage when there is some large enough.
    static std::vector<float> Take(std::size_t n);
    /// The same, for storage the caller writes in full: kept storage keeps what it held.
    static std::vector<float> TakeUnfilled(std::size_t n);
    static void Give(std::vector<float>&& v);

private:
    /// The current store's smallest kept storage that holds n, into `out`; false when none.
    static bool TakeKept(std::size_t n, std::vector<float>& out);
    Kept own_;
    Kept* kept_;
    ImageStore* outer_;
};

struct Image {
    int w = 0;
    int h = 0;
    std::vector<float> px;
    Image() = default;
    Image(int width, int height) : w(width), h(height), px(ImageStore::Take(static_cast<std::size_t>(width) * height)) {}
    /// For an image whose every sample is about to be written: what it holds until then is
    /// unspecified.
    struct Unfilled {};
    Image(int width, int height, Unfilled)
        : w(width), h(height), px(ImageStore::TakeUnfilled(static_cast<std::size_t>(width) * height)) {}
    Image(const Image& o) : w(o.w), h(o.h), px(ImageStore::TakeUnfilled(o.px.size())) { std::copy(o.px.begin(), o.px.end(), px.begin()); }
    Image(Image&&) noexcept = default;
    Image& operator=(const Image& o) {
        if (this != &o) {
            Image copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Image& operator=(Image&& o) noexcept {
        ImageStore::Give(std::move(px));
        w = o.w;
        h = o.h;
        px = std::move(o.px);
        return *this;
    }
    ~Image() { ImageStore::Give(std::move(px)); }
    float& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }
    float at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
    const float* row(int y) const { return &px[static_cast<std::size_t>(y) * w]; }
    float* row(int y) { return &px[static_cast<std::size_t>(y) * w]; }
};

struct Vec2 {
    double x = 0;
    double y = 0;
};

/// A view's samples as floats, /256.
Image ToImage(const PlaneView& view);

/// Box average over fx by fy blocks (the luma brought onto a subsampled chroma grid).
Image Reduce(const Image& in, int fx, int fy);

/// ToImage and Reduce in one pass, into a w x h image: blocks past the view's edge repeat its
/// last row and column.
Image Gather(const PlaneView& view, int fx, int fy, int w, int h);

/// Gather of n views alike, into out[0..n-1].
void GatherEach(const PlaneView* const views[], int n, int fx, int fy, int w, int h, Image* const out[]);

/// Separable Gaussian blur, sigma in pixels per axis (0: that axis untouched); edges clamped.
/// With a phase, the content also moves by that many pixels, right and down: the Gaussian
/// sampled off its centre is the resampler, so that the move adds no blur of its own.
Image Blur(const Image& in, double sigma_x, double sigma_y, Vec2 phase = {});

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
};

/// Fits, in every window that shows luma structure (and is marked in `wanted`, when given),
/// chroma = a P + b + ex Gx + ey Gy + fx Pxx + fy Pyy, P the luma blurred by `sigma` and moved
/// by `phase` as Blur does; the shift is then at - (ex, ey) / a. No sample of the chroma is
/// interpolated. Windows whose chroma does not follow the luma at all, or that want more than a
/// pixel of change, give nothing. The luma side is made once for all the targets. Windows are
/// at most 32 pixels wide; larger ones give nothing.
void FitWindows(const Image& luma, Vec2 sigma, Vec2 phase, int window, const std::vector<unsigned char>* wanted,
                const std::vector<FitTarget>& targets);

/// Robust weighted combination of evidence (Cauchy weights on each window's Mahalanobis
/// distance, iterated). `start` seeds the iteration. Returns the shift and its covariance
/// (sandwich form, so it reflects how much the windows disagree, not only their count). With
/// `shared`, windows of one column, one row or one block of the picture may repeat each other's
/// evidence (every row alike, a frame given twice): the covariance then counts such a group as
/// the one piece of evidence it is, and `repeat_x`, `repeat_y` say how many times over the
/// windows repeat each other.
struct Combined {
    Vec2 shift;
    double cxx = 1e6, cxy = 0, cyy = 1e6;  ///< covariance, pixels squared
    double neff_x = 0, neff_y = 0;         ///< effective number of windows per axis
    double repeat_x = 1, repeat_y = 1;     ///< windows per independent one, per axis
    double info_x = 0, info_y = 0;
};
Combined Combine(const std::vector<Evidence>& evidence, Vec2 start, bool shared = false);

/// How much to blur the luma further, per axis, so that it matches the chroma: the weighted
/// median of the windows' blur differences, as a variance (pixels squared; negative: less).
Vec2 BlurDifference(const std::vector<Evidence>& evidence);

/// Confidence 0..1 from an axis' standard error, the number of windows behind it and how
/// nearly another place matched as well in the coarse search (Coarse::rival_x, rival_y).
double ConfidenceOf(double error, double neff, double rival = 0.0);

}  // namespace tav::estimate
