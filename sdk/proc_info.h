// How a host hands one frame to func_proc: the record set up once here for every caller that
// plays the host (the command line, the test hosts, the benches, the fuzz target).
#pragma once

#include "sdk/filter.h"

/// The record for a frame of w x h pixels in rows of `stride` pixels: `edit` holds the frame
/// and `temp` is a work buffer of the same geometry. Fields that describe no frame (audio,
/// the project, the frame number) are 0; a host that knows them sets them afterwards.
inline FILTER_PROC_INFO ProcInfoForFrame(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride) {
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = edit;
    fpip.ycp_temp = temp;
    fpip.w = w;
    fpip.h = h;
    fpip.max_w = stride;
    fpip.max_h = h;
    fpip.org_w = w;
    fpip.org_h = h;
    fpip.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    fpip.line_size = stride * static_cast<int>(sizeof(PIXEL_YC));
    return fpip;
}
