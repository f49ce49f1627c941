// The row kernel of the planar pass: the one piece of per-sample work. The pass plans every
// row of a plane into runs in which every sample reads its sources in one fixed pattern; a
// kernel then writes the run.
#pragma once

#include <cstdint>

/// Where the n samples of one run take their values from. Output sample i is
///   (wa0 * a[k] + wa1 * a[k + tap] + wb0 * b[k] + wb1 * b[k + tap]) / divisor,  k = i * step,
/// truncated toward zero. The weights sum to divisor. A tap of weight 0 is aliased onto one
/// that is read anyway (tap 0, or b == a), so no sample of weight 0 is ever fetched.
struct PlaneRowTaps {
    const short* a;  ///< first tap of sample 0 in the first source row
    const short* b;  ///< the same in the second source row
    int step;        ///< 1, or 0 for an edge column: one source for the whole run
    int tap;         ///< 1, or 0 when wa1 == wb1 == 0
    int wa0, wa1, wb0, wb1;
    int divisor;  ///< the product of both axes' denominators 4 * f: a power of two, 16 .. 256
};

/// Writes dst[0 .. n - 1].
using PlaneRowKernel = void (*)(short* dst, const PlaneRowTaps& taps, int n);

/// The scalar row: the reference every vector kernel is checked against, and their tails.
void PlaneRowPlain(short* dst, const PlaneRowTaps& taps, int n);

/// The row kernel of row `level` of the table of CPU levels (shift/cpu_levels.h), or nullptr
/// when this CPU lacks that level or the table has no such row.
PlaneRowKernel PlanarRowKernel(int level);

/// The row kernel of the planar pass's active level: --cpu governs both passes, but each ranks the
/// levels by its own measurements when no level is named.
PlaneRowKernel ActivePlanarRowKernel();

/// The same run over 8-bit samples as they are stored (neutral chroma 128). Output sample i is
/// what the row above gives for the working values of these samples (ToWorking8), brought back
/// by FromWorking8 (shift/working.h). Since the divisor D is at most 256, a working sum
/// 256 * (S - 128 * D), S the weighed sum of the stored samples, divides by D exactly, and the
/// way back rounds it to nearest: the sample is (S + D / 2) / D, truncated. S + D / 2 is at
/// most 255 * 256 + 128, so the whole sum fits in 16 unsigned bits.
struct PlaneRowTaps8 {
    const std::uint8_t* a;
    const std::uint8_t* b;
    int step;
    int tap;
    int wa0, wa1, wb0, wb1;
    int divisor;  ///< a power of two, 16 .. 256
};

/// Writes dst[0 .. n - 1].
using PlaneRowKernel8 = void (*)(std::uint8_t* dst, const PlaneRowTaps8& taps, int n);

/// The scalar 8-bit row, and the vector rows' tails. It alone also takes samples interleaved
/// with others: a step of the group's size (or 0) and a tap of that many bytes (or 0), as the
/// element weighs the edges of packed rows.
void PlaneRow8Plain(std::uint8_t* dst, const PlaneRowTaps8& taps, int n);

/// The 8-bit row kernel of row `level` of the table of CPU levels, or nullptr when this CPU
/// lacks that level or the table has no such row.
PlaneRowKernel8 PlanarRowKernel8(int level);

/// The 8-bit row kernel of the planar pass's active level, under the same choice as the 16-bit
/// one.
PlaneRowKernel8 ActivePlanarRowKernel8();
