// Rows whose Cb and Cr are interleaved with each other (semi-planar) or with luma too (packed
// 4:2:2): both components gathered into rows of their own, and scattered back. Those samples
// are 8-bit and are moved as they are stored (shift/planar_kernels.h's 8-bit rows), so these
// rows only move bytes; but for the one-pass row, which weighs packed 4:2:2 groups as the 8-bit
// rows do and writes the output row whole. And v210's 10-bit chroma, to and from the working
// range. Compiled once per level of the table of CPU levels from one source (the one-pass row's
// vectors in gst/x86/interleaved_move_simd.h); every level gives the plain row's samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav::gst {

/// Cb and Cr of one interleaved row: groups of `step` (2 or 4) bytes, Cb at byte cb of each
/// group and Cr at byte cr, the other bytes luma (none for step 2).
struct Pairs {
    int step;
    int cb;
    int cr;
};

/// One component's taps over a run of an interleaved row's groups: PlaneRowTaps8 with the
/// samples read out of groups. Output group i takes
///   (wa0 * A(i) + wa1 * A(i + tap) + wb0 * B(i) + wb1 * B(i + tap) + d / 2) >> log2 d
/// of d = wa0 + wa1 + wb0 + wb1, A(k) being the component's byte in group k from a (B from b).
/// A tap of weight 0 is aliased onto one that is read anyway (tap 0, or b == a).
struct GroupTaps {
    const std::uint8_t* a;  ///< the first tap's group in the first source row
    const std::uint8_t* b;  ///< the same in the second source row
    int tap;                ///< 1, or 0 when wa1 == wb1 == 0
    int wa0, wa1, wb0, wb1;
};

/// The rows at one CPU level.
struct InterleavedRowKernels {
    /// cb[i] = row[i * p.step + p.cb] and cr[i] = row[i * p.step + p.cr] for i < n: both
    /// components in one pass over the row.
    void (*gather)(const std::uint8_t* row, std::uint8_t* cb, std::uint8_t* cr, std::size_t n, Pairs p);
    /// Writes the n groups of an output row: Cb and Cr from the rows cb and cr and, in a packed
    /// row (step 4), the other bytes from `luma`, the input row; so the output row is written
    /// once and never read.
    void (*scatter)(const std::uint8_t* cb, const std::uint8_t* cr, const std::uint8_t* luma, std::uint8_t* row,
                    std::size_t n, Pairs p);
    /// Writes the n groups of an output row from three rows laid out alike: Cb from cb, Cr from
    /// cr and the other bytes from luma, group for group; for moves by whole groups, whose
    /// component bytes are the source rows' own. The rows in may be one and the same, never the
    /// row out.
    void (*blend)(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* row,
                  std::size_t n, Pairs p);
    /// Writes the n groups of an output row in one pass: Cb and Cr weighed from their source
    /// rows' groups (as gather, the 8-bit planar row and scatter give them), the other bytes
    /// from `luma`, the input row. divisor is a power of two, at most 64; the rows in are never
    /// the row out.
    void (*move)(const GroupTaps& cb, const GroupTaps& cr, int divisor, const std::uint8_t* luma, std::uint8_t* row,
                 std::size_t n, Pairs p);
    /// A v210 row's first n Cb and Cr samples (gst/v210.h) into the working range, as
    /// V210Unpack and RowToWorking16(.., 10) give them, both in one pass over the row's groups
    /// (the group n ends in included, whole).
    void (*v210_to_working)(const std::uint8_t* row, short* cb, short* cr, std::size_t n);
    /// The way back, as RowFromWorking16(.., 10) and V210Pack: n samples of each component
    /// written over the row, every other bit of it left as it is.
    void (*v210_from_working)(const short* cb, const short* cr, std::uint8_t* row, std::size_t n);
};

/// The rows of row `level` of the table of CPU levels (shift/cpu_levels.h), or nullptr when this
/// CPU lacks that level or the table has no such row.
const InterleavedRowKernels* InterleavedRowsForLevel(int level);

/// The rows of the planar pass's active level, under the same choice as its row kernels.
const InterleavedRowKernels& ActiveInterleavedRows();

}  // namespace tav::gst
