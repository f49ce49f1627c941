// `tavrelin demo`: a test card drawn misregistered, corrected and measured. Builds with PNG only.
#pragma once

#include <string>

#include "cli/commands/command.h"

namespace tav {

/// Draws, corrects and measures the test card, writing its pictures into dir.
void RunDemo(const std::string& dir, bool quiet);

/// Adds demo's arguments and options to its command.
CommandRun AddDemoCommand(CLI::App& command);

}  // namespace tav
