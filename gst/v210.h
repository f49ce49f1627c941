// v210 rows: 10-bit 4:2:2 packed six pixels to four little-endian 32-bit words, three samples
// a word in bits 0-9, 10-19 and 20-29, the top two bits unused. Word by word a group holds
//   Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5
// so the samples are unpacked into, and packed from, plain little-endian 16-bit containers,
// the layout the 10-bit planar rows already take through the working range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav::gst {

/// Bytes of one group of six pixels.
constexpr std::size_t kV210Group = 16;

/// Which sample of a v210 row: luma, or one of the chroma components.
enum class V210Sample { Y, Cb, Cr };

/// Samples 0 .. n-1 of one kind in `row` to n little-endian 16-bit containers in `out`.
void V210Unpack(const std::uint8_t* row, V210Sample kind, std::uint8_t* out, std::size_t n);

/// Writes samples 0 .. n-1 of one kind in `row` from n little-endian 16-bit containers (held to
/// 10 bits); every other bit of the row is left as it is.
void V210Pack(const std::uint8_t* in, V210Sample kind, std::uint8_t* row, std::size_t n);

}  // namespace tav::gst
