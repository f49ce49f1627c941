#include "estimate/cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tav::estimate {

namespace {

double SampleAt(const LumaView& y, int x, int row) {
    const std::ptrdiff_t at = row * y.pitch + static_cast<std::ptrdiff_t>(x) * y.step;
    switch (y.kind) {
        case LumaView::Kind::U8:
            return static_cast<const std::uint8_t*>(y.data)[at];
        case LumaView::Kind::U16: {
            // Stored samples need not be aligned for their width.
            std::uint16_t v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(y.data) + 2 * at, sizeof v);
            return v;
        }
        case LumaView::Kind::S16:
            return static_cast<const short*>(y.data)[at];
    }
    return 0;
}

}  // namespace

std::vector<float> ReduceLuma(const LumaView& y) {
    std::vector<double> sum(kCutGrid * kCutGrid, 0.0);
    std::vector<int> count(kCutGrid * kCutGrid, 0);
    if (y.width <= 0 || y.height <= 0) {
        return std::vector<float>(sum.size(), 0.0f);
    }
    // Above a few hundred pixels a side, every other sample says as much about a cut.
    const int sx = y.width >= 4 * kCutGrid * 4 ? 2 : 1, sy = y.height >= 4 * kCutGrid * 4 ? 2 : 1;
    for (int row = 0; row < y.height; row += sy) {
        const int cy = static_cast<int>(static_cast<long long>(row) * kCutGrid / y.height);
        for (int x = 0; x < y.width; x += sx) {
            const int cell = cy * kCutGrid + static_cast<int>(static_cast<long long>(x) * kCutGrid / y.width);
            sum[cell] += SampleAt(y, x, row);
            ++count[cell];
        }
    }
    std::vector<float> out(sum.size(), 0.0f);
    const double scale = y.white > 0 ? 1.0 / y.white : 1.0;
    // A picture narrower than the grid leaves cells empty; their neighbours' means stand in.
    for (std::size_t c = 0; c < out.size(); ++c) {
        std::size_t from = c;
        while (count[from] == 0 && from > 0) {
            --from;
        }
        out[c] = count[from] > 0 ? static_cast<float>(sum[from] / count[from] * scale) : 0.0f;
    }
    return out;
}

double LumaChange(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) {
        return 0;
    }
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += std::fabs(static_cast<double>(a[i]) - b[i]);
    }
    return total / static_cast<double>(n);
}

bool CutFinder::Add(const LumaView& y) { return AddReduced(ReduceLuma(y)); }

bool CutFinder::AddReduced(std::vector<float> reduced) {
    if (!started_) {
        started_ = true;
        previous_ = std::move(reduced);
        last_change_ = last_threshold_ = 0;
        return false;
    }
    const double change = LumaChange(previous_, reduced);
    previous_ = std::move(reduced);
    // The median of the shot's recent steps: one fast pan or a flash among them does not
    // raise the bar, and a shot that moves a lot sets a higher one than a still one.
    double usual = 0;
    if (!steps_.empty()) {
        std::vector<double> sorted = steps_;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        usual = sorted[sorted.size() / 2];
    }
    last_change_ = change;
    last_threshold_ = std::max(kCutFloor, kCutRatio * usual);
    const bool cut = change > last_threshold_;
    if (cut) {
        steps_.clear();
    } else {
        steps_.push_back(change);
        if (steps_.size() > static_cast<std::size_t>(kCutHistory)) {
            steps_.erase(steps_.begin());
        }
    }
    return cut;
}

}  // namespace tav::estimate
