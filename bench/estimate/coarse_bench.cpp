// Times the estimator's coarse search on a 1920x1080 frame beside the whole estimator on the
// same frame, and prints its share: the search on the two chroma planes as the estimator hands
// them over (the frame measured at half size, the chroma lightly blurred), against one
// estimator's first frame. Each figure is the best of five rounds.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/harness.h"
#include "estimate/coarse.h"
#include "estimate/estimate.h"
#include "estimate/images.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

/// Discs and boxes of random colours, the chroma drawn (dx, dy) pixels from the luma, with a
/// little noise: enough structure that every stage of the estimator does its usual work.
std::vector<short> Scene(double dx, double dy) {
    struct Shape {
        bool disc;
        double x, y, a, b, l, u, v;
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Shape> shapes;
    for (int i = 0; i < 300; ++i) {
        shapes.push_back({u(rng) < 0.5, u(rng) * kW, u(rng) * kH, 6 + u(rng) * 120, 6 + u(rng) * 80, u(rng) * 4096,
                          u(rng) * 4096 - 2048, u(rng) * 4096 - 2048});
    }
    auto at = [&](double x, double y, int c) {
        for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
            const double ex = (x - it->x) / it->a, ey = (y - it->y) / it->b;
            if (it->disc ? ex * ex + ey * ey < 1.0 : (std::fabs(ex) < 1.0 && std::fabs(ey) < 1.0)) {
                return c == 0 ? it->l : c == 1 ? it->u : it->v;
            }
        }
        return c == 0 ? 2048.0 : 0.0;
    };
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<short> frame(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            short* p = &frame[(static_cast<std::size_t>(y) * kW + x) * 3];
            p[0] = static_cast<short>(at(x + 0.5, y + 0.5, 0) + noise(rng));
            p[1] = static_cast<short>(at(x + 0.5 - dx, y + 0.5 - dy, 1) + noise(rng));
            p[2] = static_cast<short>(at(x + 0.5 + dy, y + 0.5 - dx, 2) + noise(rng));
        }
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    namespace est = tav::estimate;
    const double round = tav::bench::RoundSeconds(argc, argv);
    tav::bench::PrintMachine();
    const std::vector<short> frame = Scene(1.4, -0.6);
    auto view = [&](int c) { return est::PlaneView{frame.data() + c, kW, kH, static_cast<std::ptrdiff_t>(kW) * 3, 3}; };
    const est::PlaneView y = view(0), cb = view(1), cr = view(2);

    const double whole = tav::bench::SecondsPerRun(
        [&] {
            est::Estimator e;
            e.AddFrame(y, cb, cr);
        },
        round);

    // What the estimator hands the search at this size.
    const est::Image luma = est::Gather(y, 2, 2, kW / 2, kH / 2);
    const est::Image chroma[2] = {est::Blur(est::Gather(cb, 2, 2, kW / 2, kH / 2), 1.0, 1.0),
                                  est::Blur(est::Gather(cr, 2, 2, kW / 2, kH / 2), 1.0, 1.0)};
    // Storage kept from run to run, as the estimator keeps it from frame to frame.
    est::ImageStore::Kept kept;
    const est::ImageStore store(&kept);
    // Kept, so that the searches are not optimised away.
    volatile double sink = 0;
    const double coarse = tav::bench::SecondsPerRun(
        [&] {
            const est::Image* const planes[2] = {&chroma[0], &chroma[1]};
            sink = sink + est::CoarseSearchEach(luma, planes, 2, 4).front().shift.x;
        },
        round);
    std::printf("\n1920x1080 4:4:4, one thread: the coarse search of both planes against the whole estimator's first frame\n");
    std::printf("%-28s %10s\n", "", "ms");
    std::printf("%-28s %10.2f\n", "whole estimator", 1e3 * whole);
    std::printf("%-28s %10.2f\n", "coarse search, both planes", 1e3 * coarse);
    std::printf("coarse share of the whole: %.3f\n", coarse / whole);
    return 0;
}
