/*
 * Checks how an offset in quarter pixels splits into border widths, weights and a source shift,
 * and how those widths cut an axis into bands. The table pins SplitOffset at chosen offsets, the
 * sweep ties its fields together by identities from -128 to 128, and the band rows pass its result
 * on to PlanBands.
 */
#include <gtest/gtest.h>

#include "shift/split.h"

namespace {

struct SplitRow {
    int s;
    OffsetSplit want;
};

// src0 - x is the last field: x - lead for s >= 0, x + trail - 1 below.
const SplitRow kSplits[] = {
    {0, {0, 0, 0, 4, 0, 0}},      {1, {1, 0, 1, 1, 3, -1}},     {-1, {0, 1, 1, 3, 1, 0}},
    {2, {1, 0, 2, 2, 2, -1}},     {-2, {0, 1, 2, 2, 2, 0}},     {4, {1, 0, 0, 4, 0, -1}},
    {-4, {0, 1, 0, 0, 4, 0}},     {5, {2, 0, 1, 1, 3, -2}},     {-5, {0, 2, 1, 3, 1, 1}},
    {-6, {0, 2, 2, 2, 2, 1}},     {7, {2, 0, 3, 3, 1, -2}},     {8, {2, 0, 0, 4, 0, -2}},
    {125, {32, 0, 1, 1, 3, -32}}, {-125, {0, 32, 1, 3, 1, 31}}, {128, {32, 0, 0, 4, 0, -32}},
    {-128, {0, 32, 0, 0, 4, 31}},
};

TEST(OffsetSplit, Table) {
    for (const SplitRow& row : kSplits) {
        SCOPED_TRACE(row.s);
        const OffsetSplit got = SplitOffset(row.s);
        EXPECT_EQ(got.lead, row.want.lead);
        EXPECT_EQ(got.trail, row.want.trail);
        EXPECT_EQ(got.frac, row.want.frac);
        EXPECT_EQ(got.wt0, row.want.wt0);
        EXPECT_EQ(got.wt1, row.want.wt1);
        EXPECT_EQ(got.shift, row.want.shift);
    }
}

TEST(OffsetSplit, SourcePositionIsOffsetInQuarters) {
    // x - s/4 == src0 + wt1/4, in quarters: 4x - s == 4 (x + shift) + wt1.
    for (int s = -128; s <= 128; ++s) {
        const OffsetSplit split = SplitOffset(s);
        // For s = 5, shift is -2 and wt1 is 3, and 4 * -2 + 3 gives -5.
        EXPECT_EQ(-s, 4 * split.shift + split.wt1) << s;
        EXPECT_EQ(split.wt0 + split.wt1, 4) << s;
        EXPECT_TRUE(split.lead == 0 || split.trail == 0) << s;
    }
}

struct BandRow {
    int s;
    int n;
    int body_begin;
    int body_end;
};

// The body is half-open and empty when both ends are equal. s = 17 has a lead of 5, which uses up
// all 5 positions; s = -24 has a trail of 6, so the end stops at 0 instead of -1.
const BandRow kBands[] = {
    {0, 1, 0, 1},   {1, 1, 1, 1},   {-1, 1, 0, 0},  {5, 6, 2, 6},    {-5, 6, 0, 4},
    {-4, 6, 0, 5},  {16, 5, 4, 5},  {17, 5, 5, 5},  {-17, 5, 0, 0},  {-24, 5, 0, 0},
    {128, 32, 32, 32}, {-128, 32, 0, 0}, {128, 33, 32, 33}, {-128, 33, 0, 1},
};

TEST(BandPlan, ClampedToTheAxis) {
    for (const BandRow& row : kBands) {
        SCOPED_TRACE(testing::Message() << "s " << row.s << " n " << row.n);
        const AxisBands bands = PlanBands(SplitOffset(row.s), row.n);
        EXPECT_EQ(bands.body_begin, row.body_begin);
        EXPECT_EQ(bands.body_end, row.body_end);
    }
}

}  // namespace
