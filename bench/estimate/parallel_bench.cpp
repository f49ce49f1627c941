// `estimate`'s measure of 60 frames of 1080p 4:2:0 on 1, 2, 4, ... threads up to one per
// core, as the command runs it (the frames read from a Y4M in memory, decoded and measured),
// each as a ratio to one thread, and whether every count gave the same result. The best of
// three rounds, the counts in turn within each round. A program that prints, not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/thread_ladder.h"
#include "cli/run/estimate_report.h"
#include "cli/run/measure.h"
#include "cli/io/y4m.h"
#include "cli/run/memory.h"

namespace {

/// 60 frames of a textured picture panning across, its chroma 2 px right and 1 px up of it.
std::string Clip(int w, int h, int frames) {
    const int tw = w + 4 * frames + 8, th = h + 2 * frames + 8;
    std::mt19937 rng(11);
    std::vector<float> t(static_cast<std::size_t>(tw) * th);
    for (float& v : t) {
        v = static_cast<float>(rng() % 256);
    }
    // Blurred noise: edges at every scale from a few pixels up.
    for (int pass = 0; pass < 6; ++pass) {
        std::vector<float> o(t.size());
        for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
                float s = 0;
                for (int d = -2; d <= 2; ++d) {
                    s += pass % 2 == 0 ? t[static_cast<std::size_t>(y) * tw + std::clamp(x + d, 0, tw - 1)]
                                       : t[static_cast<std::size_t>(std::clamp(y + d, 0, th - 1)) * tw + x];
                }
                o[static_cast<std::size_t>(y) * tw + x] = s / 5;
            }
        }
        t.swap(o);
    }
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    auto at = [&](int x, int y) { return (t[static_cast<std::size_t>(y) * tw + x] - *lo) / (*hi - *lo); };
    std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C420jpeg\n";
    const int cw = w / 2, ch = h / 2;
    for (int f = 0; f < frames; ++f) {
        const int ox = 4 + 4 * f, oy = 4 + 2 * f;
        y4m += "FRAME\n";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                y4m += static_cast<char>(16 + static_cast<int>(219 * at(x + ox, y + oy)));
            }
        }
        for (int plane = 0; plane < 2; ++plane) {
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    const float v = at(2 * x + ox - 2, 2 * y + oy + 1) - 0.5f;
                    y4m += static_cast<char>(128 + static_cast<int>((plane == 0 ? 100 : -90) * v));
                }
            }
        }
    }
    return y4m;
}

double LoadAverage() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main() {
    const int w = 1920, h = 1080, frames = 60, rounds = 3;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string clip = Clip(w, h, frames);
    std::vector<int> counts;
    for (int t = 1; t != 0; t = tav::NextThreadCount(t, cores)) {
        counts.push_back(t);
    }
    std::vector<double> best(counts.size(), 1e30);
    std::vector<std::string> results(counts.size());
    const double load_before = LoadAverage();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            std::FILE* in = fmemopen(clip.data(), clip.size(), "rb");
            if (in == nullptr) {
                std::perror("fmemopen");
                return 1;
            }
            tav::Y4mReader reader(in, "clip", static_cast<long long>(clip.size()));
            const auto start = std::chrono::steady_clock::now();
            const tav::ChromaEstimate e = tav::EstimateFrames(reader, frames, false, tav::MemoryBudget() / 2, counts[i]);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fclose(in);
            best[i] = std::min(best[i], s);
            results[i] = tav::EstimateJson(e);
            if (e.frames_used != frames) {
                std::fprintf(stderr, "measured %lld frames of %d\n", e.frames_used, frames);
                return 1;
            }
        }
    }
    std::printf("estimate's measure of %d frames of %dx%d 4:2:0 (read, decoded, measured), best of %d rounds; "
                "load average %.2f before, %.2f after, %d cores\n",
                frames, w, h, rounds, load_before, LoadAverage(), cores);
    std::printf("%8s %10s %10s %12s %12s\n", "threads", "seconds", "ms/frame", "vs 1 thread", "same result");
    bool same = true;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const bool alike = results[i] == results[0];
        same = same && alike;
        std::printf("%8d %10.3f %10.2f %11.2fx %12s\n", counts[i], best[i], 1e3 * best[i] / frames, best[0] / best[i],
                    alike ? "yes" : "NO");
    }
    return same ? 0 : 1;
}
