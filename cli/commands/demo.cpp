// `tavrelin demo`: a test card drawn misregistered, corrected with the offsets that undo the
// drawn displacement, and measured before and after.
#include "cli/commands/demo.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/look/analysis.h"
#include "cli/io/io.h"
#include "cli/run/measure.h"
#include "cli/io/png_io.h"
#include "cli/look/preview.h"
#include "cli/look/testcard.h"

namespace tav {

namespace {

// Both sizes are shared by the drawing, the filter, the estimator and the measuring. The height
// also goes to DefaultMatrix, so changing it can change the matrix the card is drawn and converted
// with.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// Displacements in pixels that a capture might show; whole quarters, so the correction can
// be exact in position.
constexpr ChromaDisplacement kDrawn{1.75, -0.75, -1.25, 1.0};

// The half is added away from zero because the cast truncates towards it: -0.75 gives -3, then
// -3.5, and is cut to -3. Adding +0.5 to a negative value would give -2 here.
int QuarterPixels(double pixels) { return static_cast<int>(pixels * 4 + (pixels < 0 ? -0.5 : 0.5)); }

// The loop runs over the frame, not over w and h, so the frame must hold exactly w * h pixels, row
// after row with no padding. Pixel i lands at samples 3i to 3i + 2.
PngImage ToRgb(const std::vector<PIXEL_YC>& frame, int w, int h, Matrix matrix) {
    PngImage image = MakeRgb8(w, h);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        std::uint8_t rgb[3];
        WorkingToRgb8(frame[i].y, frame[i].cb, frame[i].cr, matrix, Range::Full, rgb);
        for (int c = 0; c < 3; ++c) {
            image.samples[3 * i + c] = rgb[c];
        }
    }
    return image;
}

// The picture is encoded before the output is opened, so a failure to encode leaves the path
// untouched. Commit comes last, once the data is written. The length is passed along because PNG
// data can hold zero bytes.
void Write(const std::filesystem::path& path, const PngImage& image) {
    const std::string data = EncodePng(image);
    OutputFile out(path.string());
    out.Write(data.data(), data.size());
    out.Commit();
}

// How far each chroma plane sits from the luma, in pixels. Worst compares the lengths of the two
// displacements, not their single components, so one figure covers both directions.
struct Measured {
    Displacement cb, cr;
    double Worst() const { return cb.Length() > cr.Length() ? cb.Length() : cr.Length(); }
};

Measured Measure(const std::vector<PIXEL_YC>& frame) {
    return {MeasureDisplacement(frame, kWidth, kHeight, Plane::Cb), MeasureDisplacement(frame, kWidth, kHeight, Plane::Cr)};
}

void Report(const char* when, const Measured& m) {
    std::printf("  %-7s Cb %+5.2f, %+5.2f px   Cr %+5.2f, %+5.2f px   worst %.2f px\n", when, m.cb.dx, m.cb.dy,
                m.cr.dx, m.cr.dy, m.Worst());
}

}  // namespace

// Pictures are written and both measurements taken whether or not quiet is set, so a failure there
// still reaches the caller as an exception.
void RunDemo(const std::string& dir, bool quiet) {
    std::error_code ec;
    // A directory that already exists is no error here. The error_code form keeps a failure from
    // surfacing as a filesystem_error, so the user gets an Error naming the directory.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw Error("cannot create " + dir + ": " + ec.message());
    }
    const Matrix matrix = DefaultMatrix(kHeight);
    const std::vector<PIXEL_YC> drawn = DrawTestCard(kWidth, kHeight, matrix, kDrawn);

    // Undo the drawn displacement: a plane whose content sits d pixels right needs -4d.
    FilterSettings settings;
    // With kDrawn as it stands, Cb 1.75, -0.75 gives -7, 3 and Cr -1.25, 1.0 gives 5, -4. The
    // minus is applied after rounding, which is symmetric about zero, so the order does not
    // matter.
    settings.track[TRACK_CB_H] = -QuarterPixels(kDrawn.cb_dx);
    settings.track[TRACK_CB_V] = -QuarterPixels(kDrawn.cb_dy);
    settings.track[TRACK_CR_H] = -QuarterPixels(kDrawn.cr_dx);
    settings.track[TRACK_CR_V] = -QuarterPixels(kDrawn.cr_dy);
    std::unique_ptr<FilterHost> filter = BuiltInFilter();
    filter->Configure(settings);
    // The filter works on a copy, because the drawn card is still needed afterwards for the
    // estimate, the pictures and the measurement before correction.
    std::vector<PIXEL_YC> edit = drawn, temp(drawn.size());
    const PIXEL_YC* result = filter->Process(edit.data(), temp.data(), kWidth, kHeight, kWidth, 0, 1);
    // The pixels are copied out through the returned pointer, so nothing below depends on which
    // buffer the filter left its picture in.
    const std::vector<PIXEL_YC> corrected(result, result + drawn.size());

    // The estimator sees only the drawn card, as it would a capture.
    estimate::Estimator estimator;
    AddWorkingFrame(estimator, drawn.data(), kWidth, kHeight);
    const estimate::Result found = estimator.Get();
    // The arrows show the estimated shifts, not the drawn ones, so a wrong estimate would be
    // visible in the preview.
    const EstimateArrows arrows{found.cb.h.shift, found.cb.v.shift, found.cr.h.shift, found.cr.v.shift};

    const std::filesystem::path base(dir);
    Write(base / "misregistered.png", ToRgb(drawn, kWidth, kHeight, matrix));
    Write(base / "corrected.png", ToRgb(corrected, kWidth, kHeight, matrix));
    Write(base / "side-by-side.png", MakePreview(drawn, corrected, kWidth, kHeight, {matrix, Range::Full}, &arrows));

    const Measured before = Measure(drawn);
    const Measured after = Measure(corrected);
    // Quiet drops only the text; the three pictures are already on disk by now.
    if (quiet) {
        return;
    }
    std::printf("Test card %dx%d drawn with its chroma displaced: Cb %+.2f, %+.2f px, Cr %+.2f, %+.2f px.\n", kWidth,
                kHeight, kDrawn.cb_dx, kDrawn.cb_dy, kDrawn.cr_dx, kDrawn.cr_dy);
    std::printf("Corrected with --cb %d,%d --cr %d,%d (quarter pixels).\n", settings.track[TRACK_CB_H],
                settings.track[TRACK_CB_V], settings.track[TRACK_CR_H], settings.track[TRACK_CR_V]);
    std::printf("Estimated from the misregistered card alone (tavrelin estimate), beside what was drawn:\n");
    std::printf("  estimate Cb %+6.3f, %+6.3f px   Cr %+6.3f, %+6.3f px   confidence %.2f, %.2f and %.2f, %.2f\n",
                found.cb.h.shift, found.cb.v.shift, found.cr.h.shift, found.cr.v.shift, found.cb.h.confidence,
                found.cb.v.confidence, found.cr.h.confidence, found.cr.v.confidence);
    std::printf("  drawn    Cb %+6.3f, %+6.3f px   Cr %+6.3f, %+6.3f px\n", kDrawn.cb_dx, kDrawn.cb_dy, kDrawn.cr_dx,
                kDrawn.cr_dy);
    // CorrectionOf negates the shift, rounds it to quarter pixels and limits it to 128 either way.
    // An estimate of 1.70 becomes -6.8 and then -7, the same as for the drawn 1.75, so small
    // errors in the estimate vanish.
    std::printf("  the estimate's correction: --cb %d,%d --cr %d,%d\n", estimate::CorrectionOf(found.cb.h.shift),
                estimate::CorrectionOf(found.cb.v.shift), estimate::CorrectionOf(found.cr.h.shift),
                estimate::CorrectionOf(found.cr.v.shift));
    std::printf("Chroma edges measured against luma edges (right, down):\n");
    Report("before", before);
    Report("after", after);
    std::printf("Pictures:\n  %s\n  %s\n  %s  (top: before | after; below: luma edges green, Cb blue, Cr red; the arrows: the estimate, x%d)\n",
                (base / "misregistered.png").string().c_str(), (base / "corrected.png").string().c_str(),
                (base / "side-by-side.png").string().c_str(), kArrowScale);
    std::printf("The same correction from the command line:\n  tavrelin apply --cb %d,%d --cr %d,%d %s %s\n",
                settings.track[TRACK_CB_H], settings.track[TRACK_CB_V], settings.track[TRACK_CR_H],
                settings.track[TRACK_CR_V], (base / "misregistered.png").string().c_str(),
                (base / "corrected-again.png").string().c_str());
}

// CLI11 keeps references to the variables bound here and fills them when it parses, after this
// function has returned. The shared pointer held by the returned callable keeps them alive until
// the command has run.
CommandRun AddDemoCommand(CLI::App& demo) {
    struct DemoArgs {
        std::string dir = "tavrelin-demo";
        bool quiet = false;
    };
    auto args = std::make_shared<DemoArgs>();
    demo.add_option("DIR", args->dir, "where to write the pictures (default: tavrelin-demo)");
    demo.add_flag("--quiet,-q", args->quiet, "print nothing");
    return [args] { RunDemo(args->dir, args->quiet); };
}

}  // namespace tav
