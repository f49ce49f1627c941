/*
 * Runs the frame pass on one test case and turns what went wrong into text, an empty string
 * meaning no fault. The work buffer starts out filled with a canary, so a write beyond column w
 * shows afterwards. RunPass works in vectors and hands back the packed frame, while GuardedPass
 * needs the expected frame up front and compares in place.
 */
#include "tests/shift/pass_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tav::test {

namespace {

constexpr short kCanary = 0x5A5A;

// The index is split by max_w into row and column, so count may stop short of a full last row.
// With max_w 11 and w 9, index 20 is column 9 of row 1 and must still hold the canary.
std::string CheckCanary(const PIXEL_YC* temp, std::size_t count, const Geometry& g) {
    for (std::size_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(g.max_w));
        if (x < g.w) {
            continue;
        }
        const PIXEL_YC& p = temp[i];
        if (p.y != kCanary || p.cb != kCanary || p.cr != kCanary) {
            std::ostringstream out;
            out << "column " << x << " of row " << i / static_cast<std::size_t>(g.max_w)
                << " past the frame was written";
            return out.str();
        }
    }
    return {};
}

std::string RunAndCheck(const PassCase& c, const ShiftKernels& kernels, PIXEL_YC* edit, PIXEL_YC* temp,
                        std::size_t count, const std::vector<PIXEL_YC>& want) {
    ShiftChroma(c.Params(), {edit, temp, c.g.w, c.g.h, c.g.max_w}, kernels);
    std::string fault = FirstMismatch(temp, c.g, want);
    // A wrong pixel is reported ahead of a stray write, since only one fault is returned.
    if (fault.empty()) {
        fault = CheckCanary(temp, count, c.g);
    }
    return fault;
}

}  // namespace

std::vector<PIXEL_YC> RunPass(const PassCase& c, const ShiftKernels& kernels) {
    std::vector<PIXEL_YC> edit = c.input;
    std::vector<PIXEL_YC> temp(edit.size(), PIXEL_YC{kCanary, kCanary, kCanary});
    ShiftChroma(c.Params(), {edit.data(), temp.data(), c.g.w, c.g.h, c.g.max_w}, kernels);
    EXPECT_EQ(edit, c.input) << "input frame written";
    EXPECT_EQ(CheckCanary(temp.data(), temp.size(), c.g), "") << c.Describe();
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(c.g.w) * c.g.h);
    for (int y = 0; y < c.g.h; ++y) {
        std::copy_n(temp.begin() + static_cast<std::ptrdiff_t>(y) * c.g.max_w, c.g.w,
                    frame.begin() + static_cast<std::ptrdiff_t>(y) * c.g.w);
    }
    return frame;
}

std::string GuardedPass(const PassCase& c, const ShiftKernels& kernels, GuardedPixels::Placement placement,
                        const std::vector<PIXEL_YC>& want) {
    const std::size_t count = SpanPixels(c.g);
    GuardedPixels edit(count, placement);
    GuardedPixels temp(count, placement);
    std::copy_n(c.input.begin(), count, edit.data());
    std::fill_n(temp.data(), count, PIXEL_YC{kCanary, kCanary, kCanary});
    // Freezing has to follow the copy, because the input is read-only from here on.
    edit.Freeze();
    return RunAndCheck(c, kernels, edit.data(), temp.data(), count, want);
}

}  // namespace tav::test
