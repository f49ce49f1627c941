/*
 * Splits a video into shots at its cuts and gives each shot its own chroma offset estimate. One
 * route takes a path and reads the file twice, first for the cuts and then for frames spread over
 * each shot; the other reads a stream once, measures the first frames of each shot and can keep
 * what it read for the caller. Both fill a SceneSplit whose shots are adjacent, inclusive ranges
 * counted from 0. Lending offsets to short shots comes last, since it copies finished estimates.
 * The remaining functions turn the result into JSON, a message or printed text.
 */
#include "cli/run/scenes.h"

#include <cstdio>
#include <memory>

#include "cli/io/io.h"
#include "cli/io/open.h"
#include "cli/run/estimate_report.h"
#include "estimate/cuts.h"

namespace tav {

namespace {

// Both ends are inclusive, so frames 0 to 29 give 30.
long long Length(const SceneEstimate& s) { return s.last - s.first + 1; }

/// Which shots are too short to measure: none when every one is, so that each is measured.
std::vector<bool> TooShort(const SceneSplit& split) {
    std::vector<bool> short_scene(split.scenes.size(), false);
    bool any_long = false;
    for (std::size_t i = 0; i < split.scenes.size(); ++i) {
        // The last shot of a stream held in part goes on past what was held.
        const bool open = split.unheld_from && i + 1 == split.scenes.size();
        short_scene[i] = !open && Length(split.scenes[i]) < kMinSceneFrames;
        any_long = any_long || !short_scene[i];
    }
    // Clearing the flags here means a shot still flagged always has an unflagged one to borrow
    // from.
    if (!any_long) {
        short_scene.assign(short_scene.size(), false);
    }
    return short_scene;
}

/// Gives each shot too short the offsets of the nearest measured one before it, or after it.
void LendOffsets(SceneSplit& split, const std::vector<bool>& short_scene) {
    for (std::size_t i = 0; i < split.scenes.size(); ++i) {
        if (!short_scene[i]) {
            continue;
        }
        std::optional<std::size_t> lender;
        // Counts down from i - 1 to 0 without wrapping the unsigned index; for the first shot the
        // body never runs. With shots short, long, short, short, the first borrows from the second
        // through the loop below, and the last two borrow from it through this one.
        for (std::size_t j = i; j-- > 0;) {
            if (!short_scene[j]) {
                lender = j;
                break;
            }
        }
        for (std::size_t j = i + 1; !lender && j < split.scenes.size(); ++j) {
            if (!short_scene[j]) {
                lender = j;
            }
        }
        SceneEstimate& s = split.scenes[i];
        s.lender = lender;
        if (lender) {
            // The whole estimate is replaced, frame counts included, so they describe the lender
            // from here on. A lender is never short itself, so no borrowed estimate is passed on.
            s.estimate = split.scenes[*lender].estimate;
        }
    }
}

// Opens a shot of one frame; the caller moves `last` on as frames arrive.
void StartScene(SceneSplit& split, long long frame, int frames, const FrameReader& reader,
                std::optional<ChromaSiting> siting) {
    SceneEstimate s;
    s.first = s.last = frame;
    s.estimate.frames_asked = frames;
    TakeSiting(reader, siting, s.estimate);
    split.scenes.push_back(std::move(s));
}

}  // namespace

// Two readings are needed because the spread depends on a shot's length, which is known only once
// the next cut or the end is reached. An input without frames gives no shots.
SceneSplit EstimateScenesOfFile(const std::string& path, int frames, bool by_fields, std::uint64_t budget,
                                std::optional<ChromaSiting> siting) {
    SceneSplit split;
    split.frames_asked = frames;
    split.by_fields = by_fields;
    {
        // The block destroys the first reader and its buffers before the file is opened again.
        InputFile in(path);
        const OpenedInput opened = OpenInput(in, path, std::nullopt);
        FrameReader& reader = *opened.reader;
        estimate::CutFinder cuts;
        RawFrame raw;
        std::vector<PIXEL_YC> decoded;
        while (Reading([&] { return reader.Read(raw); }, split.read_error)) {
            // Add stands on the left so that the cut finder sees every frame, the first included.
            // The empty test makes sure back() below has a shot even if no cut is reported for the
            // first frame.
            if (cuts.Add(LumaOf(reader.Format(), raw, decoded)) || split.scenes.empty()) {
                StartScene(split, split.frames, frames, reader, siting);
            }
            // The frame's index is stored before the count rises: after three frames `last` is 2
            // and `frames` is 3.
            split.scenes.back().last = split.frames++;
        }
    }
    const std::vector<bool> short_scene = TooShort(split);
    // The second reading passes over the frames that are not measured; it stops where the
    // first one did, so a fault past there is met once, by whoever reads on.
    InputFile in(path);
    const OpenedInput opened = OpenInput(in, path, std::nullopt);
    FrameReader& reader = *opened.reader;
    const estimate::ChromaGrid grid = GridOf(reader.Format().Chroma(), siting.value_or(reader.Siting()));
    RawFrame raw;
    // Frames already read or skipped, which is also the index of the next one. It runs on across
    // shots, so the frames of a short shot are skipped on the way to the next pick.
    long long at = 0;
    for (std::size_t i = 0; i < split.scenes.size(); ++i) {
        SceneEstimate& s = split.scenes[i];
        ChromaEstimate& e = s.estimate;
        e.frames_total = Length(s);
        if (short_scene[i]) {
            continue;
        }
        FrameMeasure measure(reader.Format(), grid, by_fields, budget);
        for (const long long pick : SpreadFrames(Length(s), frames)) {
            // Picks count from the start of the shot: pick 5 of a shot starting at 100 is frame
            // 105. They have to ascend, as the reader only moves forward here.
            const long long frame = s.first + pick;
            if (measure.Full()) {
                e.capped_at = budget;
                // `at` is one past the last frame measured: a shot from 100 whose last measured
                // frame is 120 spans 21.
                e.frames_spanned = at - s.first;
                break;
            }
            while (at < frame && reader.Skip()) {
                ++at;
            }
            if (at < frame || !reader.Read(raw)) {
                throw Error(in.Name() + " changed while it was read: frame " + std::to_string(frame + 1) +
                            " is no longer there");
            }
            ++at;
            measure.Add(raw);
            ++e.frames_used;
        }
        measure.Finish(e);
    }
    LendOffsets(split, short_scene);
    return split;
}

// A shot's length is unknown while it is being read, so every shot is measured, and the estimate
// of one that proves too short is overwritten at the end. With `held` null no frame is kept and
// the stream is read to its end.
SceneSplit EstimateScenesAhead(FrameReader& reader, int frames, bool by_fields, std::uint64_t budget,
                               std::deque<RawFrame>* held, std::uint64_t hold_budget,
                               std::optional<ChromaSiting> siting) {
    const estimate::ChromaGrid grid = GridOf(reader.Format().Chroma(), siting.value_or(reader.Siting()));
    SceneSplit split;
    split.frames_asked = frames;
    split.by_fields = by_fields;
    split.hold_budget = hold_budget;
    estimate::CutFinder cuts;
    std::unique_ptr<FrameMeasure> measure;
    std::vector<PIXEL_YC> decoded;
    const std::uint64_t each = reader.Format().StoredBytes();
    std::uint64_t held_bytes = 0;
    RawFrame raw;
    for (;;) {
        // Tested before reading, so the frame that does not fit stays in the reader for the
        // caller. The first frame is held whatever its size. With 10-byte frames and a budget of
        // 25, two are held and `unheld_from` is 2.
        if (held != nullptr && split.frames > 0 && held_bytes + each > hold_budget) {
            split.unheld_from = split.frames;
            break;
        }
        if (!Reading([&] { return reader.Read(raw); }, split.read_error)) {
            break;
        }
        if (cuts.Add(LumaOf(reader.Format(), raw, decoded)) || split.scenes.empty()) {
            // The finished shot must get its result before StartScene appends the next one and
            // back() changes. There is no measure yet at the first frame.
            if (measure) {
                measure->Finish(split.scenes.back().estimate);
            }
            StartScene(split, split.frames, frames, reader, siting);
            measure = std::make_unique<FrameMeasure>(reader.Format(), grid, by_fields, budget);
        }
        SceneEstimate& s = split.scenes.back();
        s.last = split.frames++;
        // The first frames of each shot, never spread: no count of the shot goes with them.
        if (s.estimate.frames_used < frames) {
            if (measure->Full()) {
                s.estimate.capped_at = budget;
            } else {
                measure->Add(raw);
                ++s.estimate.frames_used;
            }
        }
        if (held != nullptr) {
            held_bytes += each;
            // Moving the frame away must follow the cut test and the measuring, which both read
            // it.
            held->push_back(std::move(raw));
            raw = RawFrame{};
        }
    }
    // No cut follows the last shot, so it is finished here; with no frames read there is nothing
    // to finish.
    if (measure) {
        measure->Finish(split.scenes.back().estimate);
    }
    // TooShort relies on `unheld_from` being set by now, or a last shot cut off by the budget
    // could count as short.
    LendOffsets(split, TooShort(split));
    return split;
}

std::string ScenesJson(const SceneSplit& split) {
    std::string out = "{\"scenes\": [";
    for (std::size_t i = 0; i < split.scenes.size(); ++i) {
        const SceneEstimate& s = split.scenes[i];
        std::string object = EstimateJson(s.estimate);
        object.pop_back();  // its newline
        // A borrowed estimate carries the lender's frame count, so 0 is written for a shot that
        // was not measured itself.
        out += (i == 0 ? "" : ",\n ") + std::string("{\"first\": ") + std::to_string(s.first) +
               ", \"last\": " + std::to_string(s.last) +
               ", \"frames_measured\": " + std::to_string(s.lender ? 0 : s.estimate.frames_used);
        if (s.lender) {
            // An index from 0 into the scenes array, unlike the printed text, which numbers scenes
            // from 1.
            out += ", \"too_short\": true, \"offsets_of\": " + std::to_string(*s.lender);
        }
        // Dropping the opening brace merges the estimate's fields into this scene's object, and
        // its closing brace ends both: {"a": 1} becomes "a": 1}.
        out += ",\n  " + object.substr(1);
    }
    return out + "]}\n";
}

namespace {

std::string Frames(const SceneEstimate& s) {
    return "frames " + std::to_string(s.first) + " to " + std::to_string(s.last);
}

std::string Count(long long n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

std::string ScenesMessage(const SceneSplit& split, const bool explicit_plane[2], const bool explicit_bottom[2]) {
    std::string text = Count(static_cast<long long>(split.scenes.size()), "scene") + " in " +
                       Count(split.frames, "frame") + " (counted from 0), each corrected by its own offsets:";
    for (const SceneEstimate& s : split.scenes) {
        const ChromaEstimate& e = s.estimate;
        // By fields, the first field's offsets go in `chosen` and the second's in `bottom`, which
        // is passed on only in that case.
        const AutoOffsets chosen = ChooseOffsets(e.by_fields ? e.field[0] : e.result);
        const AutoOffsets bottom = ChooseOffsets(e.field[1]);
        std::string said = AutoMessage(e, chosen, explicit_plane, e.by_fields ? &bottom : nullptr, explicit_bottom);
        if (s.lender) {
            // "estimated on 30 frames...: --cb ..." becomes "as frames 0 to 29: --cb ...".
            said = "too short to measure, taking the offsets of " + Frames(split.scenes[*s.lender]) +
                   said.substr(said.find(':'));
        }
        text += "\n  " + Frames(s) + (s.lender || e.frames_used > 0 ? ": " + said : ": nothing measured, offsets as given");
    }
    if (split.unheld_from) {
        text += "\n  frames from " + std::to_string(*split.unheld_from) +
                " on could not be held within the memory budget for measuring (" +
                std::to_string(split.hold_budget >> 20) +
                " MiB): no cuts are looked for among them, and they take the offsets of the last scene";
    }
    return text;
}

void PrintScenesText(const SceneSplit& split) {
    std::printf("%s in %s (counted from 0), each measured on its own.\n",
                Count(static_cast<long long>(split.scenes.size()), "scene").c_str(),
                Count(split.frames, "frame").c_str());
    for (std::size_t i = 0; i < split.scenes.size(); ++i) {
        const SceneEstimate& s = split.scenes[i];
        std::printf("\nScene %zu, %s:", i + 1, Frames(s).c_str());
        if (s.lender) {
            std::printf(" too short to measure; it takes the offsets of scene %zu.\n", *s.lender + 1);
            continue;
        }
        std::printf("\n");
        PrintEstimateText(s.estimate);
    }
    std::printf("\nCorrection, each scene by its own offsets:\n  tavrelin apply --auto --scenes INPUT OUTPUT\n");
}

}  // namespace tav
