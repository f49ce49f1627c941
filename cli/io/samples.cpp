/*
 * Turns full-range RGB into the filter's signed 16-bit YCbCr and back, computing in doubles with
 * the weights of the chosen matrix. RgbToWorking and WorkingToRgb8 round and clamp their results;
 * WorkingToRgb leaves values outside 0..1 to its caller.
 */
#include "cli/io/samples.h"

#include <cmath>

namespace tav {

namespace {

// Halves round away from zero, so white luma, 32767.5, becomes 32768 and needs the clamp to fit a
// short.
short ToShort(double v) { return static_cast<short>(std::clamp(std::lround(v), -32768L, 32767L)); }

}  // namespace

PixelYc16 RgbToWorking(const Rgb& c, Matrix m) {
    const MatrixWeights k = WeightsOf(m);
    const double kg = 1.0 - k.kr - k.kb;
    const double y = k.kr * c.r + kg * c.g + k.kb * c.b;
    const double cb = (c.b - y) / (2.0 * (1.0 - k.kb));
    const double cr = (c.r - y) / (2.0 * (1.0 - k.kr));
    return {ToShort(y * 65535.0 - 32767.5), ToShort(cb * 65535.0), ToShort(cr * 65535.0)};
}

Rgb WorkingToRgb(short y, short cb, short cr, Matrix m) {
    const MatrixWeights k = WeightsOf(m);
    const double kg = 1.0 - k.kr - k.kb;
    const double yy = (y + 32767.5) / 65535.0;
    const double r = yy + 2.0 * (1.0 - k.kr) * (cr / 65535.0);
    const double b = yy + 2.0 * (1.0 - k.kb) * (cb / 65535.0);
    // Green is what luma leaves once the weighted red and blue are taken out, so both must be
    // known first.
    const double g = (yy - k.kr * r - k.kb * b) / kg;
    return {r, g, b};
}

void WorkingToRgb8(short y, short cb, short cr, Matrix m, Range range, std::uint8_t out[3]) {
    Rgb c{};
    if (range == Range::Full) {
        c = WorkingToRgb(y, cb, cr, m);
    } else {
        // In 8-bit codes whatever the stored depth: (s + 32768) / 256 is v / 2^(n - 8).
        const double yy = ((y + 32768) / 256.0 - 16.0) / 219.0;
        // Chroma code 240 arrives as 28672, which gives 240 - 128 = 112 and so 0.5, the largest
        // nominal value.
        const double ccb = ((cb + 32768) / 256.0 - 128.0) / 224.0;
        const double ccr = ((cr + 32768) / 256.0 - 128.0) / 224.0;
        const MatrixWeights k = WeightsOf(m);
        const double kg = 1.0 - k.kr - k.kb;
        c.r = yy + 2.0 * (1.0 - k.kr) * ccr;
        c.b = yy + 2.0 * (1.0 - k.kb) * ccb;
        c.g = (yy - k.kr * c.r - k.kb * c.b) / kg;
    }
    const double rgb[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(rgb[i] * 255.0), 0L, 255L));
    }
}

}  // namespace tav
