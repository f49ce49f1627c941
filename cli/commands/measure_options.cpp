/*
 * Registers the options shared by the measuring commands and turns their text into checked values.
 * The Add methods bind the strings of a MeasureArgs, which must therefore stay in place until
 * parsing is over; the getters are meant for after that.
 */
#include "cli/commands/measure_options.h"

#include <CLI/CLI.hpp>

#include "cli/options.h"

namespace tav {

void MeasureArgs::AddFrames(CLI::App& command, const char* what) {
    frames_option = command
                        .add_option("--frames", frames,
                                    std::string(what) + " (default " + std::to_string(kDefaultEstimateFrames) +
                                        "): spread over a file, the first of a stream")
                        ->type_name("N");
}

void MeasureArgs::AddMatrix(CLI::App& command, const char* what) {
    command
        .add_option("--matrix", matrix,
                    std::string("YCbCr matrix ") + what + ": 601 or 709 (default: 601 up to 576 lines, else 709)")
        ->check(CLI::IsMember({"601", "709"}));
}

void MeasureArgs::AddSiting(CLI::App& command, const char* when) {
    siting_option = command.add_option("--siting", siting, std::string(when) + kSitingHelp)
                        ->check(CLI::IsMember({"auto", "centre", "cosited", "topleft"}));
}

// The pointer is null when the command never added the option, which counts as not given.
bool MeasureArgs::FramesGiven() const { return frames_option != nullptr && frames_option->count() > 0; }

bool MeasureArgs::SitingGiven() const { return siting_option != nullptr && siting_option->count() > 0; }

int MeasureArgs::Frames() const { return FramesGiven() ? ParseEstimateFrames(frames) : kDefaultEstimateFrames; }

// An empty string means the option was not given. The check in AddMatrix admits only 601 and 709,
// so whatever is not 601 here is 709.
std::optional<Matrix> MeasureArgs::GivenMatrix() const {
    if (matrix.empty()) {
        return std::nullopt;
    }
    return matrix == "601" ? Matrix::Bt601 : Matrix::Bt709;
}

std::optional<ChromaSiting> MeasureArgs::Siting() const { return ParseSiting(siting); }

}  // namespace tav
