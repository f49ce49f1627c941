/*
 * Renders a scene into interleaved working pixels whose chroma is displaced by a known amount, and
 * passes such frames to the estimator. Draw works in doubles through supersampling, chroma blur
 * and noise, and turns to shorts only at the end. Weave joins two finished fields, while View
 * exposes one component in place, which is how EstimateOne feeds a frame without copying it into
 * planes.
 */
#include "tests/estimate/scenes.h"

#include <algorithm>

namespace tav::test {

std::vector<PIXEL_YC> Draw(const Scene& scene, int w, int h, const Drawn& d, std::uint32_t seed) {
    std::vector<double> y(static_cast<std::size_t>(w) * h), cb(y.size()), cr(y.size());
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            double sy = 0, scb = 0, scr = 0;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    const double x = px + (i + 0.5) / 3, yy = py + (j + 0.5) / 3;
                    sy += RgbToWorking(scene.At(x, yy), Matrix::Bt601).y;
                    // Subtracting the displacement moves the picture the positive way: with cb_dx
                    // = 1, pixel 10 shows the Cb of scene column 9.
                    scb += RgbToWorking(scene.At(x - d.cb_dx, yy - d.cb_dy), Matrix::Bt601).cb;
                    scr += RgbToWorking(scene.At(x - d.cr_dx, yy - d.cr_dy), Matrix::Bt601).cr;
                }
            }
            const std::size_t k = static_cast<std::size_t>(py) * w + px;
            y[k] = sy / 9;
            cb[k] = scb / 9;
            cr[k] = scr / 9;
        }
    }
    if (d.blur > 0) {
        // Three sigmas each side, rounded up: a blur of 1.5 gives r = 5 and 11 taps.
        const int r = static_cast<int>(std::ceil(3 * d.blur));
        std::vector<double> k(2 * r + 1);
        double sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += k[i + r] = std::exp(-0.5 * i * i / (d.blur * d.blur));
        }
        for (std::vector<double>* plane : {&cb, &cr}) {
            std::vector<double> out(plane->size());
            for (int py = 0; py < h; ++py) {
                for (int px = 0; px < w; ++px) {
                    double acc = 0;
                    for (int i = -r; i <= r; ++i) {
                        // Clamping repeats the row's end samples, so dividing by the full kernel
                        // sum keeps flat areas unchanged up to the borders.
                        acc += k[i + r] * (*plane)[static_cast<std::size_t>(py) * w + std::clamp(px + i, 0, w - 1)];
                    }
                    out[static_cast<std::size_t>(py) * w + px] = acc / sum;
                }
            }
            *plane = out;
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, d.noise * 256);
    std::vector<PIXEL_YC> frame(y.size());
    auto sample = [&](double v) {
        if (d.noise > 0) {
            v += noise(rng);
        }
        if (d.quantise) {
            // Rounds after the noise, to whole 8-bit codes of 256 units. The clamp must follow,
            // since 32700 rounds to 32768, one past a short.
            v = std::round(v / 256) * 256;
        }
        return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
    };
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = {sample(y[i]), sample(cb[i]), sample(cr[i])};
    }
    return frame;
}

std::vector<PIXEL_YC> Weave(const std::vector<PIXEL_YC>& top, const std::vector<PIXEL_YC>& bottom, int w, int h) {
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < 2 * h; ++y) {
        std::copy_n(&(y % 2 == 0 ? top : bottom)[static_cast<std::size_t>(y / 2) * w], w, &frame[static_cast<std::size_t>(y) * w]);
    }
    return frame;
}

estimate::PlaneView View(const std::vector<PIXEL_YC>& f, int w, int h, int component) {
    // Steps are in shorts, three per pixel. The view borrows f's memory, so f must outlive it.
    return {reinterpret_cast<const short*>(f.data()) + component, w, h, static_cast<std::ptrdiff_t>(w) * 3, 3};
}

estimate::Result EstimateOne(const std::vector<PIXEL_YC>& f, int w, int h) {
    estimate::Estimator e;
    e.AddFrame(View(f, w, h, 0), View(f, w, h, 1), View(f, w, h, 2));
    return e.Get();
}

}  // namespace tav::test
