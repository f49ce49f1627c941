// Times the planar pass on a 1080p 4:2:0 frame (Y copied, Cb and Cr moved) beside a copy of
// the same three planes, for every row-kernel level this CPU runs, and prints each as a ratio
// to the copy; then the two chroma planes alone beside a copy of just those. Rounds of the copy and of each pass alternate, and each figure is the best of
// its rounds, so that a noisy neighbour on the machine slows both alike.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "shift/cpu_levels.h"
#include "shift/planar_pass.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kCw = kW / 2;
constexpr int kCh = kH / 2;

struct Planes {
    std::vector<short> y, cb, cr;
    Planes() : y(static_cast<std::size_t>(kW) * kH), cb(static_cast<std::size_t>(kCw) * kCh), cr(cb.size()) {}
};

struct OffsetCase {
    const char* name;
    int cb_h, cb_v, cr_h, cr_v;
};

constexpr OffsetCase kCases[] = {
    {"zero (0,0,0,0)", 0, 0, 0, 0},
    {"whole (8,-8,16,-24)", 8, -8, 16, -24},
    {"across (5,0,-6,0)", 5, 0, -6, 0},
    {"down (0,5,0,-6)", 0, 5, 0, -6},
    {"both (5,7,-6,-3)", 5, 7, -6, -3},
    {"extreme (128,125,-128,-125)", 128, 125, -128, -125},
};

void Copy(const Planes& in, Planes& out, bool luma) {
    if (luma) {
        std::memcpy(out.y.data(), in.y.data(), in.y.size() * sizeof(short));
    }
    std::memcpy(out.cb.data(), in.cb.data(), in.cb.size() * sizeof(short));
    std::memcpy(out.cr.data(), in.cr.data(), in.cr.size() * sizeof(short));
}

void Pass(const Planes& in, Planes& out, bool luma, const OffsetCase& c, BorderFill fill, PlaneRowKernel row) {
    if (luma) {
        std::memcpy(out.y.data(), in.y.data(), in.y.size() * sizeof(short));
    }
    ShiftPlane({c.cb_h, c.cb_v, 2, 2, fill}, {in.cb.data(), kCw, out.cb.data(), kCw, kCw, kCh}, row);
    ShiftPlane({c.cr_h, c.cr_v, 2, 2, fill}, {in.cr.data(), kCw, out.cr.data(), kCw, kCw, kCh}, row);
}

/// Seconds per frame of the best of `rounds` rounds of `reps` frames each.
template <class F>
double Best(double& best, int reps, F&& frame) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        frame();
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
    if (best == 0 || t < best) {
        best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int reps = 40;
    Planes in, out;
    std::mt19937 rng(1);
    for (short& s : in.y) {
        s = static_cast<short>(rng() % 4097);
    }
    for (std::vector<short>* plane : {&in.cb, &in.cr}) {
        for (short& s : *plane) {
            s = static_cast<short>(static_cast<int>(rng() % 4097) - 2048);
        }
    }
    const auto levels = CpuLevels();

    for (const bool luma : {true, false}) {
        double copy = 0;
        std::vector<double> pass(std::size(kCases) * 2 * levels.size());
        auto at = [&](std::size_t c, int f, std::size_t l) -> double& { return pass[(c * 2 + static_cast<std::size_t>(f)) * levels.size() + l]; };
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t c = 0; c < std::size(kCases); ++c) {
                for (int f = 0; f < 2; ++f) {
                    for (std::size_t l = 0; l < levels.size(); ++l) {
                        const PlaneRowKernel row = PlanarRowKernel(static_cast<int>(l));
                        if (row == nullptr) {
                            continue;
                        }
                        const BorderFill fill = f == 0 ? BorderFill::Keep : BorderFill::Edge;
                        Best(copy, reps, [&] { Copy(in, out, luma); });
                        Best(at(c, f, l), reps, [&] { Pass(in, out, luma, kCases[c], fill, row); });
                    }
                }
            }
        }

        if (luma) {
            std::printf("1080p 4:2:0, 16-bit working samples: Y copied, Cb and Cr moved (fx = fy = 2)\n");
            std::printf("copy of the Y, Cb and Cr planes: %.3f ms; each pass as a ratio to it (lower is better)\n\n",
                        copy * 1e3);
        } else {
            std::printf("\nThe Cb and Cr planes alone: copy %.3f ms; each pass of the two as a ratio to it\n\n",
                        copy * 1e3);
        }
        std::printf("%-30s %-6s", "offsets (cb h,v, cr h,v)", "fill");
        for (std::size_t l = 0; l < levels.size(); ++l) {
            if (PlanarRowKernel(static_cast<int>(l)) != nullptr) {
                std::printf(" %7s", levels[l].name);
            }
        }
        std::printf("\n");
        for (std::size_t c = 0; c < std::size(kCases); ++c) {
            for (int f = 0; f < 2; ++f) {
                std::printf("%-30s %-6s", kCases[c].name, f == 0 ? "keep" : "edge");
                for (std::size_t l = 0; l < levels.size(); ++l) {
                    if (PlanarRowKernel(static_cast<int>(l)) != nullptr) {
                        std::printf(" %7.2f", at(c, f, l) / copy);
                    }
                }
                std::printf("\n");
            }
        }
    }
    return 0;
}
