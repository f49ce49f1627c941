// One level's interleaving rows against the plain rows, shared by the native tests and the
// 32-bit checker under Wine.
#pragma once

#include <string>

#include "shift/yc_rows.h"

namespace tav::check {

/// Each of `rows` against the same row of `plain`, on random rows and on rows at the extremes
/// of the sample range, 8-bit and every depth, at every width from 1 to a few vectors' worth
/// (so every tail length runs) and some wide odd ones. Every row ends flush against an
/// inaccessible page, so a read or write past its end faults. "" when each row gives the plain
/// row's bytes, and writes nothing outside its own; else the first difference, with the seed.
std::string CompareYcRows(const YcRowKernels& rows, const YcRowKernels& plain, unsigned seed);

}  // namespace tav::check
