// Clips whose chroma sits differently from shot to shot: the cuts found on every frame's
// reduced luma, each shot measured apart, and the offsets that go with each frame.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/media.h"
#include "cli/run/measure.h"

namespace tav {

/// A shot of fewer frames is not measured: it takes the offsets of the shot before it (of the
/// one after it when it opens the clip). Clips whose every shot is this short are measured
/// shot by shot all the same.
constexpr long long kMinSceneFrames = 3;

struct SceneEstimate {
    long long first = 0;  ///< its first frame, counted from 0
    long long last = 0;   ///< its last frame
    /// Its own measure, or a copy of the lender's when it was too short.
    ChromaEstimate estimate;
    /// The shot whose offsets it takes, when too short to measure.
    std::optional<std::size_t> lender;
};

struct SceneSplit {
    std::vector<SceneEstimate> scenes;
    long long frames = 0;  ///< frames looked at for cuts
    int frames_asked = 0;  ///< frames asked a shot
    bool by_fields = false;
    /// A stream only held in part: frames from this one on were not looked at, and take the
    /// offsets of the last shot.
    std::optional<long long> unheld_from;
    std::uint64_t hold_budget = 0;
    /// The reader's error that ended the input; the frames before it were looked at.
    std::exception_ptr read_error;
};

/// Measures a file shot by shot: a first reading finds the cuts on every frame, a second one
/// measures up to `frames` frames spread over each shot, one shot's evidence at a time within
/// `budget` bytes. The chroma is taken to sit where `siting` says, else where the file says.
SceneSplit EstimateScenesOfFile(const std::string& path, int frames, bool by_fields, std::uint64_t budget,
                                std::optional<ChromaSiting> siting = std::nullopt);

/// Measures a stream as it comes: the first `frames` frames of each shot, one shot's evidence
/// at a time within `budget` bytes. With `held`, the frames read are kept there, in order,
/// while they take no more than `hold_budget` bytes; reading stops at the first that would
/// not fit. The chroma is taken to sit where `siting` says, else where the reader says.
SceneSplit EstimateScenesAhead(FrameReader& reader, int frames, bool by_fields, std::uint64_t budget,
                               std::deque<RawFrame>* held = nullptr, std::uint64_t hold_budget = 0,
                               std::optional<ChromaSiting> siting = std::nullopt);

/// {"scenes": [{"first": F, "last": L, "frames_measured": N, ...the estimate's object}]}; a
/// shot too short adds "too_short": true and "offsets_of": the index of the shot it took
/// them from.
std::string ScenesJson(const SceneSplit& split);

/// What `apply --auto --scenes` chose, a line a shot, as AutoMessage says it for one.
std::string ScenesMessage(const SceneSplit& split, const bool explicit_plane[2], const bool explicit_bottom[2]);

/// The text `tavrelin estimate --scenes` prints: each shot, measured or not, and the command
/// that corrects them.
void PrintScenesText(const SceneSplit& split);

}  // namespace tav
