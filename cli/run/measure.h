// Between frames and the estimator: which frames of an input are measured, how their planes
// are handed over (whole or by fields, on the chroma grid their layout and siting imply), on
// how many threads, within what memory.
#pragma once

#include <cstdio>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/media.h"
#include "cli/io/samples.h"
#include "cli/options.h"
#include "estimate/estimate.h"

namespace tav {

/// What was measured, and on how many frames of how many. Measured by fields, `field` holds
/// the top field's result and the bottom one's, vertical figures in field lines, and `result`
/// is unused.
struct ChromaEstimate {
    estimate::Result result;
    bool by_fields = false;
    estimate::Result field[2];
    /// Where subsampled chroma was taken to sit, none for 4:4:4 (whose chroma sits on its
    /// pixels); and whether --siting said so rather than the input's tag.
    std::optional<ChromaSiting> siting;
    bool siting_given = false;
    ChromaLayout layout;  ///< of the input measured
    long long frames_used = 0;
    std::optional<long long> frames_total;
    long long frames_asked = 0;
    /// A file whose frames could not be counted (FRAME lines of several lengths, too many to
    /// walk), so that its first frames were measured rather than frames spread over it.
    bool uncounted = false;
    /// Set when the memory budget stopped the measure before the frames asked: the bytes it
    /// left for measuring. The frames measured are then the first ones, or the first of the
    /// spread.
    std::optional<std::uint64_t> capped_at;
    /// Frames from the first of a file to the last one measured, when the budget stopped a
    /// spread over it short of its end; 0 otherwise.
    long long frames_spanned = 0;
    /// The reader's error that ended the input while measuring: the frames before it were
    /// measured, and whoever goes on reading must meet it too.
    std::exception_ptr read_error;
};

/// Whether a reader's frames are measured by fields under `mode`: auto follows a Y4M header's
/// I tag (any interlaced scan, mixed included), as the reader tells it; a PNG is one
/// progressive picture.
bool MeasuresFields(const FrameReader& reader, FieldMode mode);

/// Where the chroma samples of a layout sit on the luma's grid: centred in their group, on its
/// first column (cosited), or on its first column and row (top left).
estimate::ChromaGrid GridOf(ChromaLayout layout, ChromaSiting siting);

/// Where a reader's chroma is measured as sitting: at `asked` (--siting), else where the reader
/// says. Notes it in `out`, for the text and JSON.
ChromaSiting TakeSiting(const FrameReader& reader, std::optional<ChromaSiting> asked, ChromaEstimate& out);

/// Adds one working frame (w x h, stride w) to an estimator.
void AddWorkingFrame(estimate::Estimator& estimator, const PIXEL_YC* frame, int w, int h);

/// Measures `frames` frames of a reader: spread evenly over the input when it knows its frame
/// count (a Y4M file, whose frames between are passed over with a seek), else the first ones;
/// by fields if asked.
/// Fewer when what they show would take more than `budget` bytes (0: no bound). A read error
/// ends the measure and is kept in the result, not thrown; a file counted is read to its end,
/// so that one cut short past the last frame measured says so too.
/// Frames are measured on up to `threads` threads, with the same result for any number.
/// The chroma is taken to sit where `siting` says, else where the reader says.
ChromaEstimate EstimateFrames(FrameReader& reader, int frames, bool by_fields = false, std::uint64_t budget = 0,
                              int threads = 1, std::optional<ChromaSiting> siting = std::nullopt);

/// The frames to measure out of `total`: `frames` of them, evenly spread, each in the middle
/// of its share; all of them when there are no more.
std::vector<long long> SpreadFrames(long long total, int frames);

/// Frames handed to the estimator one by one, by whoever picks them, held to a budget as
/// EstimateFrames holds its own.
class FrameMeasure {
public:
    /// `budget`: the bytes what the frames show may take; 0, no bound. `grid`: where the
    /// chroma samples sit.
    FrameMeasure(const FrameFormat& format, const estimate::ChromaGrid& grid, bool by_fields, std::uint64_t budget);
    ~FrameMeasure();
    FrameMeasure(const FrameMeasure&) = delete;
    FrameMeasure& operator=(const FrameMeasure&) = delete;
    /// Whether one more frame could take what the budget has left; never before the first.
    bool Full() const;
    void Add(const RawFrame& raw);
    /// Puts the result of the frames added into `out`.
    void Finish(ChromaEstimate& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// A reader that hands out frames held in memory first, then those of another reader: the
/// frames a stream was measured on are processed too. With a `pending` error, the one that
/// ended the input while they were read, that error is thrown after them instead.
class ReplayReader : public FrameReader {
public:
    ReplayReader(std::unique_ptr<FrameReader> base, std::deque<RawFrame> held, std::exception_ptr pending = nullptr)
        : base_(std::move(base)), held_(std::move(held)), pending_(std::move(pending)) {}
    const FrameFormat& Format() const override { return base_->Format(); }
    bool Read(RawFrame& raw) override;
    std::optional<long long> FrameCount() const override { return base_->FrameCount(); }
    ChromaSiting Siting() const override { return base_->Siting(); }
    std::optional<FieldOrder> Fields() const override { return base_->Fields(); }

private:
    std::unique_ptr<FrameReader> base_;
    std::deque<RawFrame> held_;
    std::exception_ptr pending_;
};

/// Reads up to `frames` frames of a stream, holding at most `budget` bytes of them and letting
/// what they show take as much again, and measures them. The frames read whole are left in
/// `held`, in order; a read error ends the measure and is kept in the result, not thrown.
ChromaEstimate EstimateAhead(FrameReader& reader, int frames, std::uint64_t budget, std::deque<RawFrame>& held,
                             bool by_fields = false, int threads = 1, std::optional<ChromaSiting> siting = std::nullopt);

/// The message for a measure that found no memory even for its first frame, in place of a bare
/// "out of memory": what could not be measured and what to do instead (`remedy`).
std::string MeasureOutOfMemory(const FrameFormat& format, const char* remedy);

/// One step of reading; an error in it ends the input and is kept in `error`, as the pipeline
/// keeps it: the frames read before it still count.
template <typename Step>
bool Reading(Step step, std::exception_ptr& error) {
    try {
        return step();
    } catch (...) {
        error = std::current_exception();
        return false;
    }
}

}  // namespace tav
