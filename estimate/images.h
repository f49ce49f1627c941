// The estimator's images: the planes gathered from a frame's views and their blurs. Images are
// float planes in 8-bit units (the working samples divided by 256), so that thresholds read as
// code values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "estimate/estimate.h"

namespace tav::estimate {

/// Storage for a plane of `bytes`, and its release. The first frame of a run finds none of its
/// planes' pages mapped, and faulting them in as they are first written, a page at a time, cost
/// about as long as the arithmetic on them: on Linux a large plane has its pages mapped in one
/// call. (Huge pages halved that cost mostly, but where the system had to compact its memory to
/// find them a first frame took three to four times as long as on small pages.)
void* AllocatePlane(std::size_t bytes);
void FreePlane(void* p, std::size_t bytes) noexcept;

/// The allocator of images' samples: AllocatePlane's storage, and samples made without a
/// value left unwritten (an image taken unfilled is about to be written whole).
template <typename T>
struct PlaneAllocator {
    using value_type = T;
    PlaneAllocator() = default;
    template <typename U>
    PlaneAllocator(const PlaneAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePlane(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreePlane(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const PlaneAllocator<U>&) const noexcept {
        return true;
    }
};

/// An image's samples.
using PlaneStorage = std::vector<float, PlaneAllocator<float>>;

/// While one lives on a thread, the storage of images freed there is kept and handed to the
/// next ones: a frame's pass makes and drops dozens of planes, and fresh pages for each cost
/// more than the arithmetic on them. Everything kept is freed with it.
class ImageStore {
public:
    using Kept = std::vector<PlaneStorage>;
    /// With `kept`, the storage is kept there and outlives the store: an estimator keeps it
    /// from frame to frame, whose passes then find their pages already mapped.
    explicit ImageStore(Kept* kept = nullptr);
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;
    /// Storage of n zeros, kept storage when there is some large enough.
    static PlaneStorage Take(std::size_t n);
    /// The same, for storage the caller writes in full: kept storage keeps what it held.
    static PlaneStorage TakeUnfilled(std::size_t n);
    static void Give(PlaneStorage&& v);

private:
    /// The current store's smallest kept storage that holds n, into `out`; false when none.
    static bool TakeKept(std::size_t n, PlaneStorage& out);
    Kept own_;
    Kept* kept_;
    ImageStore* outer_;
};

struct Image {
    int w = 0;
    int h = 0;
    PlaneStorage px;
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

/// A Gaussian's taps at t = -r..r, sampled at t + phase: correlating with them blurs and moves
/// the content by `phase` pixels (right or down) in one go, without a resampler of its own.
/// Inline: called out of line, it takes the address of the window fits' strip, and the compiler
/// can then no longer tell the strip's buffers apart and leaves the loops over them scalar.
inline std::vector<float> GaussianTaps(double sigma, double phase) {
    const int r = static_cast<int>(std::ceil(3.0 * sigma + std::fabs(phase)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        const double u = i + phase;
        const double v = std::exp(-0.5 * u * u / (sigma * sigma));
        k[i + r] = static_cast<float>(v);
        sum += v;
    }
    for (float& v : k) {
        v = static_cast<float>(v / sum);
    }
    return k;
}

}  // namespace tav::estimate
