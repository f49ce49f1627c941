/*
 * Moves a frame's chroma by the slider offsets: FilterProc picks the fill from the edge-fill box,
 * and both fills share RunPass, which writes into the spare buffer and then swaps the two
 * pointers.
 */
#include "host/plugin.h"
#include "host/settings.h"
#include "shift/frame_pass.h"

namespace {

BOOL RunPass(const FILTER* fp, FILTER_PROC_INFO* fpip, BorderFill fill) {
    PIXEL_YC* const edit = fpip->ycp_edit;
    PIXEL_YC* const temp = fpip->ycp_temp;
    ShiftChroma(ShiftParamsFor(fp->track, fill), {edit, temp, fpip->w, fpip->h, fpip->max_w});
    // The host takes the frame that ycp_edit names on return.
    fpip->ycp_edit = temp;
    // Without this both fields would name the same buffer, and a later pass would read and write
    // one frame.
    fpip->ycp_temp = edit;
    return TRUE;
}

}  // namespace

BOOL ShiftChromaKeep(FILTER* fp, FILTER_PROC_INFO* fpip) { return RunPass(fp, fpip, BorderFill::Keep); }

BOOL ShiftChromaEdge(FILTER* fp, FILTER_PROC_INFO* fpip) { return RunPass(fp, fpip, BorderFill::Edge); }

TAV_HOST_ENTRY BOOL TAV_CDECL FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    if (fp->check[CHECK_EDGE_FILL] != 0) {
        ShiftChromaEdge(fp, fpip);
    } else {
        ShiftChromaKeep(fp, fpip);
    }
    return TRUE;
}
