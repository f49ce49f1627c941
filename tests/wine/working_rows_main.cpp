// The working-range rows and the interleaving rows built for 32 bits: every level this CPU has,
// the first against the one-sample definitions, the second against the plain row, as the native
// tests check them. Usage: wine_working_rows_checker
#include <cstdio>
#include <string>

#include "shift/cpu_levels.h"
#include "shift/working.h"
#include "shift/yc_rows.h"
#include "tests/shift/working_check.h"
#include "tests/shift/yc_rows_check.h"

namespace {

/// One family's rows at one level: 1 when they are faulty or the table gives the plain rows.
template <typename Rows>
int Report(const char* level, const char* family, const Rows* rows, const Rows* plain, const std::string& fault,
           const char* sound) {
    if (rows != plain) {
        std::printf("%s, %s: %s\n", level, family, fault.empty() ? sound : fault.c_str());
        return fault.empty() ? 0 : 1;
    }
    std::printf("%s, %s: the table gives the plain rows\n", level, family);
    return 1;
}

}  // namespace

int main() {
    const auto levels = CpuLevels();
    const tav::YcRowKernels* plain_yc = tav::YcRowsForLevel(0);
    int faults = 0;
    for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
        const tav::WorkingRowKernels* rows = tav::WorkingRowsForLevel(level);
        const tav::YcRowKernels* yc = tav::YcRowsForLevel(level);
        if (rows == nullptr || yc == nullptr) {
            std::printf("%s: not on this CPU, skipped\n", levels[level].name);
            continue;
        }
        const tav::WorkingRowKernels* plain = level > 0 ? tav::WorkingRowsForLevel(0) : nullptr;
        faults += Report(levels[level].name, "working-range rows", rows, plain, tav::check::CompareWorkingRows(*rows),
                         "every row gives the definitions' samples");
        if (level > 0) {
            faults += Report(levels[level].name, "interleaving rows", yc, plain_yc,
                             tav::check::CompareYcRows(*yc, *plain_yc, 20270102u + static_cast<unsigned>(level)),
                             "every row gives the plain row's bytes");
        }
    }
    return faults == 0 ? 0 : 1;
}
