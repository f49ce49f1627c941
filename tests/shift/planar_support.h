// Planes for the planar pass's tests: random cases, an independent per-sample model, and runs
// against guard pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shift/planar_pass.h"
#include "tests/support/guarded.h"

namespace tav::test {

/// One plane to move: geometry, what to do, and the input.
struct PlaneCase {
    int w = 1;
    int h = 1;
    int src_pitch = 1;
    int dst_pitch = 1;
    PlaneShift shift;
    std::vector<short> input;  ///< src_pitch * h samples; those past w in a row hold poison
    std::uint32_t seed = 0;

    std::string Describe() const;
};

/// Deterministic random cases: sizes 1..max_size each way (often tiny), pitches from w to
/// w + 5, every pair of factors, offsets weighted toward small values, multiples of 4f and the
/// range's ends (now and then past them), samples mixing uniform values with runs at -32768
/// and 32767.
PlaneCase RandomPlaneCase(std::uint32_t seed, int max_size = 40);

/// The expected plane (w * h, row-major), sample by sample straight from the definitions: the
/// one-rule form of kept borders, the clamped form of edge borders. Fails the current test if
/// a sample of non-zero weight lies outside the plane.
std::vector<short> ModelPlane(const PlaneCase& c);

/// Runs the pass with both buffers against guard pages (input read-only, the destination's
/// samples past w holding a canary) and returns the plane written (w * h). Sets *fault to the
/// first problem other than the values: a refused call or a written canary.
std::vector<short> GuardedPlane(const PlaneCase& c, PlaneRowKernel row, GuardedPixels::Placement placement,
                                std::string* fault);

/// The first sample where got and want (both w * h) differ, as (row, column, got, want), or "".
std::string FirstPlaneMismatch(const std::vector<short>& got, const std::vector<short>& want, int w);

}  // namespace tav::test
