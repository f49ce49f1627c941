// Times func_proc of the built brenthal.auf, loaded as the host loads it, beside the fastest
// copy of the same frame in the same process; and, for every level of the table, the same
// 32-bit pass linked into this program, so that each level's 32-bit code has its figure too.
// Run under Wine: wine dll_bench.exe Z:\path\to\brenthal.auf [Z:\other.auf ...] [--round=SECONDS]
// Each further DLL (another build of the plug-in, say the one before a change) gets a column of
// its own, named by its file, timed in the same process against the same copy.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "host/settings.h"
#include "sdk/proc_info.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"

int main(int argc, char** argv) {
    using namespace tav::bench;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: dll_bench PATH\\brenthal.auf [PATH\\other.auf ...] [--round=SECONDS]\n");
        return 2;
    }
    std::vector<HMODULE> dlls;
    std::vector<const FILTER_DLL*> tables;
    for (const char* path : paths) {
        HMODULE dll = LoadLibraryA(path);
        if (dll == nullptr) {
            std::fprintf(stderr, "dll_bench: cannot load %s (error %lu)\n", path, GetLastError());
            return 1;
        }
        using GetTable = FILTER_DLL*(TAV_STDCALL*)();
        const auto get_table =
            reinterpret_cast<GetTable>(reinterpret_cast<void*>(GetProcAddress(dll, "GetFilterTable")));
        if (get_table == nullptr) {
            std::fprintf(stderr, "dll_bench: %s has no GetFilterTable\n", path);
            return 1;
        }
        dlls.push_back(dll);
        tables.push_back(get_table());
    }
    const double round = RoundSeconds(argc, argv);

    std::printf("Frame pass, 32-bit build under Wine: func_proc of %s, and the same pass linked in\n", paths[0]);
    PrintMachine();
    std::vector<PassColumn> columns = LevelColumns();
    // The DLL exports nothing but its record, and picks its level per frame as the same table
    // does in this process: rows one at a time on the default, rows in pairs and pure moves each
    // on the level that ranks first for them. The column names the three.
    const auto func_proc_column = [](std::string name, const FILTER_DLL* table) {
        return PassColumn{std::move(name), [table](Frames& f, const OffsetCase& c, bool edge) {
                              FILTER fp = *table;
                              int track[TRACK_COUNT];
                              std::copy(c.track, c.track + TRACK_COUNT, track);
                              int check[CHECK_COUNT] = {edge ? 1 : 0, 0};
                              fp.track = track;
                              fp.check = check;
                              FILTER_PROC_INFO fpip =
                                  ProcInfoForFrame(f.edit.data(), f.temp.data(), f.size.w, f.size.h, f.size.w);
                              fp.func_proc(&fp, &fpip);
                          }};
    };
    columns.push_back(func_proc_column(std::string("DLL:") + CpuLevels()[BestCpuLevel()].name + "/" +
                                           CpuLevels()[ActiveCpuLevel(LevelRanking::kFramePairs)].name + "/" +
                                           CpuLevels()[ActiveCpuLevel(LevelRanking::kFrameMoves)].name,
                                       tables[0]));
    for (std::size_t i = 1; i < paths.size(); ++i) {
        std::string name = paths[i];
        name.erase(0, name.find_last_of("/\\") + 1);
        columns.push_back(func_proc_column(name, tables[i]));
    }
    for (const Size& s : kSizes) {
        Frames f(s);
        std::printf("\n%dx%d\n", s.w, s.h);
        const Yardstick copy = TimeCopies(f, round);
        PrintRatios(f, copy, columns, round);
    }
    for (HMODULE dll : dlls) {
        FreeLibrary(dll);
    }
    return 0;
}
