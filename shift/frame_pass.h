// The per-frame pass: luma copied, Cb and Cr each moved by their own quarter-pixel offsets.
#pragma once

#include "sdk/filter.h"
#include "shift/cpu_levels.h"
#include "shift/kernels.h"
#include "shift/params.h"

/// The two buffers of a pass, of one geometry: pixel (x, y) is element y * stride + x, and
/// the frame is the first w pixels of the first h rows. src and dst must not overlap.
struct FramePair {
    const PIXEL_YC* src;
    PIXEL_YC* dst;
    int w;
    int h;
    int stride;  ///< pixels from one row to the next, at least w
};

/// One pass with the given kernels (their streaming ones for a large frame): writes every
/// sample of the w x h frame of dst from src, reading and writing nothing outside the two
/// frames. An empty frame writes nothing.
void ShiftChroma(const ShiftParams& params, const FramePair& frames, const ShiftKernels& kernels);

/// The ranking whose level runs a frame with these offsets by default: pure moves (every
/// offset whole), rows in pairs (both planes move down by a fraction) or rows one at a time.
/// Offsets that are all 0 are a copy, which runs no level's kernels.
LevelRanking RankingFor(const ShiftParams& params);

/// The same on the kernels this CPU runs fastest: ActiveKernels, or for offsets that are all
/// whole pixels the level that ranks first for pure moves.
void ShiftChroma(const ShiftParams& params, const FramePair& frames);
