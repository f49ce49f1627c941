// The apply command's options, and the checks that tie them to the filter's slider ranges.
#pragma once

#include <optional>
#include <string>

#include "cli/run/filter_host.h"
#include "cli/run/frame_pass.h"
#include "cli/io/samples.h"
#include "cli/io/y4m.h"
#include "shift/cpu_levels.h"

namespace tav {

/// A command-line option that sets one plane's pair of sliders, "H,V" in quarter pixels.
struct OffsetOption {
    const char* name;   ///< "--cb"
    const char* plane;  ///< "Cb"
    int track_h;
    int track_v;
};

inline constexpr OffsetOption kOffsetOptions[] = {
    {"--cb", "Cb", TRACK_CB_H, TRACK_CB_V},
    {"--cr", "Cr", TRACK_CR_H, TRACK_CR_V},
};

/// The bottom field's own offsets, which override those above for the odd rows.
inline constexpr OffsetOption kBottomOffsetOptions[] = {
    {"--cb-bottom", "Cb", TRACK_CB_H, TRACK_CB_V},
    {"--cr-bottom", "Cr", TRACK_CR_H, TRACK_CR_V},
};

/// --fields: from the stream, whole frames, or two fields (top or bottom first in time, which
/// does not change which rows are which).
enum class FieldMode { Auto, Frame, Tff, Bff };

/// Frames measured when --frames is not given.
constexpr int kDefaultEstimateFrames = 60;
/// Largest --frames.
constexpr int kMaxEstimateFrames = 100000;

struct ApplyOptions {
    std::string input;
    std::string output;
    std::optional<std::string> offsets[2];  ///< the text given to each of kOffsetOptions
    std::optional<std::string> bottom_offsets[2];  ///< the same for kBottomOffsetOptions
    FieldMode fields = FieldMode::Auto;
    bool edge_fill = false;
    int threads = 0;  ///< 0: one per core
    std::optional<int> cpu;  ///< a row of CpuLevels()
    bool quiet = false;
    std::optional<Matrix> matrix;
    std::optional<std::string> preview;
    std::string plugin;
    bool auto_offsets = false;  ///< --auto: estimate the offsets not given
    int auto_frames = kDefaultEstimateFrames;  ///< --frames: how many frames --auto measures
    bool scenes = false;        ///< --scenes: --auto finds the cuts and measures each shot apart
    std::optional<ChromaSiting> siting;  ///< --siting: where --auto takes the chroma to sit; none, the tag's
};

/// Turns the offset options into slider values, checked against the filter's declared ranges.
/// Throws UsageError naming the option and the range.
FilterSettings SettingsFrom(const ApplyOptions& options, const FilterHost& filter);

/// The bottom field's settings: `top` with the planes of the bottom options given replaced,
/// checked as SettingsFrom checks. Throws UsageError.
FilterSettings BottomSettingsFrom(const ApplyOptions& options, const FilterHost& filter, const FilterSettings& top);

/// How the frames are moved under --fields: `header` is what a Y4M header's I field says, none
/// for a picture with no field order of its own (PNG), which auto takes as one frame. Throws
/// UsageError when a bottom field option is given but the frames are moved whole, and when
/// --auto, which measures whole frames or fields, is given for frames that each say which.
Scan ChooseScan(const ApplyOptions& options, std::optional<Y4mInterlace> header);

/// Parses "H,V" for an option; throws UsageError naming the option and the range.
void ParseOffsetPair(const OffsetOption& option, const std::string& text, OffsetRange range_h, OffsetRange range_v,
                     int& h, int& v);

/// Most frames processed in parallel that --threads takes.
constexpr int kMaxThreads = 256;

/// Parses --fields: auto, frame, tff or bff; throws UsageError.
FieldMode ParseFieldMode(const std::string& text);

/// --siting's names of each siting, as the estimate's text and JSON name them too.
const char* SitingName(ChromaSiting siting);

/// Parses --siting: auto (none: the input's tag), centre, cosited or topleft; throws UsageError.
std::optional<ChromaSiting> ParseSiting(const std::string& text);

/// The help of --siting: the names, and where each puts the samples.
extern const char* const kSitingHelp;

/// Parses --frames: a whole number 1..kMaxEstimateFrames; throws UsageError.
int ParseEstimateFrames(const std::string& text);

/// Parses the value of --threads, a whole number 1..kMaxThreads; throws UsageError.
int ParseThreads(const std::string& text);

}  // namespace tav
