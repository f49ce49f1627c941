// Frames for the tests: random cases, guarded buffers and an independent per-pixel model.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdk/filter.h"
#include "shift/params.h"
#include "tests/support/guarded.h"

inline bool operator==(const PIXEL_YC& a, const PIXEL_YC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

namespace tav::test {

struct Geometry {
    int w = 1;
    int h = 1;
    int max_w = 1;
};

/// One pass to check: geometry, the four offsets, the fill and the input frame.
struct PassCase {
    Geometry g;
    int track[4] = {0, 0, 0, 0};  ///< cb h, cr h, cb v, cr v: the sliders' order
    bool edge = false;
    std::vector<PIXEL_YC> input;  ///< max_w * h pixels; columns past w hold poison
    std::uint32_t seed = 0;

    std::string Describe() const;
    ShiftParams Params() const {
        return {track[0], track[2], track[1], track[3], edge ? BorderFill::Edge : BorderFill::Keep};
    }
};

/// Deterministic random cases: sizes 1..max_size each way, max_w from w to w + 5, offsets
/// over the whole range with extra weight on -8..8, whole pixels and the extremes, samples
/// mixing uniform values with long runs of -32768 and 32767.
PassCase RandomCase(std::uint32_t seed, int max_size = 40);

/// A size 1..max_size, a third of the time 1..6: small sizes, where bands swallow whole
/// axes, are where the faults hide.
int RandomSize(std::mt19937& rng, int max_size);

/// A sample: style 0 uniform over all 16 bits, 1 within -2048..2048, otherwise within -30..30.
short RandomSample(std::mt19937& rng, int style);

/// Values that make any read of a column past w show up in the result.
short PoisonSample(std::mt19937& rng);

/// The expected output frame (frame pixels only, w * h, row-major) computed pixel by pixel
/// straight from the definitions: the one-rule form of kept borders, the clamped form of edge
/// borders. Fails the current test if a sample of non-zero weight lies outside the frame.
std::vector<PIXEL_YC> ModelPass(const PassCase& c);

/// Number of pixels a frame of this geometry spans: the last row ends at column w - 1.
inline std::size_t SpanPixels(const Geometry& g) {
    return static_cast<std::size_t>(g.h - 1) * static_cast<std::size_t>(g.max_w) + static_cast<std::size_t>(g.w);
}

/// Compares the frame of `got` (stride max_w) with `want` (w * h) and returns a description
/// of the first mismatch as (row, column, field, got, want), or an empty string.
std::string FirstMismatch(const PIXEL_YC* got, const Geometry& g, const std::vector<PIXEL_YC>& want);

}  // namespace tav::test
