// Worked examples: small frames whose every output sample was worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "shift/frame_pass.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::PassCase;

struct Example {
    const char* name;
    int w, h;
    int cb_h, cb_v, cr_h, cr_v;
    bool edge;
    std::vector<int> cb_in, cr_in;    // row-major, w * h
    std::vector<int> cb_out, cr_out;  // empty: the plane must come out unchanged
};

// Right by 1.25, column 2 reads position 0.75: (1 * 100 + 3 * 200) / 4 = 175. Columns 0 and 1
// would read left of the frame and keep 100 and 200.
const std::vector<int> kRow = {100, 200, 300, 400, 500, 600};
// Column 2 of the same shift gives (-5 + 3 * -2) / 4 = -2.75, which must become -2; rounding down
// would give -3.
const std::vector<int> kRowSigned = {-5, -2, 7, -9, 3, 1};
const std::vector<int> kBoth = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, -201};
const std::vector<int> kEdgeCb = {-40, -10, 20, 50, -80, -50, -20, 10, -120, -90, -60, -30};
const std::vector<int> kEdgeCr = {100, -100, 7, -7, 30, 60, -90, 120, 0, -1, -2, -3};

// Kept borders work per axis. In the last example Cb column 0 has no source to its left but still
// moves vertically, (-40 - 80) / 2 = -60, and the bottom row has no source below but still moves
// horizontally, (-120 + 3 * -90) / 4 = -97.5, giving -97.
const Example kExamples[] = {
    {"one row, right by 1.25", 6, 1, 5, 0, 0, 0, false, kRow, kRow, {100, 200, 175, 275, 375, 475}, {}},
    {"one row, left by 1.5", 6, 1, -6, 0, 0, 0, false, kRow, kRow, {250, 350, 450, 550, 500, 600}, {}},
    {"one row, negative sums truncate", 6, 1, 5, 0, 0, 0, false, kRowSigned, kRow, {-5, -2, -2, 4, -5, 0}, {}},
    {"both axes, kept borders", 5, 4, 2, -3, 0, 0, false, kBoth, kBoth,
     {47, 52, 62, 72, 82, 97, 102, 112, 122, 132, 147, 152, 162, 172, 32, 160, 165, 175, 185, -5}, {}},
    {"both planes, edge borders", 4, 3, 5, -2, -6, 7, true, kEdgeCb, kEdgeCr,
     {-60, -60, -37, -7, -100, -100, -77, -47, -120, -120, -97, -67},
     {-46, 0, -7, -7, -46, 0, -7, -7, -38, 3, 24, 24}},
    {"both planes, kept borders", 4, 3, 5, -2, -6, 7, false, kEdgeCb, kEdgeCr,
     {-60, -30, -37, -7, -100, -70, -77, -47, -120, -90, -97, -67},
     {-46, 0, 7, -7, -15, 15, -90, 120, -38, 3, -17, 24}},
};

PassCase MakeCase(const Example& e) {
    PassCase c;
    // Rows are two pixels longer than the frame, so code that takes the width for the row pitch
    // reads the wrong samples.
    c.g = {e.w, e.h, e.w + 2};
    // Track order is both horizontal offsets first, then both vertical ones, unlike the per-plane
    // order in Example.
    c.track[0] = e.cb_h;
    c.track[1] = e.cr_h;
    c.track[2] = e.cb_v;
    c.track[3] = e.cr_v;
    c.edge = e.edge;
    // Starts every pixel at extreme values; the loops overwrite only the frame, so a read from the
    // padding distorts the result visibly.
    c.input.assign(static_cast<std::size_t>(c.g.max_w) * e.h, PIXEL_YC{-32768, 32767, -32768});
    for (int y = 0; y < e.h; ++y) {
        for (int x = 0; x < e.w; ++x) {
            PIXEL_YC& p = c.input[static_cast<std::size_t>(y) * c.g.max_w + x];
            const std::size_t i = static_cast<std::size_t>(y) * e.w + x;
            p = {static_cast<short>(1000 + 7 * static_cast<int>(i)), static_cast<short>(e.cb_in[i]),
                 static_cast<short>(e.cr_in[i])};
        }
    }
    return c;
}

TEST(WorkedExamples, EveryOutputSample) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        const PassCase c = MakeCase(e);
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        // The result is indexed as w * h pixels without padding, unlike c.input, whose rows are
        // max_w apart.
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "x " << i % e.w << " y " << i / e.w);
            // Luma differs at each pixel and must come through unshifted.
            EXPECT_EQ(got[i].y, 1000 + 7 * static_cast<int>(i));
            EXPECT_EQ(got[i].cb, e.cb_out.empty() ? e.cb_in[i] : e.cb_out[i]);
            EXPECT_EQ(got[i].cr, e.cr_out.empty() ? e.cr_in[i] : e.cr_out[i]);
        }
    }
}

// Offsets that push a band over a whole axis of a small frame: the plane collapses onto one
// edge column or one corner sample.
struct Collapse {
    int w, h, cb_h, cb_v;
    // A shift of 16 is four columns right, so in a frame 5 wide even column 4 reads column 0; -24
    // is six columns left, and every column reads column 4.
    int src_x, src_y;  // every cb sample equals this source sample; -1: column of its own row
};

TEST(WorkedExamples, EdgeFillCollapsesOntoTheEdge) {
    const Collapse cases[] = {
        {5, 3, 16, 0, 0, -1}, {5, 3, -24, 0, 4, -1}, {3, 2, 128, 128, 0, 0},
        {3, 2, -128, -128, 2, 1}, {3, 2, 128, -128, 0, 1}, {3, 2, -128, 128, 2, 0},
    };
    for (const Collapse& k : cases) {
        SCOPED_TRACE(testing::Message() << "w " << k.w << " h " << k.h << " cb " << k.cb_h << "," << k.cb_v);
        PassCase c;
        c.g = {k.w, k.h, k.w};
        c.track[0] = k.cb_h;
        c.track[2] = k.cb_v;
        c.edge = true;
        for (int i = 0; i < k.w * k.h; ++i) {
            // The values rise by 11 per pixel, so no two source samples are equal and a match
            // identifies the exact source position.
            c.input.push_back({0, static_cast<short>(11 * i - 40), 0});
        }
        const std::vector<PIXEL_YC> got = tav::test::RunPass(c, PlainKernels());
        for (int y = 0; y < k.h; ++y) {
            for (int x = 0; x < k.w; ++x) {
                const int sy = k.src_y < 0 ? y : k.src_y;
                EXPECT_EQ(got[y * k.w + x].cb, c.input[sy * k.w + k.src_x].cb) << "x " << x << " y " << y;
            }
        }
    }
}

}  // namespace
