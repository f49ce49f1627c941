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
#include "estimate/cuts.h"
#include "estimate/estimate.h"

namespace tav {

/// A shot that frames measured for one answer fall in, where they cross a cut.
struct MeasuredShot {
    long long first = 0;     ///< its first frame looked at for cuts, counted from 0
    long long last = 0;      ///< its last one
    long long measured = 0;  ///< the frames of it measured
};

/// The shot one answer of several is taken from: the one most frames measured are in, the
/// first of those on a tie. A blend of shots whose chroma sits differently fits none of them.
std::size_t LongestShot(const std::vector<MeasuredShot>& shots);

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
    /// Where the frames measured cross a cut: the shots they fall in, in order, and the one
    /// whose frames alone give the answer (LongestShot). Empty when they are of one shot.
    std::vector<MeasuredShot> shots;
    std::size_t answer_shot = 0;
};

/// The luma of a frame as read, for the cut finder: the stored plane in place where the frame
/// begins with one (a Y4M frame); any other decoded into `decoded` first.
estimate::LumaView LumaOf(const FrameFormat& format, const RawFrame& raw, std::vector<PIXEL_YC>& decoded);

/// The cut finder run on frames as they are read, one after another, and the shots that the
/// frames measured among them fall in.
class ShotLog {
public:
    /// `looks`: whether there can be a cut at all; a picture of one frame has none to find.
    explicit ShotLog(const FrameFormat& format, bool looks = true) : format_(format), looks_(looks) {}
    /// Looks at the next frame read, `frame` counted from 0; every frame from the first looked
    /// at on must be, for the cuts between them to be found.
    void Look(const RawFrame& raw, long long frame);
    /// The same with the frame's luma already reduced (estimate::ReduceLuma).
    void LookReduced(std::vector<float> reduced, long long frame);
    /// The frame just looked at is measured: whether it is the first measured of a shot other
    /// than the previous frame measured.
    bool Measured(long long frame);
    /// Every shot a frame measured is in, in order, their frames measured not counted.
    const std::vector<MeasuredShot>& Shots() const { return shots_; }

private:
    const FrameFormat& format_;
    bool looks_;
    estimate::CutFinder cuts_;
    std::vector<PIXEL_YC> decoded_;
    std::vector<MeasuredShot> shots_;
    long long first_looked_ = -1;
    long long cut_at_ = -1;  ///< the last cut found, at the frame it starts
    bool open_ = false;      ///< no cut since the last shot's last frame measured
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
/// count (a Y4M file, whose frames between are passed over with a seek), over `within` alone
/// when given, else the first ones; by fields if asked. Frames measured one after another (a
/// stream's, or every frame of a file) are looked at for cuts: where they cross one, the answer
/// is that of the longest shot among them alone. Spread frames are not (EstimateFile finds the
/// shots first), nor those the memory budget spread.
/// Fewer when what they show would take more than `budget` bytes (0: no bound). A read error
/// ends the measure and is kept in the result, not thrown; a file counted is read to its end,
/// so that one cut short past the last frame measured says so too.
/// Frames are measured on up to `threads` threads, with the same result for any number.
/// The chroma is taken to sit where `siting` says, else where the reader says.
ChromaEstimate EstimateFrames(FrameReader& reader, int frames, bool by_fields = false, std::uint64_t budget = 0,
                              int threads = 1, std::optional<ChromaSiting> siting = std::nullopt,
                              const MeasuredShot* within = nullptr);

/// Every shot of a reader's frames, in order, with its first and last frame: each frame read
/// for the cut finder, not decoded, up to the end or the first frame that cannot be read. The
/// frames' luma is reduced on up to `threads` threads, the frames read ahead for them held
/// within `budget` bytes (0: no bound); the cuts are the same for any number.
std::vector<MeasuredShot> ShotsOf(FrameReader& reader, int threads = 1, std::uint64_t budget = 0);

/// EstimateFrames on a file that `reader` reads and `path` names. Where its frames can be
/// counted, are more than asked and cut, which a first reading of every frame through an
/// opening of its own finds, the frames asked are spread over its longest shot alone (the one
/// of most frames; a tie, the first).
ChromaEstimate EstimateFile(const std::string& path, FrameReader& reader, int frames, bool by_fields,
                            std::uint64_t budget, int threads, std::optional<ChromaSiting> siting);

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
/// what they show take as much again, and measures them, the longest shot's alone where they
/// cross a cut. The frames read whole are left in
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
