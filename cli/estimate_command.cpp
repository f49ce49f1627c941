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

const char* const kPlaneNames[2] = {"Cb", "Cr"};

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

std::string Number(double v, int decimals) {
    char buf[32];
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
    if (first == last || ec == std::errc::invalid_argument || ptr != last) {
        throw UsageError("--frames '" + text + "' is not a whole number; give how many frames to measure, " + range);
    }
    if (ec == std::errc::result_out_of_range || value < 1 || value > kMaxEstimateFrames) {
        throw UsageError("--frames " + text + " is outside " + range);
    }
    return value;
}

void AddWorkingFrame(estimate::Estimator& estimator, const PIXEL_YC* frame, int w, int h) {
    estimator.AddFrame(ViewOf(frame, w, h, 0), ViewOf(frame, w, h, 1), ViewOf(frame, w, h, 2));
}

ChromaEstimate EstimateFrames(FrameReader& reader, int frames) {
    const int w = reader.Format().Width(), h = reader.Format().Height();
    estimate::Estimator estimator;
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    RawFrame raw;
    ChromaEstimate out;
    out.frames_total = reader.FrameCount();
    auto* y4m = dynamic_cast<Y4mReader*>(&reader);
    // A count of none may hide one frame cut short: reading it says so.
    if (out.frames_total && *out.frames_total > 0 && y4m != nullptr) {
        long long at = 0;
        for (const long long pick : Spread(*out.frames_total, frames)) {
            while (at < pick && y4m->Skip()) {
                ++at;
            }
            if (at < pick || !reader.Read(raw)) {
                break;
            }
            ++at;
            reader.Format().Decode(raw, frame.data(), w);
            AddWorkingFrame(estimator, frame.data(), w, h);
            ++out.frames_used;
        }
    } else {
        while (out.frames_used < frames && reader.Read(raw)) {
            reader.Format().Decode(raw, frame.data(), w);
            AddWorkingFrame(estimator, frame.data(), w, h);
            ++out.frames_used;
        }
    }
    out.result = estimator.Get();
    return out;
}

ChromaEstimate EstimateAhead(FrameReader& reader, int frames, std::uint64_t budget, std::deque<RawFrame>& held) {
    const int w = reader.Format().Width(), h = reader.Format().Height();
    estimate::Estimator estimator;
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    ChromaEstimate out;
    out.frames_total = reader.FrameCount();
    const std::uint64_t each = reader.Format().StoredBytes();
    const long long fit = std::max<long long>(1, static_cast<long long>(budget / std::max<std::uint64_t>(each, 1)));
    const long long want = std::min<long long>(frames, fit);
    while (out.frames_used < want) {
        RawFrame raw;
        if (!reader.Read(raw)) {
            break;
        }
        reader.Format().Decode(raw, frame.data(), w);
        AddWorkingFrame(estimator, frame.data(), w, h);
        held.push_back(std::move(raw));
        ++out.frames_used;
    }
    out.result = estimator.Get();
    return out;
}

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
    InputFile in(options.input);
    if (InputIsPng(in.get(), options.input)) {
#if TAV_WITH_PNG
        PngPicture picture = DecodePngPicture(ReadPngStream(in.get(), in.Name()), in.Name());
        const Matrix matrix = options.matrix.value_or(DefaultMatrix(picture.height));
        PngReader reader(std::move(picture), matrix);
        return EstimateFrames(reader, 1);
#else
        throw Error("this build reads Y4M only; " + in.Name() + " is a PNG image");
#endif
    }
    Y4mReader reader(in.get(), in.Name(), in.Size());
    ChromaEstimate e = EstimateFrames(reader, options.frames);
    if (e.frames_used == 0) {
        throw Error(in.Name() + " holds no frames");
    }
    return e;
}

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

AutoOffsets ChooseOffsets(const estimate::Result& r) {
    AutoOffsets a{};
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    for (int i = 0; i < 4; ++i) {
        a.trusted[i] = axes[i]->confidence >= kAutoConfidence;
        a.value[i] = a.trusted[i] ? estimate::CorrectionOf(axes[i]->shift) : 0;
    }
    return a;
}

std::string AutoMessage(const ChromaEstimate& e, const AutoOffsets& chosen, const bool explicit_plane[2]) {
    const estimate::AxisEstimate* axes[4] = {&e.result.cb.h, &e.result.cb.v, &e.result.cr.h, &e.result.cr.v};
    std::string text = "estimated on " + std::to_string(e.frames_used) + " frame" + (e.frames_used == 1 ? "" : "s") + ":";
    std::string low;
    for (int p = 0; p < 2; ++p) {
        text += std::string(p == 0 ? " " : "; ") + "--" + (p == 0 ? "cb " : "cr ");
        if (explicit_plane[p]) {
            text += "as given";
            continue;
        }
        text += std::to_string(chosen.value[2 * p]) + "," + std::to_string(chosen.value[2 * p + 1]);
        for (int a = 0; a < 2; ++a) {
            const int i = 2 * p + a;
            if (!chosen.trusted[i]) {
                low += std::string(low.empty() ? "" : ", ") + kPlaneNames[p] + (a == 0 ? " horizontal" : " vertical") +
                       " (confidence " + Number(axes[i]->confidence, 2) + ")";
            }
        }
    }
    if (!low.empty()) {
        text += "; left at 0, too uncertain: " + low;
    }
    return text;
}

void RunEstimate(const EstimateOptions& options) {
    const ChromaEstimate e = EstimateInput(options);
    if (options.json) {
        std::fputs(EstimateJson(e.result).c_str(), stdout);
        return;
    }
    const estimate::PlaneEstimate* planes[2] = {&e.result.cb, &e.result.cr};
    std::printf("Measured on %lld frame%s", e.frames_used, e.frames_used == 1 ? "" : "s");
    if (e.frames_total && *e.frames_total > e.frames_used) {
        std::printf(" spread over %lld", *e.frames_total);
    }
    std::printf(".\n");
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& pe = *planes[p];
        std::printf("  %s sits %+.2f px right, %+.2f px down   (confidence %.2f horizontal, %.2f vertical)\n",
                    kPlaneNames[p], pe.h.shift, pe.v.shift, pe.h.confidence, pe.v.confidence);
    }
    const AutoOffsets chosen = ChooseOffsets(e.result);
    std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d INPUT OUTPUT\n", chosen.value[0], chosen.value[1],
                chosen.value[2], chosen.value[3]);
    for (int i = 0; i < 4; ++i) {
        if (!chosen.trusted[i]) {
            std::printf("  (%s %s left at 0: confidence below %.1f, the picture shows too little on that axis)\n",
                        kPlaneNames[i / 2], i % 2 == 0 ? "horizontal" : "vertical", kAutoConfidence);
        }
    }
}

}  // namespace tav
