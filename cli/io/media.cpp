/*
 * Supplies the base behaviour that formats and readers inherit: working frames made through the
 * virtual Decode and Encode as whole 4:4:4 pictures, a preview that lays working chroma over
 * stored luma, and a Skip that reads and drops.
 */
#include "cli/io/media.h"

namespace tav {

void FrameFormat::DecodeWork(const RawFrame& raw, WorkFrame& work) const {
    work.yc.resize(static_cast<std::size_t>(Width()) * Height());
    Decode(raw, work.yc.data(), Width());
}

void FrameFormat::DecodeLuma(const RawFrame& raw, std::vector<short>& luma) const {
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(Width()) * Height());
    Decode(raw, frame.data(), Width());
    luma.resize(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        luma[i] = frame[i].y;
    }
}

void FrameFormat::EncodeWork(const WorkFrame& work, RawFrame& raw) const { Encode(work.yc.data(), Width(), raw); }

void FrameFormat::View(const RawFrame& raw, const WorkFrame& work, std::vector<PIXEL_YC>& out) const {
    const int w = Width(), h = Height();
    if (!Chroma().Subsampled()) {
        out = work.yc;
        return;
    }
    out.resize(static_cast<std::size_t>(w) * h);
    // Fills in the luma along with the stored chroma, which the loop then replaces.
    Decode(raw, out.data(), w);
    const ChromaLayout c = Chroma();
    const std::size_t cw = static_cast<std::size_t>(ChromaWidth());
    const short* cb = work.chroma.data();
    const short* cr = cb + cw * static_cast<std::size_t>(ChromaHeight());
    for (int y = 0; y < h; ++y) {
        // Integer division finds the group: at 4:2:0 and 5 pixels wide, cw is 3 and x = 4 takes
        // sample 2, that of the partial group.
        const std::size_t row = static_cast<std::size_t>(y / c.fy) * cw;
        for (int x = 0; x < w; ++x) {
            PIXEL_YC& p = out[static_cast<std::size_t>(y) * w + x];
            p.cb = cb[row + x / c.fx];
            p.cr = cr[row + x / c.fx];
        }
    }
}

bool FrameReader::Skip() {
    RawFrame dropped;
    return Read(dropped);
}

}  // namespace tav
