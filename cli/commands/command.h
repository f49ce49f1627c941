// A command of the tavrelin program, as its table in app.cpp lists it.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tav {

/// What runs a command once its command line is parsed; throws Error or UsageError.
using CommandRun = std::function<void()>;

struct Command {
    const char* name;
    const char* help;  ///< one line, for tavrelin --help
    /// Adds the command's arguments and options to its subcommand, and returns what runs it.
    CommandRun (*add)(CLI::App& command);
};

}  // namespace tav
