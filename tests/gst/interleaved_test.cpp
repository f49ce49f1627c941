// The interleaved rows' gather and scatter: every variant this CPU runs gives the plain one's
// bytes, for each group layout and for lengths around the vector widths, with the working
// range's extremes among the samples.
#include "gst/interleaved.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using tav::gst::Pairs;
using tav::gst::RowIsa;

constexpr Pairs kLayouts[] = {
    {2, 0, 1},  // NV12, NV16
    {2, 1, 0},  // NV21
    {4, 1, 3},  // YUY2
    {4, 0, 2},  // UYVY
    {4, 3, 1},  // YVYU
};
constexpr std::size_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};
constexpr RowIsa kIsas[] = {RowIsa::Sse2, RowIsa::Avx512Vbmi};

std::string Name(RowIsa isa, const Pairs& p, std::size_t n) {
    return "variant " + std::to_string(static_cast<int>(isa)) + " step " + std::to_string(p.step) + " cb " +
           std::to_string(p.cb) + " cr " + std::to_string(p.cr) + " n " + std::to_string(n);
}

TEST(InterleavedRows, EveryVariantGathersAsThePlainOne) {
    std::mt19937 rng(7);
    for (RowIsa isa : kIsas) {
        if (!tav::gst::RowIsaRuns(isa)) {
            continue;
        }
        for (const Pairs& p : kLayouts) {
            for (std::size_t n : kLengths) {
                SCOPED_TRACE(Name(isa, p, n));
                std::vector<std::uint8_t> row(n * p.step + 1);
                for (auto& b : row) {
                    b = static_cast<std::uint8_t>(rng());
                }
                if (n > 2) {
                    row[p.cb] = 0;
                    row[p.step + p.cb] = 255;
                }
                for (int at : {p.cb, p.cr}) {
                    std::vector<short> want(n + 1, 7), got(n + 1, 7);
                    tav::gst::GatherRow(RowIsa::Plain, row.data(), want.data(), n, p.step, at);
                    tav::gst::GatherRow(isa, row.data(), got.data(), n, p.step, at);
                    EXPECT_EQ(got, want) << "byte " << at;
                }
            }
        }
    }
}

TEST(InterleavedRows, EveryVariantScattersAsThePlainOne) {
    std::mt19937 rng(8);
    // The ends of the working range and the values either side of a rounding step.
    const short edges[] = {-32768, 32767, 32639, 32640, -129, -128, 127, 128};
    for (RowIsa isa : kIsas) {
        if (!tav::gst::RowIsaRuns(isa)) {
            continue;
        }
        for (const Pairs& p : kLayouts) {
            for (std::size_t n : kLengths) {
                SCOPED_TRACE(Name(isa, p, n));
                std::vector<short> cb(n), cr(n);
                for (std::size_t i = 0; i < n; ++i) {
                    cb[i] = i < std::size(edges) ? edges[i] : static_cast<short>(rng());
                    cr[i] = static_cast<short>(rng());
                }
                std::vector<std::uint8_t> luma(n * p.step + 1), want(n * p.step + 1, 0x5a), got(want);
                for (auto& b : luma) {
                    b = static_cast<std::uint8_t>(rng());
                }
                tav::gst::ScatterRow(RowIsa::Plain, cb.data(), cr.data(), luma.data(), want.data(), n, p);
                tav::gst::ScatterRow(isa, cb.data(), cr.data(), luma.data(), got.data(), n, p);
                EXPECT_EQ(got, want);
            }
        }
    }
}

TEST(InterleavedRows, EveryVariantMovesGroupBytesAsThePlainOne) {
    std::mt19937 rng(9);
    constexpr std::size_t kGroups = 100;
    // (first output group, groups, first source group, fixed): runs at either end and inside,
    // of lengths around the vector widths, and edge fills.
    const struct {
        std::size_t g0, count, first;
        bool fixed;
    } runs[] = {{0, 100, 0, false}, {3, 97, 0, false}, {0, 97, 3, false}, {0, 17, 83, false}, {80, 20, 0, false},
                {0, 5, 0, true},    {95, 5, 99, true},  {1, 1, 50, false}, {0, 0, 0, false}, {33, 33, 64, false}};
    for (RowIsa isa : kIsas) {
        if (!tav::gst::RowIsaRuns(isa)) {
            continue;
        }
        for (const Pairs& p : kLayouts) {
            for (const auto& r : runs) {
                SCOPED_TRACE(Name(isa, p, r.count) + " from group " + std::to_string(r.first) + " to " +
                             std::to_string(r.g0) + (r.fixed ? " fixed" : ""));
                std::vector<std::uint8_t> src(kGroups * p.step), want(kGroups * p.step + 64);
                for (auto& b : src) {
                    b = static_cast<std::uint8_t>(rng());
                }
                for (auto& b : want) {
                    b = static_cast<std::uint8_t>(rng());
                }
                std::vector<std::uint8_t> got(want);
                for (int at : {p.cb, p.cr}) {
                    tav::gst::MoveGroupBytes(RowIsa::Plain, src.data(), want.data(), r.g0, r.count, r.first, r.fixed,
                                             p.step, at);
                    tav::gst::MoveGroupBytes(isa, src.data(), got.data(), r.g0, r.count, r.first, r.fixed, p.step, at);
                }
                EXPECT_EQ(got, want);
            }
        }
    }
}

}  // namespace
