#include "cli/estimate/parts.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "cli/estimate/fit_kernels.h"

namespace tav::estimate {

namespace {

// Below this the residual of a window is taken to be noise of the quantisation's size, so
// that clean synthetic pictures do not give a few windows infinite weight.
constexpr double kNoiseFloor = 0.25;
// A window counts only when its chroma follows its luma this clearly (t statistic squared of
// the slope a): grey areas and luma edges without a colour change give nothing.
constexpr double kMinSlopeT2 = 25.0;
// Mean squared luma gradient (codes per pixel) below which a window shows no structure.
constexpr double kMinGradient2 = 0.5;
// Added to the derivatives' diagonal of each window's normal matrix, per pixel.
constexpr double kRidge = 1e-3;
// The share of their own energy added to the second derivatives' diagonal.
constexpr double kCurvatureRidge = 1.0;
// The standard error, pixels, at which the confidence falls to one half (with many windows).
constexpr double kConfidenceScale = 0.06;
// The effective number of independent windows at which an axis keeps half its confidence
// however well they agree: a handful of them can agree by chance.
constexpr double kFewWindows = 3.0;
// A coarse runner-up up to this share of the best peak's score leaves the confidence alone;
// from there it falls to nothing at a tie.
constexpr double kRivalHarmless = 0.5;
// Windows that want more than this change in one step are beyond the linear model.
constexpr double kMaxStep = 1.5;

/// A Gaussian's taps at t = -r..r, sampled at t + phase: correlating with them blurs and moves
/// the content by `phase` pixels (right or down) in one go, without a resampler of its own.
std::vector<float> Kernel(double sigma, double phase) {
    const int r = static_cast<int>(std::ceil(3.0 * sigma + std::fabs(phase)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        const double u = i + phase;
        const double v = std::exp(-0.5 * u * u / (sigma * sigma));
        k[i + r] = static_cast<float>(v);
        sum += v;
    }
    for (float& v : k) {
        v = static_cast<float>(v / sum);
    }
    return k;
}

}  // namespace

bool InvertOne(double m[kBasis][kBasis]) {
    bool ok = false;
    PlainFitKernels().invert(reinterpret_cast<double(*)[kBasis][kBasis]>(m), 1, &ok);
    return ok;
}

namespace {
thread_local ImageStore* current_store = nullptr;
// Enough for every plane one frame's pass holds at once.
constexpr std::size_t kKeptImages = 32;
}  // namespace

ImageStore::ImageStore(Kept* kept) : kept_(kept != nullptr ? kept : &own_), outer_(current_store) { current_store = this; }

ImageStore::~ImageStore() { current_store = outer_; }

bool ImageStore::TakeKept(std::size_t n, std::vector<float>& out) {
    if (current_store == nullptr) {
        return false;
    }
    Kept& kept = *current_store->kept_;
    // The smallest kept storage that holds n.
    std::size_t best = kept.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t cap = kept[i].capacity();
        if (cap >= n && (best == kept.size() || cap < kept[best].capacity())) {
            best = i;
        }
    }
    if (best == kept.size()) {
        return false;
    }
    out = std::move(kept[best]);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
    return true;
}

std::vector<float> ImageStore::Take(std::size_t n) {
    std::vector<float> v;
    if (TakeKept(n, v)) {
        v.assign(n, 0.0f);
        return v;
    }
    return std::vector<float>(n, 0.0f);
}

std::vector<float> ImageStore::TakeUnfilled(std::size_t n) {
    std::vector<float> v;
    if (TakeKept(n, v)) {
        v.resize(n);
        return v;
    }
    return std::vector<float>(n);
}

void ImageStore::Give(std::vector<float>&& v) {
    ImageStore* store = current_store;
    if (store != nullptr && v.capacity() > 0 && store->kept_->size() < kKeptImages) {
        store->kept_->push_back(std::move(v));
    }
    v = std::vector<float>();
}

Image ToImage(const PlaneView& view) {
    Image out(view.width, view.height, Image::Unfilled{});
    for (int y = 0; y < view.height; ++y) {
        const short* s = view.data + y * view.pitch;
        float* d = out.row(y);
        for (int x = 0; x < view.width; ++x) {
            d[x] = static_cast<float>(s[static_cast<std::ptrdiff_t>(x) * view.step]) * (1.0f / 256.0f);
        }
    }
    return out;
}

namespace {

/// Reduce's row y; F is fx when known at compile time, 0 when not.
template <int F>
void ReduceRow(const Image& in, int fx, int fy, int y, float* __restrict rows, float* __restrict d, int w) {
    if constexpr (F > 0) {
        fx = F;
    }
    // The rows of a block added first, then the columns: both loops run along rows.
    std::fill(rows, rows + in.w, 0.0f);
    for (int j = 0; j < fy; ++j) {
        const float* r = in.row(std::min(y * fy + j, in.h - 1));
        for (int x = 0; x < in.w; ++x) {
            rows[x] += r[x];
        }
    }
    const float scale = 1.0f / static_cast<float>(fx * fy);
    const int whole = in.w / fx;
    for (int x = 0; x < whole; ++x) {
        float sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[x * fx + i];
        }
        d[x] = sum * scale;
    }
    // A block past the last column repeats it.
    for (int x = whole; x < w; ++x) {
        float sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[std::min(x * fx + i, in.w - 1)];
        }
        d[x] = sum * scale;
    }
}

}  // namespace

Image Reduce(const Image& in, int fx, int fy) {
    const int w = (in.w + fx - 1) / fx, h = (in.h + fy - 1) / fy;
    Image out(w, h, Image::Unfilled{});
    std::vector<float> rows(in.w);
    for (int y = 0; y < h; ++y) {
        if (fx == 2) {
            ReduceRow<2>(in, fx, fy, y, rows.data(), out.row(y), w);
        } else if (fx == 1) {
            ReduceRow<1>(in, fx, fy, y, rows.data(), out.row(y), w);
        } else {
            ReduceRow<0>(in, fx, fy, y, rows.data(), out.row(y), w);
        }
    }
    return out;
}

namespace {

/// Row y of Gather's output, the samples Step apart and blocks Fx wide (0: as the view and
/// the call say). The sums are of whole samples, exact, so the order they are added in does
/// not matter; `rows` holds w * fx of them.
template <int Step, int Fx>
void GatherRowOf(const PlaneView& view, int fx, int fy, int w, int y, int* __restrict rows, float* __restrict d) {
    const std::ptrdiff_t step = Step > 0 ? Step : view.step;
    if constexpr (Fx > 0) {
        fx = Fx;
    }
    const float scale = 1.0f / (256.0f * static_cast<float>(fx * fy));
    const int inside = std::min(w * fx, view.width);
    for (int j = 0; j < fy; ++j) {
        const short* s = view.data + static_cast<std::ptrdiff_t>(std::min(y * fy + j, view.height - 1)) * view.pitch;
        if (j == 0) {
            for (int x = 0; x < inside; ++x) {
                rows[x] = s[x * step];
            }
        } else {
            for (int x = 0; x < inside; ++x) {
                rows[x] += s[x * step];
            }
        }
    }
    // Blocks past the view's edge repeat its last column.
    for (int x = inside; x < w * fx; ++x) {
        rows[x] = rows[inside - 1];
    }
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[x * fx + i];
        }
        d[x] = static_cast<float>(sum) * scale;
    }
}

void GatherRow(const PlaneView& view, int fx, int fy, int w, int y, std::vector<int>& rows, float* d) {
    // The layouts frames come in: interleaved and planar samples, measured at full or half size.
    if (view.step == 3 && fx == 2) {
        GatherRowOf<3, 2>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 3 && fx == 1) {
        GatherRowOf<3, 1>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 1 && fx == 2) {
        GatherRowOf<1, 2>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 1 && fx == 1) {
        GatherRowOf<1, 1>(view, fx, fy, w, y, rows.data(), d);
    } else {
        GatherRowOf<0, 0>(view, fx, fy, w, y, rows.data(), d);
    }
}

}  // namespace

Image Gather(const PlaneView& view, int fx, int fy, int w, int h) {
    Image out(w, h, Image::Unfilled{});
    std::vector<int> rows(static_cast<std::size_t>(w) * fx);
    for (int y = 0; y < h; ++y) {
        GatherRow(view, fx, fy, w, y, rows, out.row(y));
    }
    return out;
}

namespace {

/// Whether the views are the three planes of one interleaved frame, in order.
bool Interleaved(const PlaneView* const views[], int n) {
    if (n != 3) {
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        const PlaneView& v = *views[p];
        if (v.step != 3 || v.data != views[0]->data + p || v.pitch != views[0]->pitch || v.width != views[0]->width ||
            v.height != views[0]->height) {
            return false;
        }
    }
    return true;
}

/// GatherEach of the three planes of an interleaved frame: each output sample's block read
/// straight from the frame's rows, the three planes at once, so that no row of sums is
/// written and read again. F and FY are fx and fy when known at compile time (0: as the call
/// says). The sums are of whole samples, exact in any order.
template <int F, int FY>
void GatherInterleaved(const PlaneView& view, int fx, int fy, int w, int h, Image* const out[]) {
    if constexpr (F > 0) {
        fx = F;
    }
    if constexpr (FY > 0) {
        fy = FY;
    }
    const int inside = std::min(w * fx, view.width);
    // Blocks wholly inside the view; those past its edge repeat its last column.
    const int whole = inside / fx;
    const float scale = 1.0f / (256.0f * static_cast<float>(fx * fy));
    std::vector<const short*> rows(static_cast<std::size_t>(fy));
    for (int y = 0; y < h; ++y) {
        for (int j = 0; j < fy; ++j) {
            rows[j] = view.data + static_cast<std::ptrdiff_t>(std::min(y * fy + j, view.height - 1)) * view.pitch;
        }
        float* __restrict d0 = out[0]->row(y);
        float* __restrict d1 = out[1]->row(y);
        float* __restrict d2 = out[2]->row(y);
        for (int x = 0; x < whole; ++x) {
            int s0 = 0, s1 = 0, s2 = 0;
            for (int j = 0; j < fy; ++j) {
                const short* __restrict r = rows[j] + 3 * x * fx;
                for (int i = 0; i < fx; ++i) {
                    s0 += r[3 * i];
                    s1 += r[3 * i + 1];
                    s2 += r[3 * i + 2];
                }
            }
            d0[x] = static_cast<float>(s0) * scale;
            d1[x] = static_cast<float>(s1) * scale;
            d2[x] = static_cast<float>(s2) * scale;
        }
        for (int x = whole; x < w; ++x) {
            int sum[3] = {0, 0, 0};
            for (int j = 0; j < fy; ++j) {
                for (int i = 0; i < fx; ++i) {
                    const short* r = rows[j] + 3 * std::min(x * fx + i, inside - 1);
                    for (int p = 0; p < 3; ++p) {
                        sum[p] += r[p];
                    }
                }
            }
            d0[x] = static_cast<float>(sum[0]) * scale;
            d1[x] = static_cast<float>(sum[1]) * scale;
            d2[x] = static_cast<float>(sum[2]) * scale;
        }
    }
}

}  // namespace

void GatherEach(const PlaneView* const views[], int n, int fx, int fy, int w, int h, Image* const out[]) {
    for (int p = 0; p < n; ++p) {
        *out[p] = Image(w, h, Image::Unfilled{});
    }
    if (Interleaved(views, n)) {
        // The sizes frames are measured at: half and full.
        if (fx == 2 && fy == 2) {
            GatherInterleaved<2, 2>(*views[0], fx, fy, w, h, out);
        } else if (fx == 1 && fy == 1) {
            GatherInterleaved<1, 1>(*views[0], fx, fy, w, h, out);
        } else {
            GatherInterleaved<0, 0>(*views[0], fx, fy, w, h, out);
        }
        return;
    }
    std::vector<int> rows(static_cast<std::size_t>(w) * fx);
    // Row by row for all the planes at once: the planes of an interleaved frame share their
    // rows, which are then read from memory once, not once per plane.
    for (int y = 0; y < h; ++y) {
        for (int p = 0; p < n; ++p) {
            GatherRow(*views[p], fx, fy, w, y, rows, out[p]->row(y));
        }
    }
}

Image Blur(const Image& in, double sigma_x, double sigma_y, Vec2 phase) {
    const FitKernels& kernels = ActiveFitKernels();
    Image cur;
    if (sigma_y > 0) {
        const std::vector<float> k = Kernel(sigma_y, phase.y);
        const int r = static_cast<int>(k.size() / 2);
        cur = Image(in.w, in.h, Image::Unfilled{});
        std::vector<const float*> rows(k.size());
        for (int y = 0; y < in.h; ++y) {
            for (int t = -r; t <= r; ++t) {
                rows[t + r] = in.row(std::clamp(y + t, 0, in.h - 1));
            }
            kernels.vertical(rows.data(), k.data(), 2 * r + 1, 0, in.w, cur.row(y));
        }
    } else {
        cur = in;
    }
    if (sigma_x > 0) {
        const std::vector<float> k = Kernel(sigma_x, phase.x);
        const int r = static_cast<int>(k.size() / 2);
        std::vector<float> padded(in.w + 2 * r);
        for (int y = 0; y < in.h; ++y) {
            float* d = cur.row(y);
            std::fill(padded.begin(), padded.begin() + r, d[0]);
            std::copy(d, d + in.w, padded.begin() + r);
            std::fill(padded.end() - r, padded.end(), d[in.w - 1]);
            kernels.horizontal(padded.data(), k.data(), 2 * r + 1, 0, in.w, d);
        }
    }
    return cur;
}

namespace {

// The coarse search's blocks, pixels a side, as its kernel takes them.
constexpr int kBlock = kCoarseBlock;
// The wide search runs on a copy halved at least once, and further along each axis the reach
// spans more than this many steps along.
constexpr int kWideSteps = 4;
// Shifts scoring within this share of the best are all but as good.
constexpr double kAlmost = 0.98;
// Local peaks of the wide search scoring at least this share of the best (above the least
// score) are followed to full size beside it, up to kCandidates of them.
constexpr double kCandidateShare = 0.5;
constexpr int kCandidates = 3;
// Within this share of the best (above the least score) a shift is on the best one's slope.
constexpr double kSlopeShare = 0.9;

struct Step {
    int x, y;
};

/// The luma's side of one size of the coarse search: its gradients, x and y interleaved so
/// that a block's row is one run of memory, and their energy summed down every 8 rows. Made
/// once for both chroma planes.
class LumaLevel {
public:
    explicit LumaLevel(const Image& luma) : w(luma.w), h(luma.h) {
        if (w < 3 || h < kBlock) {
            return;
        }
        // The gradients and each row's energy in one pass; the energy summed down 8 rows by a
        // running sum (in double: the rows it drops are as large as those it adds).
        // Every sample of both is written below: the gradients' first and last rows and columns
        // are zero, the energy's rows are each written whole.
        gradients = Image(2 * w, h, Image::Unfilled{});
        energy = Image(w, h - kBlock + 1, Image::Unfilled{});
        std::fill(gradients.row(0), gradients.row(0) + 2 * w, 0.0f);
        std::fill(gradients.row(h - 1), gradients.row(h - 1) + 2 * w, 0.0f);
        std::vector<float> rows(static_cast<std::size_t>(kBlock + 1) * w, 0.0f);
        std::vector<double> run(w, 0.0);
        for (int y = 0; y < h; ++y) {
            float* e = &rows[static_cast<std::size_t>(y % (kBlock + 1)) * w];
            std::fill(e, e + w, 0.0f);
            if (y > 0 && y + 1 < h) {
                const float* up = luma.row(y - 1);
                const float* mid = luma.row(y);
                const float* down = luma.row(y + 1);
                float* d = gradients.row(y);
                d[0] = d[1] = d[2 * w - 2] = d[2 * w - 1] = 0.0f;
                for (int x = 1; x + 1 < w; ++x) {
                    const float gx = mid[x + 1] - mid[x - 1], gy = down[x] - up[x];
                    d[2 * x] = gx;
                    d[2 * x + 1] = gy;
                    e[x] = gx * gx + gy * gy;
                }
            }
            const float* gone = y >= kBlock ? &rows[static_cast<std::size_t>((y - kBlock) % (kBlock + 1)) * w] : nullptr;
            for (int x = 0; x < w; ++x) {
                run[x] += static_cast<double>(e[x]) - (gone != nullptr ? gone[x] : 0.0f);
            }
            if (y + 1 >= kBlock) {
                float* d = energy.row(y + 1 - kBlock);
                for (int x = 0; x < w; ++x) {
                    d[x] = static_cast<float>(run[x]);
                }
            }
        }
    }

    int w, h;
    Image gradients, energy;
};

/// One size of the coarse search for one chroma plane: the blocks that take part, those with
/// the most chroma energy, a margin from the border that every shift of this level stays
/// within, and their chroma gradients.
class SearchLevel {
public:
    SearchLevel(const LumaLevel& luma, const Image& chroma, int margin_x, int margin_y)
        : luma_(luma), mx_(margin_x), my_(margin_y) {
        const int bx = (luma.w - 2 * mx_) / kBlock, by = (luma.h - 2 * my_) / kBlock;
        if (bx < 1 || by < 1) {
            return;
        }
        auto chroma_gradient = [&](int x, int y, float& gx, float& gy) {
            gx = chroma.at(x + 1, y) - chroma.at(x - 1, y);
            gy = chroma.at(x, y + 1) - chroma.at(x, y - 1);
        };
        std::vector<float> ecc(static_cast<std::size_t>(bx) * by, 0.0f);
        for (int j = 0; j < by; ++j) {
            for (int y = 0; y < kBlock; ++y) {
                const int row = my_ + j * kBlock + y;
                const float* up = chroma.row(row - 1) + mx_;
                const float* mid = chroma.row(row) + mx_;
                const float* down = chroma.row(row + 1) + mx_;
                float* acc = &ecc[static_cast<std::size_t>(j) * bx];
                for (int i = 0; i < bx; ++i) {
                    float sum = 0;
                    for (int x = i * kBlock; x < (i + 1) * kBlock; ++x) {
                        const float gx = mid[x + 1] - mid[x - 1], gy = down[x] - up[x];
                        sum += gx * gx + gy * gy;
                    }
                    acc[i] += sum;
                }
            }
        }
        // Only the 40 % of blocks with the most chroma energy take part: a block gives at most
        // its own energy, so the others can barely move the scores, and they are most of the work.
        std::vector<float> sorted(ecc);
        const std::size_t cut = sorted.size() * 6 / 10;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end());
        const float least = std::max(sorted[cut], 1e-6f);
        for (int j = 0; j < by; ++j) {
            for (int i = 0; i < bx; ++i) {
                const float e = ecc[static_cast<std::size_t>(j) * bx + i];
                if (e >= least) {
                    blocks_.push_back({mx_ + i * kBlock, my_ + j * kBlock, e});
                }
            }
        }
        // Each block's chroma gradients, interleaved as the luma's: a row of this image a block.
        chroma_ = Image(2 * kBlock * kBlock, static_cast<int>(blocks_.size()), Image::Unfilled{});
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            float* c = chroma_.row(static_cast<int>(k));
            for (int y = 0; y < kBlock; ++y) {
                for (int x = 0; x < kBlock; ++x) {
                    chroma_gradient(blocks_[k].x + x, blocks_[k].y + y, c[y * 2 * kBlock + 2 * x], c[y * 2 * kBlock + 2 * x + 1]);
                }
            }
        }
    }

    /// The score of each step (whole shifts, within the margin less one): over the blocks, how
    /// much of the chroma's gradient energy the luma's gradients at x - step explain with a
    /// gain of the block's own, summed. The gain is squared away, so neither the sign of a
    /// colour step against its luma step nor its strength matters, and gradients place edges
    /// more sharply than levels.
    std::vector<double> Scores(const std::vector<Step>& steps) const {
        std::vector<double> score(steps.size(), 0.0);
        if (steps.empty()) {
            return score;
        }
        // A floor under the luma's energy keeps flat luma from dividing by nothing.
        constexpr float kFloor = 0.5f * kBlock * kBlock;
        // Each shift as an offset from a block's own place, alike for every block.
        const std::ptrdiff_t pitch = luma_.gradients.w, e_pitch = luma_.energy.w;
        std::vector<std::ptrdiff_t> at(steps.size()), e_at(steps.size());
        for (std::size_t s = 0; s < steps.size(); ++s) {
            at[s] = -(steps[s].y * pitch + 2 * steps[s].x);
            e_at[s] = -(steps[s].y * e_pitch + steps[s].x);
        }
        const FitKernels& kernels = ActiveFitKernels();
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            const Block& b = blocks_[k];
            kernels.coarse_scores(chroma_.row(static_cast<int>(k)), luma_.gradients.row(b.y) + 2 * b.x, pitch, at.data(),
                                  luma_.energy.row(b.y) + b.x, e_at.data(), static_cast<int>(steps.size()), b.energy, kFloor,
                                  score.data());
        }
        return score;
    }

private:
    struct Block {
        int x, y;
        float energy;
    };
    const LumaLevel& luma_;
    int mx_, my_;
    Image chroma_;
    std::vector<Block> blocks_;
};

/// Where a parabola through three scores peaks, as a fraction -0.5..0.5 from the middle one.
double PeakOffset(double l, double m, double r) {
    const double curve = l - 2 * m + r;
    return curve < 0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
}

/// The best score per shift along one axis, over every shift along the other.
std::vector<double> Profile(const std::vector<double>& score, int rx, int ry, bool along_x) {
    const int side_x = 2 * rx + 1, side_y = 2 * ry + 1;
    const int n = along_x ? side_x : side_y, m = along_x ? side_y : side_x;
    std::vector<double> profile(n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            profile[i] = std::max(profile[i], score[along_x ? j * side_x + i : i * side_x + j]);
        }
    }
    return profile;
}

/// How nearly a peak of the scores elsewhere along one axis matches the best, 0..1: per shift
/// along the axis the best score over the other axis, less the least of them; the highest
/// local maximum at least two steps from the chosen one, over the chosen one. A profile still
/// rising at the end of the range counts there: something beyond the reach may match better.
double Rival(const std::vector<double>& score, int rx, int ry, int best, bool along_x) {
    const int side_x = 2 * rx + 1;
    const int n = along_x ? side_x : 2 * ry + 1;
    const int at = along_x ? best % side_x : best / side_x;
    const std::vector<double> profile = Profile(score, rx, ry, along_x);
    const double floor = *std::min_element(profile.begin(), profile.end());
    const double top = profile[at] - floor;
    if (top <= 0) {
        return 1.0;
    }
    double rival = 0;
    for (int i = 0; i < n; ++i) {
        const bool peak = (i == 0 || profile[i] >= profile[i - 1]) && (i == n - 1 || profile[i] >= profile[i + 1]);
        if (peak && std::abs(i - at) >= 2) {
            rival = std::max(rival, profile[i] - floor);
        }
    }
    return std::min(1.0, rival / top);
}

/// Among shifts that score all but as well as the best, the smallest, as an index into the
/// scores (row-major, 2 ry + 1 rows of 2 rx + 1 about (cx, cy)): where structure along one
/// direction, or chroma blurred along it, leaves a ridge of near-equal scores, nothing favours
/// a far point on it.
int ChooseIndex(const std::vector<double>& score, int rx, int ry, int cx, int cy) {
    const int side_x = 2 * rx + 1, side_y = 2 * ry + 1;
    const double top = *std::max_element(score.begin(), score.end());
    int best = 0, best_r2 = -1;
    for (int k = 0; k < side_x * side_y; ++k) {
        const int dx = cx + k % side_x - rx, dy = cy + k / side_x - ry;
        if (score[k] >= kAlmost * top && (best_r2 < 0 || dx * dx + dy * dy < best_r2)) {
            best = k;
            best_r2 = dx * dx + dy * dy;
        }
    }
    return best;
}

/// Whether the scores stay all but as good on the way from one shift to another (in steps of
/// one along the longer axis): two points of one ridge, not two peaks.
bool SameRidge(const std::vector<double>& score, int side_x, int a, int b) {
    const int ax = a % side_x, ay = a / side_x, bx = b % side_x, by = b / side_x;
    const int n = std::max(std::abs(bx - ax), std::abs(by - ay));
    const double least = kAlmost * std::min(score[a], score[b]);
    for (int i = 1; i < n; ++i) {
        const int x = ax + static_cast<int>(std::lround(static_cast<double>(bx - ax) * i / n));
        const int y = ay + static_cast<int>(std::lround(static_cast<double>(by - ay) * i / n));
        if (score[static_cast<std::size_t>(y) * side_x + x] < least) {
            return false;
        }
    }
    return true;
}

/// A candidate on its way down the levels: where it is on the current one (whole steps and
/// the parabola's fraction), its wide search index and its score on the current level.
struct Track {
    Step at;
    Vec2 frac;
    int wide;
    double score;
};

/// Moves a candidate to the choice among the 3 x 3 steps about it on this level, until it
/// stays, and refines it by a parabola per axis.
void Climb(const SearchLevel& level, Track& t, int reach_x, int reach_y) {
    // Scores already known from the moves before, which overlap.
    std::vector<std::pair<Step, double>> known;
    std::vector<Step> steps(9), missing;
    std::vector<double> s(9);
    for (int move = 0; move < 4; ++move) {
        t.at = {std::clamp(t.at.x, 1 - reach_x, reach_x - 1), std::clamp(t.at.y, 1 - reach_y, reach_y - 1)};
        missing.clear();
        for (int k = 0; k < 9; ++k) {
            steps[k] = {t.at.x + k % 3 - 1, t.at.y + k / 3 - 1};
            s[k] = -1.0;
            for (const auto& [step, score] : known) {
                if (step.x == steps[k].x && step.y == steps[k].y) {
                    s[k] = score;
                }
            }
            if (s[k] < 0) {
                missing.push_back(steps[k]);
            }
        }
        const std::vector<double> fresh = level.Scores(missing);
        for (int k = 0, m = 0; k < 9; ++k) {
            if (s[k] < 0) {
                s[k] = fresh[m++];
                known.push_back({steps[k], s[k]});
            }
        }
        const int pick = ChooseIndex(s, 1, 1, t.at.x, t.at.y);
        t.score = s[pick];
        if (pick == 4) {
            t.frac = {PeakOffset(s[3], s[4], s[5]), PeakOffset(s[1], s[4], s[7])};
            return;
        }
        t.at = steps[pick];
        t.frac = {};
    }
}

}  // namespace

namespace {

/// The factor from level 0 of each level of the coarse search's pyramid, per axis.
struct Size {
    int fx, fy;
};

/// The pyramid's levels for pictures w x h and a reach of max_shift: each level halves the one
/// below along each axis the picture is large enough in (coarser copies lose the edges a shift
/// is told by; a field has half the rows and keeps them), at least once, and then along each
/// axis the reach still spans more than a few steps along.
std::vector<Size> Sizes(int w, int h, int max_shift) {
    std::vector<Size> sizes{{1, 1}};
    for (;;) {
        const Size s = sizes.back();
        const int rx = (max_shift + s.fx - 1) / s.fx, ry = (max_shift + s.fy - 1) / s.fy;
        const int lw = (w + s.fx - 1) / s.fx, lh = (h + s.fy - 1) / s.fy;
        const bool first = sizes.size() == 1;
        const int hx = lw >= 192 && (first || rx > kWideSteps) ? 2 : 1, hy = lh >= 256 && (first || ry > kWideSteps) ? 2 : 1;
        if (hx == 1 && hy == 1) {
            return sizes;
        }
        sizes.push_back({s.fx * hx, s.fy * hy});
    }
}

/// The picture on every level: level 0 is the picture itself, the others are kept in `store`.
std::vector<const Image*> Levels(const Image& in, const std::vector<Size>& sizes, std::deque<Image>& store) {
    std::vector<const Image*> levels{&in};
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        store.push_back(Reduce(*levels.back(), sizes[i].fx / sizes[i - 1].fx, sizes[i].fy / sizes[i - 1].fy));
        levels.push_back(&store.back());
    }
    return levels;
}

/// The search of one chroma plane over the pyramid: the whole reach in two dimensions on the
/// top level; its best peak, and those of its other peaks that come close, followed down, each
/// by the best of the 3 x 3 shifts about it on every level.
Coarse SearchPlane(const std::vector<LumaLevel>& lumas, const std::vector<const Image*>& chromas, const std::vector<Size>& sizes,
                   int max_shift) {
    const int top = static_cast<int>(sizes.size()) - 1;
    auto reach = [&](int level, bool x) {
        const int f = x ? sizes[level].fx : sizes[level].fy;
        return std::max(1, (max_shift + f - 1) / f);
    };
    // Each level's margin holds its reach and the steps a climb may take past it.
    auto level_at = [&](int i) { return SearchLevel(lumas[i], *chromas[i], reach(i, true) + 3, reach(i, false) + 3); };

    Coarse out;
    const int rx = reach(top, true), ry = reach(top, false);
    const int side_x = 2 * rx + 1, side_y = 2 * ry + 1;
    std::vector<Step> steps;
    for (int y = -ry; y <= ry; ++y) {
        for (int x = -rx; x <= rx; ++x) {
            steps.push_back({x, y});
        }
    }
    std::vector<double> wide;
    {
        const SearchLevel level = level_at(top);
        wide = level.Scores(steps);
    }
    const double best_score = *std::max_element(wide.begin(), wide.end());
    if (best_score <= 0) {
        out.candidates.push_back({});
        return out;
    }
    // The chosen peak first, then the other local peaks that come close, strongest first.
    const int chosen = ChooseIndex(wide, rx, ry, 0, 0);
    const double floor = *std::min_element(wide.begin(), wide.end());
    std::vector<int> picks{chosen};
    std::vector<int> order(wide.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = static_cast<int>(k);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return wide[a] > wide[b]; });
    for (const int k : order) {
        if (static_cast<int>(picks.size()) >= kCandidates || wide[k] - floor < kCandidateShare * (best_score - floor)) {
            break;
        }
        const int x = k % side_x, y = k / side_x;
        bool peak = true;
        for (int j = std::max(0, y - 1); j <= std::min(side_y - 1, y + 1) && peak; ++j) {
            for (int i = std::max(0, x - 1); i <= std::min(side_x - 1, x + 1); ++i) {
                peak = peak && wide[static_cast<std::size_t>(j) * side_x + i] <= wide[k];
            }
        }
        bool apart = true;
        for (const int p : picks) {
            apart = apart && std::max(std::abs(p % side_x - x), std::abs(p / side_x - y)) >= 2 && !SameRidge(wide, side_x, p, k);
        }
        if (peak && apart) {
            picks.push_back(k);
        }
    }
    // A broad slope of scores, all but flat, can put its top far from where the chroma sits;
    // the smallest shift on it that scores nearly as well goes to the fine fit's judgement too.
    int nearest = -1;
    for (std::size_t k = 0; k < wide.size(); ++k) {
        const int x = static_cast<int>(k) % side_x - rx, y = static_cast<int>(k) / side_x - ry;
        const int n = nearest < 0 ? 0 : nearest;
        const int nx = n % side_x - rx, ny = n / side_x - ry;
        if (wide[k] - floor >= kSlopeShare * (best_score - floor) && (nearest < 0 || x * x + y * y < nx * nx + ny * ny)) {
            nearest = static_cast<int>(k);
        }
    }
    bool alone = nearest >= 0;
    for (const int p : picks) {
        alone = alone && std::max(std::abs(p % side_x - nearest % side_x), std::abs(p / side_x - nearest / side_x)) >= 2;
    }
    if (alone) {
        picks.push_back(nearest);
    }
    std::vector<Track> tracks;
    for (const int k : picks) {
        const int x = k % side_x, y = k / side_x;
        auto at = [&](int i, int j) { return wide[static_cast<std::size_t>(j) * side_x + i]; };
        // A peak on the edge of the range is no peak: that axis has nothing to refine.
        const double tx = x > 0 && x < side_x - 1 ? PeakOffset(at(x - 1, y), at(x, y), at(x + 1, y)) : 0.0;
        const double ty = y > 0 && y < side_y - 1 ? PeakOffset(at(x, y - 1), at(x, y), at(x, y + 1)) : 0.0;
        tracks.push_back({{x - rx, y - ry}, {tx, ty}, k, wide[k]});
    }
    for (int i = top - 1; i >= 0; --i) {
        const int hx = sizes[i + 1].fx / sizes[i].fx, hy = sizes[i + 1].fy / sizes[i].fy;
        const SearchLevel level = level_at(i);
        for (Track& t : tracks) {
            t.at = {static_cast<int>(std::lround((t.at.x + t.frac.x) * hx)), static_cast<int>(std::lround((t.at.y + t.frac.y) * hy))};
            t.frac = {};
            Climb(level, t, reach(i, true) + 2, reach(i, false) + 2);  // within the margin
        }
    }
    // The candidates in the order of their scores at full size; the first is the answer. Two
    // that climbed to the same place are one. One that climbed past the reach found no peak
    // within it, only a slope rising out of it (the runner-up's doubt keeps what lies beyond):
    // it is the answer only when nothing else is left.
    std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.score > b.score; });
    auto beyond = [&](const Track& t) {
        return std::fabs(t.at.x + t.frac.x) > max_shift || std::fabs(t.at.y + t.frac.y) > max_shift;
    };
    const bool any_within = std::any_of(tracks.begin(), tracks.end(), [&](const Track& t) { return !beyond(t); });
    const double lead = std::max(tracks.front().score, 1e-12);
    for (const Track& t : tracks) {
        if (any_within && beyond(t)) {
            continue;
        }
        const Vec2 at{t.at.x + t.frac.x, t.at.y + t.frac.y};
        bool apart = true;
        for (const Coarse::Candidate& c : out.candidates) {
            apart = apart && std::max(std::fabs(c.shift.x - at.x), std::fabs(c.shift.y - at.y)) >= 1.5;
        }
        if (apart) {
            out.candidates.push_back({at, t.score / lead, Rival(wide, rx, ry, t.wide, true), Rival(wide, rx, ry, t.wide, false)});
        }
    }
    out.shift = out.candidates.front().shift;
    out.rival_x = out.candidates.front().rival_x;
    out.rival_y = out.candidates.front().rival_y;
    return out;
}

}  // namespace

std::vector<Coarse> CoarseSearchEach(const Image& luma, const Image* const chroma[], int n, int max_shift) {
    const std::vector<Size> sizes = Sizes(luma.w, luma.h, max_shift);
    std::deque<Image> store;
    std::vector<LumaLevel> lumas;
    for (const Image* level : Levels(luma, sizes, store)) {
        lumas.emplace_back(*level);
    }
    std::vector<Coarse> out;
    for (int p = 0; p < n; ++p) {
        std::deque<Image> reduced;
        out.push_back(SearchPlane(lumas, Levels(*chroma[p], sizes, reduced), sizes, max_shift));
    }
    return out;
}

Coarse CoarseSearch(const Image& luma, const Image& chroma, int max_shift) {
    const Image* const planes[1] = {&chroma};
    return CoarseSearchEach(luma, planes, 1, max_shift).front();
}

Vec2 CoarseShift(const Image& luma, const Image& chroma, int max_shift) { return CoarseSearch(luma, chroma, max_shift).shift; }

namespace {

constexpr int kSums = (kBasis - 1) + (kBasis - 1) * kBasis / 2;

static_assert(kVarying == kBasis - 1 && kBasisSums == kSums, "the kernels' sums are the window model's");

/// The luma side of one strip of windows at a time: the luma blurred (and moved) over the
/// strip's rows and the one above and below, the basis functions on its rows, and per window
/// the inverse of the normal matrix. Working strip by strip keeps all of it in the cache, and
/// no image of the blurred luma or of its derivatives is ever made. Only the columns of the
/// windows asked for are blurred: the later fits want a part of the windows.
class StripLuma {
public:
    StripLuma(const Image& luma, Vec2 sigma, Vec2 phase, int window)
        : luma_(luma),
          size_(window),
          cols_(WindowsAcross(luma.w, window)),
          span_(cols_ * window),
          kx_(sigma.x > 0 ? Kernel(sigma.x, phase.x) : std::vector<float>()),
          ky_(sigma.y > 0 ? Kernel(sigma.y, phase.y) : std::vector<float>()),
          rx_(static_cast<int>(kx_.size() / 2)),
          padded_(static_cast<std::size_t>(luma.w) + 2 * rx_),
          blurred_(static_cast<std::size_t>(window + 2) * luma.w),
          basis_(static_cast<std::size_t>(kBasis - 1) * window * span_),
          inverse_(static_cast<std::size_t>(cols_) * kBasis * kBasis),
          active_(cols_),
          normal_(std::make_unique<double[][kBasis][kBasis]>(cols_)),
          batch_(cols_),
          solved_(std::make_unique<bool[]>(cols_)),
          taps_(ky_.size()),
          kernels_(ActiveFitKernels()) {}

    int Cols() const { return cols_; }
    const FitKernels& Kernels() const { return kernels_; }

    /// Prepares strip wy; `wanted`, when given, marks the only windows of it to prepare.
    void Make(int wy, const unsigned char* wanted) {
        const int y0 = 1 + wy * size_;
        FindRuns(wanted);
        // The strip above's last two rows are this one's first two, when it blurred the same
        // columns.
        const bool follows = wy == made_ + 1 && runs_ == made_runs_;
        if (follows) {
            std::copy_n(&blurred_[static_cast<std::size_t>(size_) * luma_.w], 2 * static_cast<std::size_t>(luma_.w), blurred_.begin());
        }
        made_ = wy;
        made_runs_ = runs_;
        for (const auto& [first, last] : runs_) {
            // Window wx's basis reads blurred columns wx size .. (wx + 1) size + 1.
            const int lo = first * size_, hi = last * size_ + 2;
            for (int j = follows ? 2 : 0; j < size_ + 2; ++j) {
                BlurRow(y0 - 1 + j, lo, hi, &blurred_[static_cast<std::size_t>(j) * luma_.w]);
            }
            for (int i = 0; i < size_; ++i) {
                const float* up = &blurred_[static_cast<std::size_t>(i) * luma_.w] + 1;
                const float* mid = up + luma_.w;
                const float* down = mid + luma_.w;
                float* p = Basis(0, i);
                float* gx = Basis(1, i);
                float* gy = Basis(2, i);
                float* lxx = Basis(3, i);
                float* lyy = Basis(4, i);
                for (int x = lo; x < hi - 2; ++x) {
                    p[x] = mid[x];
                    gx[x] = 0.5f * (mid[x + 1] - mid[x - 1]);
                    gy[x] = 0.5f * (down[x] - up[x]);
                    lxx[x] = mid[x + 1] - 2.0f * mid[x] + mid[x - 1];
                    lyy[x] = down[x] - 2.0f * mid[x] + up[x];
                }
            }
        }
        int batched = 0;
        for (int wx = 0; wx < cols_; ++wx) {
            active_[wx] = 0;
            if ((wanted == nullptr || wanted[wx] != 0) && Normal(wx, normal_[batched])) {
                batch_[batched++] = wx;
            }
        }
        kernels_.invert(normal_.get(), batched, solved_.get());
        for (int i = 0; i < batched; ++i) {
            if (solved_[i]) {
                const int wx = batch_[i];
                active_[wx] = 1;
                float* inv = &inverse_[static_cast<std::size_t>(wx) * kBasis * kBasis];
                for (int r = 0; r < kBasis; ++r) {
                    for (int c = 0; c < kBasis; ++c) {
                        inv[r * kBasis + c] = static_cast<float>(normal_[i][r][c]);
                    }
                }
            }
        }
    }

    /// Basis function b (P, Gx, Gy, Pxx, Pyy) on row i of the strip, from the first window's
    /// first column.
    const float* Basis(int b, int i) const { return &basis_[(static_cast<std::size_t>(b) * size_ + i) * span_]; }
    std::ptrdiff_t Pitch() const { return span_; }
    const float* Inverse(int wx) const { return &inverse_[static_cast<std::size_t>(wx) * kBasis * kBasis]; }
    bool Active(int wx) const { return active_[wx] != 0; }

private:
    float* Basis(int b, int i) { return &basis_[(static_cast<std::size_t>(b) * size_ + i) * span_]; }

    /// The runs of windows to prepare, [first, last): those wanted, a gap joined over where
    /// blurring it costs less than the filter's overlap at the two ends.
    void FindRuns(const unsigned char* wanted) {
        runs_.clear();
        for (int wx = 0; wx < cols_;) {
            if (wanted != nullptr && wanted[wx] == 0) {
                ++wx;
                continue;
            }
            int end = wx + 1;
            while (end < cols_ && (wanted == nullptr || wanted[end] != 0)) {
                ++end;
            }
            // Joined, the gap's columns take both passes; apart, the vertical pass covers the
            // horizontal one's reach at both ends of each run.
            const std::size_t taps_x = kx_.empty() ? 0 : kx_.size(), taps_y = ky_.empty() ? 1 : ky_.size();
            if (!runs_.empty() &&
                static_cast<std::size_t>(wx - runs_.back().second) * size_ * (taps_x + taps_y) <= 2 * static_cast<std::size_t>(rx_) * taps_y) {
                runs_.back().second = end;
            } else {
                runs_.emplace_back(wx, end);
            }
            wx = end;
        }
    }

    /// Row y of the blurred luma, columns lo..hi-1, edges clamped as Blur clamps them.
    void BlurRow(int y, int lo, int hi, float* out) {
        const int w = luma_.w;
        float* v = padded_.data() + rx_;
        const int vlo = std::max(0, lo - rx_), vhi = std::min(w, hi + rx_);
        if (ky_.empty()) {
            std::copy(luma_.row(y) + vlo, luma_.row(y) + vhi, v + vlo);
        } else {
            const int ry = static_cast<int>(ky_.size() / 2);
            for (int t = -ry; t <= ry; ++t) {
                taps_[t + ry] = luma_.row(std::clamp(y + t, 0, luma_.h - 1));
            }
            kernels_.vertical(taps_.data(), ky_.data(), 2 * ry + 1, vlo, vhi, v);
        }
        if (kx_.empty()) {
            std::copy(v + lo, v + hi, out + lo);
            return;
        }
        if (lo - rx_ < 0) {
            std::fill(v - rx_, v, v[0]);
        }
        if (hi + rx_ > w) {
            std::fill(v + w, v + w + rx_, v[w - 1]);
        }
        kernels_.horizontal(v - rx_, kx_.data(), 2 * rx_ + 1, lo, hi, out);
    }

    void WindowSums(int wx, double s[kSums]) const {
        const float* r[kBasis - 1];
        for (int b = 0; b < kBasis - 1; ++b) {
            r[b] = Basis(b, 0) + static_cast<std::ptrdiff_t>(wx) * size_;
        }
        if (size_ == kKernelWindow) {
            kernels_.basis_sums(r, span_, s);
        } else {
            BasisSumsOf(r, span_, size_, s);
        }
    }

    /// Window wx's normal matrix, ready to invert; false where it shows no luma structure.
    bool Normal(int wx, double m[kBasis][kBasis]) const {
        double s[kSums];
        WindowSums(wx, s);
        const double count = static_cast<double>(size_) * size_;
        m[0][0] = count;
        int k = 0;
        for (int i = 0; i < kBasis - 1; ++i, ++k) {
            m[0][i + 1] = m[i + 1][0] = s[k];
        }
        for (int i = 0; i < kBasis - 1; ++i) {
            for (int j = i; j < kBasis - 1; ++j, ++k) {
                m[i + 1][j + 1] = m[j + 1][i + 1] = s[k];
            }
        }
        if ((m[2][2] + m[3][3]) / count < kMinGradient2) {
            return false;
        }
        // A little on the derivatives' diagonal keeps windows with edges along one direction
        // only solvable; that axis then carries next to no information.
        for (int i = 2; i < kBasis; ++i) {
            m[i][i] += kRidge * count;
        }
        // The second derivatives are held back a little: on sharp edges they could stand in
        // for a shift, and the shift is what the window is asked about.
        for (int i = 4; i < kBasis; ++i) {
            m[i][i] *= 1.0 + kCurvatureRidge;
        }
        return true;
    }

    const Image& luma_;
    int size_, cols_, span_;
    std::vector<float> kx_, ky_;
    int rx_;
    std::vector<float> padded_, blurred_, basis_, inverse_;
    std::vector<unsigned char> active_;
    std::unique_ptr<double[][kBasis][kBasis]> normal_;
    std::vector<int> batch_;
    std::unique_ptr<bool[]> solved_;
    std::vector<const float*> taps_;
    std::vector<std::pair<int, int>> runs_, made_runs_;
    int made_ = -2;  ///< the strip blurred last
    const FitKernels& kernels_;
};

/// One plane's side of the fits: where its chroma is read and which of its columns of
/// windows stay inside the plane there.
struct TargetPlan {
    int ix = 0, iy = 0;
    int first_col = 0, last_col = 0;

    TargetPlan(const FitTarget& t, Vec2 phase, int size, int cols) {
        ix = static_cast<int>(std::lround(t.at.x - phase.x));
        iy = static_cast<int>(std::lround(t.at.y - phase.y));
        first_col = std::max(0, (-ix - 1 + size - 1) / size);
        last_col = cols;
        while (last_col > first_col && 1 + last_col * size + ix > t.chroma->w) {
            --last_col;
        }
    }

    /// Whether strip wy is fitted at all: its chroma rows inside the plane and a window wanted.
    bool Fits(int wy, int size, int h, const unsigned char* wanted) const {
        const int y0 = 1 + wy * size;
        if (last_col <= first_col || y0 + iy < 0 || y0 + size + iy > h) {
            return false;
        }
        if (wanted == nullptr) {
            return true;
        }
        for (int wx = first_col; wx < last_col; ++wx) {
            if (wanted[wx] != 0) {
                return true;
            }
        }
        return false;
    }
};

/// Fits the windows of strip wy for one plane and adds their evidence.
void FitStrip(const StripLuma& luma, int wy, int size, const TargetPlan& plan, const FitTarget& target) {
    const int y0 = 1 + wy * size;
    const double count = static_cast<double>(size) * size;
    const std::ptrdiff_t chroma_pitch = target.chroma->w;
    for (int wx = plan.first_col; wx < plan.last_col; ++wx) {
        if (!luma.Active(wx)) {
            continue;
        }
        const float* c = target.chroma->row(y0 + plan.iy) + plan.ix + 1 + wx * size;
        const float* r[kBasis - 1];
        for (int b = 0; b < kBasis - 1; ++b) {
            r[b] = luma.Basis(b, 0) + static_cast<std::ptrdiff_t>(wx) * size;
        }
        double v[kBasis + 1];
        if (size == kKernelWindow) {
            luma.Kernels().chroma_sums(c, chroma_pitch, r, luma.Pitch(), v);
        } else {
            ChromaSumsOf(c, chroma_pitch, r, luma.Pitch(), size, v);
        }
        const double cc = v[kBasis];
        const float* inv = luma.Inverse(wx);
        double theta[kBasis];
        double explained = 0;
        for (int i = 0; i < kBasis; ++i) {
            double t = 0;
            for (int j = 0; j < kBasis; ++j) {
                t += inv[i * kBasis + j] * v[j];
            }
            theta[i] = t;
            explained += t * v[i];
        }
        const double rss = std::max(0.0, cc - explained);
        const double s2 = rss / (count - kBasis) + kNoiseFloor * kNoiseFloor;
        const double a = theta[1];
        if (a * a < kMinSlopeT2 * s2 * inv[kBasis + 1]) {
            continue;
        }
        // The information about the shift: a^2 / s2 times the inverse of the gradients' block
        // of the inverse normal matrix.
        const double pxx = inv[2 * kBasis + 2], pxy = inv[2 * kBasis + 3], pyy = inv[3 * kBasis + 3];
        const double det = pxx * pyy - pxy * pxy;
        if (det <= 0) {
            continue;
        }
        // The inverse of that block is the information the ridge added to, less the ridge.
        const double scale = a * a / s2;
        double jxx = pyy / det - kRidge * count, jxy = -pxy / det, jyy = pxx / det - kRidge * count;
        jxx = std::max(jxx, 0.0);
        jyy = std::max(jyy, 0.0);
        if (jxx * jyy - jxy * jxy <= 0) {
            jxy = 0.0;
        }
        const double dx = -theta[2] / a, dy = -theta[3] / a;
        if (!(std::fabs(dx) <= kMaxStep && std::fabs(dy) <= kMaxStep) || !std::isfinite(scale * (jxx + jyy)) ||
            !std::isfinite(theta[4] + theta[5])) {
            continue;
        }
        if (target.kept != nullptr) {
            target.kept->push_back(wy * luma.Cols() + wx);
        }
        target.out->push_back({static_cast<float>(target.at.x + dx), static_cast<float>(target.at.y + dy),
                               static_cast<float>(scale * jxx), static_cast<float>(scale * jxy), static_cast<float>(scale * jyy),
                               static_cast<float>(theta[4] / a), static_cast<float>(theta[5] / a), static_cast<float>(a * a / s2),
                               static_cast<float>(1 + wx * size + size / 2), static_cast<float>(y0 + size / 2)});
    }
}

}  // namespace

void FitWindows(const Image& luma, Vec2 sigma, Vec2 phase, int window, const std::vector<unsigned char>* wanted,
                const std::vector<FitTarget>& targets) {
    const int cols = WindowsAcross(luma.w, window), rows = WindowsAcross(luma.h, window);
    if (cols < 1 || rows < 1 || targets.empty() || window > kMaxSumWindow) {
        return;
    }
    StripLuma strip(luma, sigma, phase, window);
    std::vector<TargetPlan> plans;
    for (const FitTarget& t : targets) {
        plans.emplace_back(t, phase, window, cols);
    }
    std::vector<unsigned char> fits(targets.size());
    for (int wy = 0; wy < rows; ++wy) {
        const unsigned char* want = wanted != nullptr ? wanted->data() + static_cast<std::size_t>(wy) * cols : nullptr;
        bool any = false;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            fits[t] = plans[t].Fits(wy, window, targets[t].chroma->h, want);
            any = any || fits[t];
        }
        if (!any) {
            continue;
        }
        strip.Make(wy, want);
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (fits[t]) {
                FitStrip(strip, wy, window, plans[t], targets[t]);
            }
        }
    }
}

namespace {

/// One window's pull on the answer and where the window is, in whole pixels.
struct Pull {
    double gx, gy;
    int x, y;
};

/// Sums of pulls over groups of windows, each group's sum kept apart.
struct GroupSums {
    std::vector<double> gx, gy;
    explicit GroupSums(std::size_t n) : gx(n, 0.0), gy(n, 0.0) {}
    void Add(std::size_t group, const Pull& p) {
        gx[group] += p.gx;
        gy[group] += p.gy;
    }
    /// The spread of the group sums: xx, xy, yy.
    void Spread(double b[3]) const {
        b[0] = b[1] = b[2] = 0;
        for (std::size_t i = 0; i < gx.size(); ++i) {
            b[0] += gx[i] * gx[i];
            b[1] += gx[i] * gy[i];
            b[2] += gy[i] * gy[i];
        }
    }
};

/// Dense indices of the distinct values of v (whole pixels), in order, and how many there are.
std::vector<int> DenseIndex(const std::vector<int>& v, int* count) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::vector<int> slot(static_cast<std::size_t>(*hi - *lo) + 1, -1);
    for (const int x : v) {
        slot[static_cast<std::size_t>(x - *lo)] = 0;
    }
    int n = 0;
    for (int& s : slot) {
        if (s == 0) {
            s = n++;
        }
    }
    std::vector<int> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[i] = slot[static_cast<std::size_t>(v[i] - *lo)];
    }
    *count = n;
    return out;
}

/// The spreads of the pulls summed per place, per column, per row and per block of windows
/// (block pixels a side), into b[0..3], each xx, xy, yy.
void GroupedSpreads(const std::vector<Pull>& pulls, int block, double b[4][3]) {
    std::vector<int> xs(pulls.size()), ys(pulls.size()), bxs(pulls.size()), bys(pulls.size());
    for (std::size_t k = 0; k < pulls.size(); ++k) {
        xs[k] = pulls[k].x;
        ys[k] = pulls[k].y;
        // Floor division, so that blocks keep their size on either side of 0.
        bxs[k] = pulls[k].x >= 0 ? pulls[k].x / block : -((-pulls[k].x + block - 1) / block);
        bys[k] = pulls[k].y >= 0 ? pulls[k].y / block : -((-pulls[k].y + block - 1) / block);
    }
    int nc = 0, nr = 0, nbc = 0, nbr = 0;
    const std::vector<int> col = DenseIndex(xs, &nc), row = DenseIndex(ys, &nr);
    const std::vector<int> bcol = DenseIndex(bxs, &nbc), brow = DenseIndex(bys, &nbr);
    GroupSums place(static_cast<std::size_t>(nc) * nr), cols(static_cast<std::size_t>(nc)), rows(static_cast<std::size_t>(nr)),
        blocks(static_cast<std::size_t>(nbc) * nbr);
    for (std::size_t k = 0; k < pulls.size(); ++k) {
        place.Add(static_cast<std::size_t>(col[k]) * nr + row[k], pulls[k]);
        cols.Add(static_cast<std::size_t>(col[k]), pulls[k]);
        rows.Add(static_cast<std::size_t>(row[k]), pulls[k]);
        blocks.Add(static_cast<std::size_t>(bcol[k]) * nbr + brow[k], pulls[k]);
    }
    place.Spread(b[0]);
    cols.Spread(b[1]);
    rows.Spread(b[2]);
    blocks.Spread(b[3]);
}

}  // namespace

Combined Combine(const std::vector<Evidence>& evidence, Vec2 start, bool shared) {
    Combined c;
    c.shift = start;
    if (evidence.empty()) {
        return c;
    }
    std::vector<double> weight(evidence.size(), 1.0);
    std::vector<double> r2(evidence.size());
    // Windows nearly blind along an axis leave the solve free to run off along it, as far as
    // their small cross terms take it; no window put the shift outside the range they span,
    // and neither does their sum.
    double lo_x = evidence[0].dx, hi_x = lo_x, lo_y = evidence[0].dy, hi_y = lo_y;
    for (const Evidence& e : evidence) {
        lo_x = std::min<double>(lo_x, e.dx);
        hi_x = std::max<double>(hi_x, e.dx);
        lo_y = std::min<double>(lo_y, e.dy);
        hi_y = std::max<double>(hi_y, e.dy);
    }
    double axx = 0, axy = 0, ayy = 0;
    for (int iteration = 0; iteration < 8; ++iteration) {
        // Weights from the distance of each window to the current answer (Cauchy), with a
        // scale that follows how far the windows typically sit.
        for (std::size_t k = 0; k < evidence.size(); ++k) {
            const Evidence& e = evidence[k];
            const double ex = e.dx - c.shift.x, ey = e.dy - c.shift.y;
            r2[k] = e.ixx * ex * ex + 2 * e.ixy * ex * ey + e.iyy * ey * ey;
        }
        std::vector<double> sorted = r2;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double scale = std::max(4.0, 3.0 * sorted[sorted.size() / 2]);
        for (std::size_t k = 0; k < evidence.size(); ++k) {
            weight[k] = 1.0 / (1.0 + r2[k] / scale);
        }
        double bx = 0, by = 0;
        axx = axy = ayy = 0;
        for (std::size_t k = 0; k < evidence.size(); ++k) {
            const Evidence& e = evidence[k];
            const double w = weight[k];
            axx += w * e.ixx;
            axy += w * e.ixy;
            ayy += w * e.iyy;
            bx += w * (e.ixx * e.dx + e.ixy * e.dy);
            by += w * (e.ixy * e.dx + e.iyy * e.dy);
        }
        const double ridge = 1e-9 * (axx + ayy) + 1e-12;
        const double det = (axx + ridge) * (ayy + ridge) - axy * axy;
        if (det <= 0) {
            return c;
        }
        const Vec2 next{std::clamp(((ayy + ridge) * bx - axy * by) / det, lo_x, hi_x),
                        std::clamp(((axx + ridge) * by - axy * bx) / det, lo_y, hi_y)};
        const double moved = std::hypot(next.x - c.shift.x, next.y - c.shift.y);
        c.shift = next;
        if (moved < 1e-4) {
            break;
        }
    }
    // Sandwich covariance: the spread of the windows' pulls, through the inverse information.
    const double ridge = 1e-9 * (axx + ayy) + 1e-12;
    const double det = (axx + ridge) * (ayy + ridge) - axy * axy;
    const double ixx = (ayy + ridge) / det, ixy = -axy / det, iyy = (axx + ridge) / det;
    std::vector<Pull> pulls(evidence.size());
    double sx = 0, sx2 = 0, sy = 0, sy2 = 0;
    for (std::size_t k = 0; k < evidence.size(); ++k) {
        const Evidence& e = evidence[k];
        const double w = weight[k];
        const double ex = e.dx - c.shift.x, ey = e.dy - c.shift.y;
        pulls[k] = {w * (e.ixx * ex + e.ixy * ey), w * (e.ixy * ex + e.iyy * ey), static_cast<int>(std::lround(e.x)),
                    static_cast<int>(std::lround(e.y))};
        sx += w * e.ixx;
        sx2 += (w * e.ixx) * (w * e.ixx);
        sy += w * e.iyy;
        sy2 += (w * e.iyy) * (w * e.iyy);
    }
    auto covariance = [&](const double b[3], double out[3]) {
        out[0] = ixx * ixx * b[0] + 2 * ixx * ixy * b[1] + ixy * ixy * b[2];
        out[1] = ixx * ixy * b[0] + (ixx * iyy + ixy * ixy) * b[1] + ixy * iyy * b[2];
        out[2] = ixy * ixy * b[0] + 2 * ixy * iyy * b[1] + iyy * iyy * b[2];
    };
    double b[3] = {0, 0, 0};
    for (const Pull& g : pulls) {
        b[0] += g.gx * g.gx;
        b[1] += g.gx * g.gy;
        b[2] += g.gy * g.gy;
    }
    double cov[3];
    covariance(b, cov);
    // Windows that show the same thing (every row of the picture alike, a frame repeated, one
    // long edge crossing many windows) are not independent: their pulls are summed within each
    // place, column, row and block of windows first, and the largest spread any of these
    // groupings shows stands. Where the windows are independent all of them agree, near enough.
    double deff_x = 1.0, deff_y = 1.0;
    if (shared) {
        constexpr int kGroupBlock = 32;
        double bg[4][3];
        GroupedSpreads(pulls, kGroupBlock, bg);
        for (const auto& grouped : bg) {
            double cg[3];
            covariance(grouped, cg);
            if (cov[0] > 0) {
                deff_x = std::max(deff_x, cg[0] / cov[0]);
            }
            if (cov[2] > 0) {
                deff_y = std::max(deff_y, cg[2] / cov[2]);
            }
        }
    }
    c.cxx = cov[0] * deff_x;
    c.cxy = cov[1] * std::sqrt(deff_x * deff_y);
    c.cyy = cov[2] * deff_y;
    // The pulls only spread along directions the windows see: along one they are all blind
    // to (edges of one direction, which need not be an axis) the sandwich says nothing, and
    // the information itself must. The error is never less than the information allows,
    // counted as often as the windows repeat each other.
    if (c.cxx < ixx * deff_x || c.cyy < iyy * deff_y) {
        c.cxx = std::max(c.cxx, ixx * deff_x);
        c.cyy = std::max(c.cyy, iyy * deff_y);
        c.cxy = std::clamp(c.cxy, -std::sqrt(c.cxx * c.cyy), std::sqrt(c.cxx * c.cyy));
    }
    c.neff_x = sx2 > 0 ? sx * sx / sx2 : 0;
    c.repeat_x = deff_x;
    c.neff_y = sy2 > 0 ? sy * sy / sy2 : 0;
    c.repeat_y = deff_y;
    c.info_x = axx;
    c.info_y = ayy;
    return c;
}

namespace {

double WeightedMedian(std::vector<std::pair<float, float>>& values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    double total = 0;
    for (const auto& v : values) {
        total += v.second;
    }
    double run = 0;
    for (const auto& v : values) {
        run += v.second;
        if (run >= 0.5 * total) {
            return v.first;
        }
    }
    return values.back().first;
}

}  // namespace

Vec2 BlurDifference(const std::vector<Evidence>& evidence) {
    std::vector<std::pair<float, float>> x, y;
    x.reserve(evidence.size());
    y.reserve(evidence.size());
    for (const Evidence& e : evidence) {
        x.push_back({e.blur_x, e.weight});
        y.push_back({e.blur_y, e.weight});
    }
    // The ridge that holds the second derivatives back shrinks their coefficients by its own
    // factor, near enough: undone here, so that one round of choosing lands close.
    const double undo = 2.0 * (1.0 + kCurvatureRidge);
    return {undo * WeightedMedian(x), undo * WeightedMedian(y)};
}

double ConfidenceOf(double error, double neff, double rival) {
    const double e = error / kConfidenceScale;
    const double unique = std::clamp((1.0 - rival) / (1.0 - kRivalHarmless), 0.0, 1.0);
    return (1.0 / (1.0 + e * e)) * (neff / (neff + kFewWindows)) * unique;
}

}  // namespace tav::estimate
