// The shared frame cases, which the DLL's frames are compared on, against the kernel paths
// they reach: a path that no case reaches can hold a fault that the comparison never sees. Each
// level this CPU runs takes every case through recording kernels that name the path of each
// call and hand it on to the level's own kernels. The DLL cannot be told which level to run,
// so the cases must reach every path at whichever level the CPU it runs on ranks first.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/settings.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "tests/support/frame_cases.h"

namespace {

struct Recorder {
    const ShiftKernels* kernels = nullptr;
    int lanes = 1;
    const char* fill = "";
    int calls = 0;  ///< kernel calls of the frame under way
    std::set<std::string> reached;
};

Recorder recorder;

/// How a plane reads its taps: along the row, down the rows, both or neither; "edge-" when it
/// reads one edge column for the whole span (the vector kernels repeat it into a buffer).
std::string PlaneState(const PlaneTaps& t) {
    static const char* const kStates[] = {"still", "across", "down", "both"};
    const int state = (t.tap != 0 ? 1 : 0) + (t.b != t.a ? 2 : 0);
    return std::string(t.step == 0 ? "edge-" : "") + kStates[state];
}

/// Whether a call of n pixels from dst runs at least one whole vector chunk at its level:
/// past a head up to the first pixel whose output starts on a vector boundary, which the
/// masked level runs apart and the others may.
bool WholeChunk(const PIXEL_YC* dst, int n) {
    const int lanes = recorder.lanes;
    if (lanes == 1) {
        return false;  // plain code: no vectors
    }
    const auto bytes = static_cast<std::uintptr_t>(2 * lanes);
    int head = 0;
    while (reinterpret_cast<std::uintptr_t>(dst + head) % bytes != 0) {
        ++head;
    }
    return n - head >= lanes;
}

void Reach(const std::string& path) {
    ++recorder.calls;
    recorder.reached.insert(std::string(recorder.fill) + " " + path);
}

void RecordSpan(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    Reach("span cb=" + PlaneState(cb) + " cr=" + PlaneState(cr) + (WholeChunk(dst, n) ? " chunks" : " short"));
    recorder.kernels->span(dst, luma, cb, cr, n);
}

void RecordPair(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                std::ptrdiff_t stride) {
    // The second row's stores are aligned where two rows are a whole number of vectors.
    const bool aligned = stride * 6 % (2 * recorder.lanes) == 0;
    Reach("pair cb=" + PlaneState(cb) + " cr=" + PlaneState(cr) +
          (WholeChunk(dst, n) ? (aligned ? " chunks aligned" : " chunks unaligned") : " short"));
    recorder.kernels->span_pair(dst, luma, cb, cr, n, stride);
}

void RecordMove(PIXEL_YC* dst, const PIXEL_YC* luma, const PIXEL_YC* cb, const PIXEL_YC* cr, int n) {
    Reach(std::string("move") + (WholeChunk(dst, n) ? " chunks" : " short"));
    recorder.kernels->move(dst, luma, cb, cr, n);
}

// A large frame's kernels: the same span kernels, and moves of their own.
void RecordStreamingMove(PIXEL_YC* dst, const PIXEL_YC* luma, const PIXEL_YC* cb, const PIXEL_YC* cr, int n) {
    Reach(std::string("streaming move") + (WholeChunk(dst, n) ? " chunks" : " short"));
    recorder.kernels->streaming->move(dst, luma, cb, cr, n);
}

void RecordStreamingFinish() {
    Reach("streaming finish");
    recorder.kernels->streaming->finish();
}

const char* RankingName(LevelRanking ranking) {
    switch (ranking) {
        case LevelRanking::kFrameMoves:
            return "moves";
        case LevelRanking::kFramePairs:
            return "pairs";
        default:
            return "rows";
    }
}

/// The shared cases, made once.
const std::vector<tav::cases::FrameCase>& Cases() {
    static const std::vector<tav::cases::FrameCase> cases = [] {
        std::vector<tav::cases::FrameCase> made;
        for (std::uint32_t i = 0; i < tav::cases::kCaseCount; ++i) {
            made.push_back(tav::cases::MakeCase(i));
        }
        return made;
    }();
    return cases;
}

/// The paths the shared cases reach at one level, each output frame starting `offset` bytes
/// past a 64-byte boundary: a host's buffers may lie anywhere, and where a span runs whole
/// vectors depends on it.
std::set<std::string> PathsReached(int level, int offset) {
    const CpuLevel& row = CpuLevels()[level];
    recorder = {};
    recorder.kernels = row.kernels;
    recorder.lanes = row.lanes;
    const ShiftKernels* streaming = row.kernels->streaming;
    ShiftKernels streaming_recording{};
    if (streaming != nullptr) {
        // Its spans are the level's own; a kernel of its own would need a recorder of its own.
        EXPECT_EQ(streaming->span, row.kernels->span);
        EXPECT_EQ(streaming->span_pair, row.kernels->span_pair);
        streaming_recording = {RecordSpan, streaming->span_pair != nullptr ? RecordPair : nullptr,
                               streaming->move != nullptr ? RecordStreamingMove : nullptr, nullptr,
                               streaming->finish != nullptr ? RecordStreamingFinish : nullptr};
    }
    const ShiftKernels recording{RecordSpan, row.kernels->span_pair != nullptr ? RecordPair : nullptr,
                                 row.kernels->move != nullptr ? RecordMove : nullptr,
                                 streaming != nullptr ? &streaming_recording : nullptr, row.kernels->finish};
    for (const tav::cases::FrameCase& c : Cases()) {
        const BorderFill fill = c.edge != 0 ? BorderFill::Edge : BorderFill::Keep;
        const ShiftParams params = ShiftParamsFor(c.track, fill);
        recorder.fill = fill == BorderFill::Edge ? "edge" : "keep";
        // Six bytes a pixel: some pixel of the first 32 starts at any even offset.
        std::vector<PIXEL_YC> buffer(c.input.size() + 32);
        std::size_t first = 0;
        while (reinterpret_cast<std::uintptr_t>(buffer.data() + first) % 64 != static_cast<std::uintptr_t>(offset)) {
            ++first;
        }
        recorder.calls = 0;
        ShiftChroma(params, {c.input.data(), buffer.data() + first, c.w, c.h, c.max_w}, recording);
        // A frame that calls no kernel is a copy; the others run the level their ranking picks.
        Reach(std::string("frame ") + (recorder.calls == 0 ? "copy" : RankingName(RankingFor(params))));
    }
    return recorder.reached;
}

/// Every path a level's kernels have, as PathsReached names them: those the cases must reach,
/// and with `optional` those they may (a whole chunk of a border band at a level whose vectors
/// are as wide as the widest band, which also needs the row's start aligned to the vector).
std::set<std::string> PathsOf(int level, bool optional = false) {
    const CpuLevel& row = CpuLevels()[level];
    const bool vectors = row.lanes > 1;
    std::set<std::string> paths;
    for (const std::string fill : {"keep", "edge"}) {
        for (const char* frame : {"copy", "moves", "pairs", "rows"}) {
            paths.insert(fill + " frame " + frame);
        }
        std::vector<std::string> states = {"still", "across", "down", "both"};
        if (fill == "edge") {
            // An edge column lies in the plane's border band across, so it never reads a
            // second tap along the row.
            states.push_back("edge-still");
            states.push_back("edge-down");
        }
        for (const std::string& cb : states) {
            for (const std::string& cr : states) {
                // Both planes taking one pixel each, moving along the row, is a move where
                // the level has a move kernel.
                if (cb == "still" && cr == "still" && row.kernels->move != nullptr) {
                    continue;
                }
                const std::string span = fill + " span cb=" + cb + " cr=" + cr;
                paths.insert(span + " short");
                // A border band is at most 32 pixels wide: as wide as the widest vector, so
                // that a whole chunk of it needs the row aligned as well.
                const bool border = cb.starts_with("edge") || cr.starts_with("edge");
                if (vectors && (optional || !(border && row.lanes >= 32))) {
                    paths.insert(span + " chunks");
                }
            }
        }
        if (row.kernels->move != nullptr) {
            paths.insert(fill + " move short");
            paths.insert(fill + " move chunks");
        }
        if (const ShiftKernels* streaming = row.kernels->streaming; streaming != nullptr) {
            paths.insert(fill + " streaming move chunks");
            if (optional) {
                paths.insert(fill + " streaming move short");
            }
            if (streaming->finish != nullptr) {
                paths.insert(fill + " streaming finish");
            }
        }
        if (row.kernels->span_pair != nullptr) {
            // Pairs run where both planes move down, and along the row by a fraction or not.
            for (const char* cb : {"down", "both"}) {
                for (const char* cr : {"down", "both"}) {
                    const std::string pair = fill + " pair cb=" + cb + " cr=" + cr;
                    paths.insert(pair + " short");
                    paths.insert(pair + " chunks aligned");
                    paths.insert(pair + " chunks unaligned");
                }
            }
        }
    }
    return paths;
}

TEST(FrameCases, ReachEveryKernelPathAtEveryLevel) {
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        if (KernelsForLevel(level) == nullptr) {
            continue;
        }
        // Buffers aligned as malloc aligns them (8 or 16 bytes), and one only 2-byte aligned.
        for (const int offset : {0, 2, 8, 16, 24, 32, 40, 48, 56}) {
            SCOPED_TRACE(std::string(CpuLevels()[level].name) + ", output " + std::to_string(offset) +
                         " bytes past a 64-byte boundary");
            const std::set<std::string> reached = PathsReached(level, offset);
            std::string missed;
            for (const std::string& path : PathsOf(level)) {
                if (!reached.contains(path)) {
                    missed += "\n  " + path;
                }
            }
            EXPECT_EQ(missed, "") << "paths that no frame case reaches";
            // A path reached that the list lacks: the list has gone stale.
            std::string unlisted;
            for (const std::string& path : reached) {
                if (!PathsOf(level, true).contains(path)) {
                    unlisted += "\n  " + path;
                }
            }
            EXPECT_EQ(unlisted, "");
        }
    }
}

}  // namespace
