// Fuzz target for `estimate` on its inputs: a Y4M stream or a PNG, as the command reads them.
// Any input must come back as an estimate or as an Error, never a crash, a leak or undefined
// behaviour. An estimate must be finite, within the offsets the filter takes, with every
// confidence 0..1 and every error not negative, on no more frames than were asked for or are
// there. A Y4M stream is measured as a file (which passes over frames by seeking) and as a
// pipe: where the file's frames are all measured both ways, the two give the same estimate. It
// is measured again with fields the other way round from what its header says. The input's
// length picks how many frames are asked for: mostly fewer than a short stream has, so that
// the file passes over some, now and then the command's default.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/run/estimate_report.h"
#include "cli/run/measure.h"
#include "cli/io/png_io.h"
#include "cli/io/samples.h"
#include "cli/io/y4m.h"
#include "fuzz/memory_file.h"
#include "fuzz/png_checksums.h"

namespace {

using tav::ChromaEstimate;
using tav::estimate::AxisEstimate;
using tav::estimate::Result;

// The largest displacement, luma pixels (or field lines), that a correction of the filter's
// range can undo: 128 quarter pixels.
constexpr double kMostShift = 32.0;

[[noreturn]] void Finding(const char* what, const char* how, const char* axis = "") {
    std::fprintf(stderr, "estimate finding: %s (%s%s%s)\n", what, how, *axis ? ", " : "", axis);
    std::abort();
}

void CheckAxis(const AxisEstimate& a, const char* how, const char* axis) {
    if (!std::isfinite(a.shift) || !std::isfinite(a.confidence) || !std::isfinite(a.error)) {
        Finding("an estimate that is not finite", how, axis);
    }
    if (std::fabs(a.shift) > kMostShift) {
        Finding("a displacement beyond what the filter can correct", how, axis);
    }
    if (a.confidence < 0.0 || a.confidence > 1.0) {
        Finding("a confidence outside 0..1", how, axis);
    }
    if (a.error < 0.0) {
        Finding("a negative error", how, axis);
    }
}

void CheckResult(const Result& r, long long used, const char* how) {
    CheckAxis(r.cb.h, how, "cb h");
    CheckAxis(r.cb.v, how, "cb v");
    CheckAxis(r.cr.h, how, "cr h");
    CheckAxis(r.cr.v, how, "cr v");
    if (r.frames < 0 || r.frames > used) {
        Finding("the estimator counts frames it was not given", how);
    }
}

void Check(const ChromaEstimate& e, bool by_fields, int asked, const char* how) {
    if (e.by_fields != by_fields) {
        Finding("measured by fields when asked for frames, or the other way", how);
    }
    if (e.frames_used < 0 || e.frames_used > asked || (e.frames_total && e.frames_used > *e.frames_total)) {
        Finding("measured more frames than were asked for or are there", how);
    }
    if (by_fields) {
        CheckResult(e.field[0], e.frames_used, how);
        CheckResult(e.field[1], e.frames_used, how);
    } else {
        CheckResult(e.result, e.frames_used, how);
    }
}

bool SameAxis(const AxisEstimate& a, const AxisEstimate& b) {
    return a.shift == b.shift && a.confidence == b.confidence && a.error == b.error;
}

bool SameResult(const Result& a, const Result& b) {
    return a.frames == b.frames && SameAxis(a.cb.h, b.cb.h) && SameAxis(a.cb.v, b.cb.v) && SameAxis(a.cr.h, b.cr.h) &&
           SameAxis(a.cr.v, b.cr.v);
}

bool SameEstimate(const ChromaEstimate& a, const ChromaEstimate& b) {
    return a.by_fields == b.by_fields && a.frames_used == b.frames_used &&
           (a.by_fields ? SameResult(a.field[0], b.field[0]) && SameResult(a.field[1], b.field[1])
                        : SameResult(a.result, b.result));
}

/// The estimate of a Y4M stream, as a file (one that can be counted and passed over) or as a
/// pipe (a stream of no size, with no descriptor); none when the stream is refused.
std::optional<ChromaEstimate> EstimateY4m(std::vector<char>& bytes, bool as_file, std::optional<bool> by_fields,
                                          int frames, const char* how) {
    char none = 0;
    std::FILE* in = as_file ? tav::fuzz::MemoryFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())
                            : fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "rb");
    if (in == nullptr) {
        return std::nullopt;
    }
    std::optional<ChromaEstimate> e;
    try {
        tav::Y4mReader reader(in, "input",
                              as_file ? std::optional<long long>(static_cast<long long>(bytes.size())) : std::nullopt);
        // A header may claim a frame far larger than the stream holds; how much the estimator
        // then sets aside before finding the cut is a matter of memory, not of what it answers.
        if (reader.Y4m().FrameBytes() <= bytes.size()) {
            const bool fields = by_fields.value_or(tav::MeasuresFields(reader, tav::FieldMode::Auto));
            e = tav::EstimateFrames(reader, frames, fields);
            Check(*e, fields, frames, how);
        }
    } catch (const tav::Error&) {
        // Refused with a message: the wanted outcome for a bad stream.
    }
    std::fclose(in);
    return e;
}

void EstimatePng(const std::uint8_t* data, std::size_t size) {
    std::string png(reinterpret_cast<const char*>(data), size);
    tav::fuzz::FixChecksums(png);
    tav::PngPicture picture;
    try {
        picture = tav::DecodePngPicture(png, "input");
    } catch (const tav::Error&) {
        return;
    }
    const tav::Matrix matrix = tav::DefaultMatrix(picture.height);
    for (const bool fields : {false, true}) {
        tav::PngReader reader(picture, matrix);
        try {
            const ChromaEstimate e = tav::EstimateFrames(reader, tav::kDefaultEstimateFrames, fields);
            Check(e, fields, 1, fields ? "PNG, by fields" : "PNG");
            if (e.frames_used != 1) {
                Finding("a PNG not measured as its one frame", fields ? "PNG, by fields" : "PNG");
            }
        } catch (const tav::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        EstimatePng(data, size);
        return 0;
    }
    // A private copy: fmemopen wants a writable buffer, and the fuzzer's must stay untouched.
    std::vector<char> bytes(data, data + size);
    const int frames = size % 4 == 0 ? tav::kDefaultEstimateFrames : static_cast<int>(size % 4);
    const std::optional<ChromaEstimate> file = EstimateY4m(bytes, true, std::nullopt, frames, "file");
    const std::optional<ChromaEstimate> pipe = EstimateY4m(bytes, false, std::nullopt, frames, "pipe");
    if (file && pipe && file->frames_total && *file->frames_total <= frames && !SameEstimate(*file, *pipe)) {
        Finding("a file measured whole and the same stream from a pipe give different estimates", "file and pipe");
    }
    if (file) {
        EstimateY4m(bytes, true, !file->by_fields, frames, "file, fields the other way");
    }
    return 0;
}
