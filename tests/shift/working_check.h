// One level's working-range rows against the one-sample definitions, shared by the native tests
// and the 32-bit checker under Wine.
#pragma once

#include <string>

#include "shift/working.h"

namespace tav::check {

/// Every stored and every working value, in runs of every length up to a few vectors' worth at
/// drifting starts, so that the vector bodies and their tails both run: "" when each row gives
/// the definitions' samples, else the first difference.
std::string CompareWorkingRows(const WorkingRowKernels& rows);

}  // namespace tav::check
