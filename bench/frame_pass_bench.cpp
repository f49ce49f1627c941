// Times the frame pass at every level of the table this CPU runs, at 1080p and 4K, beside the
// fastest copy of the same frame, and prints each pass as a ratio to that copy: the pass moves
// as many bytes as the copy does, so the copy is what it can hope to match. The last column is
// the pass as the plug-in runs it, on the level each frame's offsets rank first. Then the rows
// that carry 4:4:4 Y4M frames between their three planes and the pass's pixels, each level as a
// ratio to the plain row.
// Usage: frame_pass_bench [--round=SECONDS] [--rows]   (--rows: the rows' table alone)
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/harness.h"
#include "shift/yc_rows.h"

namespace {

/// A 1080p frame's planes to pixels and back, 8-bit and 10-bit, at every level this CPU runs.
void PrintYcRows(double round) {
    using namespace tav::bench;
    constexpr int kW = 1920, kH = 1080;
    const std::size_t n = static_cast<std::size_t>(kW) * kH;
    std::vector<std::uint8_t> planes(3 * 2 * n);
    unsigned seed = 7;
    for (std::uint8_t& b : planes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<PIXEL_YC> pixels(n);
    const int levels = static_cast<int>(CpuLevels().size());
    const int active = ActiveCpuLevel();
    struct Row {
        const char* name;
        void (*run)(const tav::YcRowKernels& k, std::uint8_t* planes, PIXEL_YC* pixels, std::size_t n);
    };
    static constexpr Row kRows[] = {
        {"planes to pixels, 8-bit", [](const tav::YcRowKernels& k, std::uint8_t* p, PIXEL_YC* px, std::size_t m) {
             for (int r = 0; r < kH; ++r) {
                 k.planes_to_yc8(p + r * kW, p + m + r * kW, p + 2 * m + r * kW, px + r * kW, kW);
             }
         }},
        {"pixels to planes, 8-bit", [](const tav::YcRowKernels& k, std::uint8_t* p, PIXEL_YC* px, std::size_t m) {
             for (int r = 0; r < kH; ++r) {
                 k.yc_to_planes8(px + r * kW, p + r * kW, p + m + r * kW, p + 2 * m + r * kW, kW);
             }
         }},
        {"planes to pixels, 10-bit", [](const tav::YcRowKernels& k, std::uint8_t* p, PIXEL_YC* px, std::size_t m) {
             for (int r = 0; r < kH; ++r) {
                 k.planes_to_yc16(p + 2 * r * kW, p + 2 * (m + r * kW), p + 2 * (2 * m + r * kW), px + r * kW, kW, 10);
             }
         }},
        {"pixels to planes, 10-bit", [](const tav::YcRowKernels& k, std::uint8_t* p, PIXEL_YC* px, std::size_t m) {
             for (int r = 0; r < kH; ++r) {
                 k.yc_to_planes16(px + r * kW, p + 2 * r * kW, p + 2 * (m + r * kW), p + 2 * (2 * m + r * kW), kW, 10);
             }
         }},
    };
    std::printf("\n4:4:4 Y4M rows, a %dx%d frame: time of each level / the plain row's (lower is better; * the "
                "level they run by default)\n%-26s %9s",
                kW, kH, "", "c, ms");
    for (int level = 1; level < levels; ++level) {
        if (tav::YcRowsForLevel(level) != nullptr) {
            std::printf(" %7s%s", CpuLevels()[level].name, level == active ? "*" : " ");
        }
    }
    std::printf("\n");
    for (const Row& row : kRows) {
        // Each level in rounds that alternate with the plain row's, the fastest of each.
        std::printf("%-26s", row.name);
        const tav::YcRowKernels& plain = *tav::YcRowsForLevel(0);
        double plain_best = 1e30;
        std::vector<double> ratios;
        for (int level = 1; level < levels; ++level) {
            const tav::YcRowKernels* k = tav::YcRowsForLevel(level);
            if (k == nullptr) {
                continue;
            }
            double t = 1e30, c = 1e30;
            for (int r = 0; r < 5; ++r) {
                t = std::min(t, SecondsPerRound([&] { row.run(*k, planes.data(), pixels.data(), n); }, round));
                c = std::min(c, SecondsPerRound([&] { row.run(plain, planes.data(), pixels.data(), n); }, round));
            }
            ratios.push_back(t / c);
            plain_best = std::min(plain_best, c);
        }
        std::printf(" %9.3f", plain_best * 1e3);
        for (const double ratio : ratios) {
            std::printf(" %8.2f", ratio);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tav::bench;
    const double round = RoundSeconds(argc, argv);
    bool rows_alone = false;
    for (int i = 1; i < argc; ++i) {
        rows_alone = rows_alone || std::strcmp(argv[i], "--rows") == 0;
    }
    std::printf("Frame pass, native build\n");
    PrintMachine();
    if (!rows_alone) {
        std::vector<PassColumn> columns = LevelColumns();
        columns.push_back(DefaultColumn());
        for (const Size& s : kSizes) {
            Frames f(s);
            std::printf("\n%dx%d\n", s.w, s.h);
            const Yardstick copy = TimeCopies(f, round);
            PrintRatios(f, copy, columns, round);
        }
    }
    PrintYcRows(round);
    return 0;
}
