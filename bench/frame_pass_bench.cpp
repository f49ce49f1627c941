// Times the frame pass at every level of the table this CPU runs, at 1080p and 4K, beside the
// fastest copy of the same frame, and prints each pass as a ratio to that copy: the pass moves
// as many bytes as the copy does, so the copy is what it can hope to match. The last column is
// the pass as the plug-in runs it, on the level each frame's offsets rank first.
// Usage: frame_pass_bench [--round=SECONDS]
#include <cstdio>

#include "bench/harness.h"

int main(int argc, char** argv) {
    using namespace tav::bench;
    const double round = RoundSeconds(argc, argv);
    std::printf("Frame pass, native build\n");
    PrintMachine();
    std::vector<PassColumn> columns = LevelColumns();
    columns.push_back(DefaultColumn());
    for (const Size& s : kSizes) {
        Frames f(s);
        std::printf("\n%dx%d\n", s.w, s.h);
        const Yardstick copy = TimeCopies(f, round);
        PrintRatios(f, copy, columns, round);
    }
    return 0;
}
