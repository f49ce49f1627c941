/*
 * Measures how far the chroma of an input is displaced from its luma and prints the result as text
 * or JSON, either for the whole input or for each scene. The command's callable turns the option
 * text into EstimateOptions and calls RunEstimate, which hands over to RunEstimateScenes when
 * scenes are asked for. Both paths open the input, settle whether to measure by fields, and choose
 * a way of reading that suits a PNG, a file or a stream. A read error that comes after some frames
 * were measured travels inside the result, so it is rethrown only once the result is printed.
 */
#include "cli/commands/estimate.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/commands/measure_options.h"
#include "cli/io/io.h"
#include "cli/io/open.h"
#include "cli/run/estimate_report.h"
#include "cli/run/memory.h"
#include "cli/run/scenes.h"

namespace tav {

// The result can carry a read_error along with the frames measured before it, so a caller must
// look at that field as well as catch exceptions. With no frame measured, this throws instead.
ChromaEstimate EstimateInput(const EstimateOptions& options) {
    if (options.input.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    InputFile in(options.input);
    const OpenedInput opened = OpenInput(in, options.input, options.matrix);
    FrameReader& reader = *opened.reader;
    const bool by_fields = MeasuresFields(reader, options.fields);
    // A PNG is a single picture, so one frame and one thread do, and the frame and thread counts
    // in the options are not consulted.
    if (opened.png) {
        return EstimateFrames(reader, 1, by_fields, 0, 1, options.siting);
    }
    // Half the budget for what the frames show; the frame being measured and the estimator's
    // working pictures take the rest.
    const int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Standard input can be read only once, through the reader already open. For a file the name
    // goes along too.
    ChromaEstimate e = options.input == "-"
                           ? EstimateFrames(reader, options.frames, by_fields, MemoryBudget() / 2, threads, options.siting)
                           : EstimateFile(options.input, reader, options.frames, by_fields, MemoryBudget() / 2, threads,
                                          options.siting);
    e.uncounted = in.Size() && !e.frames_total;
    // The reader's own error goes first: it says why there are no frames, where the message below
    // would only say that there are none.
    if (e.frames_used == 0) {
        if (e.read_error) {
            std::rethrow_exception(e.read_error);
        }
        throw Error(in.Name() + " holds no frames");
    }
    return e;
}

void RunEstimate(const EstimateOptions& options) {
    if (options.scenes) {
        RunEstimateScenes(options);
        return;
    }
    ChromaEstimate e;
    // Only the measuring is covered, so running out of memory there becomes a message with advice.
    // A bad_alloc that EstimateInput rethrows from read_error is caught here too.
    try {
        e = EstimateInput(options);
    } catch (const std::bad_alloc&) {
        throw Error("not enough memory to measure the frames of " + options.input +
                    " (the estimator's pictures of one do not fit the limit on memory): raise the limit, or measure "
                    "a smaller picture");
    }
    if (options.json) {
        std::fputs(EstimateJson(e).c_str(), stdout);
    } else {
        PrintEstimateText(e);
    }
    if (e.read_error) {
        // The estimate of the frames read stands; the input's fault is still a failure.
        std::fflush(stdout);
        std::rethrow_exception(e.read_error);
    }
}

void RunEstimateScenes(const EstimateOptions& options) {
    if (options.input.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    SceneSplit split;
    std::string name;
    {
        InputFile in(options.input);
        name = in.Name();
        const OpenedInput opened = OpenInput(in, options.input, options.matrix);
        FrameReader& reader = *opened.reader;
        const bool by_fields = MeasuresFields(reader, options.fields);
        if (opened.png) {
            split = EstimateScenesAhead(reader, 1, by_fields, MemoryBudget() / 2, nullptr, 0, options.siting);
        } else if (options.input != "-" && in.Size()) {
            split = EstimateScenesOfFile(options.input, options.frames, by_fields, MemoryBudget() / 2, options.siting);
        } else {
            split = EstimateScenesAhead(reader, options.frames, by_fields, MemoryBudget() / 2, nullptr, 0,
                                        options.siting);
        }
    }
    // An empty split is a failure even without a read error, so neither printer is called with no
    // scenes.
    if (split.scenes.empty()) {
        if (split.read_error) {
            std::rethrow_exception(split.read_error);
        }
        throw Error(name + " holds no frames");
    }
    if (options.json) {
        std::fputs(ScenesJson(split).c_str(), stdout);
    } else {
        PrintScenesText(split);
    }
    if (split.read_error) {
        // The shots of the frames read stand; the input's fault is still a failure.
        std::fflush(stdout);
        std::rethrow_exception(split.read_error);
    }
}

namespace {

/// The estimate command's options as given, before they are checked.
struct EstimateArgs {
    EstimateOptions options;
    std::string fields, threads;
    MeasureArgs measure;
    CLI::Option* fields_option = nullptr;
    CLI::Option* threads_option = nullptr;
};

}  // namespace

CommandRun AddEstimateCommand(CLI::App& estimate) {
    auto args = std::make_shared<EstimateArgs>();
    EstimateOptions& given = args->options;
    estimate.add_option("INPUT", given.input, "Y4M or PNG file, or - for standard input")->required();
    estimate.add_flag("--json", given.json, "print one JSON object: offsets, displacement, confidence");
    args->measure.AddFrames(estimate, "frames to measure");
    estimate.add_flag("--scenes", given.scenes,
                      "find the cuts and measure each scene on its own: its first and last frame, offsets, confidence");
    args->fields_option = estimate.add_option("--fields", args->fields,
                         "measure whole frames or each field: auto (from the Y4M header), frame, tff or bff")
        ->type_name("MODE");
    args->threads_option =
        estimate.add_option("--threads", args->threads, "frames measured in parallel, 1.." + std::to_string(kMaxThreads) +
                                                            " (default: one per core); the result is the same for any")
            ->type_name("N");
    args->measure.AddMatrix(estimate, "for PNG pictures");
    args->measure.AddSiting(estimate, "");
    // The options are completed on a copy, leaving the parsed arguments as they were. Without
    // --fields or --threads the defaults stand: FieldMode::Auto, and 0 for one thread per core.
    return [args] {
        EstimateOptions estimate_options = args->options;
        estimate_options.frames = args->measure.Frames();
        if (args->fields_option->count() > 0) {
            estimate_options.fields = ParseFieldMode(args->fields);
        }
        if (args->threads_option->count() > 0) {
            estimate_options.threads = ParseThreads(args->threads);
        }
        estimate_options.matrix = args->measure.GivenMatrix();
        estimate_options.siting = args->measure.Siting();
        RunEstimate(estimate_options);
    };
}

}  // namespace tav
