// PNG pictures: RGB or RGBA at 8 or 16 bits, converted to and from working YCbCr.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/media.h"
#include "cli/io/samples.h"

namespace tav {

/// A tEXt, zTXt or iTXt chunk, written back as the same kind.
struct PngText {
    enum class Kind { Plain, Compressed, International, InternationalCompressed };
    Kind kind = Kind::Plain;
    std::string key;
    std::string text;            ///< Latin-1, or UTF-8 for the international kinds
    std::string language;        ///< international kinds only
    std::string translated_key;  ///< international kinds only
    bool operator==(const PngText&) const = default;
};

/// The chunks that describe a picture rather than hold it, carried from the input to the
/// output: what colour the samples stand for, the size of a pixel, text and time. A field is
/// set when the input had the chunk, with its values as stored.
struct PngMetadata {
    struct Icc {
        std::string name;
        std::string profile;  ///< uncompressed
        bool operator==(const Icc&) const = default;
    };
    struct Phys {
        std::uint32_t x = 0, y = 0;  ///< pixels per unit
        int unit = 0;                ///< 1: the metre; 0: only the aspect ratio is known
        bool operator==(const Phys&) const = default;
    };
    struct Time {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        bool operator==(const Time&) const = default;
    };
    std::optional<std::uint32_t> gamma;  ///< gAMA, times 100000
    /// cHRM: x and y of white, red, green and blue, times 100000.
    std::optional<std::array<std::int32_t, 8>> chromaticities;
    std::optional<int> srgb_intent;  ///< sRGB
    std::optional<Icc> icc;          ///< iCCP
    /// cICP: colour primaries, transfer function, matrix (0 for RGB), full-range flag.
    std::optional<std::array<std::uint8_t, 4>> cicp;
    std::optional<Phys> phys;  ///< pHYs
    std::optional<Time> time;  ///< tIME
    std::vector<PngText> texts;
    bool operator==(const PngMetadata&) const = default;
};

/// A decoded PNG: samples in channel order R, G, B (, A), row by row.
struct PngImage {
    int width = 0;
    int height = 0;
    int bits = 8;       ///< 8 or 16
    int channels = 3;   ///< 3 or 4
    std::vector<std::uint16_t> samples;
    PngMetadata meta;
};

/// A decoded PNG as the command line carries it: no copy of the samples beyond the raw frame,
/// which holds them as PNG rows do (a byte a sample at 8 bits, two, high byte first, at 16).
struct PngPicture {
    int width = 0;
    int height = 0;
    int bits = 8;
    int channels = 3;
    PngMetadata meta;
    RawFrame raw;
};

/// The most a PNG run may hold for its picture: the samples as read and the two working
/// frames. Larger pictures are refused before their samples are read.
constexpr unsigned long long kPngMemoryBudget = 3ULL << 29;  // 1.5 GiB
/// The most the chunks beside the picture (text, profile, others) may take, read or expanded,
/// on top of the picture's budget.
constexpr unsigned long long kPngChunkBudget = 64ULL << 20;

/// Bytes a run holds for a picture of this shape, chunks aside.
unsigned long long PngRunBytes(unsigned long long width, unsigned long long height, int bits, int channels);

/// Reads one PNG from a stream, chunk by chunk, up to its IEND: no further than the picture
/// its header describes can take, however much the stream holds. Signatures and chunks that
/// are not PNG end the reading early, for DecodePng to name.
std::string ReadPngStream(std::FILE* in, const std::string& name);

/// Decodes a PNG held in memory. Palette images are expanded to RGB(A); grey ones, animated
/// ones and those beyond the memory budget are refused.
PngPicture DecodePngPicture(const std::string& data, const std::string& name);
PngImage DecodePng(const std::string& data, const std::string& name);

/// Encodes an image as PNG, with its chunks.
std::string EncodePng(const PngImage& image);

/// An 8-bit RGB picture, for previews and the demo.
PngImage MakeRgb8(int width, int height);

/// A PNG as one frame: RGB to YCbCr with the given matrix, alpha kept in the raw frame.
class PngFormat : public FrameFormat {
public:
    PngFormat(int width, int height, int bits, int channels, Matrix matrix, PngMetadata meta = {})
        : width_(width), height_(height), bits_(bits), channels_(channels), matrix_(matrix), meta_(std::move(meta)) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const override;
    void Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const override;

    Matrix GetMatrix() const { return matrix_; }
    const PngMetadata& Meta() const { return meta_; }
    /// The raw frame of an image, and back.
    static RawFrame ToRaw(const PngImage& image);
    PngImage FromRaw(const RawFrame& raw) const;
    /// Writes a raw frame as a PNG file, with the chunks of the input.
    void WritePng(const RawFrame& raw, std::FILE* out) const;

private:
    int width_, height_, bits_, channels_;
    Matrix matrix_;
    PngMetadata meta_;
};

/// Reads one PNG as a one-frame stream.
class PngReader : public FrameReader {
public:
    PngReader(PngPicture picture, Matrix matrix);
    PngReader(const PngImage& image, Matrix matrix);
    const FrameFormat& Format() const override { return format_; }
    const PngFormat& Png() const { return format_; }
    bool Read(RawFrame& raw) override;
    std::optional<long long> FrameCount() const override { return 1; }

private:
    PngFormat format_;
    RawFrame raw_;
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
