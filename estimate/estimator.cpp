#include "estimate/estimate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "estimate/coarse.h"
#include "estimate/combine.h"
#include "estimate/fits.h"
#include "estimate/images.h"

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
constexpr double kMinBlur = 0.8;
constexpr double kBaseBlur = 1.0;
// Along a subsampled axis the chroma comes with the low-pass of its subsampling, and the luma
// averaged onto its grid with one of its own: a blur of 1 sample more (2 luma pixels at half
// width) throws away what detail the grid has left, so both start from less there. On the
// tune split's 4:2:0 files the mean error fell from 0.17 to 0.15 / 0.13 px, on its clips in
// capture layouts from 0.24 to 0.22 px horizontally; 0.3 to 0.6 did alike there, but below
// 0.6 flat-colour shapes (edges that stay a sample wide on the grid) read up to twice as far
// off. The luma's blur as chosen still keeps to kMinBlur, which such shapes need as well
// (the Gaussian sampled off its centre moves a sharper luma by less than its phase); where
// that floor holds it above the blur that matched, the chroma is given the difference.
constexpr double kSubsampledBlur = 0.6;
constexpr int kBlurRounds = 1;
constexpr int kBlurIterations = 1;
constexpr int kIterations = 3;
constexpr double kSettled = 0.01;
// The gain of the window fits is measured on an axis only when the second fit stepped at
// least this far along it, and is held within these bounds.
constexpr double kGainStep = 0.05;
constexpr double kMinGain = 0.5;
constexpr double kMaxGain = 2.5;
constexpr double kMaxRefine = 2.0;
// Fewer windows than this and a frame cannot choose the luma's blur; it keeps the default.
constexpr int kWindowsToChoose = 40;
// Below this many windows' worth of evidence an axis reports no shift.
constexpr double kNothingSeen = 2.0;
// The share of the cost of edges at the ends of windows that moving the grid of windows along
// a subsampled axis must save (see WindowOrigin).
constexpr double kOriginSaving = 0.3;
// Coarse candidates this far apart along an axis, pixels, are rivals along it.
constexpr double kApart = 1.5;
// The most one pooled window costs: its place in a pool that has just doubled, the old storage
// not yet freed; or in Get, its place, its coordinates, its copy in a half and the robust
// fit's weights over that half, all at once.
constexpr std::size_t kPeakBytesPerWindow = 5 * sizeof(Evidence);

struct PlaneState {
    std::vector<Evidence> pool;
    /// Where each frame's windows end in the pool, in the order the frames were pooled.
    std::vector<std::size_t> frame_ends;
    /// How nearly the coarse search's runner-up matched, per axis, summed over the frames
    /// weighted by the windows each gave.
    double rival_x = 0, rival_y = 0, rival_weight = 0;
    /// Windows with luma structure fitted over in every frame measured, evidence or not, and
    /// those of them that showed more than chance.
    double tried = 0, shown = 0;
};

/// Where along one axis (rows when `rows`, else columns) the grid of windows starts, 0 to
/// kWindow - 1 samples past its usual place, so that the fewest luma edges fall at the end of a
/// window: a window holding part of an edge's profile reads any difference between the luma's
/// edge and the chroma's as a shift, and along a subsampled axis the two are never quite
/// alike. Each edge (the squared step between neighbours) costs by how near it falls to a
/// window's end; the grid moves only where that saves kOriginSaving of the cost, so that
/// pictures whose edges fall anywhere keep the grid as it was.
int WindowOrigin(const Image& luma, bool rows) {
    const int n = rows ? luma.h : luma.w;
    std::vector<double> energy(static_cast<std::size_t>(std::max(n - 1, 0)), 0.0);
    for (int y = 0; y < luma.h; ++y) {
        const float* r = luma.row(y);
        if (rows) {
            if (y + 1 < luma.h) {
                const float* d = luma.row(y + 1);
                double sum = 0;
                for (int x = 0; x < luma.w; ++x) {
                    const double g = d[x] - r[x];
                    sum += g * g;
                }
                energy[y] = sum;
            }
        } else {
            for (int x = 0; x + 1 < luma.w; ++x) {
                const double g = r[x + 1] - r[x];
                energy[x] += g * g;
            }
        }
    }
    // The cost of an edge by its distance, in samples, from the nearest end of a window.
    constexpr double kNearEnd[kWindow / 2 + 1] = {3, 2, 1, 0, 0};
    double cost[kWindow] = {};
    for (int o = 0; o < kWindow; ++o) {
        for (int i = 0; i + 1 < n; ++i) {
            // The edge between samples i and i + 1 against windows starting at 1 + o + 8k.
            const int along = ((i + 1 - (1 + o)) % kWindow + kWindow) % kWindow;
            cost[o] += energy[i] * kNearEnd[std::min(along, kWindow - along)];
        }
    }
    int best = 0;
    for (int o = 1; o < kWindow; ++o) {
        if (cost[o] < cost[best]) {
            best = o;
        }
    }
    return cost[best] < (1.0 - kOriginSaving) * cost[0] ? best : 0;
}

/// The image less its first `x` columns and `y` rows.
Image Crop(const Image& in, int x, int y) {
    Image out(in.w - x, in.h - y, Image::Unfilled{});
    for (int r = 0; r < out.h; ++r) {
        std::copy_n(in.row(r + y) + x, out.w, out.row(r));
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

/// Among the coarse search's candidates, the one whose windows tell most about the shift (the
/// fine fit's information at each, summed): a reflection or a pattern that repeats can line
/// the edges up nearly as well as the true place, but fewer windows' colours follow their luma
/// there, and less closely. The doubt on an axis grows to how nearly the best candidate
/// elsewhere along it does as well. Every candidate of every plane is fitted in one pass, which
/// makes the luma's side once for all of them.
void ChooseCandidates(const Image& luma, Vec2 sigma, const Image* const chroma[], Coarse coarse[], int n, Vec2 at[]) {
    std::size_t count = 0;
    for (int p = 0; p < n; ++p) {
        at[p] = coarse[p].shift;
        if (coarse[p].candidates.size() >= 2) {
            count += coarse[p].candidates.size();
        }
    }
    if (count == 0) {
        return;
    }
    // Sized before the targets point into it.
    std::vector<std::vector<Evidence>> fitted(count);
    std::vector<FitTarget> targets;
    std::size_t next = 0;
    for (int p = 0; p < n; ++p) {
        if (coarse[p].candidates.size() >= 2) {
            for (const Coarse::Candidate& c : coarse[p].candidates) {
                targets.push_back({chroma[p], {std::round(c.shift.x), std::round(c.shift.y)}, &fitted[next++], nullptr});
            }
        }
    }
    // A window in every other row and column of them is sample enough to compare places by.
    const int cols = WindowsAcross(luma.w, kWindow), rows = WindowsAcross(luma.h, kWindow);
    std::vector<unsigned char> sample(static_cast<std::size_t>(cols) * rows, 0);
    for (int wy = 0; wy < rows; wy += 2) {
        for (int wx = 0; wx < cols; wx += 2) {
            sample[static_cast<std::size_t>(wy) * cols + wx] = 1;
        }
    }
    FitWindows(luma, sigma, {}, kWindow, &sample, targets);
    next = 0;
    for (int p = 0; p < n; ++p) {
        const std::vector<Coarse::Candidate>& cands = coarse[p].candidates;
        if (cands.size() < 2) {
            continue;
        }
        std::vector<double> quality;
        for (std::size_t k = 0; k < cands.size(); ++k) {
            double q = 0;
            for (const Evidence& e : fitted[next++]) {
                q += e.ixx + e.iyy;
            }
            quality.push_back(q);
        }
        const std::size_t best = static_cast<std::size_t>(std::max_element(quality.begin(), quality.end()) - quality.begin());
        if (quality[best] <= 0) {
            continue;
        }
        // The coarse search's own doubt about the one chosen stands: the fine fit choosing
        // clearly is no proof that the coarse runner-up was wrong.
        double rival[2] = {cands[best].rival_x, cands[best].rival_y};
        for (std::size_t k = 0; k < cands.size(); ++k) {
            const double apart[2] = {std::fabs(cands[k].shift.x - cands[best].shift.x), std::fabs(cands[k].shift.y - cands[best].shift.y)};
            for (int axis = 0; axis < 2; ++axis) {
                if (k != best && apart[axis] >= kApart) {
                    rival[axis] = std::max(rival[axis], quality[k] / quality[best]);
                }
            }
        }
        coarse[p].rival_x = rival[0];
        coarse[p].rival_y = rival[1];
        coarse[p].shift = cands[best].shift;
        at[p] = coarse[p].shift;
    }
}

/// The first fit of each plane at the whole pixel nearest its start, the luma blurred by
/// `sigma` and not moved: both planes in one pass over the luma. `tried`, when given, gets the
/// windows with luma structure each plane was fitted over.
void FirstFits(const Image& luma, Vec2 sigma, const Image* const chroma[2], const Vec2 start[2],
               std::vector<Evidence> evidence[2], std::vector<int> kept[2], int tried[2] = nullptr, int shown[2] = nullptr,
               Vec2 chroma_blur = {}) {
    std::vector<FitTarget> targets;
    for (int p = 0; p < 2; ++p) {
        evidence[p].clear();
        kept[p].clear();
        if (tried != nullptr) {
            tried[p] = 0;
        }
        if (shown != nullptr) {
            shown[p] = 0;
        }
        targets.push_back({chroma[p], {std::round(start[p].x), std::round(start[p].y)}, &evidence[p], &kept[p],
                           tried != nullptr ? &tried[p] : nullptr, shown != nullptr ? &shown[p] : nullptr, chroma_blur, true});
    }
    FitWindows(luma, sigma, {}, kWindow, nullptr, targets);
}

/// Goes on from the first fit (`evidence` and the windows that gave it, `kept`) and leaves the
/// evidence of the last fit in `evidence`. Each next fit is on the luma blurred again and moved
/// by what the shift has beyond a whole pixel, with the chroma read at the whole pixel, so that
/// no chroma sample is resampled. A window's linear model reads a shift with a gain of its own
/// making (edges sharper in the chroma than in the blurred luma read larger, differences read
/// smaller): the first two fits measure that gain per axis, the next one lands where it says
/// (the secant), and the last fit's windows are scaled by it.
Vec2 Refine(const Image& luma, Vec2 sigma, const Image& chroma, Vec2 start, int stages, const std::vector<int>& kept,
            std::vector<Evidence>* evidence) {
    auto clamp = [&](Vec2 v) {
        // The coarse search placed the answer within a pixel or so; a fit that runs further
        // has lost its windows, not found a better place.
        return Vec2{std::clamp(v.x, start.x - kMaxRefine, start.x + kMaxRefine),
                    std::clamp(v.y, start.y - kMaxRefine, start.y + kMaxRefine)};
    };
    if (evidence->empty()) {
        return start;
    }
    Vec2 at{std::round(start.x), std::round(start.y)};
    Vec2 read = Combine(*evidence, at).shift;
    // Windows that show nothing at the start rarely do a fraction of a pixel later: only those
    // that gave evidence, and their neighbours, are fitted again.
    const int cols = WindowsAcross(luma.w, kWindow), rows = WindowsAcross(luma.h, kWindow);
    std::vector<unsigned char> wanted(static_cast<std::size_t>(cols) * rows, 0);
    for (const int w : Neighbourhood(kept, cols, rows)) {
        wanted[w] = 1;
    }
    double gain[2] = {1.0, 1.0};
    Vec2 prev_at = at, prev_read = read;
    Vec2 next = clamp(read);
    for (int i = 1; i < stages; ++i) {
        at = next;
        const Vec2 phase{at.x - std::round(at.x), at.y - std::round(at.y)};
        std::vector<Evidence> fitted;
        FitWindows(luma, sigma, phase, kWindow, &wanted, {{&chroma, at, &fitted, nullptr}});
        if (fitted.empty()) {
            break;
        }
        *evidence = std::move(fitted);
        read = Combine(*evidence, at).shift;
        if (i == 1) {
            // The gain per axis from two fits a step apart: the reading moved by less than the
            // step, in proportion.
            const double step[2] = {at.x - prev_at.x, at.y - prev_at.y};
            const double change[2] = {(read.x - at.x) - (prev_read.x - prev_at.x), (read.y - at.y) - (prev_read.y - prev_at.y)};
            for (int k = 0; k < 2; ++k) {
                if (std::fabs(step[k]) > kGainStep) {
                    gain[k] = std::clamp(-change[k] / step[k], kMinGain, kMaxGain);
                }
            }
        }
        next = clamp(Vec2{at.x + (read.x - at.x) / gain[0], at.y + (read.y - at.y) / gain[1]});
        if (std::hypot(next.x - at.x, next.y - at.y) < kSettled) {
            break;
        }
        prev_at = at;
        prev_read = read;
    }
    for (Evidence& e : *evidence) {
        e.dx = static_cast<float>(at.x + (e.dx - at.x) / gain[0]);
        e.dy = static_cast<float>(at.y + (e.dy - at.y) / gain[1]);
        e.ixx = static_cast<float>(e.ixx * gain[0] * gain[0]);
        e.ixy = static_cast<float>(e.ixy * gain[0] * gain[1]);
        e.iyy = static_cast<float>(e.iyy * gain[1] * gain[1]);
    }
    return next;
}

/// The blur both sides are given to begin with, per axis, in pixels of the chroma grid.
Vec2 BaseBlurOf(const ChromaGrid& grid) {
    return {grid.sub_x > 1 ? kSubsampledBlur : kBaseBlur, grid.sub_y > 1 ? kSubsampledBlur : kBaseBlur};
}

/// The luma's blur, chosen by the first frame that shows enough to choose it.
struct BlurChoice {
    bool chosen = false;
    double x = kBaseBlur;
    double y = kBaseBlur;
    /// What the chroma is blurred further before the fits, as a variance per axis (pixels
    /// squared): where the luma was held at kMinBlur above the blur that matched the chroma.
    double chroma_x = 0;
    double chroma_y = 0;
    bool operator==(const BlurChoice&) const = default;
};

}  // namespace

struct Estimator::State {
    PlaneState plane[2];
    BlurChoice blur;
    int frames = 0;
    Workspace workspace;
};

struct FrameEvidence::Data {
    /// False for a frame too small to measure, which counts as a frame and shows nothing.
    bool measured = false;
    /// The blur it was measured under, and the one it chose when none was chosen before it.
    BlurChoice under, chose;
    struct Plane {
        std::vector<Evidence> windows;  ///< in pixels of the chroma grid
        double rival_x = 0, rival_y = 0;
        double tried = 0;  ///< the windows with luma structure fitted over, evidence or not
        double shown = 0;  ///< those of them that show more than chance (FitTarget::shown)
    } plane[2];
};

FrameEvidence::FrameEvidence() : data_(std::make_unique<Data>()) {}
FrameEvidence::~FrameEvidence() = default;
FrameEvidence::FrameEvidence(FrameEvidence&&) noexcept = default;
FrameEvidence& FrameEvidence::operator=(FrameEvidence&&) noexcept = default;

std::size_t FrameEvidence::Bytes() const {
    return data_ ? (data_->plane[0].windows.size() + data_->plane[1].windows.size()) * kPeakBytesPerWindow : 0;
}

struct Workspace::Kept {
    ImageStore::Kept images;
};

Workspace::Workspace() : kept_(std::make_unique<Kept>()) {}
Workspace::~Workspace() = default;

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
    const Vec2 base = BaseBlurOf(grid_);
    state_->blur.x = base.x;
    state_->blur.y = base.y;
}

Estimator::~Estimator() { delete state_; }

void Estimator::AddFrame(const PlaneView& y, const PlaneView& cb, const PlaneView& cr) {
    Pool(Measure(y, cb, cr, &state_->workspace));
}

bool Estimator::Settled() const { return state_->blur.chosen; }

FrameEvidence Estimator::Measure(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, Workspace* workspace) const {
    const int cw = (y.width + grid_.sub_x - 1) / grid_.sub_x;
    const int ch = (y.height + grid_.sub_y - 1) / grid_.sub_y;
    if (cb.width != cw || cb.height != ch || cr.width != cw || cr.height != ch) {
        throw std::invalid_argument("the chroma planes do not match the luma on the chroma grid");
    }
    FrameEvidence out;
    FrameEvidence::Data& d = *out.data_;
    if (cw < 8 || ch < 8) {
        return out;
    }
    d.measured = true;
    d.under = state_->blur;
    BlurChoice blur = d.under;
    const ImageStore store(workspace != nullptr ? &workspace->kept_->images : nullptr);
    // Large pictures are measured at half size: they hold more evidence than is needed, and
    // the same average over each 2x2 block keeps the planes' registration.
    const int scale = static_cast<long long>(cw) * ch > kMaxPixels ? 2 : 1;
    const int mw = (cw + scale - 1) / scale, mh = (ch + scale - 1) / scale;
    Image luma, chroma_cb, chroma_cr;
    if (grid_.sub_x == 1 && grid_.sub_y == 1) {
        const PlaneView* const views[3] = {&y, &cb, &cr};
        Image* const images[3] = {&luma, &chroma_cb, &chroma_cr};
        GatherEach(views, 3, scale, scale, mw, mh, images);
    } else {
        const PlaneView* const views[2] = {&cb, &cr};
        Image* const images[2] = {&chroma_cb, &chroma_cr};
        luma = Gather(y, grid_.sub_x * scale, grid_.sub_y * scale, mw, mh);
        GatherEach(views, 2, scale, scale, mw, mh, images);
    }
    // Along a subsampled axis the windows start where the fewest luma edges fall at their ends.
    const int origin_x = grid_.sub_x > 1 && mw > 2 * kWindow ? WindowOrigin(luma, false) : 0;
    const int origin_y = grid_.sub_y > 1 && mh > 2 * kWindow ? WindowOrigin(luma, true) : 0;
    if (origin_x > 0 || origin_y > 0) {
        luma = Crop(luma, origin_x, origin_y);
        chroma_cb = Crop(chroma_cb, origin_x, origin_y);
        chroma_cr = Crop(chroma_cr, origin_x, origin_y);
    }
    // Both sides are blurred a little alike: on edges a pixel wide the fit's linear model reads
    // shifts badly, and a chroma as sharp as its luma then still meets a luma blurred as much.
    const Vec2 base = BaseBlurOf(grid_);
    // Kept where the chroma may be blurred again from them (see below).
    const bool subsampled = grid_.sub_x > 1 || grid_.sub_y > 1;
    Image gathered_cb, gathered_cr;
    if (subsampled) {
        gathered_cb = std::move(chroma_cb);
        gathered_cr = std::move(chroma_cr);
    }
    chroma_cb = Blur(subsampled ? gathered_cb : chroma_cb, base.x, base.y);
    chroma_cr = Blur(subsampled ? gathered_cr : chroma_cr, base.x, base.y);
    const Image* chroma[2] = {&chroma_cb, &chroma_cr};
    Vec2 chroma_blur = base;

    Vec2 at[2];
    // The reach is in luma pixels: on a subsampled grid it spans fewer chroma samples, and a
    // wider search in them only finds more patterns that repeat.
    std::vector<Coarse> coarse = CoarseSearchEach(luma, chroma, 2, std::max(1, kMaxShift / (scale * std::max(grid_.sub_x, grid_.sub_y))));
    ChooseCandidates(luma, {blur.x, blur.y}, chroma, coarse.data(), 2, at);
    std::vector<Evidence> evidence[2];
    std::vector<int> kept[2];
    if (!blur.chosen) {
        // The luma is blurred to the chroma's bandwidth, so that the two are compared like with
        // like; the windows' second-derivative terms tell how much blur is still missing.
        double vx = base.x * base.x, vy = base.y * base.y;
        for (int round = 0; round < kBlurRounds; ++round) {
            const Vec2 sigma{std::sqrt(vx), std::sqrt(vy)};
            FirstFits(luma, sigma, chroma, at, evidence, kept);
            std::vector<Evidence> all;
            for (int p = 0; p < 2; ++p) {
                at[p] = Refine(luma, sigma, *chroma[p], at[p], kBlurIterations, kept[p], &evidence[p]);
                all.insert(all.end(), evidence[p].begin(), evidence[p].end());
            }
            if (static_cast<int>(all.size()) < kWindowsToChoose) {
                break;
            }
            const Vec2 more = BlurDifference(all);
            const double nx = std::clamp(vx + more.x, kMinBlur * kMinBlur, kMaxBlurX * kMaxBlurX);
            const double ny = std::clamp(vy + more.y, kMinBlur * kMinBlur, kMaxBlurY * kMaxBlurY);
            // Where the floor holds the luma blurrier than the chroma along a subsampled axis,
            // the chroma is given the difference: a window that cuts a sharp edge off its
            // centre reads the unlike widths of the two edges as a shift (a flat-colour edge
            // at the end of a window read 0.4 chroma samples off, the sign by its side).
            blur.chroma_x = grid_.sub_x > 1 ? std::max(0.0, nx - (vx + more.x)) : 0.0;
            blur.chroma_y = grid_.sub_y > 1 ? std::max(0.0, ny - (vy + more.y)) : 0.0;
            blur.chosen = true;
            const bool settled = std::fabs(std::sqrt(nx) - std::sqrt(vx)) < 0.15 && std::fabs(std::sqrt(ny) - std::sqrt(vy)) < 0.15;
            vx = nx;
            vy = ny;
            if (settled) {
                break;
            }
        }
        if (blur.chosen) {
            blur.x = std::sqrt(vx);
            blur.y = std::sqrt(vy);
        }
    }
    d.chose = blur;
    if (blur.chroma_x > 0 || blur.chroma_y > 0) {
        // In one blur from the samples gathered, as the luma's is: two narrow blurs in turn
        // are not quite one wide one on a step a sample wide.
        const double sx = std::sqrt(base.x * base.x + blur.chroma_x), sy = std::sqrt(base.y * base.y + blur.chroma_y);
        chroma_cb = Blur(gathered_cb, sx, sy);
        chroma_cr = Blur(gathered_cr, sx, sy);
        chroma_blur = {sx, sy};
    }
    int tried[2] = {0, 0}, shown[2] = {0, 0};
    FirstFits(luma, {blur.x, blur.y}, chroma, at, evidence, kept, tried, shown, chroma_blur);
    for (int p = 0; p < 2; ++p) {
        // Only where the windows sure to pass fall short of what the score counts whole are the
        // rest tested with the blur counted, in a pass of their own: testing them on every plane
        // cost a fifth more time per frame, and where chroma follows the sure ones are plenty.
        if (shown[p] < 2.0 * kChanceShare * tried[p]) {
            std::vector<Evidence> again;
            shown[p] = 0;
            FitWindows(luma, {blur.x, blur.y}, {}, kWindow, nullptr,
                       {{chroma[p], {std::round(at[p].x), std::round(at[p].y)}, &again, nullptr, nullptr, &shown[p], chroma_blur}});
        }
    }
    for (int p = 0; p < 2; ++p) {
        Refine(luma, {blur.x, blur.y}, *chroma[p], at[p], kIterations, kept[p], &evidence[p]);
        FrameEvidence::Data::Plane& plane = d.plane[p];
        plane.rival_x = coarse[p].rival_x;
        plane.rival_y = coarse[p].rival_y;
        plane.tried = tried[p];
        plane.shown = shown[p];
        plane.windows = std::move(evidence[p]);
        for (Evidence& e : plane.windows) {
            // Kept in pixels of the chroma grid, whatever size the frame was measured at.
            e.x += static_cast<float>(origin_x);
            e.y += static_cast<float>(origin_y);
            e.dx *= scale;
            e.dy *= scale;
            e.ixx /= scale * scale;
            e.ixy /= scale * scale;
            e.iyy /= scale * scale;
        }
    }
    return out;
}

void Estimator::Pool(FrameEvidence&& evidence) {
    if (!evidence.data_) {
        throw std::logic_error("this frame's evidence was pooled already");
    }
    const FrameEvidence::Data& d = *evidence.data_;
    State& s = *state_;
    if (d.measured && !(d.under == s.blur)) {
        throw std::logic_error("a frame measured before the luma's blur was chosen cannot be pooled after");
    }
    ++s.frames;
    if (!d.measured) {
        return;
    }
    if (!s.blur.chosen) {
        s.blur = d.chose;
    }
    for (int p = 0; p < 2; ++p) {
        const FrameEvidence::Data::Plane& plane = d.plane[p];
        const double given = static_cast<double>(plane.windows.size());
        s.plane[p].rival_x += given * plane.rival_x;
        s.plane[p].rival_y += given * plane.rival_y;
        s.plane[p].rival_weight += given;
        s.plane[p].tried += plane.tried;
        s.plane[p].shown += plane.shown;
        s.plane[p].pool.insert(s.plane[p].pool.end(), plane.windows.begin(), plane.windows.end());
        if (!plane.windows.empty()) {
            s.plane[p].frame_ends.push_back(s.plane[p].pool.size());
        }
    }
    evidence.data_.reset();
}

std::size_t Estimator::EvidenceBytes() const {
    return (state_->plane[0].pool.size() + state_->plane[1].pool.size()) * kPeakBytesPerWindow;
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
        const Combined c = Combine(pool, {xs[xs.size() / 2], ys[ys.size() / 2]}, true);
        // The spread of the windows says how well the shift is pinned down if the windows err
        // independently; content can pull whole regions alike, so the picture is also measured
        // in halves (left and right, top and bottom, the two diagonal pairs of quarters), and
        // the most any two halves disagree counts. Frames can disagree as a whole too: a clip
        // that cuts between sources whose chroma sits differently has no one shift, and the
        // earlier frames against the later ones show it.
        std::vector<float> px, py;
        for (const Evidence& e : pool) {
            px.push_back(e.x);
            py.push_back(e.y);
        }
        std::nth_element(px.begin(), px.begin() + px.size() / 2, px.end());
        std::nth_element(py.begin(), py.begin() + py.size() / 2, py.end());
        const float mx = px[px.size() / 2], my = py[py.size() / 2];
        // The earlier half of the frames against the later, by count of frames: a shot whose
        // pictures give fewer windows weighs as much in it as one that gives many. None with a
        // single frame.
        const std::vector<std::size_t>& ends = state_->plane[p].frame_ends;
        const std::size_t middle = ends.size() >= 2 ? ends[ends.size() / 2 - 1] : 0;
        double split_x = 0, split_y = 0;
        for (int cut = 0; cut < 4; ++cut) {
            if (cut == 3 && middle == 0) {
                break;
            }
            std::vector<Evidence> half[2];
            for (std::size_t i = 0; i < pool.size(); ++i) {
                const Evidence& e = pool[i];
                const bool side = cut == 0 ? e.x < mx : cut == 1 ? e.y < my : cut == 2 ? (e.x < mx) != (e.y < my) : i >= middle;
                half[side ? 1 : 0].push_back(e);
            }
            if (half[0].empty() || half[1].empty()) {
                continue;
            }
            // The halves repeat each other's windows as the whole picture does.
            const Combined a = Combine(half[0], c.shift), b = Combine(half[1], c.shift);
            const double apart_x = std::min(a.neff_x, b.neff_x) / c.repeat_x;
            const double apart_y = std::min(a.neff_y, b.neff_y) / c.repeat_y;
            double dx = std::fabs(a.shift.x - b.shift.x), dy = std::fabs(a.shift.y - b.shift.y);
            if (cut == 3) {
                // Frames of other content differ by what each half's windows leave uncertain,
                // and more frames should still make the estimate surer: only what the earlier
                // and later frames differ by beyond three of their standard errors counts.
                dx = std::max(0.0, dx - 3.0 * std::sqrt(std::max(a.cxx, 0.0) + std::max(b.cxx, 0.0)));
                dy = std::max(0.0, dy - 3.0 * std::sqrt(std::max(a.cyy, 0.0) + std::max(b.cyy, 0.0)));
            }
            split_x = std::max(split_x, 0.5 * dx * std::min(1.0, apart_x / 3.0));
            split_y = std::max(split_y, 0.5 * dy * std::min(1.0, apart_y / 3.0));
        }
        split_x = std::min(split_x, 10.0);
        split_y = std::min(split_y, 10.0);
        const double ex = std::sqrt(std::max(c.cxx, 0.0) + split_x * split_x) * grid_.sub_x;
        const double ey = std::sqrt(std::max(c.cyy, 0.0) + split_y * split_y) * grid_.sub_y;
        // A far place that matched nearly as well in the coarse search is a doubt no spread of
        // the windows about the chosen one can show: they all sit on one peak.
        const PlaneState& ps = state_->plane[p];
        const double rx = ps.rival_weight > 0 ? ps.rival_x / ps.rival_weight : 1.0;
        const double ry = ps.rival_weight > 0 ? ps.rival_y / ps.rival_weight : 1.0;
        // The confidence counts windows that repeat each other once; whether anything was seen
        // at all, every window. Chroma that is noise alone still gives a few windows in a
        // thousand, and they can agree: the share of windows that gave any says whether more
        // than chance was seen.
        // Counted are the windows that pass with the chroma's blur counted: the fits' own test
        // lets through a few in a thousand on noise alone, enough to agree by chance.
        const double share = ps.tried > 0 ? ps.shown / ps.tried : 0.0;
        out[p]->h = AxisOf(c.shift.x * grid_.sub_x + grid_.site_x, ex, c.neff_x / c.repeat_x, rx, grid_.sub_x, share);
        out[p]->v = AxisOf(c.shift.y * grid_.sub_y + grid_.site_y, ey, c.neff_y / c.repeat_y, ry, grid_.sub_y, share);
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
