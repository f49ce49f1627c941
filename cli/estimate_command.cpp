/*
 * Measures how far the Cb and Cr planes sit from the luma on a choice of frames, and reports the
 * result as text, JSON or filter offsets. EstimateInput opens the input and passes a reader to
 * EstimateFrames; EstimateAhead does the same for a stream whose frames are needed again. Both
 * feed raw frames to a Measure, which decodes them and adds their planes to one estimator, or to
 * one per field, and fills a ChromaEstimate at the end. ChooseOffsets turns a result into four
 * offsets ordered Cb horizontal, Cb vertical, Cr horizontal, Cr vertical, the order the printing
 * code indexes by.
 */
#include "cli/estimate_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "cli/io/io.h"
#include "cli/io/y4m.h"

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

/// One frame's planes handed to the estimators: whole, or each field to its own. A subsampled
/// frame is measured on its chroma planes as stored, at their own resolution and siting.
class Measure {
public:
    // Keeps a reference to the format, so the reader that owns it must outlive this object.
    Measure(const FrameFormat& format, bool by_fields) : format_(format), by_fields_(by_fields) {
        const estimate::ChromaGrid grid = GridOf(format);
        // Both field estimators get the same grid; their index is the field's parity.
        for (int i = 0; i < (by_fields ? 2 : 1); ++i) {
            estimators_.push_back(std::make_unique<estimate::Estimator>(grid));
        }
        frame_.resize(static_cast<std::size_t>(format.Width()) * format.Height());
    }

    void Add(const RawFrame& raw) {
        const int w = format_.Width(), h = format_.Height();
        format_.Decode(raw, frame_.data(), w);
        estimate::PlaneView y = ViewOf(frame_.data(), w, h, 0), cb = ViewOf(frame_.data(), w, h, 1),
                            cr = ViewOf(frame_.data(), w, h, 2);
        if (format_.Chroma().Subsampled()) {
            // The chroma views into the decoded frame are replaced by views of the stored planes.
            // The buffer holds Cb and then Cr without a gap: with 360 x 240 chroma, Cr starts at
            // sample 86400. Luma still comes from the decoded frame.
            format_.DecodeWork(raw, work_);
            const int cw = format_.ChromaWidth(), ch = format_.ChromaHeight();
            cb = {work_.chroma.data(), cw, ch, cw, 1};
            cr = {work_.chroma.data() + static_cast<std::size_t>(cw) * ch, cw, ch, cw, 1};
        }
        if (!by_fields_) {
            estimators_[0]->AddFrame(y, cb, cr);
            return;
        }
        const int fy = format_.Chroma().fy;
        for (int parity = 0; parity < 2; ++parity) {
            estimate::PlaneView fl = estimate::FieldOf(y, parity), fcb = estimate::FieldOf(cb, parity),
                                fcr = estimate::FieldOf(cr, parity);
            // A field of an odd number of chroma rows can hold one luma row too many or too few
            // for its chroma; the rows both have are measured.
            fl.height = std::min(fl.height, fcb.height * fy);
            // With fy 2, a field of 3 luma rows and 1 chroma row is cut to 2 and 1. One of 3 and 2
            // stays whole, because (3 + 1) / 2 rounds the last, half-filled chroma row up.
            fcb.height = fcr.height = std::min(fcb.height, (fl.height + fy - 1) / fy);
            // A very low frame can leave one field without rows; that field's estimator then gets
            // nothing from it, while the caller still counts the frame as used.
            if (fl.height > 0 && fcb.height > 0) {
                estimators_[parity]->AddFrame(fl, fcb, fcr);
            }
        }
    }

    // Reads the estimators after the last Add and fills either `result` or both entries of
    // `field`, as `by_fields` tells the readers of `out`.
    void Finish(ChromaEstimate& out) const {
        out.by_fields = by_fields_;
        if (by_fields_) {
            out.field[0] = estimators_[0]->Get();
            out.field[1] = estimators_[1]->Get();
        } else {
            out.result = estimators_[0]->Get();
        }
    }

private:
    const FrameFormat& format_;
    bool by_fields_;
    std::vector<std::unique_ptr<estimate::Estimator>> estimators_;
    // Sized once for width x height and overwritten by each Add, so views into it hold only until
    // the next frame.
    std::vector<PIXEL_YC> frame_;
    // Filled only for subsampled formats.
    WorkFrame work_;
};

}  // namespace

ChromaEstimate EstimateFrames(FrameReader& reader, int frames, bool by_fields) {
    Measure measure(reader.Format(), by_fields);
    RawFrame raw;
    ChromaEstimate out;
    out.frames_total = reader.FrameCount();
    // Skip belongs to the Y4M reader, so other readers take the branch that measures the first
    // frames in order.
    auto* y4m = dynamic_cast<Y4mReader*>(&reader);
    // A count of none may hide one frame cut short: reading it says so.
    if (out.frames_total && *out.frames_total > 0 && y4m != nullptr) {
        // The index of the frame the next Read returns, counted from where the reader stands now.
        long long at = 0;
        for (const long long pick : Spread(*out.frames_total, frames)) {
            while (at < pick && y4m->Skip()) {
                ++at;
            }
            // Either a skip failed before the pick was reached or the frame could not be read. The
            // input is shorter than its count said, and the frames measured so far stand.
            if (at < pick || !reader.Read(raw)) {
                break;
            }
            // Read has moved past the pick, so the index follows; otherwise the next round would
            // skip one frame too many.
            ++at;
            measure.Add(raw);
            ++out.frames_used;
        }
    } else {
        while (out.frames_used < frames && reader.Read(raw)) {
            measure.Add(raw);
            ++out.frames_used;
        }
    }
    measure.Finish(out);
    return out;
}

ChromaEstimate EstimateAhead(FrameReader& reader, int frames, std::uint64_t budget, std::deque<RawFrame>& held,
                             bool by_fields) {
    Measure measure(reader.Format(), by_fields);
    ChromaEstimate out;
    out.frames_total = reader.FrameCount();
    const std::uint64_t each = reader.Format().StoredBytes();
    // How many frames the budget holds, rounded down: 100 MB for frames of 3 MB gives 33. The
    // inner maximum avoids dividing by zero; the outer one lets one frame through even when it
    // alone exceeds the budget, since without it there would be nothing to measure.
    const long long fit = std::max<long long>(1, static_cast<long long>(budget / std::max<std::uint64_t>(each, 1)));
    const long long want = std::min<long long>(frames, fit);
    while (out.frames_used < want) {
        RawFrame raw;
        if (!reader.Read(raw)) {
            break;
        }
        // The frame is measured before it is moved, as the move hands its data to `held`. The
        // caller must process `held` before reading on, for instance through a ReplayReader, or
        // those frames are lost from a stream that cannot rewind.
        measure.Add(raw);
        held.push_back(std::move(raw));
        ++out.frames_used;
    }
    measure.Finish(out);
    return out;
}

// Held frames are moved out and dropped from the queue, so each is handed out once; after the last
// one reads go straight to the base reader. Format comes from the base, so the held frames must
// have come from the same input.
bool ReplayReader::Read(RawFrame& raw) {
    if (!held_.empty()) {
        raw = std::move(held_.front());
        held_.pop_front();
        return true;
    }
    return base_->Read(raw);
}

ChromaEstimate EstimateInput(const EstimateOptions& options) {
    if (options.input.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    // Declared before the readers that use its stream, so it is closed after they are gone.
    InputFile in(options.input);
    if (InputIsPng(in.get(), options.input)) {
#if TAV_WITH_PNG
        PngPicture picture = DecodePngPicture(ReadPngStream(in.get(), in.Name()), in.Name());
        // The default matrix depends on the picture's height, which is read before the picture is
        // moved into the reader.
        const Matrix matrix = options.matrix.value_or(DefaultMatrix(picture.height));
        PngReader reader(std::move(picture), matrix);
        // A PNG holds one picture, so the number of frames asked for plays no part.
        return EstimateFrames(reader, 1, MeasuresFields(reader, options.fields));
#else
        throw Error("this build reads Y4M only; " + in.Name() + " is a PNG image");
#endif
    }
    Y4mReader reader(in.get(), in.Name(), in.Size());
    ChromaEstimate e = EstimateFrames(reader, options.frames, MeasuresFields(reader, options.fields));
    if (e.frames_used == 0) {
        throw Error(in.Name() + " holds no frames");
    }
    return e;
}

// The offsets here are the corrections whatever the confidence, unlike those of ChooseOffsets;
// whoever reads the JSON must weigh the confidence given beside them. Each pair is horizontal,
// then vertical.
std::string EstimateJson(const estimate::Result& r) {
    const estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
    const char* names[2] = {"cb", "cr"};
    std::string offsets, displacement, confidence;
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& e = *planes[p];
        const std::string sep = p == 0 ? "" : ", ";
        offsets += sep + "\"" + names[p] + "\": [" + std::to_string(estimate::CorrectionOf(e.h.shift)) + ", " +
                   std::to_string(estimate::CorrectionOf(e.v.shift)) + "]";
        displacement += sep + "\"" + names[p] + "\": [" + Number(e.h.shift, 3) + ", " + Number(e.v.shift, 3) + "]";
        confidence += sep + "\"" + names[p] + "\": [" + Number(e.h.confidence, 2) + ", " + Number(e.v.confidence, 2) + "]";
    }
    return "{\"offsets\": {" + offsets + "},\n \"displacement\": {" + displacement + "},\n \"confidence\": {" +
           confidence + "}}\n";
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
    for (int i = 0; i < 4; ++i) {
        // A confidence of exactly kAutoConfidence counts as enough. An axis below it gets 0 rather
        // than its measured correction.
        a.trusted[i] = axes[i]->confidence >= kAutoConfidence;
        a.value[i] = a.trusted[i] ? estimate::CorrectionOf(axes[i]->shift) : 0;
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
        // A plane set by hand shows no numbers and is left out of `low` too, since its confidence
        // decided nothing.
        if (explicit_plane[p]) {
            text += "as given";
            continue;
        }
        text += std::to_string(chosen.value[2 * p]) + "," + std::to_string(chosen.value[2 * p + 1]);
        for (int a = 0; a < 2; ++a) {
            // Plane and axis make the index: Cr vertical is 2 * 1 + 1 = 3.
            const int i = 2 * p + a;
            if (!chosen.trusted[i]) {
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
    std::string text = "estimated on " + std::to_string(e.frames_used) + " frame" + (e.frames_used == 1 ? "" : "s");
    std::string low;
    // Both fields are reported only when a bottom choice is passed as well. Without
    // `explicit_bottom`, the planes marked in `explicit_plane` count as given for the bottom field
    // too.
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

void PrintUntrusted(const AutoOffsets& chosen, const char* where) {
    for (int i = 0; i < 4; ++i) {
        if (!chosen.trusted[i]) {
            std::printf("  (%s%s %s left at 0: confidence below %.1f, the picture shows too little on that axis)\n", where,
                        kPlaneNames[i / 2], i % 2 == 0 ? "horizontal" : "vertical", kAutoConfidence);
        }
    }
}

}  // namespace

void RunEstimate(const EstimateOptions& options) {
    const ChromaEstimate e = EstimateInput(options);
    // The JSON is the only thing written to standard output in this mode, so another program can
    // parse it whole.
    if (options.json) {
        std::fputs(EstimateJson(e).c_str(), stdout);
        return;
    }
    std::printf("Measured on %lld frame%s", e.frames_used, e.frames_used == 1 ? "" : "s");
    if (e.frames_total && *e.frames_total > e.frames_used) {
        std::printf(" spread over %lld", *e.frames_total);
    }
    std::printf(e.by_fields ? ", field by field (vertical figures in field lines).\n" : ".\n");
    if (!e.by_fields) {
        PrintPlanes(e.result, "  ", "px");
        // The suggested command uses the chosen offsets, so a 0 in it may mean an uncertain axis;
        // PrintUntrusted then names those axes.
        const AutoOffsets chosen = ChooseOffsets(e.result);
        std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d INPUT OUTPUT\n", chosen.value[0], chosen.value[1],
                    chosen.value[2], chosen.value[3]);
        PrintUntrusted(chosen, "");
        return;
    }
    const char* names[2] = {"Top field", "Bottom field"};
    for (int f = 0; f < 2; ++f) {
        std::printf("  %s:\n", names[f]);
        PrintPlanes(e.field[f], "    ", "lines");
    }
    const AutoOffsets top = ChooseOffsets(e.field[0]), bottom = ChooseOffsets(e.field[1]);
    std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d --cb-bottom %d,%d --cr-bottom %d,%d INPUT OUTPUT\n",
                top.value[0], top.value[1], top.value[2], top.value[3], bottom.value[0], bottom.value[1], bottom.value[2],
                bottom.value[3]);
    PrintUntrusted(top, "top field ");
    PrintUntrusted(bottom, "bottom field ");
}

}  // namespace tav
