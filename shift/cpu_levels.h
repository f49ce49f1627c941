// The CPU levels of the frame pass, in one table that dispatch, the command line's --cpu, the
// benches, the kernel checker and the fuzz target all iterate. A new level is one row of the
// table (x86/x86_kernels.h for the x86 levels), one kernel file, and one row of the list in
// shift/CMakeLists.txt that compiles that file with the level's flags.
#pragma once

#include <span>

#include "shift/kernels.h"

/// CPU features a level can need. A bit is set only when the CPU has the instructions and
/// the operating system saves the registers they use.
enum CpuFeature : unsigned {
    kCpuSse2 = 1u << 0,
    kCpuAvx2 = 1u << 1,         ///< AVX2, with the YMM state saved
    kCpuAvx512 = 1u << 2,       ///< AVX-512 F, BW and VL, with the opmask and ZMM state saved
    kCpuAvx512Vbmi2 = 1u << 3,  ///< AVX-512 VBMI2, set only together with kCpuAvx512
};

/// One row of the table. A level is named by its row number; rows go from the plainest to
/// the one dispatch prefers.
struct CpuLevel {
    const char* name;  ///< for --cpu, the benches and messages
    unsigned needs;    ///< every CpuFeature its kernels use
    int lanes;         ///< 16-bit lanes of its widest vector (1 for plain code): the tails it has
    const ShiftKernels* kernels;
};

/// Every level of this build, lowest first. Row 0 is the plain kernels, which every CPU runs
/// and every other level is checked against.
std::span<const CpuLevel> CpuLevels();

/// The row of the level with this name, or -1.
int FindCpuLevel(const char* name);

/// The level's kernels when this CPU runs it, else nullptr.
const ShiftKernels* KernelsForLevel(int level);

/// The highest level this CPU runs.
int BestCpuLevel();

/// Caps the level ActiveKernels picks from the next pass on (the command line's --cpu). The
/// cap starts at the table's top. Not meant to race with passes already running.
void LimitCpuLevel(int level);

/// The level ActiveKernels runs: the highest this CPU runs, no higher than the cap. Chosen on
/// first use, since the plug-in runs no code when it is loaded.
int ActiveCpuLevel();
const ShiftKernels& ActiveKernels();

/// The kernels of row 0.
const ShiftKernels& PlainKernels();

/// What cpuid and xgetbv report, as far as the levels need it; words the CPU or the operating
/// system does not report are 0.
struct CpuidWords {
    unsigned max_leaf;
    unsigned leaf1_ecx;
    unsigned leaf1_edx;
    unsigned leaf7_ebx;  ///< leaf 7, subleaf 0
    unsigned leaf7_ecx;
    unsigned long long xcr0;
};

/// The CpuFeature bits those words show.
unsigned DecodeCpuFeatures(const CpuidWords& words);

/// This CPU's features, read on first use and kept.
unsigned CpuFeatures();
