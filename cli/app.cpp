/*
 * Turns a command line into one run of a command and an exit status. Each table entry adds its
 * options to a CLI11 subcommand and returns a callable, which is kept until parsing has filled in
 * the arguments and then called for the chosen subcommand. Exceptions stop here and become a
 * message on standard error: status 2 for a faulty command line, 1 for a run that failed.
 */
#include "cli/app.h"

#include <cstdio>
#include <iterator>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/apply.h"
#include "cli/commands/estimate.h"
#include "cli/io/io.h"
#include "cli/run/memory.h"
#include "shift/cpu_levels.h"

#if TAV_WITH_PNG
#include "cli/commands/demo.h"
#endif

#ifndef TAV_VERSION
#define TAV_VERSION "0"
#endif

namespace tav {

namespace {

/// The commands, in the order --help lists them. A build without PNG draws no test card.
constexpr Command kCommands[] = {
    {"apply", "filter a Y4M stream (4:4:4, 4:2:2, 4:2:0 or 4:1:1, 8 to 16 bits) or an RGB(A) PNG image",
     AddApplyCommand},
    {"estimate", "measure where the Cb and Cr planes sit against the luma, with a confidence per axis",
     AddEstimateCommand},
#if TAV_WITH_PNG
    {"demo", "draw a misregistered test card, correct it and measure the result", AddDemoCommand},
#endif
};

// The match is exact and case-sensitive; null means no such command.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

/// "apply, estimate and demo".
std::string CommandList() {
    std::string list;
    const std::size_t n = std::size(kCommands);
    for (std::size_t i = 0; i < n; ++i) {
        // With three commands, i = 1 gets ", " and i = 2 gets " and "; with two, i = 1 is already
        // the last and gives "apply and estimate".
        list += std::string(i == 0 ? "" : (i + 1 == n ? " and " : ", ")) + kCommands[i].name;
    }
    return list;
}

}  // namespace

int RunTavrelin(int argc, char** argv) {
    GuardStandardStreams();
    InstallSignalHandlers();
    // Before any thread or large allocation, so that every command's heap is one.
    ShareOneHeapUnderAddressLimit();
    CLI::App app{"tavrelin: moves the Cb and Cr planes of a picture back into line with its luma, by quarter pixels"};
    app.set_version_flag("--version", std::string("tavrelin ") + TAV_VERSION + " (frame pass kernels: best on this CPU " +
                                          CpuLevels()[BestCpuLevel()].name + ")");
    app.require_subcommand(1);
    // Paths such as /tmp/clip.y4m, which Wine hands over unchanged, are files, not options.
    app.allow_windows_style_options(false);

    CLI::App* subcommands[std::size(kCommands)] = {};
    CommandRun runs[std::size(kCommands)];
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        subcommands[i] = app.add_subcommand(kCommands[i].name, kCommands[i].help);
        runs[i] = kCommands[i].add(*subcommands[i]);
    }

    // Checked ahead of the parser so that the message can list the commands. A leading dash is
    // left to the parser, so --help and --version still work.
    if (argc > 1 && argv[1][0] != '-' && FindCommand(argv[1]) == nullptr) {
        std::fprintf(stderr, "tavrelin: unknown command '%s'; the commands are %s (tavrelin --help tells more)\n",
                     argv[1], CommandList().c_str());
        return 2;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help, version or error text. It returns 0 for --help and --version;
        // every other CLI11 code is folded into 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            // True for the subcommand that was parsed; require_subcommand(1) lets exactly one
            // through.
            if (*subcommands[i]) {
                runs[i]();
                break;
            }
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrelin: %s\n", e.what());
        return 2;
    } catch (const Error& e) {
        std::fprintf(stderr, "tavrelin: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // Must be caught before std::exception, its base class, which would otherwise take it.
        std::fprintf(stderr, "tavrelin: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrelin: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tav
