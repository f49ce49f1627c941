// The tavrelin program: its table of commands.
#pragma once

namespace tav {

/// Parses the command line and runs; returns the exit status. Errors go to standard error.
int RunTavrelin(int argc, char** argv);

}  // namespace tav
