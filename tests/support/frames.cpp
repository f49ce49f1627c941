/*
 * Builds pseudo-random pass cases from a seed, computes the frame a pass should produce, and finds
 * the first sample where a result differs. RandomCase fills a PassCase, ModelPass derives each
 * output pixel from it by way of ModelSource, once per axis, and FirstMismatch compares a padded
 * result with that unpadded model frame. The model favours directness over speed, working out both
 * axes afresh for each pixel and chroma field.
 */
#include "tests/support/frames.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace tav::test {

std::string PassCase::Describe() const {
    std::ostringstream out;
    out << "seed " << seed << ": w " << g.w << " h " << g.h << " max_w " << g.max_w << ", offsets cb " << track[0]
        << "," << track[2] << " cr " << track[1] << "," << track[3] << " (h,v), fill " << (edge ? "edge" : "keep");
    return out.str();
}

namespace {

// Two draws in five are uniform over -128..128; the others pick -8..8, multiples of 4, or
// magnitudes 125..128 of either sign. Each remainder is cast to int before the subtraction, since
// unsigned arithmetic would wrap instead of going negative.
int RandomOffset(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:
            return static_cast<int>(rng() % 17) - 8;
        case 1:
            return 4 * (static_cast<int>(rng() % 65) - 32);
        case 2:
            return (rng() % 2 ? 1 : -1) * (125 + static_cast<int>(rng() % 4));
        default:
            return static_cast<int>(rng() % 257) - 128;
    }
}

}  // namespace

int RandomSize(std::mt19937& rng, int max_size) {
    // Small sizes, where bands swallow whole axes, are where the faults hide.
    if (rng() % 3 == 0) {
        return 1 + static_cast<int>(rng() % 6);
    }
    // max_size must be at least 1, or the remainder divides by zero.
    return 1 + static_cast<int>(rng() % static_cast<unsigned>(max_size));
}

short RandomSample(std::mt19937& rng, int style) {
    switch (style) {
        case 0:
            return static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
        case 1:
            return static_cast<short>(static_cast<int>(rng() % 4097) - 2048);
        default:
            return static_cast<short>(static_cast<int>(rng() % 61) - 30);
    }
}

// Gives 32761..32767 or -32768..-32762.
short PoisonSample(std::mt19937& rng) { return static_cast<short>(rng() % 2 ? 32767 - (rng() % 7) : -32768 + (rng() % 7)); }

// Each draw advances the one generator, so adding, dropping or reordering a draw changes what
// existing seeds produce.
PassCase RandomCase(std::uint32_t seed, int max_size) {
    std::mt19937 rng(seed);
    PassCase c;
    c.seed = seed;
    c.g.w = RandomSize(rng, max_size);
    c.g.h = RandomSize(rng, max_size);
    c.g.max_w = c.g.w + static_cast<int>(rng() % 6);
    for (int& t : c.track) {
        t = RandomOffset(rng);
    }
    c.edge = rng() % 2 != 0;
    c.input.resize(static_cast<std::size_t>(c.g.max_w) * static_cast<std::size_t>(c.g.h));
    const int style = static_cast<int>(rng() % 3);
    // Runs at the extremes provoke overflow in the weighted sums.
    const short extremes[2] = {-32768, 32767};
    int run = 0;
    short run_value = 0;
    for (int y = 0; y < c.g.h; ++y) {
        for (int x = 0; x < c.g.max_w; ++x) {
            PIXEL_YC& p = c.input[static_cast<std::size_t>(y) * c.g.max_w + x];
            // Padding neither starts nor uses up a run, so a run cut off at column w - 1 goes on
            // at the start of the next row.
            if (x >= c.g.w) {
                p = {PoisonSample(rng), PoisonSample(rng), PoisonSample(rng)};
                continue;
            }
            if (run == 0 && rng() % 8 == 0) {
                run = 1 + static_cast<int>(rng() % 40);
                run_value = extremes[rng() % 2];
            }
            if (run > 0) {
                --run;
                p = {run_value, run_value, run_value};
                // Redrawing cb alone now and then puts opposite extremes side by side in cb and
                // makes cb differ from cr, so mixing up the two fields shows.
                if (rng() % 4 == 0) {
                    p.cb = extremes[rng() % 2];
                }
            } else {
                p = {RandomSample(rng, style), RandomSample(rng, style), RandomSample(rng, style)};
            }
        }
    }
    return c;
}

namespace {

struct ModelAxis {
    int first;   // c0 (or r0)
    int second;  // c0 + 1, clamped for edge borders
    int w0;
    int w1;
};

// The split exactly as its table defines it, then the source of one position.
ModelAxis ModelSource(int s, int n, int x, bool edge) {
    // s = 5 gives lead 2, weights 1 and 3, and src0 = x - 2. s = -5 gives trail 2, weights 3 and
    // 1, and src0 = x + 1. At s = -4 the weights are 0 and 4 with src0 = x, so the whole value
    // comes from x + 1.
    int lead = 0, trail = 0, wt0 = 4, wt1 = 0, src0 = x;
    if (s > 0) {
        lead = s / 4 + (s % 4 != 0 ? 1 : 0);
        const int frac = s % 4;
        wt0 = frac != 0 ? frac : 4;
        wt1 = 4 - wt0;
        src0 = x - lead;
    } else if (s < 0) {
        const int a = -s;
        trail = a / 4 + (a % 4 != 0 ? 1 : 0);
        const int frac = a % 4;
        wt0 = frac != 0 ? 4 - frac : 0;
        wt1 = 4 - wt0;
        src0 = x + trail - 1;
    }
    // Each index is clamped on its own, so beyond a border both name the same end pixel and the
    // weights still total 4.
    if (edge) {
        auto clamp = [n](int i) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); };
        return {clamp(src0), clamp(src0 + 1), wt0, wt1};
    }
    // A border position keeps its own coordinate on this axis only; the other axis may still
    // blend. The second index can then be n, which is harmless because its weight is 0.
    const bool border = x < lead || x >= n - trail;
    if (border) {
        return {x, x + 1, 4, 0};
    }
    return {src0, src0 + 1, wt0, wt1};
}

}  // namespace

std::vector<PIXEL_YC> ModelPass(const PassCase& c) {
    const Geometry& g = c.g;
    std::vector<PIXEL_YC> out(static_cast<std::size_t>(g.w) * g.h);
    auto sample = [&](int field, int r, int col) -> int {
        if (r < 0 || r >= g.h || col < 0 || col >= g.w) {
            ADD_FAILURE() << "model reads (" << col << ", " << r << ") outside the frame; " << c.Describe();
            return 0;
        }
        const PIXEL_YC& p = c.input[static_cast<std::size_t>(r) * g.max_w + col];
        return field == 1 ? p.cb : p.cr;
    };
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            PIXEL_YC& o = out[static_cast<std::size_t>(y) * g.w + x];
            o.y = c.input[static_cast<std::size_t>(y) * g.max_w + x].y;
            for (int field = 1; field <= 2; ++field) {
                const int sh = field == 1 ? c.track[0] : c.track[1];
                const int sv = field == 1 ? c.track[2] : c.track[3];
                const ModelAxis ch = ModelSource(sh, g.w, x, c.edge);
                const ModelAxis rv = ModelSource(sv, g.h, y, c.edge);
                // Row and column weights each total 4, so the products total 16 and the sum stays
                // within 16 * 32768, well inside int. The division by 16 truncates toward zero:
                // -17 gives -1, where an arithmetic right shift would give -2.
                int sum = 0;
                const int rows[2] = {rv.first, rv.second};
                const int rw[2] = {rv.w0, rv.w1};
                const int cols[2] = {ch.first, ch.second};
                const int cw[2] = {ch.w0, ch.w1};
                for (int i = 0; i < 2; ++i) {
                    for (int j = 0; j < 2; ++j) {
                        // Samples of zero weight must not be read, as they may lie just outside
                        // the frame and sample() would report a failure.
                        if (rw[i] * cw[j] != 0) {
                            sum += rw[i] * cw[j] * sample(field, rows[i], cols[j]);
                        }
                    }
                }
                (field == 1 ? o.cb : o.cr) = static_cast<short>(sum / 16);
            }
        }
    }
    return out;
}

std::string FirstMismatch(const PIXEL_YC* got, const Geometry& g, const std::vector<PIXEL_YC>& want) {
    static const char* const names[3] = {"y", "cb", "cr"};
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            // The strides differ: got has rows of max_w pixels, want has rows of w.
            const PIXEL_YC& a = got[static_cast<std::size_t>(y) * g.max_w + x];
            const PIXEL_YC& b = want[static_cast<std::size_t>(y) * g.w + x];
            const short av[3] = {a.y, a.cb, a.cr};
            const short bv[3] = {b.y, b.cb, b.cr};
            for (int f = 0; f < 3; ++f) {
                if (av[f] != bv[f]) {
                    std::ostringstream out;
                    out << "row " << y << ", column " << x << ", " << names[f] << ": got " << av[f] << ", want "
                        << bv[f];
                    return out.str();
                }
            }
        }
    }
    return {};
}

}  // namespace tav::test
