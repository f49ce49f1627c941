/*
 * Makes random planes, works out the expected result sample by sample, and runs the real pass
 * between guard pages for comparison. A case goes to ModelPlane and GuardedPlane separately, and
 * FirstPlaneMismatch compares the two packed results. The model does its own split and blend
 * without calling the pass, so an error in one does not hide in the other. Offsets are in units of
 * which 4f make one sample, f being the plane's factor on that axis.
 */
#include "tests/shift/planar_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>

#include "tests/support/frames.h"
#include "tests/support/guarded_samples.h"

namespace tav::test {

std::string PlaneCase::Describe() const {
    std::ostringstream out;
    out << "seed " << seed << ": w " << w << " h " << h << " pitch " << src_pitch << " -> " << dst_pitch << ", factors "
        << shift.fx << "x" << shift.fy << ", offsets " << shift.offset_h << "," << shift.offset_v << " (h,v), fill "
        << (shift.fill == BorderFill::Edge ? "edge" : "keep");
    return out.str();
}

namespace {

int RandomOffset(std::mt19937& rng, int f) {
    switch (rng() % 6) {
        case 0:
        case 1:
            return static_cast<int>(rng() % 17) - 8;
        case 2: {
            // For f = 2 a whole sample is 8 units and steps is 16, so the draw gives multiples of
            // 8 from -128 to 128.
            const int steps = 128 / (4 * f);
            return 4 * f * (static_cast<int>(rng() % static_cast<unsigned>(2 * steps + 1)) - steps);
        }
        case 3:
            return (rng() % 2 ? 1 : -1) * (125 + static_cast<int>(rng() % 4));
        case 4: {
            // Past the range, as a stray setting could be: held to its ends.
            const int wild[] = {INT_MIN, -100000, -129, 129, 100000, INT_MAX};
            return rng() % 4 == 0 ? wild[rng() % 6] : static_cast<int>(rng() % 257) - 128;
        }
        default:
            return static_cast<int>(rng() % 257) - 128;
    }
}

constexpr short kCanary = 0x5A5A;

// Two source positions along one axis and their weights, which add up to 4f. A position may lie
// outside the plane as long as its weight is 0.
struct ModelAxis {
    int first;
    int second;
    int w0;
    int w1;
};

// The split as its definition reads, with 1/(4f) of a sample for the quarter, then the
// sources of one position.
ModelAxis ModelSource(int s, int f, int n, int x, bool edge) {
    s = std::clamp(s, -128, 128);
    const int d = 4 * f;
    int lead = 0, trail = 0, wt0 = d, wt1 = 0, src0 = x;
    if (s > 0) {
        // The lead is rounded up. With s = 5 and f = 2, d is 8, the lead 1 and the weights 5 and
        // 3, so the result at x is (5 * in[x-1] + 3 * in[x]) / 8.
        lead = s / d + (s % d != 0 ? 1 : 0);
        wt0 = s % d != 0 ? s % d : d;
        wt1 = d - wt0;
        src0 = x - lead;
    } else if (s < 0) {
        trail = -s / d + (-s % d != 0 ? 1 : 0);
        // Here the second source lies farther along the move and takes the larger share: s = -5
        // with d = 8 gives weights 3 and 5 on x and x + 1. A whole move of -8 gives 0 and 8,
        // leaving everything on x + 1.
        wt0 = -s % d != 0 ? d - -s % d : 0;
        wt1 = d - wt0;
        src0 = x + trail - 1;
    }
    if (edge) {
        // Each source is clamped by itself, so past an edge both can land on the same border
        // sample, which then gets the full weight.
        auto clamp = [n](int i) { return std::clamp(i, 0, n - 1); };
        return {clamp(src0), clamp(src0 + 1), wt0, wt1};
    }
    // An uncovered position keeps its own sample at full weight. In the last column x + 1 is
    // outside the plane, but its weight is 0.
    if (x < lead || x >= n - trail) {
        return {x, x + 1, d, 0};
    }
    return {src0, src0 + 1, wt0, wt1};
}

}  // namespace

PlaneCase RandomPlaneCase(std::uint32_t seed, int max_size) {
    // All draws come from this one generator in sequence, so adding or moving one changes what
    // existing seeds produce.
    std::mt19937 rng(seed);
    PlaneCase c;
    c.seed = seed;
    c.w = RandomSize(rng, max_size);
    c.h = RandomSize(rng, max_size);
    c.src_pitch = c.w + static_cast<int>(rng() % 6);
    c.dst_pitch = c.w + static_cast<int>(rng() % 6);
    const int factors[] = {1, 2, 4};
    c.shift.fx = factors[rng() % 3];
    c.shift.fy = factors[rng() % 3];
    c.shift.offset_h = RandomOffset(rng, c.shift.fx);
    c.shift.offset_v = RandomOffset(rng, c.shift.fy);
    c.shift.fill = rng() % 2 ? BorderFill::Edge : BorderFill::Keep;
    c.input.resize(static_cast<std::size_t>(c.src_pitch) * static_cast<std::size_t>(c.h));
    const int style = static_cast<int>(rng() % 3);
    // Runs at the extremes provoke overflow in the weighted sums.
    const short extremes[2] = {-32768, 32767};
    int run = 0;
    short run_value = 0;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.src_pitch; ++x) {
            short& v = c.input[static_cast<std::size_t>(y) * c.src_pitch + x];
            if (x >= c.w) {
                v = PoisonSample(rng);
            } else if (run > 0 || rng() % 8 == 0) {
                if (run == 0) {
                    run = 1 + static_cast<int>(rng() % 40);
                    run_value = extremes[rng() % 2];
                }
                // Samples past w do not use up a run, so a run can carry on into the next row.
                --run;
                v = rng() % 4 == 0 ? extremes[rng() % 2] : run_value;
            } else {
                v = RandomSample(rng, style);
            }
        }
    }
    return c;
}

std::vector<short> ModelPlane(const PlaneCase& c) {
    std::vector<short> out(static_cast<std::size_t>(c.w) * c.h);
    const bool edge = c.shift.fill == BorderFill::Edge;
    auto sample = [&](int r, int col) -> int {
        if (r < 0 || r >= c.h || col < 0 || col >= c.w) {
            ADD_FAILURE() << "model reads (" << col << ", " << r << ") outside the plane; " << c.Describe();
            return 0;
        }
        return c.input[static_cast<std::size_t>(r) * c.src_pitch + col];
    };
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const ModelAxis ch = ModelSource(c.shift.offset_h, c.shift.fx, c.w, x, edge);
            const ModelAxis rv = ModelSource(c.shift.offset_v, c.shift.fy, c.h, y, edge);
            const int rows[2] = {rv.first, rv.second};
            const int rw[2] = {rv.w0, rv.w1};
            const int cols[2] = {ch.first, ch.second};
            const int cw[2] = {ch.w0, ch.w1};
            int sum = 0;
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    // Skipping zero weights is required, since such a source may lie outside the
                    // plane and sample would fail the test.
                    if (rw[i] * cw[j] != 0) {
                        sum += rw[i] * cw[j] * sample(rows[i], cols[j]);
                    }
                }
            }
            // The weights total at most 256, so the sum fits an int even at -32768. Division drops
            // the fraction toward zero: -100 and -200 weighted 5 and 3, times 4 for the row, make
            // -4400, and -4400 / 32 gives -137.
            out[static_cast<std::size_t>(y) * c.w + x] = static_cast<short>(sum / (16 * c.shift.fx * c.shift.fy));
        }
    }
    return out;
}

std::vector<short> GuardedPlane(const PlaneCase& c, PlaneRowKernel row, GuardedPixels::Placement placement,
                                std::string* fault) {
    // The last row ends at w, not at the pitch, so the buffer ends with the plane's last sample.
    // This needs h to be at least 1.
    const std::size_t src_count = static_cast<std::size_t>(c.h - 1) * c.src_pitch + c.w;
    const std::size_t dst_count = static_cast<std::size_t>(c.h - 1) * c.dst_pitch + c.w;
    GuardedSamples src(src_count, placement);
    GuardedSamples dst(dst_count, placement);
    std::copy_n(c.input.begin(), src_count, src.data());
    // The canary also covers the plane itself, so a sample the pass leaves unwritten comes back as
    // the canary value.
    std::fill_n(dst.data(), dst_count, kCanary);
    src.Freeze();
    const PlaneBuffers planes{src.data(), c.src_pitch, dst.data(), c.dst_pitch, c.w, c.h};
    fault->clear();
    if (!ShiftPlane(c.shift, planes, row)) {
        *fault = "pass refused the plane";
    }
    std::vector<short> out(static_cast<std::size_t>(c.w) * c.h);
    for (std::size_t i = 0; i < dst_count; ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(c.dst_pitch));
        const int y = static_cast<int>(i / static_cast<std::size_t>(c.dst_pitch));
        if (x < c.w) {
            out[static_cast<std::size_t>(y) * c.w + x] = dst.data()[i];
        } else if (dst.data()[i] != kCanary && fault->empty()) {
            std::ostringstream message;
            message << "column " << x << " of row " << y << " past the plane was written";
            *fault = message.str();
        }
    }
    return out;
}

std::string FirstPlaneMismatch(const std::vector<short>& got, const std::vector<short>& want, int w) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            std::ostringstream out;
            out << "row " << i / static_cast<std::size_t>(w) << ", column " << i % static_cast<std::size_t>(w)
                << ": got " << got[i] << ", want " << want[i];
            return out.str();
        }
    }
    return {};
}

}  // namespace tav::test
