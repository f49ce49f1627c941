// The kernel checker built for 32 bits: every level this CPU has against the plain kernels,
// the span kernels and the planar row kernel, over the native checker's own cases. The 32-bit build compiles the kernels differently
// (eight vector and eight mask registers, the stack as the host leaves it), so it is checked
// on its own. Usage: wine_kernel_checker [RANDOM_CASES]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "shift/cpu_levels.h"
#include "shift/planar_kernels.h"
#include "tests/shift/kernel_check.h"

namespace {

const char* current_level = "";
const char* current_kind = "frame";
std::uint32_t current_case = 0;

// An access outside the frame hits a guard page; report it and end, rather than leave the
// run to a debugger that waits for no one.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* info) {
    std::printf("%s: %s case %u: exception %#lx at %p (an access outside the frame hits a guard page)\n",
                current_level, current_kind, current_case, info->ExceptionRecord->ExceptionCode,
                info->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportFault);
    const std::uint32_t random = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 2000;
    int faults = 0;
    int checked = 0;
    const auto levels = CpuLevels();
    for (int level = 1; level < static_cast<int>(levels.size()); ++level) {
        const char* const name = levels[level].name;
        const ShiftKernels* kernels = KernelsForLevel(level);
        if (kernels == nullptr) {
            std::printf("%s: not on this CPU, skipped\n", name);
            continue;
        }
        // Comparing the plain kernel with itself would prove nothing.
        if (kernels->span == PlainKernels().span || kernels != levels[level].kernels) {
            std::printf("%s: the table gives another kernel\n", name);
            ++faults;
            continue;
        }
        ++checked;
        const std::uint32_t count = tav::check::CaseCount(random);
        std::uint32_t failed = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            current_level = name;
            current_kind = "frame";
            current_case = i;
            const tav::cases::FrameCase c = tav::check::CheckCase(i, random);
            const std::string fault = tav::check::CompareWithPlain(c, *kernels);
            if (!fault.empty() && ++failed <= 5) {
                std::printf("%s: case %u (%s): %s\n", name, i, tav::check::Describe(c).c_str(), fault.c_str());
            }
        }
        std::printf("%s: %u cases, %u differ from the plain kernels\n", name, count, failed);
        faults += failed != 0 ? 1 : 0;

        // The same row of the table for the planar pass.
        const PlaneRowKernel row = PlanarRowKernel(level);
        if (row == nullptr || row == PlanarRowKernel(0)) {
            std::printf("%s: the table gives no planar row kernel of its own\n", name);
            ++faults;
            continue;
        }
        const std::uint32_t planes = tav::check::PlaneCaseCount();
        std::uint32_t planes_failed = 0;
        for (std::uint32_t i = 0; i < planes; ++i) {
            current_level = name;
            current_kind = "plane";
            current_case = i;
            const std::string fault = tav::check::ComparePlaneWithPlain(i, row);
            if (!fault.empty() && ++planes_failed <= 5) {
                std::printf("%s: plane case %u (%s): %s\n", name, i, tav::check::DescribePlaneCase(i).c_str(),
                            fault.c_str());
            }
        }
        std::printf("%s: %u planes, %u differ from the plain row kernel\n", name, planes, planes_failed);
        faults += planes_failed != 0 ? 1 : 0;

        // Its 8-bit row kernel, against the 16-bit plain pass on the working values.
        const PlaneRowKernel8 row8 = PlanarRowKernel8(level);
        if (row8 == nullptr || row8 == PlanarRowKernel8(0)) {
            std::printf("%s: the table gives no 8-bit planar row kernel of its own\n", name);
            ++faults;
            continue;
        }
        std::uint32_t planes8_failed = 0;
        for (std::uint32_t i = 0; i < planes; ++i) {
            current_level = name;
            current_kind = "8-bit plane";
            current_case = i;
            const std::string fault = tav::check::ComparePlane8WithWorking(i, row8);
            if (!fault.empty() && ++planes8_failed <= 5) {
                std::printf("%s: 8-bit plane case %u (%s): %s\n", name, i, tav::check::DescribePlaneCase(i).c_str(),
                            fault.c_str());
            }
        }
        std::printf("%s: %u 8-bit planes, %u differ from the working range's\n", name, planes, planes8_failed);
        faults += planes8_failed != 0 ? 1 : 0;
    }
    if (checked == 0) {
        std::printf("no SIMD level to check\n");
    }

    // The 32-bit build ranks the levels by the same rule as the native one: Zen 4's words (AMD,
    // family 0x19, AVX-512 with its state saved) and Zen 5's (family 0x1A) put the frame pass on
    // AVX2, pure moves too, the planar pass on AVX-512, and rows in pairs on AVX2 on Zen 4 and
    // on AVX-512 on Zen 5.
    struct Ranked {
        const char* cpu;
        unsigned leaf1_eax;
        const char* want[4];  // the frame pass, its pure moves, the planar pass, its rows in pairs
    };
    const Ranked ranked[] = {{"Zen 4", 0x00A10F11, {"avx2", "avx2", "avx512", "avx2"}},
                             {"Zen 5", 0x00B00F21, {"avx2", "avx2", "avx512", "avx512"}}};
    const LevelRanking rankings[] = {LevelRanking::kFramePass, LevelRanking::kFrameMoves, LevelRanking::kPlanarPass,
                                     LevelRanking::kFramePairs};
    for (const Ranked& r : ranked) {
        const CpuidWords words{16, 3u << 27, 1u << 26, (1u << 5) | (1u << 16) | (1u << 30) | (1u << 31), 0, 0xE7,
                               0x68747541, 0x69746E65, 0x444D4163, r.leaf1_eax};
        for (int k = 0; k < 4; ++k) {
            const int pick = PickCpuLevel(rankings[k], DecodeCpuFeatures(words), -1);
            if (pick != FindCpuLevel(r.want[k])) {
                std::printf("ranking %d on %s gives %s, not %s\n", k, r.cpu, levels[pick].name, r.want[k]);
                ++faults;
            }
        }
    }
    std::printf("this CPU's defaults: frame pass %s, its pure moves %s, planar pass %s\n", levels[BestCpuLevel()].name,
                levels[ActiveCpuLevel(LevelRanking::kFrameMoves)].name,
                levels[ActiveCpuLevel(LevelRanking::kPlanarPass)].name);
    return faults == 0 ? 0 : 1;
}
