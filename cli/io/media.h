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

/// How stored frames map to and from the working format. Shared by reader and writer.
class FrameFormat {
public:
    virtual ~FrameFormat() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    /// Bytes of one stored frame. The default is the most any format here takes, 16-bit RGBA.
    virtual std::size_t StoredBytes() const { return static_cast<std::size_t>(Width()) * Height() * 8; }
    /// Fills the w x h frame of dst (row stride `stride` pixels) from raw.
    virtual void Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const = 0;
    /// Writes the frame of src back into raw's bytes, keeping what the frame does not carry
    /// (alpha).
    virtual void Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const = 0;
};

class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual const FrameFormat& Format() const = 0;
    /// Reads the next frame into raw (reusing its storage); false at the clean end.
    virtual bool Read(RawFrame& raw) = 0;
    /// The number of frames, when the input can tell before it is read.
    virtual std::optional<long long> FrameCount() const { return std::nullopt; }
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual void Write(const RawFrame& raw) = 0;
    /// Flushes; after it the output is complete.
    virtual void Finish() = 0;
};

}  // namespace tav
