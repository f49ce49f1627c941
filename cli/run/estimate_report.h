// What a measure found, said: the offsets `apply --auto` takes from it, the text and the JSON
// of `tavrelin estimate`, and the note `apply --auto` prints.
#pragma once

#include <string>

#include "cli/run/measure.h"
#include "estimate/estimate.h"

namespace tav {

/// The JSON object of the result: offsets (every estimate taken as it stands), displacement,
/// confidence and apply (what `apply --auto` applies); by fields, the object
/// {"fields": [TOP, BOTTOM]} of two such objects. That of an estimate of subsampled chroma ends
/// with the siting it assumed: "siting": "cosited".
/// Where the frames measured cross a cut, it ends with the shot the answer is that of:
/// "longest_shot": {"first": F, "last": L, "frames_measured": N, "shots": K}.
std::string EstimateJson(const estimate::Result& result);
std::string EstimateJson(const ChromaEstimate& estimate);

/// Where the frames measured cross a cut, what the text and the message say of it: the frames
/// the offsets are taken from, and what --scenes does (`scenes`) instead; empty elsewhere.
std::string CutNote(const ChromaEstimate& estimate, const char* scenes);

/// The correction of each axis as `apply --auto` applies it (estimate::Decide): cb h, cb v,
/// cr h, cr v. `uncertain` marks the axes left at 0 for doubt: a correction the estimate
/// proposed that is expected to do more harm than good, or an axis whose estimate is more
/// likely a false match than not.
struct AutoOffsets {
    int value[4];
    bool uncertain[4];
};
AutoOffsets ChooseOffsets(const estimate::Result& result);

/// How the frames measured were chosen, for the messages: "60 frames spread over 5000", "the
/// first 60 frames (...)", with the memory budget's part when it capped them.
std::string FramesMeasured(const ChromaEstimate& estimate);

/// The message `apply --auto` prints: what it chose, per plane and axis, and why an axis was
/// left at 0. `explicit_plane` marks planes given by --cb/--cr. Measured by fields, `chosen`
/// holds the top field's choice and `bottom` the bottom one's, `explicit_bottom` the planes
/// set there by hand.
std::string AutoMessage(const ChromaEstimate& estimate, const AutoOffsets& chosen, const bool explicit_plane[2],
                        const AutoOffsets* bottom = nullptr, const bool* explicit_bottom = nullptr);

/// How near both planes must read to the move that a siting other than the one assumed makes,
/// per axis, for SitingHint to name it.
constexpr double kSitingTolerance = 0.05;

/// Where both planes read, within kSitingTolerance on each axis, what chroma sited otherwise
/// than assumed would read (a centred 4:2:2 file read as cosited reads -0.5 px on both): the
/// sentence that says the input's siting may be other than assumed, naming the one that fits;
/// empty elsewhere, and for 4:4:4.
std::string SitingHint(const ChromaEstimate& estimate);

/// The text `tavrelin estimate` prints for an estimate.
void PrintEstimateText(const ChromaEstimate& estimate);

}  // namespace tav
