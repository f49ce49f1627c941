// Times the frame pass at every level of the table this CPU runs, at 1080p and 4K, beside the
// fastest copy of the same frame, and prints each pass as a ratio to that copy: the pass moves
// as many bytes as the copy does, so the copy is what it can hope to match.
// Usage: frame_pass_bench [--round=SECONDS]
#include <cstdio>

#include "bench/harness.h"
#include "host/settings.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"

int main(int argc, char** argv) {
    using namespace tav::bench;
    const double round = RoundSeconds(argc, argv);
    std::printf("Frame pass, native build\n");
    PrintMachine();
    std::vector<PassColumn> columns;
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        const ShiftKernels* kernels = KernelsForLevel(level);
        if (kernels == nullptr) {
            continue;
        }
        columns.push_back({CpuLevels()[level].name, [kernels](Frames& f, const OffsetCase& c, bool edge) {
                               const ShiftParams params =
                                   ShiftParamsFor(c.track, edge ? BorderFill::Edge : BorderFill::Keep);
                               ShiftChroma(params, {f.edit.data(), f.temp.data(), f.size.w, f.size.h, f.size.w},
                                           *kernels);
                           }});
    }
    for (const Size& s : kSizes) {
        Frames f(s);
        std::printf("\n%dx%d\n", s.w, s.h);
        const Yardstick copy = TimeCopies(f, round);
        PrintRatios(f, copy, columns, round);
    }
    return 0;
}
