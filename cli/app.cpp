#include "cli/app.h"

#include <cstdio>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/io.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/y4m.h"

#if TAV_WITH_PNG
#include "cli/png_io.h"
#include "cli/preview.h"
#endif

#ifndef TAV_VERSION
#define TAV_VERSION "0"
#endif

namespace tav {

namespace {

const char* LevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::C: return "c";
        case CpuLevel::SSE2: return "sse2";
        case CpuLevel::AVX2: return "avx2";
        case CpuLevel::AVX512: return "avx512";
    }
    return "?";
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

/// The input starts with a PNG signature (peeked without consuming it for Y4M).
bool InputIsPng(std::FILE* in, const std::string& path) {
    if (EndsWith(path, ".png")) {
        return true;
    }
    const int c = std::getc(in);
    if (c == EOF) {
        return false;
    }
    std::ungetc(c, in);
    return c == 0x89;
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

void WritePictureFile(const std::string& path, const std::string& data) {
    OutputFile out(path);
    out.Write(data.data(), data.size());
    out.Commit();
}

}  // namespace

void RunApply(const ApplyOptions& options) {
    if (SameFile(options.input, options.output)) {
        throw Error("OUTPUT " + options.output + " is the input file itself; write to another file");
    }
    if (!options.preview.empty() && (options.preview == "-" || SameFile(options.input, options.preview))) {
        throw Error("--preview " + options.preview + " must name a PNG file other than the input");
    }
    if (options.preview.empty() ? false : options.preview == options.output) {
        throw Error("--preview and OUTPUT name the same file " + options.output);
    }

    std::unique_ptr<FilterHost> filter = options.plugin.empty() ? BuiltInFilter() : PluginFilter(options.plugin);
    const FilterSettings settings = SettingsFrom(options, *filter);
    if (options.cpu) {
        LimitCpuLevel(*options.cpu);
        if (!options.plugin.empty() && !options.quiet) {
            std::fprintf(stderr, "tavrelin: --cpu applies to the built-in frame pass, not to the plug-in\n");
        }
    }

    InputFile in(options.input);
    std::unique_ptr<FrameReader> reader;
    std::unique_ptr<FrameWriter> writer;
    std::unique_ptr<OutputFile> out;
    [[maybe_unused]] Matrix preview_matrix = Matrix::Bt601;
    [[maybe_unused]] Range preview_range = Range::Full;

    const bool png = InputIsPng(in.get(), options.input);
    CheckOutputKind(options.output, png);
    if (png) {
#if TAV_WITH_PNG
        PngImage image = DecodePng(ReadAll(in.get(), in.Name()), in.Name());
        preview_matrix = options.matrix.value_or(DefaultMatrix(image.height));
        auto png_reader = std::make_unique<PngReader>(std::move(image), preview_matrix);
        out = std::make_unique<OutputFile>(options.output);
        writer = std::make_unique<PngWriter>(out->get(), png_reader->Png());
        reader = std::move(png_reader);
#else
        throw Error("this build reads Y4M only; " + in.Name() + " is a PNG image");
#endif
    } else {
        auto y4m = std::make_unique<Y4mReader>(in.get(), in.Name(), in.Size());
        preview_matrix = options.matrix.value_or(DefaultMatrix(y4m->Y4m().Height()));
        preview_range = y4m->Y4m().Header().range;
        out = std::make_unique<OutputFile>(options.output);
        writer = std::make_unique<Y4mWriter>(out->get(), y4m->Y4m().Header());
        reader = std::move(y4m);
    }

    filter->Configure(settings);

    PipelineOptions run;
    run.threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::unique_ptr<Progress> progress;
    if (!options.quiet && StderrIsTerminal()) {
        progress = std::make_unique<Progress>(reader->FrameCount());
        run.progress = [&](long long frames) { progress->Update(frames); };
    }
    std::string preview_png;
    if (!options.preview.empty()) {
#if TAV_WITH_PNG
        const int w = reader->Format().Width(), h = reader->Format().Height();
        run.first_frame = [&, w, h](const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after) {
            preview_png = EncodePng(MakePreview(before, after, w, h, {preview_matrix, preview_range}));
        };
#else
        throw Error("this build cannot write PNG pictures, so it has no --preview");
#endif
    }

    const PipelineStats stats = RunPipeline(*reader, *writer, *filter, run);
    if (stats.frames == 0) {
        throw Error(in.Name() + " holds no frames");
    }
    out->Commit();
    if (!options.preview.empty()) {
        WritePictureFile(options.preview, preview_png);
    }
    if (progress) {
        progress->Finish(stats.frames);
    }
}

int RunTavrelin(int argc, char** argv) {
    InstallSignalHandlers();
    CLI::App app{"tavrelin: moves the Cb and Cr planes of a picture back into line with its luma, by quarter pixels"};
    app.set_version_flag("--version", std::string("tavrelin ") + TAV_VERSION + " (frame pass kernels: best on this CPU " +
                                          LevelName(DetectCpuLevel()) + ")");
    app.require_subcommand(1);
    // Paths such as /tmp/clip.y4m, which Wine hands over unchanged, are files, not options.
    app.allow_windows_style_options(false);

    ApplyOptions options;
    CLI::App* apply = app.add_subcommand("apply", "filter a Y4M stream (4:4:4, 8 to 16 bits) or an RGB(A) PNG image");
    apply->add_option("INPUT", options.input, "Y4M or PNG file, or - for standard input")->required();
    apply->add_option("OUTPUT", options.output, "file of the same kind, or - for standard output")->required();
    for (std::size_t i = 0; i < std::size(kOffsetOptions); ++i) {
        const OffsetOption& o = kOffsetOptions[i];
        apply->add_option(o.name, options.offsets[i],
                          std::string("move the ") + o.plane + " plane by H,V quarter pixels, each " +
                              std::to_string(kTrackSettings[o.track_h].min) + ".." +
                              std::to_string(kTrackSettings[o.track_h].max) + " (positive: right, down)")
            ->type_name("H,V")
            ->allow_extra_args(false);
    }
    apply->add_flag("--edge-fill", options.edge_fill,
                    "fill the strips a moved plane uncovers with the frame's edge colour, not the unmoved chroma");
    apply->add_option("--threads", options.threads, "frames processed in parallel (default: one per core)")
        ->check(CLI::Range(1, 256));
    std::string cpu;
    apply->add_option("--cpu", cpu, "highest kernel level to use: c, sse2, avx2 or avx512 (default: the best this CPU has)")
        ->check(CLI::IsMember({"c", "sse2", "avx2", "avx512"}));
    std::string matrix;
    apply->add_option("--matrix", matrix, "YCbCr matrix of PNG pictures and of the preview's colours: 601 or 709 (default: 601 up to 576 lines, else 709)")
        ->check(CLI::IsMember({"601", "709"}));
    apply->add_option("--preview", options.preview, "also write FILE.png: the first frame before and after, and their edges");
    apply->add_option("--plugin", options.plugin, "run the frame pass of this plug-in DLL (Windows build only)");
    apply->add_flag("--quiet,-q", options.quiet, "no progress or notes on standard error");

    [[maybe_unused]] std::string demo_dir = "tavrelin-demo";
    [[maybe_unused]] bool demo_quiet = false;
    CLI::App* demo = nullptr;
#if TAV_WITH_PNG
    demo = app.add_subcommand("demo", "draw a misregistered test card, correct it and measure the result");
    demo->add_option("DIR", demo_dir, "where to write the pictures (default: tavrelin-demo)");
    demo->add_flag("--quiet,-q", demo_quiet, "print nothing");
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        if (*apply) {
            if (!cpu.empty()) {
                options.cpu = cpu == "c"      ? CpuLevel::C
                              : cpu == "sse2" ? CpuLevel::SSE2
                              : cpu == "avx2" ? CpuLevel::AVX2
                                              : CpuLevel::AVX512;
            }
            if (!matrix.empty()) {
                options.matrix = matrix == "601" ? Matrix::Bt601 : Matrix::Bt709;
            }
            RunApply(options);
        } else if (demo != nullptr && *demo) {
#if TAV_WITH_PNG
            RunDemo(demo_dir, demo_quiet);
#endif
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "tavrelin: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tavrelin: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrelin: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tav
