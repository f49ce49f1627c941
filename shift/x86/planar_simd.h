// The planar row kernel for one vector width, written once over a small traits class and
// compiled in each instruction set's own file.
//
// A chunk is one vector of output samples. Sample i's taps are samples i and i + 1 of its
// source rows, so each tap is one unaligned load at the same offset as the output, and no
// load reaches past the samples the plain kernel reads. Whole chunks only: the caller finishes
// the tail in a narrower or the plain kernel. Pure moves are copied and edge columns, whose
// samples all weigh one source, filled, tails included.
//
// Along a row the two taps of a sample are neighbours, so a 32-bit lane of a load already
// holds the pair that pmaddwd weighs: a load at sample i gives the sums of the even outputs, a
// load at i + 1 those of the odd ones, and the two are merged back by 16-bit halves instead of
// being unpacked and packed.
#pragma once

#include <algorithm>
#include <cstring>

#include "shift/planar_kernels.h"

namespace {

/// Samples of two rows paired by unpacking, weighed, truncated by 2^shift and packed back. The
/// unpacks and the pack both work within 128-bit halves, so the order survives.
template <class T>
inline typename T::V WeighPairs(typename T::V x0, typename T::V x1, typename T::V w, int shift) {
    const typename T::V lo = T::MulAddPairs(T::UnpackLo16(x0, x1), w);
    const typename T::V hi = T::MulAddPairs(T::UnpackHi16(x0, x1), w);
    return T::Pack32(T::TruncShift(lo, shift), T::TruncShift(hi, shift));
}

/// Writes the run's whole chunks (all of it for a pure move or an edge column) and returns how
/// many samples it wrote.
template <class T>
int PlaneRowChunks(short* dst, const PlaneRowTaps& t, int n) {
    if (t.step == 0 && n > 0) {
        // An edge column: every sample of the run weighs the same sources.
        PlaneRowPlain(dst, t, 1);
        std::fill_n(dst + 1, n - 1, dst[0]);
        return n;
    }
    if (n < T::kLanes) {
        return 0;
    }
    const int covered = n / T::kLanes * T::kLanes;
    const int shift = __builtin_ctz(static_cast<unsigned>(t.divisor));
    const short* const a = t.a;
    const short* const b = t.b;
    const bool across = t.tap != 0;
    const bool down = b != a;
    if (!across && !down) {
        // The whole weight on one tap: divisor * s / divisor is s, for the tail as well.
        std::memcpy(dst, a, static_cast<std::size_t>(n) * sizeof(short));
        return n;
    }
    if (across && !down) {
        const typename T::V w = T::Set1Pair(t.wa0, t.wa1);
        for (int i = 0; i < covered; i += T::kLanes) {
            const typename T::V even = T::MulAddPairs(T::Load(a + i), w);
            const typename T::V odd = T::MulAddPairs(T::Load(a + i + 1), w);
            T::Store(dst + i, T::MergeEvenOdd(T::TruncShift(even, shift), T::TruncShift(odd, shift)));
        }
    } else if (!across) {
        const typename T::V w = T::Set1Pair(t.wa0, t.wb0);
        for (int i = 0; i < covered; i += T::kLanes) {
            T::Store(dst + i, WeighPairs<T>(T::Load(a + i), T::Load(b + i), w, shift));
        }
    } else {
        const typename T::V wa = T::Set1Pair(t.wa0, t.wa1);
        const typename T::V wb = T::Set1Pair(t.wb0, t.wb1);
        for (int i = 0; i < covered; i += T::kLanes) {
            const typename T::V even = T::Add32(T::MulAddPairs(T::Load(a + i), wa), T::MulAddPairs(T::Load(b + i), wb));
            const typename T::V odd =
                T::Add32(T::MulAddPairs(T::Load(a + i + 1), wa), T::MulAddPairs(T::Load(b + i + 1), wb));
            T::Store(dst + i, T::MergeEvenOdd(T::TruncShift(even, shift), T::TruncShift(odd, shift)));
        }
    }
    return covered;
}

/// The same run with its first `done` samples written.
inline PlaneRowTaps AdvanceRow(const PlaneRowTaps& t, int done) {
    PlaneRowTaps next = t;
    next.a += t.step * done;
    next.b += t.step * done;
    return next;
}

}  // namespace
