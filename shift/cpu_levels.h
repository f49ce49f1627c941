// The CPU levels of the frame pass, in one table that dispatch, the command line's --cpu, the
// benches, the kernel checker and the fuzz target all iterate. A new level is one row of the
// table (x86/x86_kernels.h for the x86 levels), its kernel files (span, planar row, working
// range, interleaving rows and the estimator's), one row of the list in
// cmake/TavrelinLevels.cmake that compiles them with the level's flags, and one row each in
// working.cpp, yc_rows.cpp and estimate/kernels_plain.cpp; the build stops where these disagree.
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
    /// Set only together with kCpuAvx512, on AMD's family 0x19 (Zen 4), whose 512-bit
    /// operations run in two 256-bit halves.
    kCpuZen4Avx512 = 1u << 4,
    /// Set only together with kCpuAvx512, on AMD's family 0x1A (Zen 5).
    kCpuZen5Avx512 = 1u << 5,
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

/// The kernels that rank the rows of the table by their own measurements: a wider row is not
/// faster on every CPU, and not for every kind of kernel.
enum class LevelRanking {
    kByWidth,     ///< kernels not ranked by measurements of their own: the widest row runs
    kFramePass,   ///< the span kernels (ShiftKernels)
    kFrameMoves,  ///< the same, for frames whose offsets are all whole pixels (pure moves)
    kPlanarPass,  ///< the planar row kernels
};

/// The row that `ranking`'s kernels run on a CPU with these CpuFeature bits: `choice` itself
/// when those features run it; else (choice below 0: no choice made, or a row the CPU lacks,
/// which then acts as a cap) the best-ranked row below it that they run. The best-ranked row
/// is the widest, less those the ranking measured slower than a narrower one on such CPUs.
/// Decided by the features alone, never by timing, so every run on one CPU picks the same.
int PickCpuLevel(LevelRanking ranking, unsigned features, int choice);

/// The level the frame pass runs by default on this CPU.
int BestCpuLevel();

/// The command line's --cpu, from the next pass on: the named level runs where this CPU has
/// it, else the best-ranked level below it. It governs every ranking alike. Not meant to race
/// with passes already running.
void LimitCpuLevel(int level);

/// Undoes LimitCpuLevel: each ranking back on its own best-ranked level.
void ResetCpuLevel();

/// The level `ranking`'s kernels run: the one LimitCpuLevel asked for, else the best-ranked.
/// Chosen on first use, since the plug-in runs no code when it is loaded.
int ActiveCpuLevel(LevelRanking ranking = LevelRanking::kByWidth);

/// The frame pass's kernels at its active level.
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
    // The vendor's name, in the order it is spelt, and leaf 1 eax: family, model, stepping.
    unsigned leaf0_ebx = 0;
    unsigned leaf0_edx = 0;
    unsigned leaf0_ecx = 0;
    unsigned leaf1_eax = 0;
};

/// The CpuFeature bits those words show.
unsigned DecodeCpuFeatures(const CpuidWords& words);

/// This CPU's features, read on first use and kept.
unsigned CpuFeatures();
