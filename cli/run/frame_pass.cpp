#include "cli/run/frame_pass.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "cli/io/y4m.h"
#include "shift/planar_pass.h"

namespace tav {

namespace {

/// Rows of each field of a picture `rows` high: the top field takes the extra row of an odd
/// height.
int FieldRows(int rows, int field) { return field == 0 ? (rows + 1) / 2 : rows / 2; }

}  // namespace

FramePass::FramePass(const FrameFormat& format, const FilterHost& filter, Scan scan)
    : FramePass(format, std::vector<FilterSpan>{{0, &filter}}, scan) {}

FramePass::FramePass(const FrameFormat& format, std::vector<FilterSpan> spans, Scan scan)
    : format_(format), spans_(std::move(spans)), scan_(scan) {
    if (spans_.empty() || spans_.front().first != 0) {
        throw std::invalid_argument("a frame pass needs a filter from frame 0 on");
    }
    const FilterHost& filter = *spans_.front().filter;
    const ChromaLayout c = format.Chroma();
    if (c.Subsampled() && !filter.MovesPlanes()) {
        throw Error(filter.Describe() + " takes 4:4:4 frames only, as the editor hands them over; this stream's "
                    "chroma is subsampled " + std::to_string(c.fx) + "x" + std::to_string(c.fy) +
                    ": run without --plugin, or convert to 4:4:4 first");
    }
}

bool FramePass::InFields(const RawFrame& raw) const {
    if (scan_ != Scan::EachFrame) {
        return scan_ == Scan::Fields;
    }
    const std::optional<Y4mInterlace> scan = FrameInterlace(raw.params);
    if (!scan) {
        throw Error("frame " + std::to_string(raw.index + 1) +
                    ": the header's Im says each frame tells whether it is interlaced, but this FRAME line "
                    "has no I parameter that does; give --fields tff, bff or frame");
    }
    return *scan != Y4mInterlace::Progressive;
}

const FilterHost& FramePass::FilterFor(long long index) const {
    // The last span that starts at or before the frame.
    auto after = std::upper_bound(spans_.begin(), spans_.end(), index,
                                  [](long long i, const FilterSpan& s) { return i < s.first; });
    return *std::prev(after)->filter;
}

WorkFrame* FramePass::Run(const RawFrame& raw, WorkFrame& work, WorkFrame& scratch, long long frame_count) const {
    const bool fields = InFields(raw);
    const FilterHost& filter = FilterFor(raw.index);
    if (format_.Chroma().Subsampled()) {
        return RunPlanes(filter, work, scratch, fields);
    }
    const int w = format_.Width(), h = format_.Height();
    scratch.yc.resize(work.yc.size());
    if (fields) {
        return RunFields(filter, raw, work, scratch, frame_count);
    }
    const PIXEL_YC* result = filter.Process(work.yc.data(), scratch.yc.data(), w, h, w, raw.index, frame_count);
    return result == work.yc.data() ? &work : &scratch;
}

WorkFrame* FramePass::RunFields(const FilterHost& filter, const RawFrame& raw, WorkFrame& work, WorkFrame& scratch,
                                long long frame_count) const {
    const int w = format_.Width(), h = format_.Height();
    // Each field is the frame itself seen with rows two apart, so the filter (a plug-in too,
    // through max_w) moves it in place of a copy.
    WorkFrame* holder[2] = {&work, &work};
    for (int f = 0; f < 2; ++f) {
        const int rows = FieldRows(h, f);
        if (rows == 0) {
            continue;
        }
        PIXEL_YC* edit = work.yc.data() + static_cast<std::size_t>(f) * w;
        PIXEL_YC* temp = scratch.yc.data() + static_cast<std::size_t>(f) * w;
        const PIXEL_YC* result = filter.Process(edit, temp, w, rows, 2 * w, raw.index, frame_count,
                                                 f == 0 ? Field::Top : Field::Bottom);
        holder[f] = result == edit ? &work : &scratch;
    }
    if (holder[1] != holder[0]) {
        // The fields came back in different buffers: the bottom one joins the top one.
        for (int y = 1; y < h; y += 2) {
            const std::size_t row = static_cast<std::size_t>(y) * w;
            std::copy_n(holder[1]->yc.data() + row, w, holder[0]->yc.data() + row);
        }
    }
    return holder[0];
}

WorkFrame* FramePass::RunPlanes(const FilterHost& filter, WorkFrame& work, WorkFrame& scratch, bool fields) const {
    const ChromaLayout c = format_.Chroma();
    const int cw = format_.ChromaWidth(), ch = format_.ChromaHeight();
    const std::size_t plane = static_cast<std::size_t>(cw) * ch;
    scratch.chroma.resize(work.chroma.size());
    const int tracks[2][2] = {{TRACK_CB_H, TRACK_CB_V}, {TRACK_CR_H, TRACK_CR_V}};
    // A field of a plane is the plane with a pitch of two rows: the even chroma rows belong
    // to the top field, the odd ones to the bottom, whatever the vertical subsampling.
    const int passes = fields ? 2 : 1;
    for (int f = 0; f < passes; ++f) {
        const FilterSettings& s = filter.Settings(f == 0 ? Field::Top : Field::Bottom);
        const std::size_t first = static_cast<std::size_t>(f) * cw;
        const int pitch = passes * cw;
        const int rows = fields ? FieldRows(ch, f) : ch;
        for (int p = 0; p < 2; ++p) {
            PlaneShift shift;
            shift.offset_h = s.track[tracks[p][0]];
            shift.offset_v = s.track[tracks[p][1]];
            shift.fx = c.fx;
            shift.fy = c.fy;
            shift.fill = s.edge_fill ? BorderFill::Edge : BorderFill::Keep;
            const PlaneBuffers planes{work.chroma.data() + p * plane + first, pitch,
                                      scratch.chroma.data() + p * plane + first, pitch, cw, rows};
            if (!ShiftPlane(shift, planes)) {
                throw Error("the chroma layout " + std::to_string(c.fx) + "x" + std::to_string(c.fy) +
                            " cannot be moved");
            }
        }
    }
    return &scratch;
}

}  // namespace tav
