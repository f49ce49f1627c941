// Times a plain copy of the frame, the plain pass and every SIMD level this CPU runs, at 1080p
// and 4K, and prints each pass as a ratio to the copy: the pass moves as many bytes as the
// copy does, so the copy is what it can hope to match.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "shift/frame_pass.h"

namespace {

using tav::bench::kCases;
using tav::bench::kSizes;
using tav::bench::OffsetCase;
using tav::bench::Size;

struct Frames {
    std::vector<PIXEL_YC> edit, temp;
};

Frames& FramesFor(const Size& s) {
    static std::map<std::pair<int, int>, Frames> frames;
    Frames& f = frames[{s.w, s.h}];
    if (f.edit.empty()) {
        f.edit.resize(static_cast<std::size_t>(s.w) * s.h);
        f.temp.resize(f.edit.size());
        std::mt19937 rng(1);
        for (PIXEL_YC& p : f.edit) {
            p = {static_cast<short>(rng() % 4097), static_cast<short>(rng() % 4097 - 2048),
                 static_cast<short>(rng() % 4097 - 2048)};
        }
    }
    return f;
}

std::string SizeName(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

void BenchCopy(benchmark::State& state, Size s) {
    Frames& f = FramesFor(s);
    for (auto _ : state) {
        std::memcpy(f.temp.data(), f.edit.data(), f.edit.size() * sizeof(PIXEL_YC));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * f.edit.size() * sizeof(PIXEL_YC));
}

void BenchPass(benchmark::State& state, Size s, OffsetCase c, BorderFill fill, const ShiftKernels* k) {
    Frames& f = FramesFor(s);
    FILTER_PROC_INFO fpip{};
    fpip.w = s.w;
    fpip.h = s.h;
    fpip.max_w = s.w;
    fpip.ycp_edit = f.edit.data();
    fpip.ycp_temp = f.temp.data();
    for (auto _ : state) {
        ShiftChroma(c.track, fill, &fpip, *k);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * f.edit.size() * sizeof(PIXEL_YC));
}

const char* LevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::C:
            return "plain";
        case CpuLevel::SSE2:
            return "sse2";
        case CpuLevel::AVX2:
            return "avx2";
        case CpuLevel::AVX512:
            return "avx512";
    }
    return "?";
}

/// Prints Google Benchmark's own table, then every pass as a ratio to the copy of its size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nTime of each pass as a ratio to a copy of the same frame (lower is better)\n");
        for (const Size& s : kSizes) {
            const auto copy = times_.find("copy/" + SizeName(s));
            if (copy == times_.end()) {
                continue;
            }
            std::printf("\n%s: copy %.3f ms\n%-30s %-6s", SizeName(s).c_str(), copy->second, "offsets (cb h, cr h, cb v, cr v)", "fill");
            for (const CpuLevel level : {CpuLevel::C, CpuLevel::SSE2, CpuLevel::AVX2, CpuLevel::AVX512}) {
                if (KernelsForLevel(level) != nullptr) {
                    std::printf(" %7s", LevelName(level));
                }
            }
            std::printf("\n");
            for (const OffsetCase& c : kCases) {
                for (const char* fill : {"keep", "edge"}) {
                    std::printf("%-30s %-6s", c.name, fill);
                    for (const CpuLevel level : {CpuLevel::C, CpuLevel::SSE2, CpuLevel::AVX2, CpuLevel::AVX512}) {
                        if (KernelsForLevel(level) == nullptr) {
                            continue;
                        }
                        const auto t = times_.find(PassName(s, c, fill, level));
                        std::printf(" %7.2f", t == times_.end() ? 0.0 : t->second / copy->second);
                    }
                    std::printf("\n");
                }
            }
        }
    }

    static std::string PassName(const Size& s, const OffsetCase& c, const char* fill, CpuLevel level) {
        return "pass/" + SizeName(s) + "/" + LevelName(level) + "/" + fill + "/" + c.name;
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Size& s : kSizes) {
        benchmark::RegisterBenchmark(("copy/" + SizeName(s)).c_str(), BenchCopy, s)->Unit(benchmark::kMillisecond);
        for (const OffsetCase& c : kCases) {
            for (const BorderFill fill : {BorderFill::Keep, BorderFill::Edge}) {
                for (const CpuLevel level : {CpuLevel::C, CpuLevel::SSE2, CpuLevel::AVX2, CpuLevel::AVX512}) {
                    const ShiftKernels* k = KernelsForLevel(level);
                    if (k == nullptr) {
                        continue;
                    }
                    const char* fill_name = fill == BorderFill::Keep ? "keep" : "edge";
                    benchmark::RegisterBenchmark(RatioReporter::PassName(s, c, fill_name, level).c_str(), BenchPass, s,
                                                 c, fill, k)
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
