#include "estimate/coarse.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "estimate/kernels.h"

namespace tav::estimate {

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
        const EstimateKernels& kernels = ActiveEstimateKernels();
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

/// The pyramid one chroma plane is searched over: the luma's side of every level, made once
/// for both planes, the chroma on every level, and the reach of each level along each axis.
struct Pyramid {
    const std::vector<LumaLevel>& lumas;
    const std::vector<const Image*>& chromas;
    const std::vector<Size>& sizes;
    int max_shift;

    int Top() const { return static_cast<int>(sizes.size()) - 1; }
    int Reach(int level, bool x) const {
        const int f = x ? sizes[level].fx : sizes[level].fy;
        return std::max(1, (max_shift + f - 1) / f);
    }
    // Each level's margin holds its reach and the steps a climb may take past it.
    SearchLevel Level(int i) const { return SearchLevel(lumas[i], *chromas[i], Reach(i, true) + 3, Reach(i, false) + 3); }
};

/// The wide search: the score of every step within the reach on the top level, row-major
/// (side_y rows of side_x about no shift), with the best and the least of them.
struct Wide {
    int rx, ry, side_x, side_y;
    std::vector<double> score;
    double best, floor;
};

Wide WideSearch(const Pyramid& pyramid) {
    const int top = pyramid.Top();
    Wide w;
    w.rx = pyramid.Reach(top, true);
    w.ry = pyramid.Reach(top, false);
    w.side_x = 2 * w.rx + 1;
    w.side_y = 2 * w.ry + 1;
    std::vector<Step> steps;
    for (int y = -w.ry; y <= w.ry; ++y) {
        for (int x = -w.rx; x <= w.rx; ++x) {
            steps.push_back({x, y});
        }
    }
    {
        const SearchLevel level = pyramid.Level(top);
        w.score = level.Scores(steps);
    }
    w.best = *std::max_element(w.score.begin(), w.score.end());
    w.floor = *std::min_element(w.score.begin(), w.score.end());
    return w;
}

/// The wide search's peaks to follow down, as indices into its scores: the chosen peak first,
/// then the other local peaks that come close, strongest first, and the nearest shift of a
/// broad slope when it is none of these.
std::vector<int> PickPeaks(const Wide& w) {
    const std::vector<double>& wide = w.score;
    const int rx = w.rx, ry = w.ry, side_x = w.side_x, side_y = w.side_y;
    const double best_score = w.best, floor = w.floor;
    const int chosen = ChooseIndex(wide, rx, ry, 0, 0);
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
    return picks;
}

/// The picks as tracks on the top level, each refined by a parabola per axis.
std::vector<Track> StartTracks(const Wide& w, const std::vector<int>& picks) {
    const std::vector<double>& wide = w.score;
    const int rx = w.rx, ry = w.ry, side_x = w.side_x, side_y = w.side_y;
    std::vector<Track> tracks;
    for (const int k : picks) {
        const int x = k % side_x, y = k / side_x;
        auto at = [&](int i, int j) { return wide[static_cast<std::size_t>(j) * side_x + i]; };
        // A peak on the edge of the range is no peak: that axis has nothing to refine.
        const double tx = x > 0 && x < side_x - 1 ? PeakOffset(at(x - 1, y), at(x, y), at(x + 1, y)) : 0.0;
        const double ty = y > 0 && y < side_y - 1 ? PeakOffset(at(x, y - 1), at(x, y), at(x, y + 1)) : 0.0;
        tracks.push_back({{x - rx, y - ry}, {tx, ty}, k, wide[k]});
    }
    return tracks;
}

/// Every track followed down the levels to full size, each by the best of the 3 x 3 shifts
/// about it on every level.
void FollowDown(const Pyramid& pyramid, std::vector<Track>& tracks) {
    const std::vector<Size>& sizes = pyramid.sizes;
    for (int i = pyramid.Top() - 1; i >= 0; --i) {
        const int hx = sizes[i + 1].fx / sizes[i].fx, hy = sizes[i + 1].fy / sizes[i].fy;
        const SearchLevel level = pyramid.Level(i);
        for (Track& t : tracks) {
            t.at = {static_cast<int>(std::lround((t.at.x + t.frac.x) * hx)), static_cast<int>(std::lround((t.at.y + t.frac.y) * hy))};
            t.frac = {};
            Climb(level, t, pyramid.Reach(i, true) + 2, pyramid.Reach(i, false) + 2);  // within the margin
        }
    }
}

/// The candidates in the order of their scores at full size; the first is the answer. Two
/// that climbed to the same place are one. One that climbed past the reach found no peak
/// within it, only a slope rising out of it (the runner-up's doubt keeps what lies beyond):
/// it is the answer only when nothing else is left.
Coarse CandidatesOf(std::vector<Track>& tracks, const Wide& w, int max_shift) {
    const std::vector<double>& wide = w.score;
    const int rx = w.rx, ry = w.ry;
    Coarse out;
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

/// The search of one chroma plane over the pyramid: the whole reach in two dimensions on the
/// top level; its best peak, and those of its other peaks that come close, followed down.
Coarse SearchPlane(const std::vector<LumaLevel>& lumas, const std::vector<const Image*>& chromas, const std::vector<Size>& sizes,
                   int max_shift) {
    const Pyramid pyramid{lumas, chromas, sizes, max_shift};
    const Wide wide = WideSearch(pyramid);
    if (wide.best <= 0) {
        Coarse out;
        out.candidates.push_back({});
        return out;
    }
    std::vector<Track> tracks = StartTracks(wide, PickPeaks(wide));
    FollowDown(pyramid, tracks);
    return CandidatesOf(tracks, wide, max_shift);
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

}  // namespace tav::estimate
