// YUV4MPEG2 streams: 4:4:4, 4:2:2 and 4:2:0 at 8 to 16 bits, 4:1:1 at 8.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/io/media.h"
#include "cli/io/samples.h"

namespace tav {

/// How the header's I field says the frames were scanned: Progressive for Ip or no I field,
/// TopFirst for It, BottomFirst for Ib, Mixed for Im, where each frame says, in the I parameter
/// of its FRAME line.
using Y4mInterlace = FieldOrder;

/// What a stream header says, and the header line itself, which the output repeats unchanged.
struct Y4mHeader {
    int width = 0;
    int height = 0;
    int bits = 8;
    ChromaLayout chroma;           ///< from the C field: 4:4:4 1x1, 4:2:2 2x1, 4:2:0 2x2, 4:1:1 4x1
    Range range = Range::Limited;  ///< from the XCOLORRANGE extension, limited when absent
    Y4mInterlace interlace = Y4mInterlace::Progressive;
    std::string line;              ///< the whole header line, newline included
};

/// Largest width or height accepted, and largest frame in pixels: beyond those a header is
/// taken for garbage rather than a picture.
constexpr int kMaxY4mSide = 32768;
constexpr long long kMaxY4mPixels = 1LL << 27;

/// Parses a header line (without its newline). Throws Error naming what is wrong.
Y4mHeader ParseY4mHeader(const std::string& line);

/// Where the header's C tag says the chroma sits: 420jpeg (and plain 420) centred, 420mpeg2,
/// 422 and 411 cosited, 420paldv at the top left.
ChromaSiting Y4mSiting(const Y4mHeader& header);

/// The scan of one frame of an Im stream, from the I parameter of its FRAME line ("Ixyz":
/// x the field order t, T, b, B or 1, 2, 3 for progressive frames; y the sampling, p or i).
/// Progressive, TopFirst or BottomFirst; none when the line has no I parameter or one that
/// cannot be read.
std::optional<Y4mInterlace> FrameInterlace(const std::string& params);

class Y4mFormat : public FrameFormat {
public:
    explicit Y4mFormat(const Y4mHeader& header) : header_(header) {}
    int Width() const override { return header_.width; }
    int Height() const override { return header_.height; }
    ChromaLayout Chroma() const override { return header_.chroma; }
    std::size_t StoredBytes() const override { return FrameBytes(); }
    int StoredLumaBits() const override { return header_.bits; }
    void Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const override;
    void Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const override;
    void DecodeWork(const RawFrame& raw, WorkFrame& work) const override;
    void DecodeLuma(const RawFrame& raw, std::vector<short>& luma) const override;
    void EncodeWork(const WorkFrame& work, RawFrame& raw) const override;

    const Y4mHeader& Header() const { return header_; }
    /// The luma plane and both chroma planes, each sample one byte at 8 bits, two above.
    std::size_t FrameBytes() const;

private:
    Y4mHeader header_;
};

class Y4mReader : public FrameReader {
public:
    /// Reads and checks the stream header. `size` is the input's size when it is a file.
    Y4mReader(std::FILE* in, std::string name, std::optional<long long> size);
    const FrameFormat& Format() const override { return format_; }
    const Y4mFormat& Y4m() const { return format_; }
    bool Read(RawFrame& raw) override;
    std::optional<long long> FrameCount() const override { return frame_count_; }
    /// Passes over the next frame without keeping it: a seek in a file, a read in a pipe.
    /// False at the clean end. A file cut short inside a skipped frame ends at the next read.
    bool Skip() override;
    ChromaSiting Siting() const override { return Y4mSiting(format_.Header()); }
    std::optional<FieldOrder> Fields() const override { return format_.Header().interlace; }

private:
    /// Reads and checks the next FRAME line; false at the clean end.
    bool FrameLine(std::string& line);

    std::FILE* in_;
    std::string name_;
    Y4mFormat format_;
    long long next_ = 0;
    std::optional<long long> frame_count_;
};

class Y4mWriter : public FrameWriter {
public:
    /// `piece`: the most to hand `out` at once (OutputFile::PieceSize); 0: whole frames.
    Y4mWriter(std::FILE* out, const Y4mHeader& header, std::size_t piece = std::size_t{1} << 20);
    void Write(const RawFrame& raw) override;
    void Finish() override;

private:
    std::FILE* out_;
    std::size_t piece_;
};

}  // namespace tav
