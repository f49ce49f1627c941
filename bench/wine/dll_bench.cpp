// Times func_proc of the built brenthal.auf, loaded as the host loads it, against a plain copy
// of the same frame in the same process, and prints each case as a ratio to the copy.
// Run under Wine: wine dll_bench.exe Z:\path\to\brenthal.auf
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_cases.h"
#include "host/settings.h"
#include "sdk/filter.h"

namespace {

using tav::bench::kCases;
using tav::bench::kSizes;
using tav::bench::OffsetCase;
using tav::bench::Size;

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

/// The fastest of several timed rounds, each long enough to swamp the timer, in seconds.
template <class F>
double TimeOf(F&& run) {
    run();  // warm the caches and the page tables
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int iterations = 0;
        const double start = Now();
        double elapsed = 0;
        do {
            run();
            ++iterations;
            elapsed = Now() - start;
        } while (elapsed < 0.2);
        best = std::min(best, elapsed / iterations);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dll_bench PATH\\brenthal.auf\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::fprintf(stderr, "dll_bench: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    using GetTable = FILTER_DLL*(TAV_STDCALL*)();
    const auto get_table = reinterpret_cast<GetTable>(reinterpret_cast<void*>(GetProcAddress(dll, "GetFilterTable")));
    if (get_table == nullptr) {
        std::fprintf(stderr, "dll_bench: %s has no GetFilterTable\n", argv[1]);
        return 1;
    }
    const FILTER_DLL* table = get_table();

    std::printf("func_proc of %s as a ratio to a copy of the same frame (lower is better)\n", argv[1]);
    for (const Size& s : kSizes) {
        const std::size_t pixels = static_cast<std::size_t>(s.w) * s.h;
        std::vector<PIXEL_YC> edit(pixels), temp(pixels);
        unsigned seed = 1;
        for (PIXEL_YC& p : edit) {
            seed = seed * 1103515245u + 12345u;
            p = {static_cast<short>(seed >> 20), static_cast<short>((seed >> 8) % 4097 - 2048),
                 static_cast<short>((seed >> 4) % 4097 - 2048)};
        }
        const double copy = TimeOf([&] { std::memcpy(temp.data(), edit.data(), pixels * sizeof(PIXEL_YC)); });
        std::printf("\n%dx%d: copy %.3f ms\n%-30s %8s %8s\n", s.w, s.h, copy * 1e3, "offsets (cb h, cr h, cb v, cr v)",
                    "keep", "edge");
        for (const OffsetCase& c : kCases) {
            std::printf("%-30s", c.name);
            for (const int edge : {0, 1}) {
                FILTER fp = *table;
                int track[TRACK_COUNT];
                std::copy(c.track, c.track + TRACK_COUNT, track);
                int check[CHECK_COUNT] = {edge, 0};
                fp.track = track;
                fp.check = check;
                FILTER_PROC_INFO fpip{};
                fpip.ycp_edit = edit.data();
                fpip.ycp_temp = temp.data();
                fpip.w = s.w;
                fpip.h = s.h;
                fpip.max_w = s.w;
                fpip.max_h = s.h;
                const double pass = TimeOf([&] { fp.func_proc(&fp, &fpip); });
                std::printf(" %8.2f", pass / copy);
            }
            std::printf("\n");
        }
    }
    FreeLibrary(dll);
    return 0;
}
