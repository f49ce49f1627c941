// Times the planar pass on a 1080p 4:2:0 frame (Y copied, Cb and Cr moved) beside a copy of
// the same three planes, for every level of the table this CPU runs, and prints each as a
// ratio to the copy; then the two chroma planes alone beside a copy of just those. Each table
// comes twice: with one frame used over and over, which stays in the last-level cache, and
// with a pool of frames far larger than it, so that every frame comes from memory. Rounds of
// the copy and of each pass alternate, and each figure is the best of its rounds, so that a
// noisy neighbour on the machine slows both alike.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "shift/cpu_levels.h"
#include "shift/planar_pass.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kCw = kW / 2;
constexpr int kCh = kH / 2;
// Twelve frames in and twelve out are some 150 MB, several times a large last-level cache.
constexpr int kPool = 12;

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

/// Keeps in `best` the fewest seconds a frame of `reps` frames took, frame(i) being the i-th.
template <class F>
void Best(double& best, int reps, F&& frame) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        frame(i);
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
    if (best == 0 || t < best) {
        best = t;
    }
}

/// Family and model as cpuid reports them, which name the core where the brand string of a
/// virtual machine does not.
void PrintCpuModel() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        const unsigned base_family = (eax >> 8) & 0xF;
        const unsigned family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
        const unsigned model = ((eax >> 4) & 0xF) | (base_family >= 0xF ? ((eax >> 16) & 0xF) << 4 : 0);
        std::printf("cpuid family %u model %u\n", family, model);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int reps = 2 * kPool;
    std::vector<Planes> in(kPool), out(kPool);
    std::mt19937 rng(1);
    for (Planes& frame : in) {
        for (short& s : frame.y) {
            s = static_cast<short>(rng() % 4097);
        }
        for (std::vector<short>* plane : {&frame.cb, &frame.cr}) {
            for (short& s : *plane) {
                s = static_cast<short>(static_cast<int>(rng() % 4097) - 2048);
            }
        }
    }
    const auto levels = CpuLevels();
    tav::bench::PrintMachine();
    PrintCpuModel();

    for (const bool pooled : {false, true}) {
        // The frame of run i: always the first, or the next of the pool.
        auto frame = [pooled](int i) { return pooled ? static_cast<std::size_t>(i % kPool) : 0; };
        for (const bool luma : {true, false}) {
            double copy = 0;
            std::vector<double> pass(std::size(kCases) * 2 * levels.size());
            auto at = [&](std::size_t c, int f, std::size_t l) -> double& {
                return pass[(c * 2 + static_cast<std::size_t>(f)) * levels.size() + l];
            };
            for (int r = 0; r < rounds; ++r) {
                for (std::size_t c = 0; c < std::size(kCases); ++c) {
                    for (int f = 0; f < 2; ++f) {
                        for (std::size_t l = 0; l < levels.size(); ++l) {
                            const PlaneRowKernel row = PlanarRowKernel(static_cast<int>(l));
                            if (row == nullptr) {
                                continue;
                            }
                            const BorderFill fill = f == 0 ? BorderFill::Keep : BorderFill::Edge;
                            Best(copy, reps, [&](int i) { Copy(in[frame(i)], out[frame(i)], luma); });
                            Best(at(c, f, l), reps,
                                 [&](int i) { Pass(in[frame(i)], out[frame(i)], luma, kCases[c], fill, row); });
                        }
                    }
                }
            }

            const char* where = pooled ? "from memory (a pool of 12 frames)" : "in cache (one frame over and over)";
            if (luma) {
                std::printf("\n1080p 4:2:0, 16-bit working samples, %s: Y copied, Cb and Cr moved (fx = fy = 2)\n",
                            where);
                std::printf("copy of the Y, Cb and Cr planes: %.3f ms; each pass as a ratio to it (lower is better; * the "
                            "default level)\n\n",
                            copy * 1e3);
            } else {
                std::printf("\nThe Cb and Cr planes alone, %s: copy %.3f ms; each pass of the two as a ratio to it\n\n",
                            where, copy * 1e3);
            }
            std::printf("%-30s %-6s", "offsets (cb h,v, cr h,v)", "fill");
            for (std::size_t l = 0; l < levels.size(); ++l) {
                if (PlanarRowKernel(static_cast<int>(l)) != nullptr) {
                    const bool chosen = static_cast<int>(l) == ActiveCpuLevel(LevelRanking::kPlanarPass);
                    std::printf(" %7s", (std::string(levels[l].name) + (chosen ? "*" : "")).c_str());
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
    }
    return 0;
}
