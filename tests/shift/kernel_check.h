// The kernel checker's cases, free of any test framework, so that the native tests and the
// Windows test host run the very same ones: a level against the plain kernels, bit for bit,
// with both of the level's buffers flush against inaccessible pages. The span kernels of the
// frame pass and the row kernel of the planar pass, each level's from the same table.
#pragma once

#include <cstdint>
#include <string>

#include "shift/kernels.h"
#include "shift/planar_kernels.h"
#include "tests/support/frame_cases.h"

namespace tav::check {

/// The width sweep runs every width up to three chunks of the widest vector in the table of
/// levels, with room beyond for a masked head and tail on either side of them.
int MaxWidth();

/// Cases 0 .. random - 1 are the shared seeded frame cases; the rest are every width from 1
/// to MaxWidth() with each tap pattern (pure move, one axis, both axes, planes that differ, edge
/// columns) and both fills.
std::uint32_t CaseCount(std::uint32_t random);
tav::cases::FrameCase CheckCase(std::uint32_t index, std::uint32_t random);

/// Runs the plain kernels and `variant` (and its streaming kernels, where it has them) over the
/// case and returns "" or the first fault: a
/// sample that differs (row, column, field, got, want) or a write past column w. The variant runs twice, its buffers placed against the page before them and
/// against the page after them, the input read-only, so an access outside the frame faults.
std::string CompareWithPlain(const tav::cases::FrameCase& c, const ShiftKernels& variant);

/// Size, offsets and fill of a case, for a failure message.
std::string Describe(const tav::cases::FrameCase& c);

/// The planar sweep: every width from 1 to MaxWidth() with each tap pattern (pure move, one
/// axis, both, the range's ends), each horizontal factor and both fills, the vertical factor
/// turning with the width, on planes whose rows start at every alignment.
std::uint32_t PlaneCaseCount();

/// Runs the planar pass over plane case `index` with the plain row kernel and with `variant`,
/// and returns "" or the first fault, as CompareWithPlain does: a sample that differs (row,
/// column, got, want), a write past column w, or a refused plane. The variant's source is
/// read-only and both its buffers lie against the page before them and the page after them.
std::string ComparePlaneWithPlain(std::uint32_t index, PlaneRowKernel variant);

/// The same plane case over 8-bit samples (bytes mixing uniform values with runs at 0 and 255):
/// the 8-bit pass with `variant` against the plain 16-bit pass on the samples' working values,
/// brought back to bytes, so the 8-bit arithmetic itself is checked, the plain 8-bit row too.
std::string ComparePlane8WithWorking(std::uint32_t index, PlaneRowKernel8 variant);

/// Size, factors, offsets and fill of plane case `index`.
std::string DescribePlaneCase(std::uint32_t index);

}  // namespace tav::check
