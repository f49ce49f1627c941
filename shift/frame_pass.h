// The per-frame pass: luma copied, Cb and Cr each moved by their own quarter-pixel offsets,
// then the frame and work buffers exchanged.
#pragma once

#include "sdk/filter.h"
#include "shift/kernels.h"

/// What a strip that a moved plane leaves uncovered shows, along the uncovered axis: the
/// plane's own unmoved samples (Keep), or the frame's nearest edge row or column (Edge).
enum class BorderFill { Keep, Edge };

/// The host's per-frame callback: runs ShiftChromaEdge when the edge-fill box is ticked,
/// else ShiftChromaKeep, and returns TRUE.
TAV_HOST_ENTRY BOOL TAV_CDECL FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip);

BOOL ShiftChromaKeep(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL ShiftChromaEdge(FILTER* fp, FILTER_PROC_INFO* fpip);

/// One pass with the given kernels: writes the w x h frame of ycp_temp from ycp_edit, reading
/// and writing nothing outside the two frames, and exchanges the two pointers.
void ShiftChroma(const int* track, BorderFill fill, FILTER_PROC_INFO* fpip, const ShiftKernels& kernels);
