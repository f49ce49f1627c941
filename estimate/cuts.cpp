#include "estimate/cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tav::estimate {

namespace {

/// Sums the samples read into each cell, `load(row, at)` reading the one `at` samples into a
/// row; rows are `units` Sample apart.
template <typename Sample, typename Load>
void Accumulate(const LumaView& y, std::ptrdiff_t units, int sx, int sy, Load load, std::vector<double>& sum,
                std::vector<int>& count) {
    std::vector<int> column_cell;
    for (int x = 0; x < y.width; x += sx) {
        column_cell.push_back(static_cast<int>(static_cast<long long>(x) * kCutGrid / y.width));
    }
    const Sample* data = static_cast<const Sample*>(y.data);
    for (int row = 0; row < y.height; row += sy) {
        const int first = static_cast<int>(static_cast<long long>(row) * kCutGrid / y.height) * kCutGrid;
        const Sample* line = data + row * units;
        std::int64_t row_sum[kCutGrid] = {};
        int row_count[kCutGrid] = {};
        for (std::size_t i = 0; i < column_cell.size(); ++i) {
            row_sum[column_cell[i]] += load(line, static_cast<std::ptrdiff_t>(i) * sx * y.step);
            ++row_count[column_cell[i]];
        }
        for (int c = 0; c < kCutGrid; ++c) {
            sum[first + c] += static_cast<double>(row_sum[c]);
            count[first + c] += row_count[c];
        }
    }
}

}  // namespace

std::vector<float> ReduceLuma(const LumaView& y) {
    std::vector<double> sum(kCutGrid * kCutGrid, 0.0);
    std::vector<int> count(kCutGrid * kCutGrid, 0);
    if (y.width <= 0 || y.height <= 0) {
        return std::vector<float>(sum.size(), 0.0f);
    }
    // Some 16 samples a cell along each axis say as much about a cut as all of them: a cut
    // changes whole regions, not single pixels.
    const int sx = std::max(1, y.width / (16 * kCutGrid)), sy = std::max(1, y.height / (16 * kCutGrid));
    switch (y.kind) {
        case LumaView::Kind::U8:
            Accumulate<std::uint8_t>(y, y.pitch, sx, sy, [](const std::uint8_t* line, std::ptrdiff_t at) { return line[at]; },
                                     sum, count);
            break;
        case LumaView::Kind::U16:
            // Stored samples need not be aligned for their width.
            Accumulate<std::uint8_t>(
                y, 2 * y.pitch, sx, sy,
                [](const std::uint8_t* line, std::ptrdiff_t at) {
                    std::uint16_t v;
                    std::memcpy(&v, line + 2 * at, sizeof v);
                    return v;
                },
                sum, count);
            break;
        case LumaView::Kind::S16:
            Accumulate<short>(y, y.pitch, sx, sy, [](const short* line, std::ptrdiff_t at) { return line[at]; }, sum, count);
            break;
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
