// Conversions between stored samples and the filter's signed 16-bit working format.
//
// The scaling of stored samples itself lives in shift/working.h, shared with the GStreamer
// element.
#pragma once

#include <algorithm>
#include <cstdint>

#include "shift/working.h"

namespace tav {

/// Luma and colour-difference weights of the two usual matrices.
enum class Matrix { Bt601, Bt709 };

/// The usual convention when a picture does not say: SD sizes are 601, anything taller 709.
inline Matrix DefaultMatrix(int height) { return height <= 576 ? Matrix::Bt601 : Matrix::Bt709; }

struct MatrixWeights {
    double kr;
    double kb;
};

inline MatrixWeights WeightsOf(Matrix m) {
    return m == Matrix::Bt601 ? MatrixWeights{0.299, 0.114} : MatrixWeights{0.2126, 0.0722};
}

/// Full-range colour in 0..1 per channel.
struct Rgb {
    double r, g, b;
};

struct PixelYc16 {
    short y, cb, cr;
};

/// Full-range RGB to working YCbCr: y spans -32768..32767, cb and cr -32768..32767 around 0.
PixelYc16 RgbToWorking(const Rgb& c, Matrix m);

/// Working YCbCr back to full-range RGB (not clamped).
Rgb WorkingToRgb(short y, short cb, short cr, Matrix m);

/// How the stored luma and chroma codes fill their range.
enum class Range { Full, Limited };

/// Working YCbCr of a stored picture back to 8-bit RGB for looking at, clamped.
void WorkingToRgb8(short y, short cb, short cr, Matrix m, Range range, std::uint8_t out[3]);

}  // namespace tav
