#include "estimate/combine.h"

#include <algorithm>
#include <cmath>

namespace tav::estimate {

namespace {

// The standard error, pixels, at which the confidence falls to one half (with many windows).
constexpr double kConfidenceScale = 0.06;
// The effective number of independent windows at which an axis keeps a quarter of its score
// however well they agree: a handful of them can agree by chance, and on the tune split axes
// of under 5 independent windows were more than 1 px off a third of the time or more.
constexpr double kFewWindows = 25.0;
// A coarse runner-up up to this share of the best peak's score leaves the score alone; from
// there it falls to nothing at a tie.
constexpr double kRivalHarmless = 0.3;

struct Knot {
    double score, value;
};
// The raw score calibrated on the tune split of the photographs' evaluation, by
// scripts/eval-estimate/fit_confidence.py (which prints these lines; run it again when the score
// or the stages before it change). Every axis but the zero-displacement crops', those with
// nothing to measure included: what the estimator reads there is noise, which the confidence
// must not vouch for. kWithin: the share whose offset lands within one quarter step of the
// truth's, made non-decreasing in the score and lowered by one binomial standard error, so that
// the tune split meets it with room to spare. kMiss: the share more than 1 pixel off,
// non-increasing, raised by one standard error. A score of 0 (nothing seen, or a tie in the
// coarse search) says nothing. An axis along which the chroma is subsampled has curves of its
// own: its windows agree more closely than the chroma's samples can back, and at the whole
// grid's curves its confidences of 0.7-0.9 met 52-76 %, with misses of over 1 px among them.
// Whole along the axis: 1170 axes of 354 cases; 85.3% within a quarter step, 8.4% over 1 px off
constexpr Knot kWithin[] = {
    {0.0000, 0.000}, {0.0004, 0.234}, {0.0077, 0.665}, {0.0194, 0.801}, {0.0364, 0.854},
    {0.0551, 0.921}, {0.0795, 0.921}, {0.1037, 0.942}, {0.1363, 0.942}, {0.1918, 0.982},
    {0.2936, 0.988}, {0.4172, 0.988}, {0.5681, 0.988}, {0.7708, 0.991}};
constexpr Knot kMiss[] = {
    {0.0000, 1.000}, {0.0004, 0.583}, {0.0077, 0.034}, {0.0194, 0.034}, {0.0364, 0.013},
    {0.0551, 0.013}, {0.0795, 0.013}, {0.1037, 0.013}, {0.1363, 0.013}, {0.1918, 0.009},
    {0.2936, 0.009}, {0.4172, 0.009}, {0.5681, 0.009}, {0.7708, 0.009}};
// Subsampled along the axis: 474 axes of 180 cases; 84.8% within a quarter step, 4.4% over 1 px off
constexpr Knot kWithinSubsampled[] = {
    {0.0000, 0.000}, {0.0007, 0.208}, {0.0028, 0.502}, {0.0061, 0.628}, {0.0086, 0.634},
    {0.0139, 0.680}, {0.0217, 0.680}, {0.0306, 0.683}, {0.0429, 0.683}, {0.0623, 0.747},
    {0.0780, 0.938}, {0.1068, 0.948}, {0.1537, 0.948}, {0.2413, 0.948}, {0.3700, 0.948},
    {0.7027, 0.959}};
constexpr Knot kMissSubsampled[] = {
    {0.0000, 1.000}, {0.0007, 0.538}, {0.0028, 0.176}, {0.0061, 0.176}, {0.0086, 0.174},
    {0.0139, 0.082}, {0.0217, 0.063}, {0.0306, 0.062}, {0.0429, 0.062}, {0.0623, 0.021},
    {0.0780, 0.020}, {0.1068, 0.015}, {0.1537, 0.015}, {0.2413, 0.015}, {0.3700, 0.015},
    {0.7027, 0.014}};
// The error of the axes not missed (with something to measure) against their standard error,
// by maximum likelihood: normal with a deviation of sqrt((kErrorScale * error)^2 +
// kErrorFloor^2). The floor is what the standard error does not see: a bias of the fits and
// the photographs' own misregistration.
constexpr double kErrorScale = 0.982;
constexpr double kErrorFloor = 0.101;

}  // namespace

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
        constexpr int kBlock = 32;
        double bg[4][3];
        GroupedSpreads(pulls, kBlock, bg);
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

double ScoreOf(double error, double neff, double rival, double share) {
    const double e = error / kConfidenceScale;
    const double unique = std::clamp((1.0 - rival) / (1.0 - kRivalHarmless), 0.0, 1.0);
    const double windows = neff / (neff + kFewWindows);
    const double beyond_chance = std::clamp(share / kChanceShare - 1.0, 0.0, 1.0);
    return (1.0 / (1.0 + e * e)) * windows * windows * unique * beyond_chance;
}

namespace {

/// A curve through knots (score, value), straight between them, flat past either end.
template <std::size_t N>
double Through(const Knot (&knots)[N], double score) {
    if (score <= knots[0].score) {
        return knots[0].value;
    }
    for (std::size_t i = 1; i < N; ++i) {
        if (score <= knots[i].score) {
            const double t = (score - knots[i - 1].score) / (knots[i].score - knots[i - 1].score);
            return knots[i - 1].value + t * (knots[i].value - knots[i - 1].value);
        }
    }
    return knots[N - 1].value;
}

}  // namespace

double ConfidenceOfScore(double score, int sub) {
    return sub > 1 ? Through(kWithinSubsampled, score) : Through(kWithin, score);
}

double MissOfScore(double score, int sub) { return sub > 1 ? Through(kMissSubsampled, score) : Through(kMiss, score); }

double ConfidenceOf(double error, double neff, double rival, int sub, double share) {
    return ConfidenceOfScore(ScoreOf(error, neff, rival, share), sub);
}

double SpreadOf(double error) { return std::hypot(kErrorScale * error, kErrorFloor); }

AxisEstimate AxisOf(double shift, double error, double windows, double rival, int sub, double share) {
    AxisEstimate a;
    a.shift = shift;
    a.error = error;
    a.windows = windows;
    a.rival = rival;
    const double score = ScoreOf(error, windows, rival, share);
    a.score = score;
    a.confidence = ConfidenceOfScore(score, sub);
    a.miss = MissOfScore(score, sub);
    return a;
}

}  // namespace tav::estimate
