#include "cli/look/testcard.h"

#include <cmath>
#include <cstring>

namespace tav {

namespace {

// A 5 x 7 font for the card's lettering.
struct Glyph {
    char c;
    const char* rows[7];
};

constexpr Glyph kFont[] = {
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
};

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

/// Whether point (u, v), in font cells from the top-left of the text, is inked.
bool TextInk(const char* text, double u, double v) {
    if (u < 0 || v < 0 || v >= 7) {
        return false;
    }
    const int cell = static_cast<int>(u);
    const int letter = cell / 6;
    const int column = cell % 6;
    if (letter >= static_cast<int>(std::strlen(text)) || column == 5) {
        return false;
    }
    const Glyph* g = FindGlyph(text[letter]);
    return g != nullptr && g->rows[static_cast<int>(v)][column] == '#';
}

/// The card as a picture defined everywhere in the plane, in units of the frame (0..1 across
/// and down); outside the frame it carries on, so displaced samples near the edge exist.
Rgb CardAt(double x, double y, double aspect) {
    constexpr Rgb kGrey{0.5, 0.5, 0.5};
    if (y < 0.32) {
        // Bars at 75%: white, yellow, cyan, green, magenta, red, blue.
        static constexpr Rgb kBars[7] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                                         {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75}};
        int bar = static_cast<int>(std::floor(x * 7));
        bar = bar < 0 ? 0 : (bar > 6 ? 6 : bar);
        return kBars[bar];
    }
    if (y < 0.78) {
        const double ax = x * aspect;  // square units
        // Shapes: a red disc, a green square, a blue triangle, a yellow diamond.
        const double dx = ax - 0.16 * aspect, dy = y - 0.45;
        if (dx * dx + dy * dy < 0.09 * 0.09) {
            return {0.85, 0.1, 0.1};
        }
        if (std::fabs(ax - 0.38 * aspect) < 0.08 && std::fabs(y - 0.45) < 0.08) {
            return {0.1, 0.75, 0.2};
        }
        const double ty = (y - 0.37) / 0.16;
        if (ty >= 0 && ty <= 1 && std::fabs(ax - 0.62 * aspect) < 0.09 * ty) {
            return {0.15, 0.2, 0.9};
        }
        if (std::fabs(ax - 0.85 * aspect) + std::fabs(y - 0.45) < 0.09) {
            return {0.95, 0.85, 0.1};
        }
        // Lettering below the shapes, magenta on the grey.
        const double cell = 0.018;
        if (TextInk("TAVRELIN", (ax - 0.1 * aspect) / cell, (y - 0.6) / cell)) {
            return {0.85, 0.1, 0.75};
        }
        return kGrey;
    }
    if (y < 0.89) {
        // A hue sweep at full saturation.
        const double hue = (x < 0 ? 0 : (x > 1 ? 1 : x)) * 6;
        const double f = hue - std::floor(hue);
        switch (static_cast<int>(hue) % 6) {
            case 0: return {1, f, 0};
            case 1: return {1 - f, 1, 0};
            case 2: return {0, 1, f};
            case 3: return {0, 1 - f, 1};
            case 4: return {f, 0, 1};
            default: return {1, 0, 1 - f};
        }
    }
    // A grey ramp.
    const double g = x < 0 ? 0 : (x > 1 ? 1 : x);
    return {g, g, g};
}

double Component(const Rgb& c, Matrix m, int which) {
    const MatrixWeights k = WeightsOf(m);
    const double y = k.kr * c.r + (1 - k.kr - k.kb) * c.g + k.kb * c.b;
    if (which == 0) {
        return y;
    }
    return which == 1 ? (c.b - y) / (2 * (1 - k.kb)) : (c.r - y) / (2 * (1 - k.kr));
}

short ToShort(double v) {
    const long r = std::lround(v);
    return static_cast<short>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

}  // namespace

std::vector<PIXEL_YC> DrawTestCard(int w, int h, Matrix matrix, const ChromaDisplacement& d) {
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    const double aspect = static_cast<double>(w) / h;
    constexpr int kSub = 4;
    // A plane displaced by (dx, dy) shows at pixel p the card's content at p - (dx, dy).
    const double shifts[3][2] = {{0, 0}, {d.cb_dx, d.cb_dy}, {d.cr_dx, d.cr_dy}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0};
            for (int plane = 0; plane < 3; ++plane) {
                for (int j = 0; j < kSub; ++j) {
                    for (int i = 0; i < kSub; ++i) {
                        const double px = x + (i + 0.5) / kSub - shifts[plane][0];
                        const double py = y + (j + 0.5) / kSub - shifts[plane][1];
                        sum[plane] += Component(CardAt(px / w, py / h, aspect), matrix, plane);
                    }
                }
            }
            const double n = kSub * kSub;
            frame[static_cast<std::size_t>(y) * w + x] = {ToShort(sum[0] / n * 65535.0 - 32767.5),
                                                          ToShort(sum[1] / n * 65535.0), ToShort(sum[2] / n * 65535.0)};
        }
    }
    return frame;
}

}  // namespace tav
