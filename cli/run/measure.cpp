#include "cli/run/measure.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "cli/io/io.h"
#include "cli/io/open.h"
#include "cli/run/measure_pool.h"
#include "cli/run/thread.h"

namespace tav {

namespace {

/// The last of `spare` when there is one, else a new one: frames' storage is kept for the next.
template <typename T>
std::unique_ptr<T> Reused(std::vector<std::unique_ptr<T>>& spare) {
    if (spare.empty()) {
        return std::make_unique<T>();
    }
    std::unique_ptr<T> p = std::move(spare.back());
    spare.pop_back();
    return p;
}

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
    if (total <= frames) {
        for (long long i = 0; i < total; ++i) {
            picks.push_back(i);
        }
        return picks;
    }
    for (int i = 0; i < frames; ++i) {
        picks.push_back(static_cast<long long>((i + 0.5) * static_cast<double>(total) / frames));
    }
    return picks;
}


}  // namespace

estimate::LumaView LumaOf(const FrameFormat& format, const RawFrame& raw, std::vector<PIXEL_YC>& decoded) {
    estimate::LumaView v;
    v.width = format.Width();
    v.height = format.Height();
    if (const int bits = format.StoredLumaBits(); bits > 0) {
        v.data = raw.bytes.data();
        v.kind = bits > 8 ? estimate::LumaView::Kind::U16 : estimate::LumaView::Kind::U8;
        v.pitch = v.width;
        v.white = (1 << bits) - 1;
        return v;
    }
    decoded.resize(static_cast<std::size_t>(v.width) * v.height);
    format.Decode(raw, decoded.data(), v.width);
    v.data = &decoded.data()->y;
    v.kind = estimate::LumaView::Kind::S16;
    v.pitch = static_cast<std::ptrdiff_t>(v.width) * 3;
    v.step = 3;
    v.white = 4096;
    return v;
}

void ShotLog::Look(const RawFrame& raw, long long frame) {
    LookReduced(looks_ ? estimate::ReduceLuma(LumaOf(format_, raw, decoded_)) : std::vector<float>{}, frame);
}

void ShotLog::LookReduced(std::vector<float> reduced, long long frame) {
    if (first_looked_ < 0) {
        first_looked_ = frame;
    }
    if (looks_ && cuts_.AddReduced(std::move(reduced))) {
        cut_at_ = frame;
        open_ = false;
    }
    if (open_) {
        shots_.back().last = frame;
    }
}

bool ShotLog::Measured(long long frame) {
    if (open_) {
        return false;
    }
    shots_.push_back({cut_at_ >= 0 ? cut_at_ : first_looked_, frame, 0});
    open_ = true;
    return shots_.size() > 1;
}

std::size_t LongestShot(const std::vector<MeasuredShot>& shots) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < shots.size(); ++i) {
        if (shots[i].measured > shots[best].measured) {
            best = i;
        }
    }
    return best;
}

void AddWorkingFrame(estimate::Estimator& estimator, const PIXEL_YC* frame, int w, int h) {
    estimator.AddFrame(ViewOf(frame, w, h, 0), ViewOf(frame, w, h, 1), ViewOf(frame, w, h, 2));
}

bool MeasuresFields(const FrameReader& reader, FieldMode mode) {
    if (mode != FieldMode::Auto) {
        return mode != FieldMode::Frame;
    }
    const std::optional<FieldOrder> order = reader.Fields();
    return order && *order != FieldOrder::Progressive;
}

ChromaSiting TakeSiting(const FrameReader& reader, std::optional<ChromaSiting> asked, ChromaEstimate& out) {
    const ChromaSiting siting = asked.value_or(reader.Siting());
    out.siting_given = asked.has_value();
    out.layout = reader.Format().Chroma();
    out.siting.reset();
    if (reader.Format().Chroma().Subsampled()) {
        out.siting = siting;
    }
    return siting;
}

estimate::ChromaGrid GridOf(ChromaLayout layout, ChromaSiting siting) {
    estimate::ChromaGrid grid{layout.fx, layout.fy, 0.0, 0.0};
    // A sample cosited with the first luma sample of its group sits half the group less one
    // pixel left of (or above) the group's centre.
    const double cosited_x = -0.5 * (layout.fx - 1), cosited_y = -0.5 * (layout.fy - 1);
    if (siting != ChromaSiting::Centre) {
        grid.site_x = cosited_x;
    }
    if (siting == ChromaSiting::TopLeft) {
        grid.site_y = cosited_y;
    }
    return grid;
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
/// threads gives the same estimate of the same frames. Frames said to start a new shot go to
/// estimators of their own, so that no answer blends shots.
class Measure {
public:
    /// `budget`: the bytes what the frames show may take; 0, no bound. The frames being
    /// measured take as much again at most: as many threads as that holds, one at least.
    Measure(const FrameFormat& format, const estimate::ChromaGrid& grid, bool by_fields, std::uint64_t budget,
            int threads = 1)
        : format_(format), grid_(grid), by_fields_(by_fields), budget_(budget),
          pool_(budget == 0 ? threads
                            : static_cast<int>(std::clamp<std::uint64_t>(budget / BytesPerMeasuringThread(format), 1,
                                                                         static_cast<std::uint64_t>(std::max(threads, 1))))) {
        StartShot();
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

    /// Gives a frame to be measured; `position`, where the input stands after it; `new_shot`,
    /// whether a cut lies between it and the frame given before.
    void Add(const RawFrame& raw, long long position = 0, bool new_shot = false) {
        RawFrame copy = raw;
        Take(copy, position, new_shot);
    }

    /// The same, taking the frame's bytes: `raw` is left a buffer to read the next frame into.
    void Take(RawFrame& raw, long long position = 0, bool new_shot = false) {
        if (new_shot) {
            // Its blur is not chosen yet: the frames in flight are pooled first (Limit).
            StartShot();
        }
        while (in_flight_.size() >= Limit()) {
            PoolOldest();
        }
        std::unique_ptr<Slot> slot = Reused(free_);
        std::swap(slot->raw, raw);
        slot->position = position;
        slot->shot = shots_.back().get();
        Slot* const s = slot.get();
        in_flight_.push_back(std::move(slot));
        pool_.Give([this, s](int worker) { MeasureSlot(*s, *workspaces_[worker]); });
    }

    /// Whether the budget stopped the measure, and where the input stood after the last frame
    /// it let be measured.
    bool Cut() const { return cut_; }
    long long CutAt() const { return cut_at_; }

    /// `spans`: a shot a shot started, where each lies among the frames looked at; none when
    /// no frame given started one.
    void Finish(ChromaEstimate& out, std::vector<MeasuredShot> spans = {}) {
        Drain();
        if (cut_) {
            // Frames read ahead past the one the budget stopped at were never measured.
            out.frames_used = pooled_;
            out.capped_at = budget_;
        }
        // A shot whose frames were all past where the budget stopped holds nothing.
        std::vector<const Shot*> held;
        out.shots.clear();
        out.answer_shot = 0;
        for (std::size_t i = 0; i < shots_.size(); ++i) {
            if (shots_[i]->pooled > 0 || i == 0) {
                held.push_back(shots_[i].get());
                MeasuredShot span = i < spans.size() ? spans[i] : MeasuredShot{};
                span.measured = shots_[i]->pooled;
                out.shots.push_back(span);
            }
        }
        const Shot* answer = shots_[0].get();
        if (out.shots.size() > 1) {
            out.answer_shot = LongestShot(out.shots);
            answer = held[out.answer_shot];
        } else {
            out.shots.clear();
        }
        out.by_fields = by_fields_;
        if (by_fields_) {
            out.field[0] = answer->estimators[0]->Get();
            out.field[1] = answer->estimators[1]->Get();
        } else {
            out.result = answer->estimators[0]->Get();
        }
    }

private:
    /// The estimators of one shot: one, or one a field.
    struct Shot {
        std::vector<std::unique_ptr<estimate::Estimator>> estimators;
        long long pooled = 0;
    };

    struct Slot {
        RawFrame raw;
        long long position = 0;
        Shot* shot = nullptr;
        std::vector<PIXEL_YC> frame;
        std::vector<short> luma;
        WorkFrame work;
        estimate::FrameEvidence evidence[2];
        bool measured[2] = {false, false};
    };

    void StartShot() {
        auto shot = std::make_unique<Shot>();
        for (int i = 0; i < (by_fields_ ? 2 : 1); ++i) {
            shot->estimators.push_back(std::make_unique<estimate::Estimator>(grid_));
        }
        shots_.push_back(std::move(shot));
    }

    std::uint64_t Bytes() const {
        std::uint64_t bytes = 0;
        for (const auto& shot : shots_) {
            for (const auto& e : shot->estimators) {
                bytes += e->EvidenceBytes();
            }
        }
        return bytes;
    }

    /// Whether the next frame would overflow the budget, going by the frames pooled.
    bool Over() const { return budget_ != 0 && pooled_ > 0 && Bytes() + most_added_ > budget_; }

    /// Until the luma's blur is chosen, each frame's measure depends on the one before. The
    /// frames in flight are all of the last shot, which drained those before it.
    std::size_t Limit() const {
        for (const auto& e : shots_.back()->estimators) {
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
            Shot& shot = *slot->shot;
            for (std::size_t i = 0; i < shot.estimators.size(); ++i) {
                if (slot->measured[i]) {
                    shot.estimators[i]->Pool(std::move(slot->evidence[i]));
                }
            }
            ++shot.pooled;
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
        const auto& estimators = s.shot->estimators;
        if (!by_fields_) {
            s.evidence[0] = estimators[0]->Measure(y, cb, cr, &workspace);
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
                s.evidence[parity] = estimators[parity]->Measure(fl, fcb, fcr, &workspace);
                s.measured[parity] = true;
            }
        }
    }

    const FrameFormat& format_;
    estimate::ChromaGrid grid_;
    bool by_fields_;
    std::uint64_t budget_;
    long long pooled_ = 0;
    std::uint64_t most_added_ = 0;  // the most one frame added to Bytes()
    bool cut_ = false;
    long long cut_at_ = 0;
    std::vector<std::unique_ptr<Shot>> shots_;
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

FrameMeasure::FrameMeasure(const FrameFormat& format, const estimate::ChromaGrid& grid, bool by_fields,
                           std::uint64_t budget)
    : impl_(std::make_unique<Impl>(format, grid, by_fields, budget)) {}
FrameMeasure::~FrameMeasure() = default;
bool FrameMeasure::Full() const { return impl_->Full(); }
void FrameMeasure::Add(const RawFrame& raw) { impl_->Add(raw); }
void FrameMeasure::Finish(ChromaEstimate& out) const { impl_->Finish(out); }

ChromaEstimate EstimateFrames(FrameReader& reader, int frames, bool by_fields, std::uint64_t budget, int threads,
                              std::optional<ChromaSiting> siting, const MeasuredShot* within) {
    ChromaEstimate out;
    Measure measure(reader.Format(), GridOf(reader.Format().Chroma(), TakeSiting(reader, siting, out)), by_fields,
                    budget, threads);
    RawFrame raw;
    out.frames_asked = frames;
    out.frames_total = reader.FrameCount();
    // A count of none may hide one frame cut short: reading it says so.
    if (out.frames_total && *out.frames_total > 0) {
        const long long file_frames = *out.frames_total;
        // Within one shot, the frames are spread over it alone, counted from its first.
        const long long first = within ? within->first : 0;
        if (within) {
            out.frames_total = within->last - within->first + 1;
        }
        auto spread = [&](int n) {
            std::vector<long long> picks = Spread(*out.frames_total, n);
            for (long long& p : picks) {
                p += first;
            }
            return picks;
        };
        long long at = 0;
        bool ended = false;
        std::vector<long long> picks = spread(frames);
        // Every frame measured, one after another: the cut finder sees each. Frames spread
        // over a file are not (EstimateFile finds its shots first).
        bool consecutive = !within && *out.frames_total <= frames;
        ShotLog shots(reader.Format(), consecutive && *out.frames_total > 1);
        for (std::size_t i = 0; i < picks.size(); ++i) {
            if (measure.Full()) {
                out.capped_at = budget;
                out.frames_spanned = at - first;
                break;
            }
            while (at < picks[i] && Reading([&] { return reader.Skip(); }, out.read_error)) {
                ++at;
            }
            if (at < picks[i] || !Reading([&] { return reader.Read(raw); }, out.read_error)) {
                ended = true;
                break;
            }
            bool new_shot = false;
            if (consecutive) {
                shots.Look(raw, at);
                new_shot = shots.Measured(at);
            }
            ++at;
            measure.Take(raw, at, new_shot);
            ++out.frames_used;
            const long long fit = i == 0 ? measure.FramesThatFit() : 0;
            if (i == 0 && fit < static_cast<long long>(picks.size())) {
                // The budget holds fewer frames than asked, going by the first: those it holds
                // are spread over the whole file, not taken from its start. A tenth is left for
                // frames that show more than the first.
                const int planned = static_cast<int>(std::max<long long>(1, fit * 9 / 10));
                std::vector<long long> fewer = spread(planned);
                fewer.erase(fewer.begin(), std::lower_bound(fewer.begin(), fewer.end(), at));
                fewer.insert(fewer.begin(), picks[0]);
                picks = std::move(fewer);
                out.capped_at = budget;
                consecutive = false;
            }
        }
        // Passing over a frame does not read it, so a file cut short after its last whole
        // frame is found by reading on from there.
        while (!ended && at < file_frames && Reading([&] { return reader.Skip(); }, out.read_error)) {
            ++at;
        }
        if (!ended && !out.read_error) {
            Reading([&] { return reader.Read(raw); }, out.read_error);
        }
        measure.Finish(out, shots.Shots());
        if (measure.Cut()) {
            out.frames_spanned = measure.CutAt() - first;
        }
        return out;
    } else {
        // Frames read one after another: the cut finder sees each.
        ShotLog shots(reader.Format(), frames > 1);
        while (out.frames_used < frames) {
            if (measure.Full()) {
                out.capped_at = budget;
                break;
            }
            if (!Reading([&] { return reader.Read(raw); }, out.read_error)) {
                break;
            }
            shots.Look(raw, out.frames_used);
            const bool new_shot = shots.Measured(out.frames_used);
            measure.Take(raw, 0, new_shot);
            ++out.frames_used;
        }
        measure.Finish(out, shots.Shots());
    }
    return out;
}

std::vector<MeasuredShot> ShotsOf(FrameReader& reader, int threads, std::uint64_t budget) {
    const FrameFormat& format = reader.Format();
    ShotLog log(format);
    // Reducing a frame costs about twice reading it: the reductions run side by side, and are
    // looked at in the frames' order.
    struct Frame {
        RawFrame raw;
        std::vector<PIXEL_YC> decoded;
        std::vector<float> reduced;
    };
    const std::uint64_t each = std::max<std::uint64_t>(format.StoredBytes(), 1);
    const int fit = budget == 0 ? threads : static_cast<int>(std::clamp<std::uint64_t>(budget / each, 1, std::max(threads, 1)));
    std::deque<std::unique_ptr<Frame>> flight;
    std::vector<std::unique_ptr<Frame>> spare;
    // After the frames, so that its workers are joined before the frames they reduce go.
    MeasurePool pool(fit);
    const std::size_t depth = static_cast<std::size_t>(pool.Threads());
    long long looked = 0;
    auto look = [&] {
        pool.CollectOldest();
        std::unique_ptr<Frame> f = std::move(flight.front());
        flight.pop_front();
        log.LookReduced(std::move(f->reduced), looked);
        log.Measured(looked++);
        spare.push_back(std::move(f));
    };
    std::exception_ptr error;  // met again by whoever measures the file
    for (;;) {
        if (flight.size() >= depth) {
            look();
        }
        std::unique_ptr<Frame> f = Reused(spare);
        if (!Reading([&] { return reader.Read(f->raw); }, error)) {
            break;
        }
        Frame* const p = f.get();
        flight.push_back(std::move(f));
        pool.Give([&format, p](int) { p->reduced = estimate::ReduceLuma(LumaOf(format, p->raw, p->decoded)); });
    }
    while (!flight.empty()) {
        look();
    }
    return log.Shots();
}

ChromaEstimate EstimateFile(const std::string& path, FrameReader& reader, int frames, bool by_fields,
                            std::uint64_t budget, int threads, std::optional<ChromaSiting> siting) {
    // Frames measured one after another find their own cuts.
    std::vector<MeasuredShot> shots;
    if (reader.FrameCount().value_or(0) > frames) {
        InputFile in(path);
        const OpenedInput opened = OpenInput(in, path, std::nullopt);
        shots = ShotsOf(*opened.reader, threads, budget / 4);
    }
    if (shots.size() <= 1) {
        return EstimateFrames(reader, frames, by_fields, budget, threads, siting);
    }
    for (MeasuredShot& s : shots) {
        s.measured = s.last - s.first + 1;
    }
    const std::size_t longest = LongestShot(shots);
    ChromaEstimate e = EstimateFrames(reader, frames, by_fields, budget, threads, siting, &shots[longest]);
    for (MeasuredShot& s : shots) {
        s.measured = 0;
    }
    shots[longest].measured = e.frames_used;
    e.shots = std::move(shots);
    e.answer_shot = longest;
    return e;
}

ChromaEstimate EstimateAhead(FrameReader& reader, int frames, std::uint64_t budget, std::deque<RawFrame>& held,
                             bool by_fields, int threads, std::optional<ChromaSiting> siting) {
    ChromaEstimate out;
    Measure measure(reader.Format(), GridOf(reader.Format().Chroma(), TakeSiting(reader, siting, out)), by_fields,
                    budget, threads);
    ShotLog shots(reader.Format(), frames > 1);
    // The first frames, never spread: no count of the whole goes with them.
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
        shots.Look(raw, out.frames_used);
        measure.Add(raw, 0, shots.Measured(out.frames_used));
        held.push_back(std::move(raw));
        ++out.frames_used;
    }
    measure.Finish(out, shots.Shots());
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

std::string MeasureOutOfMemory(const FrameFormat& format, const char* remedy) {
    return "not enough memory to measure a " + std::to_string(format.Width()) + "x" + std::to_string(format.Height()) +
           " frame (the estimator's pictures of it do not fit the limit on memory): raise the limit, " + remedy;
}

}  // namespace tav
