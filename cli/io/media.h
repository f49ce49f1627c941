// Readers and writers of pictures, behind one small interface. A reader hands out frames as
// stored bytes; the format object turns them into the filter's working frames and back, so
// that those conversions run on the worker threads rather than on the reading thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/error.h"
#include "sdk/filter.h"

namespace tav {

/// One frame as stored: its bytes, and for Y4M the parameters of its FRAME line.
struct RawFrame {
    std::vector<std::uint8_t> bytes;
    std::string params;  ///< everything after "FRAME" on its line, passed through
    long long index = 0;  ///< 0-based position in the stream
};

/// Where the chroma of a stored frame sits: in every pixel beside the luma (4:4:4, factors 1),
/// or in planes of its own with one sample to every fx pixels across and fy rows down.
struct ChromaLayout {
    int fx = 1;
    int fy = 1;
    bool Subsampled() const { return fx > 1 || fy > 1; }
};

/// Where each chroma sample of a subsampled layout sits within the group of luma pixels it
/// covers. A 4:4:4 picture's chroma sits on its pixels whatever this says.
enum class ChromaSiting {
    Centre,   ///< in the group's middle on both axes (JPEG's 4:2:0)
    Cosited,  ///< on the group's first column, in the middle of its rows (MPEG-2's 4:2:0, 4:2:2, 4:1:1)
    TopLeft,  ///< on the group's first column and first row (PAL DV's 4:2:0)
};

/// How the frames of an input were scanned.
enum class FieldOrder {
    Progressive,
    TopFirst,
    BottomFirst,
    Mixed,  ///< each frame says, for itself
};

/// A frame as the filter works on it. A 4:4:4 picture is one interleaved frame in `yc`. A
/// subsampled one keeps its luma in the stored bytes, which pass through untouched, and holds
/// only its two chroma planes here, Cb then Cr, each ChromaWidth() x ChromaHeight() samples
/// in the working range.
struct WorkFrame {
    std::vector<PIXEL_YC> yc;
    std::vector<short> chroma;
};

/// How stored frames map to and from the working format. Shared by reader and writer.
class FrameFormat {
public:
    virtual ~FrameFormat() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual ChromaLayout Chroma() const { return {}; }
    /// A chroma plane's size: a partial group at the right or bottom edge still has a sample.
    int ChromaWidth() const { return (Width() + Chroma().fx - 1) / Chroma().fx; }
    int ChromaHeight() const { return (Height() + Chroma().fy - 1) / Chroma().fy; }
    /// Bytes of one stored frame. The default is the most any format here takes, 16-bit RGBA.
    virtual std::size_t StoredBytes() const { return static_cast<std::size_t>(Width()) * Height() * 8; }
    /// The bits of each luma sample when a stored frame begins with its luma plane, Width() x
    /// Height() samples of one byte up to 8 bits and two above; 0 when it does not.
    virtual int StoredLumaBits() const { return 0; }
    /// Bytes of one working frame.
    std::size_t WorkBytes() const {
        return Chroma().Subsampled() ? 2 * sizeof(short) * ChromaWidth() * ChromaHeight()
                                     : sizeof(PIXEL_YC) * Width() * Height();
    }

    /// The whole picture as a 4:4:4 working frame, w x h (row stride `stride` pixels), chroma
    /// of a subsampled layout repeated over the pixels it covers: for looking and measuring.
    virtual void Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const = 0;
    /// Writes a 4:4:4 frame back into raw's bytes, keeping what the frame does not carry
    /// (alpha). A subsampled layout keeps the chroma sample at the top left of each group.
    virtual void Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const = 0;

    /// The working frame of raw: `yc` for 4:4:4, the chroma planes for a subsampled layout.
    virtual void DecodeWork(const RawFrame& raw, WorkFrame& work) const;
    /// The luma of raw as Width() x Height() working samples, row after row: what measuring a
    /// subsampled frame needs beside its chroma planes, without making the whole picture.
    virtual void DecodeLuma(const RawFrame& raw, std::vector<short>& luma) const;
    /// Puts a working frame back into raw, whose luma a subsampled layout keeps as it is.
    virtual void EncodeWork(const WorkFrame& work, RawFrame& raw) const;
    /// The picture of raw with the chroma of `work`, as Decode gives it: for the preview.
    void View(const RawFrame& raw, const WorkFrame& work, std::vector<PIXEL_YC>& out) const;
};

class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual const FrameFormat& Format() const = 0;
    /// Reads the next frame into raw (reusing its storage); false at the clean end.
    virtual bool Read(RawFrame& raw) = 0;
    /// The number of frames, when the input can tell before it is read.
    virtual std::optional<long long> FrameCount() const { return std::nullopt; }
    /// Passes over the next frame without keeping it; false at the clean end. Readers that can
    /// seek do so; the others read the frame and drop it.
    virtual bool Skip();
    /// Where the input says its chroma sits; one that says nothing has it centred.
    virtual ChromaSiting Siting() const { return ChromaSiting::Centre; }
    /// How the input says its frames were scanned; none for a picture with no field order of its
    /// own (a PNG), which is one progressive frame.
    virtual std::optional<FieldOrder> Fields() const { return std::nullopt; }
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual void Write(const RawFrame& raw) = 0;
    /// Flushes; after it the output is complete.
    virtual void Finish() = 0;
};

}  // namespace tav
