#include "estimate/fits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "estimate/kernels.h"

namespace tav::estimate {

namespace {

// Below this the residual of a window is taken to be noise of the quantisation's size, so
// that clean synthetic pictures do not give a few windows infinite weight.
constexpr double kNoiseFloor = 0.25;
// A window counts only when its chroma follows its luma this clearly (t statistic squared of
// the slope a): grey areas and luma edges without a colour change give nothing.
constexpr double kMinSlopeT2 = 25.0;
// The same test with the residual's samples counted as the chroma's blur ties them (see
// SlopeVariance): chroma that is noise alone passes it about one time in 16 000.
constexpr double kMinTiedSlopeT2 = 16.0;
// Mean squared luma gradient (codes per pixel) below which a window shows no structure.
constexpr double kMinGradient2 = 0.5;
// Added to the derivatives' diagonal of each window's normal matrix, per pixel.
constexpr double kRidge = 1e-3;
// The share of their own energy added to the second derivatives' diagonal.
constexpr double kCurvatureRidge = 1.0;
// Windows that want more than this change in one step are beyond the linear model.
constexpr double kMaxStep = 1.5;

}  // namespace

bool InvertOne(double m[kBasis][kBasis]) {
    bool ok = false;
    PlainEstimateKernels().invert(reinterpret_cast<double(*)[kBasis][kBasis]>(m), 1, &ok);
    return ok;
}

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
          kx_(sigma.x > 0 ? GaussianTaps(sigma.x, phase.x) : std::vector<float>()),
          ky_(sigma.y > 0 ? GaussianTaps(sigma.y, phase.y) : std::vector<float>()),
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
          kernels_(ActiveEstimateKernels()) {}

    int Cols() const { return cols_; }
    const EstimateKernels& Kernels() const { return kernels_; }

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
                float* const rows[kBasis - 1] = {Basis(0, i), Basis(1, i), Basis(2, i), Basis(3, i), Basis(4, i)};
                kernels_.basis_row(up, mid, down, lo, hi - 2, rows);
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
    const EstimateKernels& kernels_;
};

/// One plane's side of the fits: where its chroma is read and which of its columns of
/// windows stay inside the plane there.
struct TargetPlan {
    int ix = 0, iy = 0;
    int first_col = 0, last_col = 0;
    std::vector<float> kx, ky;  ///< the chroma's blur, when it had one
    double taps2 = 1.0;         ///< the sum of the squares of its 2-D taps

    TargetPlan(const FitTarget& t, Vec2 phase, int size, int cols) {
        if (t.blur.x > 0) {
            kx = GaussianTaps(t.blur.x, 0.0);
        }
        if (t.blur.y > 0) {
            ky = GaussianTaps(t.blur.y, 0.0);
        }
        for (const std::vector<float>* k : {&kx, &ky}) {
            if (!k->empty()) {
                double sum = 0;
                for (const float v : *k) {
                    sum += static_cast<double>(v) * v;
                }
                taps2 *= sum;
            }
        }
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

/// How much the slope a of window wx varies, in units of the residual's variance, with the
/// residual's samples tied together by the chroma's blur: a is the sum of the chroma's samples
/// weighed by u (the row of the inverse normal matrix for P, on the basis), and the blur of
/// white noise leaves sum(u c) with a variance of |K u|^2 / |k|^2 times the samples' own. Taken
/// as independent (u'u, the inverse's diagonal), a blur of a pixel counts each chroma sample
/// several times over, and against a luma of noise a few windows in a thousand passed the test
/// with no colour following it at all.
double SlopeVariance(const StripLuma& luma, int wx, int size, const TargetPlan& plan, std::vector<double>* scratch) {
    const float* inv = luma.Inverse(wx);
    if (plan.kx.empty() && plan.ky.empty()) {
        return inv[kBasis + 1];
    }
    const int rx = static_cast<int>(plan.kx.size() / 2), ry = static_cast<int>(plan.ky.size() / 2);
    const int wide = size + 2 * rx, tall = size + 2 * ry;
    // u, then u blurred along the rows (it spreads past the window by the taps), then a column.
    scratch->assign(static_cast<std::size_t>(size) * size + static_cast<std::size_t>(size) * wide + tall, 0.0);
    double* u = scratch->data();
    double* across = u + static_cast<std::size_t>(size) * size;
    double* column = across + static_cast<std::size_t>(size) * wide;
    double uu = 0;
    for (int i = 0; i < size; ++i) {
        for (int x = 0; x < size; ++x) {
            double v = inv[kBasis + 0];
            for (int b = 0; b < kBasis - 1; ++b) {
                v += inv[kBasis + 1 + b] * luma.Basis(b, i)[wx * size + x];
            }
            u[i * size + x] = v;
            uu += v * v;
        }
    }
    for (int i = 0; i < size; ++i) {
        double* row = across + static_cast<std::ptrdiff_t>(i) * wide;
        for (int x = 0; x < size; ++x) {
            const double v = u[i * size + x];
            if (plan.kx.empty()) {
                row[x] = v;
                continue;
            }
            for (int t = 0; t <= 2 * rx; ++t) {
                row[x + t] += v * plan.kx[t];
            }
        }
    }
    double blurred = 0;
    for (int x = 0; x < wide; ++x) {
        std::fill(column, column + tall, 0.0);
        for (int i = 0; i < size; ++i) {
            const double v = across[static_cast<std::ptrdiff_t>(i) * wide + x];
            if (plan.ky.empty()) {
                column[i] = v;
                continue;
            }
            for (int t = 0; t <= 2 * ry; ++t) {
                column[i + t] += v * plan.ky[t];
            }
        }
        for (int i = 0; i < tall; ++i) {
            blurred += column[i] * column[i];
        }
    }
    // Never below what the test took before: where u alternates faster than the blur passes,
    // the residual would read quieter than the fit can tell it is. The ratio to u'u scales the
    // inverse's diagonal, which holds the ridge's share.
    const double ratio = uu > 0 ? blurred / (plan.taps2 * uu) : 1.0;
    return inv[kBasis + 1] * std::max(1.0, ratio);
}

/// Fits the windows of strip wy for one plane and adds their evidence.
/// `tied` holds, per window of the strip, SlopeVariance for the plan's blur (NaN: not yet): the
/// targets that share a blur share it.
void FitStrip(const StripLuma& luma, int wy, int size, const TargetPlan& plan, const FitTarget& target, std::vector<double>* tied,
              std::vector<double>* scratch) {
    const int y0 = 1 + wy * size;
    const double count = static_cast<double>(size) * size;
    const std::ptrdiff_t chroma_pitch = target.chroma->w;
    for (int wx = plan.first_col; wx < plan.last_col; ++wx) {
        if (!luma.Active(wx)) {
            continue;
        }
        if (target.tried != nullptr) {
            ++*target.tried;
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
        if (target.shown != nullptr) {
            // The blur raises the slope's variance by at most 1 / taps2: above that the window
            // passes however its samples are tied, and the blur need not be counted.
            bool passes = a * a >= kMinTiedSlopeT2 * s2 * inv[kBasis + 1] / plan.taps2;
            if (!passes && !target.sure_only) {
                double& var = (*tied)[wx];
                if (std::isnan(var)) {
                    var = SlopeVariance(luma, wx, size, plan, scratch);
                }
                passes = a * a >= kMinTiedSlopeT2 * s2 * var;
            }
            *target.shown += passes ? 1 : 0;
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
    // Targets whose chroma had the same blur share the slope's variance of each window.
    std::vector<std::size_t> share(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        share[t] = t;
        for (std::size_t o = 0; o < t; ++o) {
            if (targets[o].blur.x == targets[t].blur.x && targets[o].blur.y == targets[t].blur.y) {
                share[t] = o;
                break;
            }
        }
    }
    std::vector<std::vector<double>> tied(targets.size());
    std::vector<double> scratch;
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
            if (share[t] == t) {
                tied[t].assign(cols, std::numeric_limits<double>::quiet_NaN());
            }
        }
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (fits[t]) {
                FitStrip(strip, wy, window, plans[t], targets[t], &tied[share[t]], &scratch);
            }
        }
    }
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
}  // namespace tav::estimate
