// What both benches share: the frames, the timing, the yardstick and the table of ratios. The
// native bench and the Windows one under Wine print the same tables, each timed in its own
// process against its own fastest copy.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "bench/bench_cases.h"
#include "bench/yardstick.h"
#include "host/settings.h"
#include "sdk/filter.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"

namespace tav::bench {

/// One frame and its work buffer, the frame filled the same way on every build.
struct Frames {
    Size size;
    std::vector<PIXEL_YC> edit;
    std::vector<PIXEL_YC> temp;

    explicit Frames(Size s) : size(s), edit(Pixels()), temp(Pixels()) {
        unsigned seed = 1;
        for (PIXEL_YC& p : edit) {
            seed = seed * 1103515245u + 12345u;
            p = {static_cast<short>(seed >> 20), static_cast<short>((seed >> 8) % 4097 - 2048),
                 static_cast<short>((seed >> 4) % 4097 - 2048)};
        }
    }
    std::size_t Pixels() const { return static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h); }
    std::size_t Bytes() const { return Pixels() * sizeof(PIXEL_YC); }
};

/// Seconds a round of timing lasts: `--round=S` on the command line, else 0.1.
inline double RoundSeconds(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--round=", 8) == 0) {
            return std::atof(argv[i] + 8);
        }
    }
    return 0.1;
}

/// One round, long enough to swamp the timer, after one run that warms the caches and the
/// page tables: seconds a run.
inline double SecondsPerRound(const std::function<void()>& run, double round_seconds) {
    using Clock = std::chrono::steady_clock;
    run();
    int runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        run();
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < round_seconds);
    return elapsed / runs;
}

/// The fastest of five rounds.
inline double SecondsPerRun(const std::function<void()>& run, double round_seconds) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        best = std::min(best, SecondsPerRound(run, round_seconds));
    }
    return best;
}

/// The processor's own name, from cpuid's brand string.
inline std::string CpuName() {
    std::string name;
#if defined(__x86_64__) || defined(__i386__)
    unsigned regs[12] = {};
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002u + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                        &regs[4 * leaf + 3]);
        }
        char text[49] = {};
        std::memcpy(text, regs, 48);
        name = text;
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
    }
#endif
    return name.empty() ? "unknown CPU" : name;
}

/// Prints the CPU and the levels of the table it runs.
inline void PrintMachine() {
    std::printf("CPU: %s; kernel levels it runs:", CpuName().c_str());
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        if (KernelsForLevel(level) != nullptr) {
            std::printf(" %s", CpuLevels()[level].name);
        }
    }
    std::printf("\n");
}

/// The fastest way to copy the frame into its work buffer.
struct Yardstick {
    const CopyMethod* method;
    double seconds;
};

/// Times every copy method this CPU runs, prints each, and returns the fastest.
inline Yardstick TimeCopies(Frames& f, double round_seconds) {
    Yardstick best{nullptr, 1e30};
    std::printf("copies of the frame (%.1f MB) into its work buffer:", static_cast<double>(f.Bytes()) / 1e6);
    const char* separator = " ";
    for (const CopyMethod& m : kCopyMethods) {
        if (!Runs(m)) {
            continue;
        }
        const double t = SecondsPerRun([&] { m.run(f.temp.data(), f.edit.data(), f.Bytes()); }, round_seconds);
        std::printf("%s%s %.3f ms", separator, m.name, t * 1e3);
        separator = "; ";
        if (t < best.seconds) {
            best = {&m, t};
        }
    }
    std::printf("\n");
    return best;
}

/// One column of the table: a pass that runs at one named level.
struct PassColumn {
    std::string name;
    std::function<void(Frames& f, const OffsetCase& c, bool edge)> run;
    int level = -1;  ///< the row of the table of levels it runs, or -1 (the pass's own choice, a DLL)
};

/// The level the pass runs by default for this case (pure moves, rows in pairs and rows one at
/// a time each rank the levels by their own measurements), or -1 for offsets that are all 0,
/// which are a copy at every level.
inline int DefaultLevel(const OffsetCase& c, bool edge) {
    const ShiftParams params = ShiftParamsFor(c.track, edge ? BorderFill::Edge : BorderFill::Keep);
    const bool still = ClampOffset(params.cb_h) == 0 && ClampOffset(params.cb_v) == 0 &&
                       ClampOffset(params.cr_h) == 0 && ClampOffset(params.cr_v) == 0;
    return still ? -1 : ActiveCpuLevel(RankingFor(params));
}

/// A column for every level of the table this CPU runs, each the pass linked into the bench.
/// PrintRatios marks, in each case's row, the level that case runs by default.
inline std::vector<PassColumn> LevelColumns() {
    std::vector<PassColumn> columns;
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        const ShiftKernels* kernels = KernelsForLevel(level);
        if (kernels == nullptr) {
            continue;
        }
        columns.push_back({CpuLevels()[level].name,
                           [kernels](Frames& f, const OffsetCase& c, bool edge) {
                               const ShiftParams params =
                                   ShiftParamsFor(c.track, edge ? BorderFill::Edge : BorderFill::Keep);
                               ShiftChroma(params, {f.edit.data(), f.temp.data(), f.size.w, f.size.h, f.size.w},
                                           *kernels);
                           },
                           level});
    }
    return columns;
}

/// A column for the pass as the plug-in runs it: each frame on the level its offsets rank first.
inline PassColumn DefaultColumn() {
    return {"default", [](Frames& f, const OffsetCase& c, bool edge) {
                const ShiftParams params = ShiftParamsFor(c.track, edge ? BorderFill::Edge : BorderFill::Keep);
                ShiftChroma(params, {f.edit.data(), f.temp.data(), f.size.w, f.size.h, f.size.w});
            }};
}

/// Times every column over every case and fill and prints each as a ratio to the copy. The
/// machine may be shared and its speed drift, so each pass is timed in rounds that alternate
/// with rounds of the copy, and each ratio is the fastest pass over the fastest copy of the
/// same rounds; the spread of those copies is printed with the table.
inline void PrintRatios(Frames& f, const Yardstick& copy, const std::vector<PassColumn>& columns,
                        double round_seconds) {
    const auto copy_once = [&] { copy.method->run(f.temp.data(), f.edit.data(), f.Bytes()); };
    double fastest_copy = 1e30, slowest_copy = 0;
    std::vector<double> ratios;
    for (const OffsetCase& c : kCases) {
        for (const bool edge : {false, true}) {
            for (const PassColumn& column : columns) {
                double pass = 1e30, copied = 1e30;
                for (int round = 0; round < 5; ++round) {
                    pass = std::min(pass, SecondsPerRound([&] { column.run(f, c, edge); }, round_seconds));
                    copied = std::min(copied, SecondsPerRound(copy_once, round_seconds));
                }
                ratios.push_back(pass / copied);
                fastest_copy = std::min(fastest_copy, copied);
                slowest_copy = std::max(slowest_copy, copied);
            }
        }
    }
    std::printf("the copy: %s, %.3f to %.3f ms beside the passes\n", copy.method->name, fastest_copy * 1e3,
                slowest_copy * 1e3);
    std::printf("time of each pass / the copy (lower is better; * the level the row's case runs by default, none "
                "where it is a copy)\n%-30s %-5s",
                "offsets (cb h, cr h, cb v, cr v)", "fill");
    for (const PassColumn& column : columns) {
        std::printf(" %*s ", std::max(7, static_cast<int>(column.name.size())), column.name.c_str());
    }
    std::printf("\n");
    std::size_t next = 0;
    for (const OffsetCase& c : kCases) {
        for (const bool edge : {false, true}) {
            std::printf("%-30s %-5s", c.name, edge ? "edge" : "keep");
            const int chosen = DefaultLevel(c, edge);
            for (const PassColumn& column : columns) {
                const bool marked = column.level >= 0 && column.level == chosen;
                std::printf(" %*.2f%c", std::max(7, static_cast<int>(column.name.size())), ratios[next++],
                            marked ? '*' : ' ');
            }
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

}  // namespace tav::bench
