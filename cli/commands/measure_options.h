// The options of the commands that measure (estimate, and apply for --auto), added the same
// way and with the same defaults wherever they are taken.
#pragma once

#include <optional>
#include <string>

#include "cli/commands/command.h"
#include "cli/io/media.h"
#include "cli/io/samples.h"

namespace CLI {
class Option;
}

namespace tav {

/// The text of --frames, --matrix and --siting as given, before they are checked.
struct MeasureArgs {
    std::string frames;
    std::string matrix;
    std::string siting = "auto";
    CLI::Option* frames_option = nullptr;
    CLI::Option* siting_option = nullptr;

    /// --frames N: `what` the frames are ("frames to measure").
    void AddFrames(CLI::App& command, const char* what);
    /// --matrix 601|709: `what` it is the matrix of ("for PNG pictures").
    void AddMatrix(CLI::App& command, const char* what);
    /// --siting auto|centre|cosited|topleft: `when` it applies ("" or "with --auto: ").
    void AddSiting(CLI::App& command, const char* when);

    /// Whether --frames or --siting was given.
    bool FramesGiven() const;
    bool SitingGiven() const;
    /// Each checked: the frames given, else kDefaultEstimateFrames; the matrix given, or none
    /// (by the picture's height); the siting given, or none (the input's tag). Throw UsageError.
    int Frames() const;
    std::optional<Matrix> GivenMatrix() const;
    std::optional<ChromaSiting> Siting() const;
};

}  // namespace tav
