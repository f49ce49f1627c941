// Stored samples to the passes' signed 16-bit working range and back, for every host that
// reads frames from bytes: the command line's Y4M and the GStreamer element use these rows, so
// the same stored frame gives the same bytes through either.
//
// Every depth is scaled up to fill all 16 bits, with the neutral chroma value (and, for
// symmetry, mid-grey luma) at 0: an n-bit sample v becomes (v - 2^(n-1)) << (16 - n). The way
// back rounds to nearest, so unmoved samples and whole-pixel moves come back bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tav {

inline short ToWorking(unsigned v, int bits) {
    return static_cast<short>((static_cast<int>(v) - (1 << (bits - 1))) * (1 << (16 - bits)));
}

inline unsigned FromWorking(short s, int bits) {
    const int shift = 16 - bits;
    const int rounded = shift > 0 ? (s + (1 << (shift - 1))) >> shift : s;
    const int v = rounded + (1 << (bits - 1));
    return static_cast<unsigned>(std::clamp(v, 0, (1 << bits) - 1));
}

/// FromWorking for 8 bits: add the offset of 128 codes and half a code, keep the high byte;
/// only values within half a code of the top need holding to 255.
inline std::uint8_t FromWorking8(short s) {
    const int c = (s + 32896) >> 8;
    return static_cast<std::uint8_t>(c > 255 ? 255 : c);
}

/// The rows below at one CPU level: the same source compiled with that level's flags.
struct WorkingRowKernels {
    void (*to_working8)(const std::uint8_t* in, short* out, std::size_t n);
    void (*from_working8)(const short* in, std::uint8_t* out, std::size_t n);
    void (*to_working16)(const std::uint8_t* in, short* out, std::size_t n, int bits);
    void (*from_working16)(const short* in, std::uint8_t* out, std::size_t n, int bits);
};

/// The rows of row `level` of the table of CPU levels (shift/cpu_levels.h), or nullptr when
/// this CPU lacks that level or the table has no such row.
const WorkingRowKernels* WorkingRowsForLevel(int level);

/// n contiguous 8-bit samples to working values, and back, at the widest level --cpu allows.
void RowToWorking8(const std::uint8_t* in, short* out, std::size_t n);
void RowFromWorking8(const short* in, std::uint8_t* out, std::size_t n);

/// n contiguous little-endian 16-bit containers of `bits`-bit samples (9 .. 16), and back.
/// Stray bits above the depth are out of range: such samples are held to the top code.
void RowToWorking16(const std::uint8_t* in, short* out, std::size_t n, int bits);
void RowFromWorking16(const short* in, std::uint8_t* out, std::size_t n, int bits);

}  // namespace tav
