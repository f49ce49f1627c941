// `tavrelin apply`: an input filtered into an output of its kind, with the offsets given or
// measured (--auto), whole or shot by shot.
#pragma once

#include "cli/commands/command.h"
#include "cli/options.h"

namespace tav {

/// Filters INPUT into OUTPUT. Throws Error on anything the user must fix.
void RunApply(const ApplyOptions& options);

/// Adds apply's arguments and options to its command.
CommandRun AddApplyCommand(CLI::App& command);

}  // namespace tav
