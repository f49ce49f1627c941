#include "cli/run/frame_pass.h"

#include "shift/planar_pass.h"

namespace tav {

FramePass::FramePass(const FrameFormat& format, const FilterHost& filter) : format_(format), filter_(filter) {
    const ChromaLayout c = format.Chroma();
    if (c.Subsampled() && !filter.MovesPlanes()) {
        throw Error(filter.Describe() + " takes 4:4:4 frames only, as the editor hands them over; this stream's "
                    "chroma is subsampled " + std::to_string(c.fx) + "x" + std::to_string(c.fy) +
                    ": run without --plugin, or convert to 4:4:4 first");
    }
}

WorkFrame* FramePass::Run(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const {
    if (format_.Chroma().Subsampled()) {
        return RunPlanes(work, scratch);
    }
    const int w = format_.Width(), h = format_.Height();
    scratch.yc.resize(work.yc.size());
    const PIXEL_YC* result = filter_.Process(work.yc.data(), scratch.yc.data(), w, h, w, raw.index, frame_count);
    return result == work.yc.data() ? &work : &scratch;
}

WorkFrame* FramePass::RunPlanes(WorkFrame& work, WorkFrame& scratch) const {
    const FilterSettings& s = filter_.Settings();
    const ChromaLayout c = format_.Chroma();
    const int cw = format_.ChromaWidth(), ch = format_.ChromaHeight();
    const std::size_t plane = static_cast<std::size_t>(cw) * ch;
    scratch.chroma.resize(work.chroma.size());
    const int tracks[2][2] = {{TRACK_CB_H, TRACK_CB_V}, {TRACK_CR_H, TRACK_CR_V}};
    for (int p = 0; p < 2; ++p) {
        PlaneShift shift;
        shift.offset_h = s.track[tracks[p][0]];
        shift.offset_v = s.track[tracks[p][1]];
        shift.fx = c.fx;
        shift.fy = c.fy;
        shift.fill = s.edge_fill ? BorderFill::Edge : BorderFill::Keep;
        const PlaneBuffers planes{work.chroma.data() + p * plane, cw, scratch.chroma.data() + p * plane, cw, cw, ch};
        if (!ShiftPlane(shift, planes)) {
            throw Error("the chroma layout " + std::to_string(c.fx) + "x" + std::to_string(c.fy) +
                        " cannot be moved");
        }
    }
    return &scratch;
}

}  // namespace tav
