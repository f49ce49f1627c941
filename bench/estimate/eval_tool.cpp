// Runs the estimator on Y4M cases and prints, per case, one JSON line: the estimate, its
// confidence and the time the estimator took per frame (decoding excluded). The evaluation
// script compares the lines with the truth it drew the cases with.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/estimate/estimate.h"
#include "cli/io/io.h"
#include "cli/io/y4m.h"

namespace {

using tav::estimate::PlaneView;

PlaneView ViewOf(const std::vector<PIXEL_YC>& frame, int w, int h, int offset) {
    PlaneView v;
    v.data = reinterpret_cast<const short*>(frame.data()) + offset;
    v.width = w;
    v.height = h;
    v.pitch = static_cast<std::ptrdiff_t>(w) * 3;
    v.step = 3;
    return v;
}

std::string Json(const tav::estimate::Result& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\"cb\": [%.4f, %.4f], \"cr\": [%.4f, %.4f], \"conf_cb\": [%.3f, %.3f], \"conf_cr\": [%.3f, %.3f]",
                  r.cb.h.shift, r.cb.v.shift, r.cr.h.shift, r.cr.v.shift, r.cb.h.confidence, r.cb.v.confidence,
                  r.cr.h.confidence, r.cr.v.confidence);
    return buf;
}

/// `fields:PATH` measures each field of the frames on its own.
void RunCase(const std::string& arg) {
    const bool fields = arg.rfind("fields:", 0) == 0;
    const std::string path = fields ? arg.substr(7) : arg;
    tav::InputFile in(path);
    tav::Y4mReader reader(in.get(), in.Name(), in.Size());
    const int w = reader.Format().Width(), h = reader.Format().Height();
    tav::estimate::Estimator estimator, top, bottom;
    tav::RawFrame raw;
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    double seconds = 0;
    int frames = 0;
    tav::estimate::Result r;
    while (reader.Read(raw)) {
        reader.Format().Decode(raw, frame.data(), w);
        const auto t0 = std::chrono::steady_clock::now();
        if (fields) {
            tav::estimate::Estimator* e[2] = {&top, &bottom};
            for (int parity = 0; parity < 2; ++parity) {
                e[parity]->AddFrame(tav::estimate::FieldOf(ViewOf(frame, w, h, 0), parity),
                                    tav::estimate::FieldOf(ViewOf(frame, w, h, 1), parity),
                                    tav::estimate::FieldOf(ViewOf(frame, w, h, 2), parity));
            }
            top.Get();
            bottom.Get();
        } else {
            estimator.AddFrame(ViewOf(frame, w, h, 0), ViewOf(frame, w, h, 1), ViewOf(frame, w, h, 2));
            r = estimator.Get();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++frames;
    }
    std::printf("{\"case\": \"%s\", \"width\": %d, \"height\": %d, \"frames\": %d, \"ms_per_frame\": %.3f, ",
                arg.c_str(), w, h, frames, frames > 0 ? 1000.0 * seconds / frames : 0.0);
    if (fields) {
        std::printf("\"fields\": [{%s}, {%s}]}\n", Json(top.Get()).c_str(), Json(bottom.Get()).c_str());
    } else {
        std::printf("%s}\n", Json(r).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        try {
            RunCase(argv[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "estimate_eval: %s: %s\n", argv[i], e.what());
            return 1;
        }
    }
    return 0;
}
