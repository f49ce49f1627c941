// PNG pictures: RGB or RGBA at 8 or 16 bits, converted to and from working YCbCr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/media.h"
#include "cli/samples.h"

namespace tav {

/// A decoded PNG: samples in channel order R, G, B (, A), row by row.
struct PngImage {
    int width = 0;
    int height = 0;
    int bits = 8;       ///< 8 or 16
    int channels = 3;   ///< 3 or 4
    std::vector<std::uint16_t> samples;
};

/// Decodes a PNG held in memory. Palette images are expanded to RGB(A); grey ones are refused.
PngImage DecodePng(const std::string& data, const std::string& name);

/// Encodes an image as PNG.
std::string EncodePng(const PngImage& image);

/// An 8-bit RGB picture, for previews and the demo.
PngImage MakeRgb8(int width, int height);

/// A PNG as one frame: RGB to YCbCr with the given matrix, alpha kept in the raw frame.
class PngFormat : public FrameFormat {
public:
    PngFormat(int width, int height, int bits, int channels, Matrix matrix)
        : width_(width), height_(height), bits_(bits), channels_(channels), matrix_(matrix) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const override;
    void Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const override;

    Matrix GetMatrix() const { return matrix_; }
    /// The raw frame (samples as native 16-bit words) of an image, and back.
    static RawFrame ToRaw(const PngImage& image);
    PngImage FromRaw(const RawFrame& raw) const;

private:
    int width_, height_, bits_, channels_;
    Matrix matrix_;
};

/// Reads one PNG as a one-frame stream.
class PngReader : public FrameReader {
public:
    PngReader(PngImage image, Matrix matrix);
    const FrameFormat& Format() const override { return format_; }
    const PngFormat& Png() const { return format_; }
    bool Read(RawFrame& raw) override;
    std::optional<long long> FrameCount() const override { return 1; }

private:
    PngImage image_;
    PngFormat format_;
    bool done_ = false;
};

/// Writes the one frame of a PNG stream.
class PngWriter : public FrameWriter {
public:
    PngWriter(std::FILE* out, const PngFormat& format) : out_(out), format_(format) {}
    void Write(const RawFrame& raw) override;
    void Finish() override;

private:
    std::FILE* out_;
    const PngFormat& format_;
    bool written_ = false;
};

/// True when the bytes start with the PNG signature.
bool LooksLikePng(const std::string& head);

}  // namespace tav
