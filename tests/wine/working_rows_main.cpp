// The working-range rows built for 32 bits: every level this CPU has against the one-sample
// definitions, as the native tests check them. Usage: wine_working_rows_checker
#include <cstdio>
#include <string>

#include "shift/cpu_levels.h"
#include "shift/working.h"
#include "tests/shift/working_check.h"

int main() {
    const auto levels = CpuLevels();
    int faults = 0;
    for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
        const tav::WorkingRowKernels* rows = tav::WorkingRowsForLevel(level);
        if (rows == nullptr) {
            std::printf("%s: not on this CPU, skipped\n", levels[level].name);
            continue;
        }
        if (level > 0 && rows == tav::WorkingRowsForLevel(0)) {
            std::printf("%s: the table gives the plain rows\n", levels[level].name);
            ++faults;
            continue;
        }
        const std::string fault = tav::check::CompareWorkingRows(*rows);
        std::printf("%s: %s\n", levels[level].name, fault.empty() ? "every row gives the definitions' samples" : fault.c_str());
        faults += fault.empty() ? 0 : 1;
    }
    return faults == 0 ? 0 : 1;
}
