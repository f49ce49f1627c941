#include "cli/commands/apply.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/measure_options.h"
#include "cli/io/io.h"
#include "cli/io/open.h"
#include "cli/run/estimate_report.h"
#include "cli/run/measure.h"
#include "cli/run/memory.h"
#include "cli/run/pipeline.h"
#include "cli/run/progress.h"
#include "cli/run/scenes.h"
#include "cli/run/thread.h"
#include "cli/io/y4m.h"

#if TAV_WITH_PNG
#include "cli/io/png_io.h"
#include "cli/look/preview.h"
#endif

namespace tav {

namespace {

/// The names --cpu takes, from the table of levels: "c, sse2, avx2 or avx512".
std::string CpuLevelChoices() {
    std::string text;
    const auto levels = CpuLevels();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == levels.size() ? " or " : ", ");
        text += levels[i].name;
    }
    return text;
}

std::vector<std::string> CpuLevelNames() {
    std::vector<std::string> names;
    for (const CpuLevel& level : CpuLevels()) {
        names.emplace_back(level.name);
    }
    return names;
}
bool EndsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = s[s.size() - tail.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) {
            return false;
        }
    }
    return true;
}

void CheckOutputKind(const std::string& output, bool png) {
    if (output == "-") {
        return;
    }
    if (png && !EndsWith(output, ".png")) {
        throw Error("the input is a PNG image, so OUTPUT must be a .png file (or -), not " + output);
    }
    if (!png && EndsWith(output, ".png")) {
        throw Error("the input is a Y4M stream, so OUTPUT must be Y4M too, not " + output +
                    " (--preview FILE.png writes a picture of the first frame)");
    }
}

/// The checks that need no file opened: names that cannot work, and two arguments that are
/// one file, where writing one would destroy or garble another.
void CheckArguments(const ApplyOptions& options) {
    if (options.input.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    if (options.output.empty()) {
        throw UsageError("OUTPUT is an empty name; give a file, or - for standard output");
    }
    if (options.preview) {
#if !TAV_WITH_PNG
        throw UsageError("this build cannot write PNG pictures, so it has no --preview");
#endif
        if (options.preview->empty()) {
            throw UsageError("--preview is an empty name; give a PNG file to write the picture to");
        }
        if (*options.preview == "-") {
            throw UsageError("--preview needs a file name: - (standard output) is for OUTPUT alone");
        }
    }
    if (options.fields == FieldMode::Frame) {
        ChooseScan(options, std::nullopt);
    }
    const PathArg input{options.input, 0};
    const PathArg output{options.output, 1};
    if (SameFile(input, output)) {
        throw UsageError("OUTPUT " + options.output + " is the input file itself; write to another file");
    }
    if (options.preview) {
        const PathArg preview{*options.preview, 1};
        if (SameFile(input, preview)) {
            throw UsageError("--preview " + *options.preview + " is the input file itself; name a PNG file other than the input");
        }
        if (SameFile(output, preview)) {
            throw UsageError("--preview " + *options.preview + " and OUTPUT " + options.output +
                             " are one file; the picture would take the place of the result");
        }
    }
}

/// Says so when the memory budget holds the run to fewer threads than it was given.
PlanHook NoteMemoryCap(const PipelineOptions& run, const FrameFormat& format) {
    return [threads = run.threads, per = run.frames_per_thread, budget = run.memory_budget,
            &format](const PipelinePlan& plan) {
        if (plan.workers < threads) {
            const PipelinePlan wanted =
                PlanPipeline(threads, per, format.WorkBytes(), format.StoredBytes(), 0, kThreadReservation);
            std::fprintf(stderr,
                         "tavrelin: %d threads would hold %llu MiB of frames and stacks; running %d, within the "
                         "memory budget of %llu MiB\n",
                         threads, static_cast<unsigned long long>(wanted.bytes >> 20), plan.workers,
                         static_cast<unsigned long long>(budget >> 20));
        }
    };
}

/// Draws the preview of the first frame into `png` as the pass goes by. A build without PNG
/// has refused --preview already and gets no hook.
FirstFrameHook PreviewHook([[maybe_unused]] const OpenedInput& stream,
                           [[maybe_unused]] const std::optional<ChromaEstimate>& estimated,
                           [[maybe_unused]] std::string& png) {
#if TAV_WITH_PNG
    const int w = stream.reader->Format().Width(), h = stream.reader->Format().Height();
    const PreviewColour colour{stream.matrix, stream.range};
    std::optional<EstimateArrows> arrows;
    if (estimated) {
        // Measured by fields, the arrows are the top field's.
        const estimate::Result& r = estimated->by_fields ? estimated->field[0] : estimated->result;
        arrows = EstimateArrows{r.cb.h.shift, r.cb.v.shift, r.cr.h.shift, r.cr.v.shift};
    }
    return [&png, w, h, colour, arrows](const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after,
                                        bool fields) {
        png = EncodePng(MakePreview(before, after, w, h, colour, arrows ? &*arrows : nullptr, fields));
    };
#else
    return {};
#endif
}

/// Puts the estimate into the settings of each plane not given on the command line, within
/// the filter's ranges, and says what was chosen. Measured by fields, the top field's estimate
/// goes into `settings` and the bottom one's into `bottom`, under the bottom field options
/// given; a plane given by --cb or --cr is set in both fields, as without --auto.
void UseEstimate(const ApplyOptions& options, const ChromaEstimate& estimate, const FilterHost& filter,
                 FilterSettings& settings, FilterSettings& bottom) {
    auto put = [&](const AutoOffsets& chosen, FilterSettings& into) {
        for (std::size_t p = 0; p < std::size(kOffsetOptions); ++p) {
            const OffsetOption& o = kOffsetOptions[p];
            if (!options.offsets[p]) {
                const OffsetRange rh = filter.Range(o.track_h), rv = filter.Range(o.track_v);
                into.track[o.track_h] = std::clamp(chosen.value[2 * p], rh.min, rh.max);
                into.track[o.track_v] = std::clamp(chosen.value[2 * p + 1], rv.min, rv.max);
            }
        }
    };
    bool given[2], given_bottom[2];
    for (std::size_t p = 0; p < std::size(kOffsetOptions); ++p) {
        given[p] = options.offsets[p].has_value();
        given_bottom[p] = given[p] || options.bottom_offsets[p].has_value();
    }
    const AutoOffsets chosen = ChooseOffsets(estimate.by_fields ? estimate.field[0] : estimate.result);
    put(chosen, settings);
    FilterSettings lower = settings;
    std::optional<AutoOffsets> chosen_bottom;
    if (estimate.by_fields) {
        chosen_bottom = ChooseOffsets(estimate.field[1]);
        put(*chosen_bottom, lower);
    }
    // A bottom field option given still sets its plane there.
    bottom = BottomSettingsFrom(options, filter, lower);
    if (!options.quiet) {
        std::fprintf(stderr, "tavrelin: %s\n",
                     AutoMessage(estimate, chosen, given, chosen_bottom ? &*chosen_bottom : nullptr, given_bottom).c_str());
        const std::string hint = SitingHint(estimate);
        if (!hint.empty()) {
            std::fprintf(stderr, "tavrelin: %s\n", hint.c_str());
        }
    }
}

/// What `apply --auto --scenes` runs with: a filter a shot, each set once with that shot's
/// offsets, and the span of frames it moves. The frames of different shots are moved in
/// parallel, each by its own.
struct SceneFilters {
    std::vector<std::unique_ptr<FilterHost>> filters;
    std::vector<FilterSpan> spans;
};

/// Measures the input shot by shot and sets a filter for each, saying what was chosen. A file
/// is measured through openings of its own; a stream is held while it fits, and replayed.
SceneFilters MeasureScenes(const ApplyOptions& options, const InputFile& in, OpenedInput& stream, Scan scan) {
    SceneSplit split;
    if (!stream.png && options.input != "-" && in.Size()) {
        split = EstimateScenesOfFile(options.input, options.auto_frames, scan == Scan::Fields, MemoryBudget() / 2,
                                     options.siting);
        // A fault the measure met is met again by the pass, after every frame before it has
        // been written.
        split.read_error = nullptr;
    } else {
        // The frames past what could be held take the last shot's offsets.
        std::deque<RawFrame> held;
        split = EstimateScenesAhead(*stream.reader, stream.png ? 1 : options.auto_frames, scan == Scan::Fields,
                                    MemoryBudget() / 4, &held, MemoryBudget() / 4, options.siting);
        stream.reader = std::make_unique<ReplayReader>(std::move(stream.reader), std::move(held), split.read_error);
    }
    SceneFilters out;
    ApplyOptions silent = options;
    silent.quiet = true;
    for (const SceneEstimate& s : split.scenes) {
        std::unique_ptr<FilterHost> f = options.plugin.empty() ? BuiltInFilter() : PluginFilter(options.plugin);
        FilterSettings top = SettingsFrom(options, *f);
        FilterSettings lower = BottomSettingsFrom(options, *f, top);
        if (s.estimate.frames_used > 0) {
            UseEstimate(silent, s.estimate, *f, top, lower);
        }
        f->Configure(top, lower);
        out.spans.push_back({s.first, f.get()});
        out.filters.push_back(std::move(f));
    }
    if (!options.quiet && !split.scenes.empty()) {
        bool given[2], given_bottom[2];
        for (std::size_t p = 0; p < std::size(kOffsetOptions); ++p) {
            given[p] = options.offsets[p].has_value();
            given_bottom[p] = given[p] || options.bottom_offsets[p].has_value();
        }
        std::fprintf(stderr, "tavrelin: %s\n", ScenesMessage(split, given, given_bottom).c_str());
        // A file's siting is the same in every shot: the note only where every shot measured
        // reads as another siting would put its chroma.
        std::string hint;
        for (const SceneEstimate& s : split.scenes) {
            if (!s.lender && s.estimate.frames_used > 0) {
                const std::string h = SitingHint(s.estimate);
                if (h.empty() || (!hint.empty() && h != hint)) {
                    hint.clear();
                    break;
                }
                hint = h;
            }
        }
        if (!hint.empty()) {
            std::fprintf(stderr, "tavrelin: %s\n", hint.c_str());
        }
    }
    return out;
}

}  // namespace

void RunApply(const ApplyOptions& options) {
    CheckArguments(options);
    std::unique_ptr<FilterHost> filter = options.plugin.empty() ? BuiltInFilter() : PluginFilter(options.plugin);
    FilterSettings settings = SettingsFrom(options, *filter);
    FilterSettings bottom = BottomSettingsFrom(options, *filter, settings);
    if (options.cpu) {
        LimitCpuLevel(*options.cpu);
        if (!options.plugin.empty() && !options.quiet) {
            std::fprintf(stderr, "tavrelin: --cpu applies to the built-in frame pass, not to the plug-in\n");
        }
    }

    InputFile in(options.input);
    // Both outputs exist as temporary files before the first byte of input is read: a folder
    // or name that cannot be written then fails at once, not after the whole run.
    OutputFile out(options.output);
    std::unique_ptr<OutputFile> preview_file;
    if (options.preview) {
        preview_file = std::make_unique<OutputFile>(*options.preview, "--preview");
    }
    OpenedInput stream =
        OpenInput(in, options.input, options.matrix, [&](bool png) { CheckOutputKind(options.output, png); });
    const std::unique_ptr<FrameWriter> writer = stream.make_writer(out);
    const Scan scan = ChooseScan(options, stream.reader->Fields());
    std::optional<ChromaEstimate> estimated;
    const int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    SceneFilters scene_filters;
    // The estimator's working pictures of a frame come on top of the frames held: where even
    // one frame cannot be measured, the run stops before it writes a byte, and says why.
    try {
        if (options.auto_offsets && options.scenes) {
            scene_filters = MeasureScenes(options, in, stream, scan);
        } else if (options.auto_offsets) {
            if (!stream.png && options.input != "-" && in.Size()) {
                // A file is measured through openings of its own, at frames spread over it (over
                // its longest shot, where it cuts).
                InputFile probe_file(options.input);
                const OpenedInput probe = OpenInput(probe_file, options.input, options.matrix);
                estimated = EstimateFile(options.input, *probe.reader, options.auto_frames, scan == Scan::Fields,
                                         MemoryBudget() / 2, threads, options.siting);
                estimated->uncounted = !estimated->frames_total;
                // A fault the measure met is met again by the pass, after every frame before it
                // has been written.
                estimated->read_error = nullptr;
            } else {
                // A stream (or the one picture of a PNG) is measured on its first frames, which
                // are held and then processed, and so is a fault that ended them, after them.
                std::deque<RawFrame> held;
                estimated = EstimateAhead(*stream.reader, stream.png ? 1 : options.auto_frames, MemoryBudget() / 4, held,
                                          scan == Scan::Fields, threads, options.siting);
                stream.reader =
                    std::make_unique<ReplayReader>(std::move(stream.reader), std::move(held), estimated->read_error);
            }
            // Nothing read whole, nothing measured: the offsets stay as given, and the input's
            // fault or emptiness is the message.
            if (estimated->frames_used > 0) {
                UseEstimate(options, *estimated, *filter, settings, bottom);
            }
        }
    } catch (const std::bad_alloc&) {
        throw Error(MeasureOutOfMemory(stream.reader->Format(), "or give the offsets with --cb and --cr instead of --auto"));
    }

    filter->Configure(settings, bottom);
    if (scene_filters.spans.empty()) {
        // No shot read whole: the offsets stay as given, and the input's fault or emptiness
        // is the message.
        scene_filters.spans.push_back({0, filter.get()});
    }
    const FramePass pass(stream.reader->Format(), std::move(scene_filters.spans), scan);

    PipelineOptions run;
    run.threads = threads;
    // Measured now, after what --auto holds: those frames are already out of what is left.
    run.memory_budget = MemoryBudgetNow();
    if (!options.quiet) {
        run.plan_ready = NoteMemoryCap(run, stream.reader->Format());
    }
    std::unique_ptr<Progress> progress;
    if (!options.quiet && StderrIsTerminal()) {
        progress = std::make_unique<Progress>(stream.reader->FrameCount());
        run.progress = [&](long long frames) { progress->Update(frames); };
    }
    std::string preview_png;
    if (preview_file) {
        run.first_frame = PreviewHook(stream, estimated, preview_png);
#if TAV_WITH_PNG
        run.first_frame_bytes = PreviewBytes(stream.reader->Format().Width(), stream.reader->Format().Height());
#endif
    }

    const PipelineStats stats = RunPipeline(*stream.reader, *writer, pass, run);
    if (stats.frames == 0) {
        throw Error(in.Name() + " holds no frames");
    }
    if (preview_file) {
        preview_file->Write(preview_png.data(), preview_png.size());
        OutputFile::CommitBoth(*preview_file, out, true);
    } else {
        out.Commit(true);
    }
    if (progress) {
        progress->Finish(stats.frames);
    }
}

namespace {

/// The apply command's options as given, before they are checked.
struct ApplyArgs {
    ApplyOptions options;
    // Given or not is kept apart from the text, so that an empty value is an error, not no offset.
    std::string offset_text[std::size(kOffsetOptions)];
    CLI::Option* offset_option[std::size(kOffsetOptions)] = {};
    std::string bottom_text[std::size(kBottomOffsetOptions)];
    CLI::Option* bottom_option[std::size(kBottomOffsetOptions)] = {};
    std::string fields = "auto";
    std::string threads, cpu, preview;
    MeasureArgs measure;
    CLI::Option* threads_option = nullptr;
    CLI::Option* preview_option = nullptr;
};

}  // namespace

CommandRun AddApplyCommand(CLI::App& apply) {
    auto args = std::make_shared<ApplyArgs>();
    ApplyOptions& given = args->options;
    apply.add_option("INPUT", given.input, "Y4M or PNG file, or - for standard input")->required();
    apply.add_option("OUTPUT", given.output, "file of the same kind, or - for standard output")->required();
    for (std::size_t i = 0; i < std::size(kOffsetOptions); ++i) {
        const OffsetOption& o = kOffsetOptions[i];
        args->offset_option[i] = apply.add_option(o.name, args->offset_text[i],
                          std::string("move the ") + o.plane + " plane by H,V quarter pixels, each " +
                              std::to_string(kTrackSettings[o.track_h].min) + ".." +
                              std::to_string(kTrackSettings[o.track_h].max) + " (positive: right, down)")
            ->type_name("H,V")
            ->allow_extra_args(false);
    }
    for (std::size_t i = 0; i < std::size(kBottomOffsetOptions); ++i) {
        const OffsetOption& o = kBottomOffsetOptions[i];
        args->bottom_option[i] = apply.add_option(o.name, args->bottom_text[i],
                                                  std::string("in field mode, the bottom field's ") + o.plane +
                                                      " offsets H,V instead of " + kOffsetOptions[i].name + "'s")
                                     ->type_name("H,V")
                                     ->allow_extra_args(false);
    }
    apply.add_option("--fields", args->fields,
                     "tff or bff: move each field of an interlaced frame as a picture of its own; frame: whole "
                     "frames; auto (default): as the Y4M header's It, Ib or Im says, a PNG as one frame")
        ->check(CLI::IsMember({"auto", "frame", "tff", "bff"}));
    apply.add_flag("--edge-fill", given.edge_fill,
                   "fill the strips a moved plane uncovers with the frame's edge colour, not the unmoved chroma");
    args->threads_option =
        apply.add_option("--threads", args->threads, "frames processed in parallel, 1.." + std::to_string(kMaxThreads) +
                                                         " (default: one per core)")
            ->type_name("N");
    apply.add_option("--cpu", args->cpu, "kernel level to use: " + CpuLevelChoices() + " (one this CPU lacks acts as a cap; default: the fastest for this CPU)")
        ->check(CLI::IsMember(CpuLevelNames()));
    args->measure.AddMatrix(apply, "of PNG pictures and of the preview's colours");
    args->preview_option = apply.add_option("--preview", args->preview, "also write FILE.png: the first frame before and after, and their edges");
    apply.add_option("--plugin", given.plugin, "run the frame pass of this plug-in DLL (Windows build only)");
    apply.add_flag("--quiet,-q", given.quiet, "no progress or notes on standard error");
    apply.add_flag("--auto", given.auto_offsets,
                   "estimate the offsets from the picture; --cb or --cr given still set their plane");
    apply.add_flag("--scenes", given.scenes,
                   "with --auto: find the cuts and correct each scene by its own offsets");
    args->measure.AddFrames(apply, "frames --auto measures");
    args->measure.AddSiting(apply, "with --auto: ");
    return [args] {
        ApplyOptions options = args->options;
        for (std::size_t i = 0; i < std::size(kOffsetOptions); ++i) {
            if (args->offset_option[i]->count() > 0) {
                options.offsets[i] = args->offset_text[i];
            }
        }
        for (std::size_t i = 0; i < std::size(kBottomOffsetOptions); ++i) {
            if (args->bottom_option[i]->count() > 0) {
                options.bottom_offsets[i] = args->bottom_text[i];
            }
        }
        options.fields = ParseFieldMode(args->fields);
        if (args->preview_option->count() > 0) {
            options.preview = args->preview;
        }
        if (args->threads_option->count() > 0) {
            options.threads = ParseThreads(args->threads);
        }
        if (!args->cpu.empty()) {
            options.cpu = FindCpuLevel(args->cpu.c_str());
        }
        options.matrix = args->measure.GivenMatrix();
        if (args->measure.FramesGiven() && !options.auto_offsets) {
            throw UsageError("--frames tells --auto how many frames to measure; give --auto too");
        }
        options.auto_frames = args->measure.Frames();
        if (args->measure.SitingGiven() && !options.auto_offsets) {
            throw UsageError("--siting tells --auto where the chroma sits; give --auto too");
        }
        options.siting = args->measure.Siting();
        if (options.scenes && !options.auto_offsets) {
            throw UsageError("--scenes tells --auto to measure each scene apart; give --auto too");
        }
        RunApply(options);
    };
}

}  // namespace tav
