// Runs passes on test cases, in plain buffers or against guard pages.
#pragma once

#include <vector>

#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "tests/support/frames.h"

namespace tav::test {

/// Runs one pass over the case in plain buffers and returns the frame (w * h) of the result.
/// Checks that the input is left as it was and that nothing past column w of the work buffer
/// changed.
std::vector<PIXEL_YC> RunPass(const PassCase& c, const ShiftKernels& kernels);

/// Runs one pass with both buffers against guard pages (input read-only, columns past w
/// poisoned, a canary in the work buffer) and returns the first fault found, or "".
std::string GuardedPass(const PassCase& c, const ShiftKernels& kernels, GuardedPixels::Placement placement,
                        const std::vector<PIXEL_YC>& want);

}  // namespace tav::test
