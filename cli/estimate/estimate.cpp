#include "cli/estimate/estimate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "cli/estimate/parts.h"

namespace tav::estimate {

namespace {

constexpr int kWindow = 8;
// The search reaches this far, pixels: further than captures stray, not so far that a pattern
// repeating across the picture can be taken for the shift.
constexpr int kMaxShift = 8;
// Above this many chroma samples a frame is measured at half size.
constexpr long long kMaxPixels = 700000;
// The most blur the luma is given to match the chroma, in pixels of the chroma grid: analog
// chroma is blurred along the line much more than across it.
constexpr double kMaxBlurX = 6.0;
constexpr double kMaxBlurY = 3.0;
// The least blur the luma is given: on edges a pixel wide the second-derivative terms of the
// window model can stand in for a shift, and a little blur keeps the two apart.
constexpr double kMinBlur = 0.5;
constexpr int kBlurRounds = 3;
constexpr int kBlurIterations = 3;
constexpr int kIterations = 8;
constexpr double kSettled = 0.005;
constexpr double kMaxRefine = 2.0;
// Fewer windows than this and a frame cannot choose the luma's blur; it keeps the default.
constexpr int kWindowsToChoose = 40;
// Below this many windows' worth of evidence an axis reports no shift.
constexpr double kNothingSeen = 2.0;

struct PlaneState {
    std::vector<Evidence> pool;
};

Image Bring(const PlaneView& view, const ChromaGrid& grid, int cw, int ch) {
    Image full = ToImage(view);
    if (grid.sub_x == 1 && grid.sub_y == 1) {
        return full;
    }
    Image r = Reduce(full, grid.sub_x, grid.sub_y);
    if (r.w == cw && r.h == ch) {
        return r;
    }
    Image out(cw, ch);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            out.at(x, y) = r.at(std::min(x, r.w - 1), std::min(y, r.h - 1));
        }
    }
    return out;
}

/// The windows listed and the eight around each.
std::vector<int> Neighbourhood(const std::vector<int>& windows, int cols, int rows) {
    std::vector<unsigned char> mark(static_cast<std::size_t>(cols) * rows, 0);
    for (const int w : windows) {
        const int wx = w % cols, wy = w / cols;
        for (int y = std::max(0, wy - 1); y <= std::min(rows - 1, wy + 1); ++y) {
            for (int x = std::max(0, wx - 1); x <= std::min(cols - 1, wx + 1); ++x) {
                mark[static_cast<std::size_t>(y) * cols + x] = 1;
            }
        }
    }
    std::vector<int> out;
    for (std::size_t i = 0; i < mark.size(); ++i) {
        if (mark[i]) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

/// Iterates the window fits from `start` until the shift settles; leaves the evidence of the
/// last fit in `evidence`.
Vec2 Refine(const LumaWindows& windows, const Image& chroma, Vec2 start, int iterations, std::vector<Evidence>* evidence) {
    Vec2 shift = start;
    // Windows that show nothing at the start rarely do a fraction of a pixel later: after the
    // first fit only those that gave evidence, and their neighbours, are fitted again.
    std::vector<int> kept, only;
    for (int i = 0; i < iterations; ++i) {
        evidence->clear();
        if (i == 0) {
            FitWindows(windows, chroma, shift, evidence, nullptr, &kept);
            only = Neighbourhood(kept, windows.cols, windows.rows);
        } else {
            FitWindows(windows, chroma, shift, evidence, &only);
        }
        if (evidence->empty()) {
            break;
        }
        const Combined c = Combine(*evidence, shift);
        // The coarse search placed the answer within a pixel or so; a fit that runs further
        // has lost its windows, not found a better place.
        const Vec2 next{std::clamp(c.shift.x, start.x - kMaxRefine, start.x + kMaxRefine),
                        std::clamp(c.shift.y, start.y - kMaxRefine, start.y + kMaxRefine)};
        const double moved = std::hypot(next.x - shift.x, next.y - shift.y);
        shift = next;
        if (moved < kSettled) {
            break;
        }
    }
    return shift;
}

}  // namespace

struct Estimator::State {
    PlaneState plane[2];
    double sigma_x = 1.0;
    double sigma_y = 0.0;
    bool blur_chosen = false;
    int frames = 0;
};

PlaneView FieldOf(const PlaneView& frame, int parity) {
    PlaneView f = frame;
    f.data = frame.data + (parity != 0 ? frame.pitch : 0);
    f.height = (frame.height - parity + 1) / 2;
    f.pitch = frame.pitch * 2;
    return f;
}

int CorrectionOf(double shift) {
    const double q = std::round(-shift * 4.0);
    return static_cast<int>(std::clamp(q, -128.0, 128.0));
}

Estimator::Estimator(ChromaGrid grid) : grid_(grid), state_(new State) {
    if (grid_.sub_x < 1 || grid_.sub_y < 1) {
        delete state_;
        throw std::invalid_argument("chroma subsampling factors must be at least 1");
    }
}

Estimator::~Estimator() { delete state_; }

void Estimator::AddFrame(const PlaneView& y, const PlaneView& cb, const PlaneView& cr) {
    const int cw = (y.width + grid_.sub_x - 1) / grid_.sub_x;
    const int ch = (y.height + grid_.sub_y - 1) / grid_.sub_y;
    if (cb.width != cw || cb.height != ch || cr.width != cw || cr.height != ch) {
        throw std::invalid_argument("the chroma planes do not match the luma on the chroma grid");
    }
    State& s = *state_;
    ++s.frames;
    if (cw < 8 || ch < 8) {
        return;
    }
    Image luma = Bring(y, grid_, cw, ch);
    Image chroma_cb = ToImage(cb);
    Image chroma_cr = ToImage(cr);
    // Large pictures are measured at half size: they hold more evidence than is needed, and
    // the same average over each 2x2 block keeps the planes' registration.
    const int scale = static_cast<long long>(cw) * ch > kMaxPixels ? 2 : 1;
    if (scale > 1) {
        luma = Reduce(luma, scale, scale);
        chroma_cb = Reduce(chroma_cb, scale, scale);
        chroma_cr = Reduce(chroma_cr, scale, scale);
    }
    const Image* chroma[2] = {&chroma_cb, &chroma_cr};

    Vec2 at[2];
    for (int p = 0; p < 2; ++p) {
        const Vec2 c = CoarseShift(luma, *chroma[p], kMaxShift / scale);
        at[p] = c;
    }
    std::vector<Evidence> evidence[2];
    if (!s.blur_chosen) {
        // The luma is blurred to the chroma's bandwidth, so that the two are compared like with
        // like; the windows' second-derivative terms tell how much blur is still missing.
        double vx = kMinBlur * kMinBlur, vy = kMinBlur * kMinBlur;
        for (int round = 0; round < kBlurRounds; ++round) {
            const LumaWindows windows = PrepareLuma(Blur(luma, std::sqrt(vx), std::sqrt(vy)), kWindow);
            std::vector<Evidence> all;
            for (int p = 0; p < 2; ++p) {
                Refine(windows, *chroma[p], at[p], kBlurIterations, &evidence[p]);
                all.insert(all.end(), evidence[p].begin(), evidence[p].end());
            }
            if (static_cast<int>(all.size()) < kWindowsToChoose) {
                break;
            }
            const Vec2 more = BlurDifference(all);
            const double nx = std::clamp(vx + more.x, kMinBlur * kMinBlur, kMaxBlurX * kMaxBlurX);
            const double ny = std::clamp(vy + more.y, kMinBlur * kMinBlur, kMaxBlurY * kMaxBlurY);
            s.blur_chosen = true;
            const bool settled = std::fabs(std::sqrt(nx) - std::sqrt(vx)) < 0.15 && std::fabs(std::sqrt(ny) - std::sqrt(vy)) < 0.15;
            vx = nx;
            vy = ny;
            if (settled) {
                break;
            }
        }
        if (s.blur_chosen) {
            s.sigma_x = std::sqrt(vx);
            s.sigma_y = std::sqrt(vy);
        }
    }
    const Image blurred = Blur(luma, s.sigma_x, s.sigma_y);
    const LumaWindows windows = PrepareLuma(blurred, kWindow);
    for (int p = 0; p < 2; ++p) {
        Refine(windows, *chroma[p], at[p], kIterations, &evidence[p]);
        for (Evidence e : evidence[p]) {
            // Kept in pixels of the chroma grid, whatever size the frame was measured at.
            e.dx *= scale;
            e.dy *= scale;
            e.ixx /= scale * scale;
            e.ixy /= scale * scale;
            e.iyy /= scale * scale;
            s.plane[p].pool.push_back(e);
        }
    }
}

Result Estimator::Get() const {
    Result r;
    r.frames = state_->frames;
    PlaneEstimate* out[2] = {&r.cb, &r.cr};
    for (int p = 0; p < 2; ++p) {
        const std::vector<Evidence>& pool = state_->plane[p].pool;
        if (pool.empty()) {
            out[p]->h.error = out[p]->v.error = 1e3;
            continue;
        }
        // Start from the median of the windows, which the outliers cannot drag far.
        std::vector<float> xs, ys;
        xs.reserve(pool.size());
        ys.reserve(pool.size());
        for (const Evidence& e : pool) {
            xs.push_back(e.dx);
            ys.push_back(e.dy);
        }
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const Combined c = Combine(pool, {xs[xs.size() / 2], ys[ys.size() / 2]});
        // The spread of the windows says how well the shift is pinned down if the windows err
        // independently; content can pull whole regions alike, so the two diagonal pairs of
        // quarters of the picture are also measured apart, and their disagreement counts.
        std::vector<float> px, py;
        for (const Evidence& e : pool) {
            px.push_back(e.x);
            py.push_back(e.y);
        }
        std::nth_element(px.begin(), px.begin() + px.size() / 2, px.end());
        std::nth_element(py.begin(), py.begin() + py.size() / 2, py.end());
        const float mx = px[px.size() / 2], my = py[py.size() / 2];
        std::vector<Evidence> half[2];
        for (const Evidence& e : pool) {
            half[(e.x < mx) != (e.y < my) ? 1 : 0].push_back(e);
        }
        double split_x = 0, split_y = 0;
        if (!half[0].empty() && !half[1].empty()) {
            const Combined a = Combine(half[0], c.shift), b = Combine(half[1], c.shift);
            split_x = 0.5 * std::fabs(a.shift.x - b.shift.x) * std::min(1.0, std::min(a.neff_x, b.neff_x) / 3.0);
            split_y = 0.5 * std::fabs(a.shift.y - b.shift.y) * std::min(1.0, std::min(a.neff_y, b.neff_y) / 3.0);
            split_x = std::min(split_x, 10.0);
            split_y = std::min(split_y, 10.0);
        }
        const double ex = std::sqrt(std::max(c.cxx, 0.0) + split_x * split_x) * grid_.sub_x;
        const double ey = std::sqrt(std::max(c.cyy, 0.0) + split_y * split_y) * grid_.sub_y;
        out[p]->h = {c.shift.x * grid_.sub_x + grid_.site_x, ConfidenceOf(ex, c.neff_x), ex};
        out[p]->v = {c.shift.y * grid_.sub_y + grid_.site_y, ConfidenceOf(ey, c.neff_y), ey};
        // Nothing to go by: say nothing moved rather than pass on noise.
        if (c.neff_x < kNothingSeen) {
            out[p]->h.shift = 0.0;
        }
        if (c.neff_y < kNothingSeen) {
            out[p]->v.shift = 0.0;
        }
    }
    return r;
}

}  // namespace tav::estimate
