// Times the field passes of an interlaced 1080-line frame beside the frame pass of the same
// frame and offsets, at 4:4:4 (the filter over two pictures of stride 2w) and at 4:2:0 (the
// planar pass over two fields of each chroma plane), and prints each as a ratio: what moving
// fields without copying them costs over moving the frame. Each figure is the best of five
// rounds.
#include <cstdio>
#include <random>

#include "bench/harness.h"
#include "cli/run/filter_host.h"
#include "cli/run/frame_pass.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

class Geometry : public tav::FrameFormat {
public:
    explicit Geometry(tav::ChromaLayout chroma) : chroma_(chroma) {}
    int Width() const override { return kW; }
    int Height() const override { return kH; }
    tav::ChromaLayout Chroma() const override { return chroma_; }
    void Decode(const tav::RawFrame&, PIXEL_YC*, int) const override {}
    void Encode(const PIXEL_YC*, int, tav::RawFrame&) const override {}

private:
    tav::ChromaLayout chroma_;
};

struct OffsetCase {
    const char* name;
    int cb_h, cb_v, cr_h, cr_v;
};

constexpr OffsetCase kCases[] = {
    {"whole (8,-8,16,-24)", 8, -8, 16, -24},
    {"down (0,5,0,-6)", 0, 5, 0, -6},
    {"both (5,7,-6,-3)", 5, 7, -6, -3},
};

}  // namespace

int main(int argc, char** argv) {
    const double round = tav::bench::RoundSeconds(argc, argv);
    tav::bench::PrintMachine();
    std::unique_ptr<tav::FilterHost> filter = tav::BuiltInFilter();
    std::mt19937 rng(1);
    std::printf("\n1920x1080, built-in pass at the best level: fields as a ratio to the frame (above 1: slower)\n");
    std::printf("%-22s %14s %14s %8s\n", "offsets", "frame ms", "fields ms", "ratio");
    const struct {
        const char* name;
        tav::ChromaLayout chroma;
    } layouts[] = {{"4:4:4", {1, 1}}, {"4:2:0", {2, 2}}};
    for (const auto& layout : layouts) {
        const Geometry format(layout.chroma);
        tav::WorkFrame work, scratch;
        if (layout.chroma.Subsampled()) {
            work.chroma.resize(2 * static_cast<std::size_t>(format.ChromaWidth()) * format.ChromaHeight());
            for (short& v : work.chroma) {
                v = static_cast<short>(rng() % 4097) - 2048;
            }
        } else {
            work.yc.resize(static_cast<std::size_t>(kW) * kH);
            for (PIXEL_YC& p : work.yc) {
                p = {static_cast<short>(rng() % 4097), static_cast<short>(rng() % 4097 - 2048),
                     static_cast<short>(rng() % 4097 - 2048)};
            }
        }
        std::printf("%s\n", layout.name);
        for (const OffsetCase& c : kCases) {
            tav::FilterSettings s;
            s.track[TRACK_CB_H] = c.cb_h;
            s.track[TRACK_CB_V] = c.cb_v;
            s.track[TRACK_CR_H] = c.cr_h;
            s.track[TRACK_CR_V] = c.cr_v;
            filter->Configure(s);
            double seconds[2];
            const tav::Scan scans[2] = {tav::Scan::Frame, tav::Scan::Fields};
            for (int i = 0; i < 2; ++i) {
                const tav::FramePass pass(format, *filter, scans[i]);
                const tav::RawFrame raw;
                seconds[i] = tav::bench::SecondsPerRun([&] { pass.Run(raw, work, scratch, 0); }, round);
            }
            std::printf("%-22s %14.3f %14.3f %8.2f\n", c.name, seconds[0] * 1e3, seconds[1] * 1e3,
                        seconds[1] / seconds[0]);
        }
    }
    return 0;
}
