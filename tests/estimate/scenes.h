// Scenes drawn with a known chroma displacement, for the estimator's tests and those of the
// commands that use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cli/io/samples.h"
#include "estimate/estimate.h"
#include "sdk/filter.h"

namespace tav::test {

/// Random shapes of random colours on a background; each chroma plane is sampled at its
/// point moved by (dx, dy), so that it truly sits there, at any fraction of a pixel.
struct Scene {
    struct Shape {
        bool disc;
        double x, y, a, b;
        Rgb colour;
    };
    std::vector<Shape> shapes;
    Rgb background{0.5, 0.5, 0.5};
    /// Structure only along x: every shape spans the height.
    bool columns_only = false;
    /// When set, the picture repeats along x with this period: a strip of it, tiled.
    double period = 0;

    Scene(std::uint32_t seed, int w, int h, int count, bool grey = false) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        auto colour = [&] {
            const double g = u(rng);
            return grey ? Rgb{g, g, g} : Rgb{u(rng), u(rng), u(rng)};
        };
        background = colour();
        for (int i = 0; i < count; ++i) {
            shapes.push_back({u(rng) < 0.5, u(rng) * w, u(rng) * h, 4 + u(rng) * w / 8, 4 + u(rng) * h / 8, colour()});
        }
    }

    Rgb At(double x, double y) const {
        if (period > 0) {
            x = x - period * std::floor(x / period) + 100.0;
        }
        for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
            const double ex = (x - it->x) / it->a, ey = columns_only ? 0.0 : (y - it->y) / it->b;
            if (it->disc ? ex * ex + ey * ey < 1.0 : (std::fabs(ex) < 1.0 && std::fabs(ey) < 1.0)) {
                return it->colour;
            }
        }
        return background;
    }
};

struct Drawn {
    double cb_dx = 0, cb_dy = 0, cr_dx = 0, cr_dy = 0;
    double blur = 0;   ///< Gaussian sigma of the chroma along the rows, pixels
    double noise = 0;  ///< standard deviation added to every sample, 8-bit codes
    bool quantise = true;
};

/// The scene as a working frame (w x h), each pixel averaged over 3 x 3 points.
std::vector<PIXEL_YC> Draw(const Scene& scene, int w, int h, const Drawn& d, std::uint32_t seed = 1);

/// Two fields of w x h woven into one frame of twice the height, `top` on the even rows.
std::vector<PIXEL_YC> Weave(const std::vector<PIXEL_YC>& top, const std::vector<PIXEL_YC>& bottom, int w, int h);

/// One component (0 y, 1 cb, 2 cr) of a working frame as a view.
estimate::PlaneView View(const std::vector<PIXEL_YC>& f, int w, int h, int component);

/// The estimate of one frame alone.
estimate::Result EstimateOne(const std::vector<PIXEL_YC>& f, int w, int h);

}  // namespace tav::test
