#include "cli/estimate_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "cli/io/io.h"
#include "cli/io/y4m.h"
#include "cli/run/measure_pool.h"
#include "cli/run/memory.h"
#include "cli/run/thread.h"
#include "cli/run/scenes.h"
#include "estimate/decide.h"

#if TAV_WITH_PNG
#include "cli/io/png_io.h"
#endif

namespace tav {

namespace {

// Indexed by plane, 0 for Cb and 1 for Cr, as in the loops and index sums below.
const char* const kPlaneNames[2] = {"Cb", "Cr"};

// Views one component of an interleaved frame without copying: a pixel is read as three shorts, so
// `component` 0, 1 or 2 picks the start and the step is 3. The pitch counts shorts, not bytes: a
// width of 720 gives 2160. Rows must follow each other without padding, and the frame must outlive
// the view.
estimate::PlaneView ViewOf(const PIXEL_YC* frame, int w, int h, int component) {
    estimate::PlaneView v;
    v.data = reinterpret_cast<const short*>(frame) + component;
    v.width = w;
    v.height = h;
    v.pitch = static_cast<std::ptrdiff_t>(w) * 3;
    v.step = 3;
    return v;
}

/// The frames to measure out of `total`: `frames` of them, evenly spread, each in the middle
/// of its share.
std::vector<long long> Spread(long long total, int frames) {
    std::vector<long long> picks;
    // With no more frames than asked for, each one is taken, so the count of picks can be below
    // `frames`.
    if (total <= frames) {
        for (long long i = 0; i < total; ++i) {
            picks.push_back(i);
        }
        return picks;
    }
    // For 10 frames and 4 picks the products are 1.25, 3.75, 6.25 and 8.75, cut to 1, 3, 6 and 8.
    // Here `total` is above `frames`, so picks are more than one frame apart before cutting: they
    // rise without repeats, which the forward-only skipping in EstimateFrames relies on.
    for (int i = 0; i < frames; ++i) {
        picks.push_back(static_cast<long long>((i + 0.5) * static_cast<double>(total) / frames));
    }
    return picks;
}

std::string Number(double v, int decimals) {
    char buf[32];
    // Negative zero compares equal to 0.0 and is replaced by it, so it prints without a minus
    // sign.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v == 0.0 ? 0.0 : v);
    return buf;
}

}  // namespace

int ParseEstimateFrames(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    const std::string range = "1.." + std::to_string(kMaxEstimateFrames);
    // The whole text must be consumed: "12x" stops at the x and is refused here. A number too
    // large for int still has its digits consumed, so it passes this test and gets the range
    // message below, as "-5" does.
    if (first == last || ec == std::errc::invalid_argument || ptr != last) {
        throw UsageError("--frames '" + text + "' is not a whole number; give how many frames to measure, " + range);
    }
    if (ec == std::errc::result_out_of_range || value < 1 || value > kMaxEstimateFrames) {
        throw UsageError("--frames " + text + " is outside " + range);
    }
    return value;
}

// The three views share the frame's full size, so the estimator should have been made for chroma
// at luma resolution.
void AddWorkingFrame(estimate::Estimator& estimator, const PIXEL_YC* frame, int w, int h) {
    estimator.AddFrame(ViewOf(frame, w, h, 0), ViewOf(frame, w, h, 1), ViewOf(frame, w, h, 2));
}

// Auto looks at the reader's own type, so it must be asked of the Y4mReader itself: a ReplayReader
// wrapped round one fails the cast and counts as progressive.
bool MeasuresFields(const FrameReader& reader, FieldMode mode) {
    if (mode != FieldMode::Auto) {
        return mode != FieldMode::Frame;
    }
    const auto* y4m = dynamic_cast<const Y4mReader*>(&reader);
    return y4m != nullptr && y4m->Y4m().Header().interlace != Y4mInterlace::Progressive;
}

estimate::ChromaGrid SitingOf(ChromaLayout layout, const std::string& tag) {
    // Sites are measured in luma pixels from the centre of a chroma sample's group, so 0, 0 means
    // centred; that is also the answer for an unknown or empty tag.
    estimate::ChromaGrid grid{layout.fx, layout.fy, 0.0, 0.0};
    // A sample cosited with the first luma sample of its group sits half the group less one
    // pixel left of (or above) the group's centre.
    const double cosited_x = -0.5 * (layout.fx - 1), cosited_y = -0.5 * (layout.fy - 1);
    // Only the start of the tag is compared, so a longer tag such as 422p10 matches too. For 2
    // luma samples per chroma sample the cosited offset is -0.5, for the 4 of 411 it is -1.5.
    if (tag.rfind("420mpeg2", 0) == 0 || tag.rfind("422", 0) == 0 || tag.rfind("411", 0) == 0) {
        grid.site_x = cosited_x;
    } else if (tag.rfind("420paldv", 0) == 0) {
        grid.site_x = cosited_x;
        grid.site_y = cosited_y;
    }
    return grid;
}

estimate::ChromaGrid GridOf(const FrameFormat& format) {
    std::string tag;
    if (const auto* y4m = dynamic_cast<const Y4mFormat*>(&format)) {
        const std::string& line = y4m->Header().line;
        // Finds a header field that starts with C after a space; if there are several, the last
        // one wins. In " C422 I" the match is at 0 and the next space at 5, so 5 - 0 - 2 = 3
        // characters are taken, "422". Without such a field the tag stays empty and the chroma
        // counts as centred.
        for (std::size_t at = line.find(" C"); at != std::string::npos; at = line.find(" C", at + 1)) {
            const std::size_t end = line.find_first_of(" \n", at + 1);
            tag = line.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        }
    }
    return SitingOf(format.Chroma(), tag);
}

namespace {

/// What one thread measuring a frame holds beside the evidence: the frame as read and its
/// working samples, the estimator's pictures of it and the thread's stack. The
/// pictures are on the chroma grid, at half size above 700000 samples; a frame's pass holds
/// about 8 of them at its peak (measured), and this allows twice as many.
std::uint64_t BytesPerMeasuringThread(const FrameFormat& format) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(format.Width()) * format.Height();
    const std::uint64_t chroma = static_cast<std::uint64_t>(format.ChromaWidth()) * format.ChromaHeight();
    const std::uint64_t measured = chroma > 700000 ? chroma / 4 : chroma;
    const std::uint64_t decoded = format.Chroma().Subsampled() ? pixels * sizeof(short) + format.WorkBytes() : pixels * sizeof(PIXEL_YC);
    return format.StoredBytes() + decoded + 16 * measured * sizeof(float) + kThreadReservation;
}

/// One frame's planes handed to the estimators: whole, or each field to its own. A subsampled
/// frame is measured on its chroma planes as stored, at their own resolution and siting.
/// Frames are measured on up to `threads` workers at once and pooled in the order they were
/// given, each as the budget would have let it be measured one at a time: every number of
/// threads gives the same estimate of the same frames.
class Measure {
public:
    /// `budget`: the bytes what the frames show may take; 0, no bound. The frames being
    /// measured take as much again at most: as many threads as that holds, one at least.
    Measure(const FrameFormat& format, bool by_fields, std::uint64_t budget, int threads = 1)
        : format_(format), by_fields_(by_fields), budget_(budget),
          pool_(budget == 0 ? threads
                            : static_cast<int>(std::clamp<std::uint64_t>(budget / BytesPerMeasuringThread(format), 1,
                                                                         static_cast<std::uint64_t>(std::max(threads, 1))))) {
        const estimate::ChromaGrid grid = GridOf(format);
        for (int i = 0; i < (by_fields ? 2 : 1); ++i) {
            estimators_.push_back(std::make_unique<estimate::Estimator>(grid));
        }
        for (int t = 0; t < pool_.Threads(); ++t) {
            workspaces_.push_back(std::make_unique<estimate::Workspace>());
        }
    }

    /// Whether one more frame could take what the budget has left, as it would be measured
    /// after every frame before it; waits for frames in flight as far as that needs, and for a
    /// free thread. The first frame is always measured, so that there is an estimate at all.
    bool Full() {
        for (;;) {
            if (cut_) {
                return true;
            }
            if (in_flight_.size() >= Limit()) {
                PoolOldest();
                continue;
            }
            if (in_flight_.empty()) {
                cut_ = Over();
                return cut_;
            }
            // Frames in flight count as much as the costliest so far: it is sure to fit then.
            if (budget_ == 0 || Bytes() + (in_flight_.size() + 1) * most_added_ <= budget_) {
                return false;
            }
            PoolOldest();
        }
    }

    /// How many frames the budget holds, were each to show as much as the costliest so far.
    long long FramesThatFit() {
        Drain();
        if (budget_ == 0 || most_added_ == 0) {
            return std::numeric_limits<long long>::max();
        }
        return std::max<long long>(1, static_cast<long long>(budget_ / most_added_));
    }

    /// Gives a frame to be measured; `position`, where the input stands after it.
    void Add(const RawFrame& raw, long long position = 0) {
        RawFrame copy = raw;
        Take(copy, position);
    }

    /// The same, taking the frame's bytes: `raw` is left a buffer to read the next frame into.
    void Take(RawFrame& raw, long long position = 0) {
        while (in_flight_.size() >= Limit()) {
            PoolOldest();
        }
        std::unique_ptr<Slot> slot;
        if (free_.empty()) {
            slot = std::make_unique<Slot>();
        } else {
            slot = std::move(free_.back());
            free_.pop_back();
        }
        std::swap(slot->raw, raw);
        slot->position = position;
        Slot* const s = slot.get();
        in_flight_.push_back(std::move(slot));
        pool_.Give([this, s](int worker) { MeasureSlot(*s, *workspaces_[worker]); });
    }

    /// Whether the budget stopped the measure, and where the input stood after the last frame
    /// it let be measured.
    bool Cut() const { return cut_; }
    long long CutAt() const { return cut_at_; }

    void Finish(ChromaEstimate& out) {
        Drain();
        if (cut_) {
            // Frames read ahead past the one the budget stopped at were never measured.
            out.frames_used = pooled_;
            out.capped_at = budget_;
        }
        out.by_fields = by_fields_;
        if (by_fields_) {
            out.field[0] = estimators_[0]->Get();
            out.field[1] = estimators_[1]->Get();
        } else {
            out.result = estimators_[0]->Get();
        }
    }

private:
    struct Slot {
        RawFrame raw;
        long long position = 0;
        std::vector<PIXEL_YC> frame;
        std::vector<short> luma;
        WorkFrame work;
        estimate::FrameEvidence evidence[2];
        bool measured[2] = {false, false};
    };

    std::uint64_t Bytes() const {
        std::uint64_t bytes = 0;
        for (const auto& e : estimators_) {
            bytes += e->EvidenceBytes();
        }
        return bytes;
    }

    /// Whether the next frame would overflow the budget, going by the frames pooled.
    bool Over() const { return budget_ != 0 && pooled_ > 0 && Bytes() + most_added_ > budget_; }

    /// Until the luma's blur is chosen, each frame's measure depends on the one before.
    std::size_t Limit() const {
        for (const auto& e : estimators_) {
            if (!e->Settled()) {
                return 1;
            }
        }
        return static_cast<std::size_t>(pool_.Threads());
    }

    void Drain() {
        while (!in_flight_.empty()) {
            PoolOldest();
        }
    }

    /// Pools the oldest frame in flight, unless the budget would have stopped before it.
    void PoolOldest() {
        std::unique_ptr<Slot> slot = std::move(in_flight_.front());
        in_flight_.pop_front();
        pool_.CollectOldest();
        if (!cut_) {
            cut_ = Over();
        }
        if (!cut_) {
            const std::uint64_t before = Bytes();
            for (std::size_t i = 0; i < estimators_.size(); ++i) {
                if (slot->measured[i]) {
                    estimators_[i]->Pool(std::move(slot->evidence[i]));
                }
            }
            ++pooled_;
            cut_at_ = slot->position;
            most_added_ = std::max(most_added_, Bytes() - before);
        }
        free_.push_back(std::move(slot));
    }

    /// On a worker: decodes the slot's frame and measures it, reading nothing but the slot and
    /// the estimators' chosen blur.
    void MeasureSlot(Slot& s, estimate::Workspace& workspace) const {
        const int w = format_.Width(), h = format_.Height();
        // Sized by the frame read whole, not by the header: a header of a few bytes can claim
        // a picture of hundreds of megabytes that never comes.
        estimate::PlaneView y, cb, cr;
        if (format_.Chroma().Subsampled()) {
            // The planes as stored: the luma alone, not a whole picture made for it.
            format_.DecodeLuma(s.raw, s.luma);
            format_.DecodeWork(s.raw, s.work);
            const int cw = format_.ChromaWidth(), ch = format_.ChromaHeight();
            y = {s.luma.data(), w, h, w, 1};
            cb = {s.work.chroma.data(), cw, ch, cw, 1};
            cr = {s.work.chroma.data() + static_cast<std::size_t>(cw) * ch, cw, ch, cw, 1};
        } else {
            s.frame.resize(static_cast<std::size_t>(w) * h);
            format_.Decode(s.raw, s.frame.data(), w);
            y = ViewOf(s.frame.data(), w, h, 0);
            cb = ViewOf(s.frame.data(), w, h, 1);
            cr = ViewOf(s.frame.data(), w, h, 2);
        }
        s.measured[0] = s.measured[1] = false;
        if (!by_fields_) {
            s.evidence[0] = estimators_[0]->Measure(y, cb, cr, &workspace);
            s.measured[0] = true;
            return;
        }
        const int fy = format_.Chroma().fy;
        for (int parity = 0; parity < 2; ++parity) {
            estimate::PlaneView fl = estimate::FieldOf(y, parity), fcb = estimate::FieldOf(cb, parity),
                                fcr = estimate::FieldOf(cr, parity);
            // A field of an odd number of chroma rows can hold one luma row too many or too few
            // for its chroma; the rows both have are measured.
            fl.height = std::min(fl.height, fcb.height * fy);
            fcb.height = fcr.height = std::min(fcb.height, (fl.height + fy - 1) / fy);
            if (fl.height > 0 && fcb.height > 0) {
                s.evidence[parity] = estimators_[parity]->Measure(fl, fcb, fcr, &workspace);
                s.measured[parity] = true;
            }
        }
    }

    const FrameFormat& format_;
    bool by_fields_;
    std::uint64_t budget_;
    long long pooled_ = 0;
    std::uint64_t most_added_ = 0;  // the most one frame added to Bytes()
    bool cut_ = false;
    long long cut_at_ = 0;
    std::vector<std::unique_ptr<estimate::Estimator>> estimators_;
    std::vector<std::unique_ptr<estimate::Workspace>> workspaces_;
    std::deque<std::unique_ptr<Slot>> in_flight_;
    std::vector<std::unique_ptr<Slot>> free_;
    // Last, so that its workers are joined before anything they measure into goes.
    MeasurePool pool_;
};

}  // namespace

std::vector<long long> SpreadFrames(long long total, int frames) { return Spread(total, frames); }

struct FrameMeasure::Impl : Measure {
    using Measure::Measure;
};

FrameMeasure::FrameMeasure(const FrameFormat& format, bool by_fields, std::uint64_t budget)
    : impl_(std::make_unique<Impl>(format, by_fields, budget)) {}
FrameMeasure::~FrameMeasure() = default;
bool FrameMeasure::Full() const { return impl_->Full(); }
void FrameMeasure::Add(const RawFrame& raw) { impl_->Add(raw); }
void FrameMeasure::Finish(ChromaEstimate& out) const { impl_->Finish(out); }

ChromaEstimate EstimateFrames(FrameReader& reader, int frames, bool by_fields, std::uint64_t budget, int threads) {
    Measure measure(reader.Format(), by_fields, budget, threads);
    RawFrame raw;
    ChromaEstimate out;
    out.frames_asked = frames;
    out.frames_total = reader.FrameCount();
    auto* y4m = dynamic_cast<Y4mReader*>(&reader);
    // A count of none may hide one frame cut short: reading it says so.
    if (out.frames_total && *out.frames_total > 0 && y4m != nullptr) {
        long long at = 0;
        bool ended = false;
        std::vector<long long> picks = Spread(*out.frames_total, frames);
        for (std::size_t i = 0; i < picks.size(); ++i) {
            if (measure.Full()) {
                out.capped_at = budget;
                out.frames_spanned = at;
                break;
            }
            while (at < picks[i] && Reading([&] { return y4m->Skip(); }, out.read_error)) {
                ++at;
            }
            if (at < picks[i] || !Reading([&] { return reader.Read(raw); }, out.read_error)) {
                ended = true;
                break;
            }
            ++at;
            measure.Take(raw, at);
            ++out.frames_used;
            const long long fit = i == 0 ? measure.FramesThatFit() : 0;
            if (i == 0 && fit < static_cast<long long>(picks.size())) {
                // The budget holds fewer frames than asked, going by the first: those it holds
                // are spread over the whole file, not taken from its start. A tenth is left for
                // frames that show more than the first.
                const int planned = static_cast<int>(std::max<long long>(1, fit * 9 / 10));
                std::vector<long long> fewer = Spread(*out.frames_total, planned);
                fewer.erase(fewer.begin(), std::lower_bound(fewer.begin(), fewer.end(), at));
                fewer.insert(fewer.begin(), picks[0]);
                picks = std::move(fewer);
                out.capped_at = budget;
            }
        }
        // Passing over a frame does not read it, so a file cut short after its last whole
        // frame is found by reading on from there.
        while (!ended && at < *out.frames_total && Reading([&] { return y4m->Skip(); }, out.read_error)) {
            ++at;
        }
        if (!ended && !out.read_error) {
            Reading([&] { return reader.Read(raw); }, out.read_error);
        }
        measure.Finish(out);
        if (measure.Cut()) {
            out.frames_spanned = measure.CutAt();
        }
        return out;
    } else {
        while (out.frames_used < frames) {
            if (measure.Full()) {
                out.capped_at = budget;
                break;
            }
            if (!Reading([&] { return reader.Read(raw); }, out.read_error)) {
                break;
            }
            measure.Take(raw);
            ++out.frames_used;
        }
    }
    measure.Finish(out);
    return out;
}

ChromaEstimate EstimateAhead(FrameReader& reader, int frames, std::uint64_t budget, std::deque<RawFrame>& held,
                             bool by_fields, int threads) {
    Measure measure(reader.Format(), by_fields, budget, threads);
    // The first frames, never spread: no count of the whole goes with them.
    ChromaEstimate out;
    out.frames_asked = frames;
    const std::uint64_t each = reader.Format().StoredBytes();
    const long long fit = std::max<long long>(1, static_cast<long long>(budget / std::max<std::uint64_t>(each, 1)));
    while (out.frames_used < frames) {
        if (out.frames_used >= fit || measure.Full()) {
            out.capped_at = budget;
            break;
        }
        RawFrame raw;
        if (!Reading([&] { return reader.Read(raw); }, out.read_error)) {
            break;
        }
        measure.Add(raw);
        held.push_back(std::move(raw));
        ++out.frames_used;
    }
    measure.Finish(out);
    return out;
}

bool ReplayReader::Read(RawFrame& raw) {
    if (!held_.empty()) {
        raw = std::move(held_.front());
        held_.pop_front();
        return true;
    }
    if (pending_) {
        std::rethrow_exception(pending_);
    }
    return base_->Read(raw);
}

std::string FramesMeasured(const ChromaEstimate& e) {
    const std::string count = std::to_string(e.frames_used) + (e.frames_used == 1 ? " frame" : " frames");
    std::string text = e.uncounted ? "the first " + count : count;
    if (e.frames_total && *e.frames_total > e.frames_used) {
        const std::string total = std::to_string(*e.frames_total);
        if (e.frames_spanned == 0) {
            text += " spread over " + total;
        } else if (e.frames_spanned > e.frames_used) {
            text += " spread over the first " + std::to_string(e.frames_spanned) + " of " + total;
        } else {
            text = "the first " + count + " of " + total;
        }
    }
    if (e.uncounted) {
        text += " (the file's FRAME lines are not all alike, so its frames could not be counted to spread the "
                "measure over them)";
    }
    if (e.capped_at) {
        text += ", as many of the " + std::to_string(e.frames_asked) + " asked as fit the memory budget for measuring (" +
                std::to_string(*e.capped_at >> 20) + " MiB)";
    }
    return text;
}

ChromaEstimate EstimateInput(const EstimateOptions& options) {
    if (options.input.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    InputFile in(options.input);
    if (InputIsPng(in.get(), options.input)) {
#if TAV_WITH_PNG
        PngPicture picture = DecodePngPicture(ReadPngStream(in.get(), in.Name()), in.Name());
        const Matrix matrix = options.matrix.value_or(DefaultMatrix(picture.height));
        PngReader reader(std::move(picture), matrix);
        return EstimateFrames(reader, 1, MeasuresFields(reader, options.fields));
#else
        throw Error("this build reads Y4M only; " + in.Name() + " is a PNG image");
#endif
    }
    Y4mReader reader(in.get(), in.Name(), in.Size());
    // Half the budget for what the frames show; the frame being measured and the estimator's
    // working pictures take the rest.
    const int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ChromaEstimate e =
        EstimateFrames(reader, options.frames, MeasuresFields(reader, options.fields), MemoryBudget() / 2, threads);
    e.uncounted = in.Size() && !e.frames_total;
    if (e.frames_used == 0) {
        if (e.read_error) {
            std::rethrow_exception(e.read_error);
        }
        throw Error(in.Name() + " holds no frames");
    }
    return e;
}

std::string EstimateJson(const estimate::Result& r) {
    const estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
    const char* names[2] = {"cb", "cr"};
    const AutoOffsets chosen = ChooseOffsets(r);
    std::string offsets, displacement, confidence, apply;
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& e = *planes[p];
        const std::string sep = p == 0 ? "" : ", ";
        offsets += sep + "\"" + names[p] + "\": [" + std::to_string(estimate::CorrectionOf(e.h.shift)) + ", " +
                   std::to_string(estimate::CorrectionOf(e.v.shift)) + "]";
        displacement += sep + "\"" + names[p] + "\": [" + Number(e.h.shift, 3) + ", " + Number(e.v.shift, 3) + "]";
        confidence += sep + "\"" + names[p] + "\": [" + Number(e.h.confidence, 2) + ", " + Number(e.v.confidence, 2) + "]";
        apply += sep + "\"" + names[p] + "\": [" + std::to_string(chosen.value[2 * p]) + ", " +
                 std::to_string(chosen.value[2 * p + 1]) + "]";
    }
    return "{\"offsets\": {" + offsets + "},\n \"displacement\": {" + displacement + "},\n \"confidence\": {" +
           confidence + "},\n \"apply\": {" + apply + "}}\n";
}

std::string EstimateJson(const ChromaEstimate& e) {
    if (!e.by_fields) {
        return EstimateJson(e.result);
    }
    std::string top = EstimateJson(e.field[0]), bottom = EstimateJson(e.field[1]);
    // Each object ends in a newline, which is taken off so that the comma and bracket can follow
    // directly. Changing how the single object ends means changing this too.
    top.pop_back();
    bottom.pop_back();
    return "{\"fields\": [" + top + ",\n " + bottom + "]}\n";
}

AutoOffsets ChooseOffsets(const estimate::Result& r) {
    AutoOffsets a{};
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    const std::array<estimate::Decision, 4> decided = estimate::Decide(r);
    for (int i = 0; i < 4; ++i) {
        const estimate::Decision& d = decided[i];
        a.value[i] = d.correction;
        a.uncertain[i] = d.correction == 0 && (d.proposed != 0 || axes[i]->miss >= 0.5);
    }
    return a;
}

namespace {

/// "--cb H,V; --cr H,V" as chosen, and the axes left at 0 added to `low`.
std::string Choice(const estimate::Result& r, const AutoOffsets& chosen, const bool explicit_plane[2], const char* where,
                   const char* field, std::string& low) {
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    std::string text;
    for (int p = 0; p < 2; ++p) {
        text += std::string(p == 0 ? "" : "; ") + "--" + (p == 0 ? "cb" : "cr") + where + " ";
        if (explicit_plane[p]) {
            text += "as given";
            continue;
        }
        text += std::to_string(chosen.value[2 * p]) + "," + std::to_string(chosen.value[2 * p + 1]);
        for (int a = 0; a < 2; ++a) {
            const int i = 2 * p + a;
            if (chosen.uncertain[i]) {
                low += std::string(low.empty() ? "" : ", ") + field + kPlaneNames[p] +
                       (a == 0 ? " horizontal" : " vertical") + " (confidence " + Number(axes[i]->confidence, 2) + ")";
            }
        }
    }
    return text;
}

}  // namespace

std::string AutoMessage(const ChromaEstimate& e, const AutoOffsets& chosen, const bool explicit_plane[2],
                        const AutoOffsets* bottom, const bool* explicit_bottom) {
    std::string text = "estimated on " + FramesMeasured(e);
    std::string low;
    if (e.by_fields && bottom != nullptr) {
        text += ", field by field: " + Choice(e.field[0], chosen, explicit_plane, "", "top field ", low) + "; " +
                Choice(e.field[1], *bottom, explicit_bottom != nullptr ? explicit_bottom : explicit_plane, "-bottom",
                       "bottom field ", low);
    } else {
        text += ": " + Choice(e.result, chosen, explicit_plane, "", "", low);
    }
    if (!low.empty()) {
        text += "; left at 0, too uncertain: " + low;
    }
    return text;
}

namespace {

// Positive figures mean right and down, and the sign is printed either way. `down` is the unit of
// the vertical figure, because a field's lines are not the frame's pixels.
void PrintPlanes(const estimate::Result& r, const char* indent, const char* down) {
    const estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& pe = *planes[p];
        std::printf("%s%s sits %+.2f px right, %+.2f %s down   (confidence %.2f horizontal, %.2f vertical)\n", indent,
                    kPlaneNames[p], pe.h.shift, pe.v.shift, down, pe.h.confidence, pe.v.confidence);
    }
}

void PrintUntrusted(const estimate::Result& r, const AutoOffsets& chosen, const char* where) {
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    for (int i = 0; i < 4; ++i) {
        if (chosen.uncertain[i]) {
            std::printf("  (%s%s %s left at 0: at confidence %.2f a correction is more likely to hurt than to help)\n",
                        where, kPlaneNames[i / 2], i % 2 == 0 ? "horizontal" : "vertical", axes[i]->confidence);
        }
    }
}

void PrintEstimate(const ChromaEstimate& e, bool json) {
    if (json) {
        std::fputs(EstimateJson(e).c_str(), stdout);
        return;
    }
    std::printf("Measured on %s%s", FramesMeasured(e).c_str(),
                e.by_fields ? ", field by field (vertical figures in field lines).\n" : ".\n");
    if (!e.by_fields) {
        PrintPlanes(e.result, "  ", "px");
        const AutoOffsets chosen = ChooseOffsets(e.result);
        std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d INPUT OUTPUT\n", chosen.value[0], chosen.value[1],
                    chosen.value[2], chosen.value[3]);
        PrintUntrusted(e.result, chosen, "");
        return;
    }
    const char* names[2] = {"Top field", "Bottom field"};
    for (int f = 0; f < 2; ++f) {
        std::printf("  %s:\n", names[f]);
        PrintPlanes(e.field[f], "    ", "lines");
    }
    const AutoOffsets top = ChooseOffsets(e.field[0]), bottom = ChooseOffsets(e.field[1]);
    std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d --cb-bottom %d,%d "
                "--cr-bottom %d,%d INPUT OUTPUT\n",
                top.value[0], top.value[1], top.value[2], top.value[3], bottom.value[0], bottom.value[1], bottom.value[2],
                bottom.value[3]);
    PrintUntrusted(e.field[0], top, "top field ");
    PrintUntrusted(e.field[1], bottom, "bottom field ");
}

}  // namespace

void PrintEstimateText(const ChromaEstimate& estimate) { PrintEstimate(estimate, false); }

std::string MeasureOutOfMemory(const FrameFormat& format, const char* remedy) {
    return "not enough memory to measure a " + std::to_string(format.Width()) + "x" + std::to_string(format.Height()) +
           " frame (the estimator's pictures of it do not fit the limit on memory): raise the limit, " + remedy;
}

void RunEstimate(const EstimateOptions& options) {
    if (options.scenes) {
        RunEstimateScenes(options);
        return;
    }
    ChromaEstimate e;
    try {
        e = EstimateInput(options);
    } catch (const std::bad_alloc&) {
        throw Error("not enough memory to measure the frames of " + options.input +
                    " (the estimator's pictures of one do not fit the limit on memory): raise the limit, or measure "
                    "a smaller picture");
    }
    PrintEstimate(e, options.json);
    if (e.read_error) {
        // The estimate of the frames read stands; the input's fault is still a failure.
        std::fflush(stdout);
        std::rethrow_exception(e.read_error);
    }
}

}  // namespace tav
