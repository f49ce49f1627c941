// Times func_proc of the built brenthal.auf, loaded as the host loads it, beside the fastest
// copy of the same frame in the same process; and, for every level of the table, the same
// 32-bit pass linked into this program, so that each level's 32-bit code has its figure too.
// Run under Wine: wine dll_bench.exe Z:\path\to\brenthal.auf [--round=SECONDS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "host/settings.h"
#include "sdk/proc_info.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"

int main(int argc, char** argv) {
    using namespace tav::bench;
    if (argc < 2) {
        std::fprintf(stderr, "usage: dll_bench PATH\\brenthal.auf [--round=SECONDS]\n");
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
    const double round = RoundSeconds(argc, argv);

    std::printf("Frame pass, 32-bit build under Wine: func_proc of %s, and the same pass linked in\n", argv[1]);
    PrintMachine();
    std::vector<PassColumn> columns = LevelColumns();
    // The DLL exports nothing but its record, and picks its level per frame as the same table
    // does in this process: rows one at a time on the default, rows in pairs and pure moves each
    // on the level that ranks first for them. The column names the three.
    columns.push_back({std::string("DLL:") + CpuLevels()[BestCpuLevel()].name + "/" +
                           CpuLevels()[ActiveCpuLevel(LevelRanking::kFramePairs)].name + "/" +
                           CpuLevels()[ActiveCpuLevel(LevelRanking::kFrameMoves)].name,
                       [table](Frames& f, const OffsetCase& c, bool edge) {
                           FILTER fp = *table;
                           int track[TRACK_COUNT];
                           std::copy(c.track, c.track + TRACK_COUNT, track);
                           int check[CHECK_COUNT] = {edge ? 1 : 0, 0};
                           fp.track = track;
                           fp.check = check;
                           FILTER_PROC_INFO fpip =
                               ProcInfoForFrame(f.edit.data(), f.temp.data(), f.size.w, f.size.h, f.size.w);
                           fp.func_proc(&fp, &fpip);
                       }});
    for (const Size& s : kSizes) {
        Frames f(s);
        std::printf("\n%dx%d\n", s.w, s.h);
        const Yardstick copy = TimeCopies(f, round);
        PrintRatios(f, copy, columns, round);
    }
    FreeLibrary(dll);
    return 0;
}
