// The tavrelin program: `apply` and `demo`.
#pragma once

#include <string>

#include "cli/options.h"

namespace tav {

/// Parses the command line and runs; returns the exit status. Errors go to standard error.
int RunTavrelin(int argc, char** argv);

/// Filters INPUT into OUTPUT. Throws Error on anything the user must fix.
void RunApply(const ApplyOptions& options);

/// Draws, corrects and measures the test card, writing its pictures into dir.
void RunDemo(const std::string& dir, bool quiet);

}  // namespace tav
