/*
 * Composes one image from four views: two pictures on top and their edge maps below. MakePreview
 * paints the background, then places each view by its top-left corner; DrawPicture and
 * DrawAlignment fill their rectangles through PutPixel. The edge maps come from the functions in
 * analysis.h, chosen once through a function pointer so that scales and views use the same kind.
 * Later drawing overwrites earlier drawing, so the arrows have to come last.
 */
#include "cli/look/preview.h"

#include <algorithm>
#include <cmath>

#include "cli/look/analysis.h"

namespace tav {

namespace {

constexpr int kGap = 8;
constexpr std::uint8_t kGapGrey = 48;

/// A scale that maps a plane's strong edges to full brightness: the 99th percentile of its
/// non-zero edge strengths, so that a few extreme pixels do not darken the rest.
float EdgeScale(const std::vector<float>& edges) {
    std::vector<float> nonzero;
    nonzero.reserve(edges.size());
    for (const float e : edges) {
        if (e > 0) {
            nonzero.push_back(e);
        }
    }
    if (nonzero.empty()) {
        // A plane without edges still needs a divisor above zero, since level divides by the
        // scale.
        return 1.0f;
    }
    // For 1000 values k is 990, and for a single value it is 0; k is below the size for any
    // non-empty list. nth_element puts the right value at k without sorting the rest.
    const std::size_t k = nonzero.size() * 99 / 100;
    std::nth_element(nonzero.begin(), nonzero.begin() + k, nonzero.end());
    return std::max(nonzero[k], 1.0f);
}

void PutPixel(PngImage& image, int x, int y, const std::uint8_t rgb[3]) {
    // There is no bounds check here: callers must keep x and y inside the image.
    std::uint16_t* p = &image.samples[(static_cast<std::size_t>(y) * image.width + x) * 3];
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
}

void DrawPicture(PngImage& image, int x0, int y0, const std::vector<PIXEL_YC>& frame, int w, int h,
                 const PreviewColour& colour) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& p = frame[static_cast<std::size_t>(y) * w + x];
            std::uint8_t rgb[3];
            WorkingToRgb8(p.y, p.cb, p.cr, colour.matrix, colour.range, rgb);
            PutPixel(image, x0 + x, y0 + y, rgb);
        }
    }
}

struct Scales {
    float y, cb, cr;
};

using EdgeMap = std::vector<float> (*)(const std::vector<PIXEL_YC>& frame, int w, int h, Plane plane);

void DrawAlignment(PngImage& image, int x0, int y0, const std::vector<PIXEL_YC>& frame, int w, int h,
                   const Scales& scales, EdgeMap edges) {
    const std::vector<float> ey = edges(frame, w, h, Plane::Y);
    const std::vector<float> ecb = edges(frame, w, h, Plane::Cb);
    const std::vector<float> ecr = edges(frame, w, h, Plane::Cr);
    auto level = [](float e, float scale) {
        // An edge at half the scale gives 127.5, rounded to 128. The percentile scale leaves some
        // edges above it, and without the min those would exceed 255 and not fit the byte.
        return static_cast<std::uint8_t>(std::lround(255.0f * std::min(1.0f, e / scale)));
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // The order is red, green, blue, hence Cr, Y, Cb.
            const std::uint8_t rgb[3] = {level(ecr[i], scales.cr), level(ey[i], scales.y), level(ecb[i], scales.cb)};
            PutPixel(image, x0 + x, y0 + y, rgb);
        }
    }
}

void DrawLine(PngImage& image, int x0, int y0, int w, int h, double ax, double ay, double bx, double by,
              const std::uint8_t rgb[3]) {
    // One step more than the longer axis needs keeps neighbouring points less than a pixel apart,
    // so the line has no gaps. It also makes steps at least 1, so a line of no length does not
    // divide by zero.
    const int steps = static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay)))) + 1;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const int x = static_cast<int>(std::lround(ax + t * (bx - ax)));
        const int y = static_cast<int>(std::lround(ay + t * (by - ay)));
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Clips to the view, not to the whole image, so a long arrow cannot run across the
                // gap into the view beside it.
                if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
                    PutPixel(image, x0 + x + dx, y0 + y + dy, rgb);
                }
            }
        }
    }
}

/// The estimate as arrows from the middle of the view, with a cross marking no displacement.
void DrawArrows(PngImage& image, int x0, int y0, int w, int h, const EstimateArrows& arrows) {
    const double cx = w / 2.0, cy = h / 2.0;
    const std::uint8_t white[3] = {255, 255, 255};
    const std::uint8_t blue[3] = {64, 128, 255};
    const std::uint8_t red[3] = {255, 64, 64};
    DrawLine(image, x0, y0, w, h, cx - 6, cy, cx + 6, cy, white);
    DrawLine(image, x0, y0, w, h, cx, cy - 6, cx, cy + 6, white);
    const double plane[2][2] = {{arrows.cb_dx, arrows.cb_dy}, {arrows.cr_dx, arrows.cr_dy}};
    for (int p = 0; p < 2; ++p) {
        // A Cb displacement of 1.75, -0.75 puts the tip 28 pixels right of the centre and 12 above
        // it, as y grows downwards.
        const double ex = cx + kArrowScale * plane[p][0], ey = cy + kArrowScale * plane[p][1];
        const std::uint8_t* c = p == 0 ? blue : red;
        DrawLine(image, x0, y0, w, h, cx, cy, ex, ey, c);
        const double len = std::hypot(ex - cx, ey - cy);
        // Guards the division by len, and leaves out the head when the arrow is too short to have
        // a clear direction.
        if (len > 1) {
            // Two strokes back from the tip make the head.
            const double ux = (ex - cx) / len, uy = (ey - cy) / len;
            // (-uy, ux) is the direction turned by a quarter. For an arrow pointing right, the
            // strokes end 6 pixels behind the tip, one 4 below it and the other 4 above.
            DrawLine(image, x0, y0, w, h, ex, ey, ex - 6 * ux - 4 * uy, ey - 6 * uy + 4 * ux, c);
            DrawLine(image, x0, y0, w, h, ex, ey, ex - 6 * ux + 4 * uy, ey - 6 * uy - 4 * ux, c);
        }
    }
}

}  // namespace

PngImage MakePreview(const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after, int w, int h,
                     const PreviewColour& colour, const EstimateArrows* arrows, bool fields) {
    PngImage image = MakeRgb8(2 * w + kGap, 2 * h + kGap);
    // The views cover everything except the bands between them, which keep this grey; filling
    // later would erase the pictures.
    std::fill(image.samples.begin(), image.samples.end(), kGapGrey);
    DrawPicture(image, 0, 0, before, w, h, colour);
    DrawPicture(image, w + kGap, 0, after, w, h, colour);
    // One scale per plane for both views, taken from the input, so the two are comparable.
    const EdgeMap edges = fields ? FieldEdgeStrength : EdgeStrength;
    const Scales scales{EdgeScale(edges(before, w, h, Plane::Y)), EdgeScale(edges(before, w, h, Plane::Cb)),
                        EdgeScale(edges(before, w, h, Plane::Cr))};
    DrawAlignment(image, 0, h + kGap, before, w, h, scales, edges);
    DrawAlignment(image, w + kGap, h + kGap, after, w, h, scales, edges);
    // Only the view of the frame before gets arrows, because the estimate describes that frame.
    if (arrows != nullptr) {
        DrawArrows(image, 0, h + kGap, w, h, *arrows);
    }
    return image;
}

}  // namespace tav
