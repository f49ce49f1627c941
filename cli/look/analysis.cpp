/*
 * Turns each plane into a map of edge magnitudes and finds the shift that best lays a chroma map
 * over the luma map. MeasureDisplacement builds both maps with EdgeStrength, scores whole-pixel
 * shifts with Correlation, then passes the winner and its neighbours to PeakOffset for a fraction
 * on each axis. Magnitudes carry no sign, so a chroma step down can still match a luma step up.
 * FieldEdgeStrength runs EdgeStrength on separated rows and takes no part in the measurement.
 */
#include "cli/look/analysis.h"

#include <algorithm>
#include <cmath>

namespace tav {

namespace {

short SampleOf(const PIXEL_YC& p, Plane plane) {
    return plane == Plane::Y ? p.y : (plane == Plane::Cb ? p.cb : p.cr);
}

/// Normalised correlation of a with b moved by (i, j), over the pixels where both are defined.
double Correlation(const std::vector<float>& a, const std::vector<float>& b, int w, int h, int i, int j, int margin) {
    double ab = 0, aa = 0, bb = 0;
    for (int y = margin; y < h - margin; ++y) {
        const float* ra = &a[static_cast<std::size_t>(y) * w];
        // The row pointer already carries the shift, so rb[x] is b at (x + i, y + j). Staying in
        // bounds needs a margin no smaller than either |i| or |j|.
        const float* rb = &b[static_cast<std::size_t>(y + j) * w + i];
        for (int x = margin; x < w - margin; ++x) {
            ab += static_cast<double>(ra[x]) * rb[x];
            aa += static_cast<double>(ra[x]) * ra[x];
            // The window over b moves with the shift, so its energy is summed anew each time;
            // dividing by it keeps a shift from winning merely because it covers stronger edges.
            bb += static_cast<double>(rb[x]) * rb[x];
        }
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

/// Offset of the top of a parabola through three equally spaced values, within +-0.5.
double PeakOffset(double left, double mid, double right) {
    const double curve = left - 2 * mid + right;
    if (curve >= 0) {
        return 0.0;
    }
    // With 0.8, 1.0, 0.9 the curve is -0.3 and t = 0.5 * -0.1 / -0.3, about 0.17 towards the
    // larger right neighbour.
    const double t = 0.5 * (left - right) / curve;
    return t < -0.5 ? -0.5 : (t > 0.5 ? 0.5 : t);
}

}  // namespace

double Displacement::Length() const { return std::hypot(dx, dy); }

std::vector<float> EdgeStrength(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane) {
    std::vector<float> out(static_cast<std::size_t>(w) * h, 0.0f);
    auto at = [&](int x, int y) { return static_cast<float>(SampleOf(frame[static_cast<std::size_t>(y) * w + x], plane)); };
    // A frame under three pixels wide or high never enters the loops and stays all zero.
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            out[static_cast<std::size_t>(y) * w + x] = std::sqrt(gx * gx + gy * gy);
        }
    }
    return out;
}

std::vector<float> FieldEdgeStrength(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane) {
    std::vector<float> out(static_cast<std::size_t>(w) * h, 0.0f);
    for (int f = 0; f < 2; ++f) {
        // With an odd height the even field has the extra row: h = 5 gives 3 rows and 2.
        const int rows = f == 0 ? (h + 1) / 2 : h / 2;
        std::vector<PIXEL_YC> field(static_cast<std::size_t>(w) * rows);
        for (int r = 0; r < rows; ++r) {
            std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(2 * r + f) * w, w,
                        field.begin() + static_cast<std::ptrdiff_t>(r) * w);
        }
        const std::vector<float> edges = EdgeStrength(field, w, rows, plane);
        for (int r = 0; r < rows; ++r) {
            std::copy_n(edges.begin() + static_cast<std::ptrdiff_t>(r) * w, w,
                        out.begin() + static_cast<std::ptrdiff_t>(2 * r + f) * w);
        }
    }
    return out;
}

Displacement MeasureDisplacement(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane, int max_shift) {
    const std::vector<float> luma = EdgeStrength(frame, w, h, Plane::Y);
    const std::vector<float> chroma = EdgeStrength(frame, w, h, plane);
    // The extra 2 keeps the shifted window off the zeroed outermost pixels: its lowest index is 2
    // and its highest w - 3.
    const int margin = max_shift + 2;
    if (w <= 2 * margin + 1 || h <= 2 * margin + 1) {
        return {0.0, 0.0};
    }
    const int span = 2 * max_shift + 1;
    std::vector<double> score(static_cast<std::size_t>(span) * span);
    int best_i = 0, best_j = 0;
    double best = -1.0;
    for (int j = -max_shift; j <= max_shift; ++j) {
        for (int i = -max_shift; i <= max_shift; ++i) {
            const double s = Correlation(luma, chroma, w, h, i, j, margin);
            score[static_cast<std::size_t>(j + max_shift) * span + (i + max_shift)] = s;
            if (s > best) {
                best = s;
                best_i = i;
                best_j = j;
            }
        }
    }
    auto at = [&](int i, int j) { return score[static_cast<std::size_t>(j + max_shift) * span + (i + max_shift)]; };
    double dx = best_i, dy = best_j;
    // A peak on the rim of the search has a neighbour on one side only, so it stays a whole
    // number; reading the other side would leave its row of the score table.
    if (best_i > -max_shift && best_i < max_shift) {
        dx += PeakOffset(at(best_i - 1, best_j), best, at(best_i + 1, best_j));
    }
    if (best_j > -max_shift && best_j < max_shift) {
        dy += PeakOffset(at(best_i, best_j - 1), best, at(best_i, best_j + 1));
    }
    return {dx, dy};
}

}  // namespace tav
