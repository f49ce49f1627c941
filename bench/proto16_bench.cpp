// Prototype timing: the AVX2 pair loop in 16-bit lanes beside the 32-bit one.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/harness.h"

// Times one chroma shift at the avx2 level under several values of a global switch, on frames of
// three heights. Each value's time is printed as a ratio to the frame copy timed in alternation
// with it, and its output is compared byte for byte with that of the first value run.
extern int g_pair16;

int main(int argc, char** argv) {
    using namespace tav::bench;
    const double round = RoundSeconds(argc, argv);
    PrintMachine();
    const ShiftKernels* k = nullptr;
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        if (std::strcmp(CpuLevels()[level].name, "avx2") == 0) k = KernelsForLevel(level);
    }
    const int track[2][4] = {{5, -6, 7, -3}, {128, -128, 125, -125}};
    for (const Size s : {Size{1920, 8}, Size{1920, 32}, Size{1920, 1080}}) {
        for (const bool in_range : {true}) {
            Frames f(s);
            if (in_range) {
                // Refills the frame over the constructor's values, whose remainder of 4097 can
                // reach 2048; here remainders 0 to 4095 give -2048 to 2047.
                unsigned seed = 1;
                for (PIXEL_YC& p : f.edit) {
                    seed = seed * 1103515245u + 12345u;
                    p = {static_cast<short>(seed >> 20), static_cast<short>((seed >> 8) % 4096 - 2048),
                         static_cast<short>((seed >> 4) % 4096 - 2048)};
                }
            }
            std::printf("%dx%d fill %s\n", s.w, s.h, in_range ? "-2048..2047" : "-2048..2048");
            const Yardstick copy = TimeCopies(f, round);
            for (int c = 0; c < 1; ++c) {
                const ShiftParams params = ShiftParamsFor(track[c], BorderFill::Keep);
                std::vector<PIXEL_YC> ref;
                std::printf("  %s:", c == 0 ? "quarter" : "extreme");
                // 0 comes first to supply the reference output and again last, so its two figures
                // show how far timing drifts.
                for (int variant : {0, 1, 4, 5, 0}) {
                    g_pair16 = variant;
                    auto run = [&] { ShiftChroma(params, {f.edit.data(), f.temp.data(), s.w, s.h, s.w}, *k); };
                    double t = 1e30, cp = 1e30;
                    for (int r = 0; r < 5; ++r) {
                        t = std::min(t, SecondsPerRound(run, round));
                        cp = std::min(cp, SecondsPerRound([&] { copy.method->run(f.temp.data(), f.edit.data(), f.Bytes()); }, round));
                    }
                    // The timing loop ends with a copy into f.temp, so the pass runs once more to
                    // put its own output there before the comparison.
                    run();
                    bool same = true;
                    if (ref.empty()) {
                        ref = f.temp;
                    } else {
                        same = std::memcmp(ref.data(), f.temp.data(), f.Bytes()) == 0;
                    }
                    // Seconds become nanoseconds a pixel: 2.0736 ms over 1920x1080 is 1 ns/px.
                    std::printf("  v%d %.2f (%.3f ns/px)%s", variant, t / cp, t * 1e9 / f.Pixels(), same ? "" : " DIFFERS");
                }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
