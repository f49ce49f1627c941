// Three stored planes of one size to the frame pass's interleaved pixels and back, a row at a
// time: how the command line carries 4:4:4 Y4M frames to and from the frame pass. The samples
// go to and from the working range exactly as the working-range rows (shift/working.h) take
// them, so a 4:4:4 frame and its planes alone give the same values.
#pragma once

#include <cstdint>

#include "sdk/filter.h"

namespace tav {

/// The rows below at one CPU level: the same source compiled with that level's flags, plus the
/// shuffles the level's instructions allow.
struct YcRowKernels {
    void (*planes_to_yc8)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w);
    void (*yc_to_planes8)(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w);
    void (*planes_to_yc16)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w,
                           int bits);
    void (*yc_to_planes16)(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w, int bits);
};

/// The rows of row `level` of the table of CPU levels (shift/cpu_levels.h), or nullptr when
/// this CPU lacks that level or the table has no such row.
const YcRowKernels* YcRowsForLevel(int level);

/// w pixels from three planes of 8-bit samples, and back, at the widest level --cpu allows.
void RowPlanesToYc8(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w);
void RowYcToPlanes8(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w);

/// The same for planes of little-endian 16-bit containers of `bits`-bit samples (9 .. 16).
/// Stray bits above the depth are out of range: such samples are held to the top code.
void RowPlanesToYc16(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w,
                     int bits);
void RowYcToPlanes16(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w, int bits);

}  // namespace tav
