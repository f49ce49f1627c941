// Rows whose Cb and Cr are interleaved with each other (semi-planar) or with luma too (packed
// 4:2:2): one component gathered into the working range, and both scattered back from it. The
// samples are 8-bit, so the conversion to and from the working range (shift/working.h) is
// taken into the gathering and scattering, which then read and write each row once. These move
// bytes and convert exactly; every variant gives the plain one's bytes.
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

/// The variants, plainest first.
enum class RowIsa { Plain, Sse2, Avx512Vbmi };

/// Whether this build and CPU run the variant.
bool RowIsaRuns(RowIsa isa);

/// The fastest variant that runs here.
RowIsa BestRowIsa();

/// out[i] = ToWorking(row[i * step + at], 8) for i < n.
void GatherRow(RowIsa isa, const std::uint8_t* row, short* out, std::size_t n, int step, int at);

/// Writes the n groups of an output row: Cb and Cr from the working rows cb and cr and, in a
/// packed row (step 4), the other bytes from `luma`, the input row; so the output row is
/// written once and never read.
void ScatterRow(RowIsa isa, const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row,
                std::size_t n, Pairs p);

/// One component's bytes of `count` groups of an output row from groups of a source row, both
/// rows laid out alike: group g0 + i takes the byte at `at` of source group first + i, or of
/// source group first for every i when `fixed`. The other bytes of the output row are left as
/// they are.
void MoveGroupBytes(RowIsa isa, const std::uint8_t* src, std::uint8_t* out, std::size_t g0, std::size_t count,
                    std::size_t first, bool fixed, int step, int at);

}  // namespace tav::gst
