// The cut test beside the measure it saves: reducing one frame's luma for the cuts, as a share
// of measuring that frame, at 720x480 and 1920x1080 (the fastest of five rounds each). Every
// frame of a clip takes the first with --scenes, only the frames measured take the second. A
// program that prints, not a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench/harness.h"
#include "estimate/cuts.h"
#include "estimate/estimate.h"

namespace {

using namespace tav::estimate;

/// Soft-edged discs, the chroma following the luma 1.3 px right: interleaved working samples.
std::vector<short> Frame(int w, int h) {
    std::vector<short> f(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Disc {
        double x, y, r, l, c;
    };
    std::vector<Disc> discs(150);
    for (Disc& d : discs) {
        d = {u(rng) * w, u(rng) * h, 10 + 60 * u(rng), 2000 * u(rng) - 1000, 1600 * u(rng) - 800};
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double l = 1024, c = 0;
            for (const Disc& d : discs) {
                const double dx = x - d.x, dy = y - d.y, dc = x - 1.3 - d.x;
                l += dx * dx + dy * dy < d.r * d.r ? d.l : 0;
                c += dc * dc + dy * dy < d.r * d.r ? d.c : 0;
            }
            short* p = &f[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<short>(std::clamp(l, 0.0, 4096.0));
            p[1] = static_cast<short>(std::clamp(c, -2048.0, 2047.0));
            p[2] = static_cast<short>(std::clamp(-c, -2048.0, 2047.0));
        }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double round = tav::bench::RoundSeconds(argc, argv);
    std::printf("%-10s %14s %14s %10s\n", "frame", "cut test ms", "measure ms", "share");
    for (const auto& [w, h] : {std::pair{720, 480}, std::pair{1920, 1080}}) {
        const std::vector<short> f = Frame(w, h);
        // The luma as a Y4M frame stores it, which is what the cut test reads.
        std::vector<std::uint8_t> stored(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            stored[i] = static_cast<std::uint8_t>(f[3 * i] >> 4);
        }
        const LumaView luma{stored.data(), LumaView::Kind::U8, w, h, w, 1, 255};
        volatile float sink = 0;
        const double cut = tav::bench::SecondsPerRun([&] { sink = sink + ReduceLuma(luma)[0]; }, round);
        const PlaneView y{f.data(), w, h, 3 * static_cast<std::ptrdiff_t>(w), 3};
        const PlaneView cb{f.data() + 1, w, h, 3 * static_cast<std::ptrdiff_t>(w), 3};
        const PlaneView cr{f.data() + 2, w, h, 3 * static_cast<std::ptrdiff_t>(w), 3};
        const double measure = tav::bench::SecondsPerRun(
            [&] {
                Estimator e;
                e.AddFrame(y, cb, cr);
                sink = sink + static_cast<float>(e.Get().cb.h.shift);
            },
            round);
        std::printf("%4dx%-5d %14.3f %14.3f %9.2f%%\n", w, h, cut * 1e3, measure * 1e3, 100 * cut / measure);
    }
    return 0;
}
