// `tavrelin estimate`: an input measured, and the result printed as text or JSON.
#pragma once

#include <optional>
#include <string>

#include "cli/commands/command.h"
#include "cli/options.h"
#include "cli/run/measure.h"

namespace tav {

struct EstimateOptions {
    std::string input;
    bool json = false;
    int frames = kDefaultEstimateFrames;
    FieldMode fields = FieldMode::Auto;  ///< whole frames or field by field, as for apply
    std::optional<Matrix> matrix;
    bool scenes = false;  ///< --scenes: find the cuts and measure each shot apart
    int threads = 0;  ///< frames measured in parallel; 0, one per core
    std::optional<ChromaSiting> siting;  ///< --siting: where the chroma is taken to sit; none, the tag's
};

/// Opens INPUT (Y4M or PNG, a file or - for standard input) and measures it.
ChromaEstimate EstimateInput(const EstimateOptions& options);

/// `tavrelin estimate`: measures and prints the result on standard output.
void RunEstimate(const EstimateOptions& options);

/// `tavrelin estimate --scenes`.
void RunEstimateScenes(const EstimateOptions& options);

/// Adds estimate's arguments and options to its command.
CommandRun AddEstimateCommand(CLI::App& command);

}  // namespace tav
