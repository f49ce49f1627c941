// Runs the estimator on Y4M cases and prints, per case, one JSON line: the estimate, its
// confidence, the time the estimator took per frame added (decoding excluded) and, apart, the
// time of asking it for its answer once the frames are in. The evaluation
// script compares the lines with the truth it drew the cases with. With --baseline first, a
// plain gradient cross-correlation with a parabolic peak stands in for the estimator, so that
// the set's difficulty can be read against that of others measured the same way. With
// --rounds N each case is measured N times over, from frames decoded once, and the fastest
// round's time is printed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/io/io.h"
#include "cli/io/y4m.h"
#include "cli/run/measure.h"
#include "estimate/cuts.h"
#include "estimate/decide.h"
#include "estimate/estimate.h"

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
    const std::array<tav::estimate::Decision, 4> decided = tav::estimate::Decide(r);
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "\"cb\": [%.4f, %.4f], \"cr\": [%.4f, %.4f], \"conf_cb\": [%.3f, %.3f], \"conf_cr\": [%.3f, %.3f], "
                  "\"score_cb\": [%.4f, %.4f], \"score_cr\": [%.4f, %.4f], \"err_cb\": [%.4f, %.4f], "
                  "\"err_cr\": [%.4f, %.4f], \"miss_cb\": [%.3f, %.3f], \"miss_cr\": [%.3f, %.3f], "
                  "\"apply_cb\": [%d, %d], \"apply_cr\": [%d, %d], \"windows_cb\": [%.2f, %.2f], "
                  "\"windows_cr\": [%.2f, %.2f], \"rival_cb\": [%.3f, %.3f], \"rival_cr\": [%.3f, %.3f]",
                  r.cb.h.shift, r.cb.v.shift, r.cr.h.shift, r.cr.v.shift, r.cb.h.confidence, r.cb.v.confidence,
                  r.cr.h.confidence, r.cr.v.confidence, r.cb.h.score, r.cb.v.score, r.cr.h.score, r.cr.v.score,
                  r.cb.h.error, r.cb.v.error, r.cr.h.error, r.cr.v.error, r.cb.h.miss, r.cb.v.miss, r.cr.h.miss,
                  r.cr.v.miss, decided[0].correction, decided[1].correction, decided[2].correction,
                  decided[3].correction, r.cb.h.windows, r.cb.v.windows, r.cr.h.windows, r.cr.v.windows,
                  r.cb.h.rival, r.cb.v.rival, r.cr.h.rival, r.cr.v.rival);
    return buf;
}

/// Per plane and axis, the correlation of the gradient magnitudes of luma and chroma along that
/// axis at each whole shift, summed over the frames; the peak refined by a parabola. Its
/// "confidence" is how far the peak stands above the curve's mean, which is all it knows.
class Baseline {
public:
    static constexpr int kReach = 8;

    explicit Baseline(const tav::estimate::ChromaGrid&) {}

    void AddFrame(const PlaneView& y, const PlaneView& cb, const PlaneView& cr) {
        const PlaneView* c[2] = {&cb, &cr};
        for (int p = 0; p < 2; ++p) {
            for (int axis = 0; axis < 2; ++axis) {
                Accumulate(y, *c[p], axis, curves_[p][axis]);
            }
        }
    }

    tav::estimate::Result Get() const {
        tav::estimate::Result r;
        tav::estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
        for (int p = 0; p < 2; ++p) {
            Peak(curves_[p][0], planes[p]->h);
            Peak(curves_[p][1], planes[p]->v);
        }
        return r;
    }

private:
    using Curve = std::array<double, 2 * kReach + 1>;

    static float Sample(const PlaneView& v, int x, int y) {
        return v.data[static_cast<std::ptrdiff_t>(y) * v.pitch + static_cast<std::ptrdiff_t>(x) * v.step];
    }

    // |P(x+1) - P(x-1)| along the axis, 0 on the first and last sample of it.
    static std::vector<float> Gradient(const PlaneView& v, int axis) {
        std::vector<float> g(static_cast<std::size_t>(v.width) * v.height, 0.0f);
        for (int y = axis; y < v.height - axis; ++y) {
            for (int x = 1 - axis; x < v.width - 1 + axis; ++x) {
                const float d = axis == 0 ? Sample(v, x + 1, y) - Sample(v, x - 1, y)
                                          : Sample(v, x, y + 1) - Sample(v, x, y - 1);
                g[static_cast<std::size_t>(y) * v.width + x] = std::fabs(d);
            }
        }
        return g;
    }

    static void Accumulate(const PlaneView& y, const PlaneView& c, int axis, Curve& curve) {
        const std::vector<float> gl = Gradient(y, axis), gc = Gradient(c, axis);
        const int w = y.width, h = y.height;
        double nl = 0, nc = 0;
        for (std::size_t i = 0; i < gl.size(); ++i) {
            nl += static_cast<double>(gl[i]) * gl[i];
            nc += static_cast<double>(gc[i]) * gc[i];
        }
        if (nl <= 0 || nc <= 0) {
            return;
        }
        for (int s = -kReach; s <= kReach; ++s) {
            double sum = 0;
            const int dx = axis == 0 ? s : 0, dy = axis == 1 ? s : 0;
            for (int yy = std::max(0, -dy); yy < std::min(h, h - dy); ++yy) {
                const float* a = &gl[static_cast<std::size_t>(yy) * w];
                const float* b = &gc[static_cast<std::size_t>(yy + dy) * w];
                for (int x = std::max(0, -dx); x < std::min(w, w - dx); ++x) {
                    sum += static_cast<double>(a[x]) * b[x + dx];
                }
            }
            // Frames add up unnormalised but for this, so that one that shows more weighs more.
            curve[s + kReach] += sum / std::sqrt(nc);
        }
    }

    static void Peak(const Curve& curve, tav::estimate::AxisEstimate& out) {
        const int best = static_cast<int>(std::max_element(curve.begin(), curve.end()) - curve.begin());
        double mean = 0;
        for (double v : curve) {
            mean += v / curve.size();
        }
        if (curve[best] <= 0) {
            return;
        }
        double frac = 0;
        if (best > 0 && best < static_cast<int>(curve.size()) - 1) {
            const double a = curve[best - 1], b = curve[best], c = curve[best + 1];
            const double den = a - 2 * b + c;
            frac = den < 0 ? 0.5 * (a - c) / den : 0.0;
        }
        out.shift = best - kReach + frac;
        out.confidence = std::clamp(1.0 - mean / curve[best], 0.0, 1.0);
    }

    Curve curves_[2][2] = {};
};

/// An interlaced file (or `fields:PATH`) is measured field by field, top field first. The
/// estimator reads subsampled chroma on its own planes; the baseline, which compares planes of
/// one size, sees the whole picture with the chroma repeated. `scenes:PATH` also measures
/// each shot of a progressive clip apart, the cuts found as `estimate --scenes` finds them.
/// Where a clip cuts, the estimator's one answer is that of its longest shot's frames alone, as
/// `estimate` gives it; the baseline pools every frame.
template <typename Measure>
void RunCase(const std::string& arg, int rounds) {
    const bool by_scene = arg.rfind("scenes:", 0) == 0;
    const std::string unscened = by_scene ? arg.substr(7) : arg;
    const bool forced = unscened.rfind("fields:", 0) == 0;
    const std::string path = forced ? unscened.substr(7) : unscened;
    tav::InputFile in(path);
    tav::Y4mReader reader(in.get(), in.Name(), in.Size());
    const tav::FrameFormat& format = reader.Format();
    const tav::Y4mInterlace order = reader.Y4m().Header().interlace;
    const bool fields =
        forced || order == tav::Y4mInterlace::TopFirst || order == tav::Y4mInterlace::BottomFirst;
    const bool planes = format.Chroma().Subsampled() && !std::is_same_v<Measure, Baseline>;
    if (planes && fields && format.Chroma().fy > 1) {
        throw std::runtime_error("fields of vertically subsampled chroma are not measured here");
    }
    const tav::estimate::ChromaGrid grid = planes ? tav::GridOf(format.Chroma(), reader.Siting()) : tav::estimate::ChromaGrid{};
    const int w = format.Width(), h = format.Height();
    const int cw = format.ChromaWidth(), ch = format.ChromaHeight();
    struct Decoded {
        std::vector<PIXEL_YC> frame;
        std::vector<short> chroma;
        std::vector<unsigned char> luma;  ///< the stored luma, for the cut finder
    };
    const int bits = reader.Y4m().Header().bits;
    std::vector<Decoded> decoded;
    tav::RawFrame raw;
    tav::WorkFrame work;
    tav::ShotLog shots(format);
    while (reader.Read(raw)) {
        const long long at = static_cast<long long>(decoded.size());
        shots.Look(raw, at);
        shots.Measured(at);
        Decoded d;
        d.frame.resize(static_cast<std::size_t>(w) * h);
        format.Decode(raw, d.frame.data(), w);
        if (planes) {
            format.DecodeWork(raw, work);
            d.chroma.assign(work.chroma.begin(), work.chroma.end());
        }
        if (by_scene) {
            const std::size_t bytes = static_cast<std::size_t>(w) * h * (bits > 8 ? 2 : 1);
            d.luma.assign(raw.bytes.begin(), raw.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
        }
        decoded.push_back(std::move(d));
    }
    // Each round measures the case afresh; the fastest round is the one least disturbed by
    // whatever else the machine runs.
    double seconds = 0, get_seconds = 0;
    const int frames = static_cast<int>(decoded.size());
    std::vector<tav::MeasuredShot> spans = shots.Shots();
    for (tav::MeasuredShot& shot : spans) {
        shot.measured = shot.last - shot.first + 1;
    }
    const bool cut = spans.size() > 1 && !std::is_same_v<Measure, Baseline>;
    const tav::MeasuredShot whole{0, frames - 1, frames};
    const tav::MeasuredShot& used = cut ? spans[tav::LongestShot(spans)] : whole;
    tav::estimate::Result r, r_top, r_bottom;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    for (int round = 0; round < rounds; ++round) {
        Measure estimator(grid), top(grid), bottom(grid);
        double spent = 0;
        for (long long i = used.first; i <= used.last; ++i) {
            const Decoded& d = decoded[static_cast<std::size_t>(i)];
            PlaneView y = ViewOf(d.frame, w, h, 0), cb = ViewOf(d.frame, w, h, 1), cr = ViewOf(d.frame, w, h, 2);
            if (planes) {
                cb = PlaneView{d.chroma.data(), cw, ch, cw, 1};
                cr = PlaneView{d.chroma.data() + static_cast<std::size_t>(cw) * ch, cw, ch, cw, 1};
            }
            const auto t0 = Clock::now();
            if (fields) {
                Measure* e[2] = {&top, &bottom};
                for (int parity = 0; parity < 2; ++parity) {
                    e[parity]->AddFrame(tav::estimate::FieldOf(y, parity), tav::estimate::FieldOf(cb, parity),
                                        tav::estimate::FieldOf(cr, parity));
                }
            } else {
                estimator.AddFrame(y, cb, cr);
            }
            spent += since(t0);
        }
        // The answer is asked for once, as the command line asks for it: its cost is the
        // case's, not each frame's.
        const auto t0 = Clock::now();
        if (fields) {
            r_top = top.Get();
            r_bottom = bottom.Get();
        } else {
            r = estimator.Get();
        }
        const double got = since(t0);
        seconds = round == 0 ? spent : std::min(seconds, spent);
        get_seconds = round == 0 ? got : std::min(get_seconds, got);
    }
    std::printf("{\"case\": \"%s\", \"width\": %d, \"height\": %d, \"frames\": %d, \"ms_per_frame\": %.3f, \"get_ms\": %.3f, ",
                arg.c_str(), w, h, frames, used.measured > 0 ? 1000.0 * seconds / used.measured : 0.0,
                1000.0 * get_seconds);
    if (cut) {
        std::printf("\"longest_shot\": [%lld, %lld], ", used.first, used.last);
    }
    if (fields) {
        std::printf("\"fields\": [{%s}, {%s}]", Json(r_top).c_str(), Json(r_bottom).c_str());
    } else {
        std::printf("%s", Json(r).c_str());
    }
    if (by_scene && !fields) {
        // Each shot by an estimator of its own, from the frame the cut finder starts it at; the
        // finder reads the luma as stored, as `estimate --scenes` gives it a Y4M file's.
        tav::estimate::CutFinder cuts;
        std::vector<int> starts;
        for (int i = 0; i < frames; ++i) {
            tav::estimate::LumaView y;
            y.data = decoded[i].luma.data();
            y.kind = bits > 8 ? tav::estimate::LumaView::Kind::U16 : tav::estimate::LumaView::Kind::U8;
            y.width = w;
            y.height = h;
            y.pitch = w;
            y.white = (1 << bits) - 1;
            const bool is_cut = cuts.Add(y);
            if (is_cut || i == 0) {
                starts.push_back(i);
            }
        }
        std::printf(", \"scenes\": [");
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const int first = starts[k], last = k + 1 < starts.size() ? starts[k + 1] - 1 : frames - 1;
            Measure shot(grid);
            for (int i = first; i <= last; ++i) {
                const Decoded& d = decoded[i];
                PlaneView y = ViewOf(d.frame, w, h, 0), cb = ViewOf(d.frame, w, h, 1), cr = ViewOf(d.frame, w, h, 2);
                if (planes) {
                    cb = PlaneView{d.chroma.data(), cw, ch, cw, 1};
                    cr = PlaneView{d.chroma.data() + static_cast<std::size_t>(cw) * ch, cw, ch, cw, 1};
                }
                shot.AddFrame(y, cb, cr);
            }
            std::printf("%s{\"first\": %d, \"last\": %d, %s}", k ? ", " : "", first, last, Json(shot.Get()).c_str());
        }
        std::printf("]");
    }
    std::printf("}\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool baseline = false;
    int rounds = 1;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        try {
            if (baseline) {
                RunCase<Baseline>(argv[i], rounds);
            } else {
                RunCase<tav::estimate::Estimator>(argv[i], rounds);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "estimate_eval: %s: %s\n", argv[i], e.what());
            return 1;
        }
    }
    return 0;
}
