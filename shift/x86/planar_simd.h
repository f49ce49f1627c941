// The planar row kernel for one vector width, written once over a small traits class and
// compiled in each instruction set's own file.
//
// A chunk is one vector of output samples. Sample i's taps are samples i and i + 1 of its
// source rows, so each tap is one unaligned load at the same offset as the output, and no
// load reaches past the samples the plain kernel reads. A run shorter than a chunk goes to a
// narrower or the plain kernel, unless the traits have masks to cover it; a longer one ends
// with a chunk that overlaps the one before. Pure moves are copied and edge columns, whose
// samples all weigh one source, filled.
//
// Along a row the two taps of a sample are neighbours, so a 32-bit lane of a load already
// holds the pair that pmaddwd weighs: a load at sample i gives the sums of the even outputs, a
// load at i + 1 those of the odd ones, and the two are merged back by 16-bit halves instead of
// being unpacked and packed.
//
// Traits: V, kLanes, kMasked; LoadIn/StoreIn (the first `count` lanes, count clamped to
// kLanes; without masks the whole vector), Set1Pair, UnpackLo16/Hi16,
// MulAddPairs, Add32, TruncShift (truncating division by 2^shift), Pack32, and
// MergeEvenOdd(even, odd, shift): both sums truncated, even's low halves and odd's above.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shift/copy_bytes.h"
#include "shift/planar_kernels.h"

namespace {

/// The weighed patterns of a run: along the row, down the plane, or both.
enum { kAcross, kDown, kBoth };

/// Samples of two rows paired by unpacking, weighed, truncated by 2^shift and packed back. The
/// unpacks and the pack both work within 128-bit halves, so the order survives.
template <class T>
inline typename T::V WeighPairs(typename T::V x0, typename T::V x1, typename T::V w, int shift) {
    const typename T::V lo = T::MulAddPairs(T::UnpackLo16(x0, x1), w);
    const typename T::V hi = T::MulAddPairs(T::UnpackHi16(x0, x1), w);
    return T::Pack32(T::TruncShift(lo, shift), T::TruncShift(hi, shift));
}

/// The chunks of a run from sample i on: whole chunks of L, then the rest, masked as one short
/// chunk, or without masks as the last whole chunk again, ending at the run's last sample (it
/// writes the same values over the ones before, and reads only what the plain kernel reads).
/// chunk(at, count) writes count samples from at. Returns n, or 0 for a run without masks
/// shorter than a chunk, which goes to a narrower or the plain kernel.
template <bool kMasked, int L, class Chunk>
inline int RunChunks(int i, int n, const Chunk& chunk) {
    for (; i + L <= n; i += L) {
        chunk(i, L);
    }
    if (i == n) {
        return n;
    }
    if constexpr (kMasked) {
        chunk(i, n - i);
        return n;
    } else {
        if (i == 0) {
            return 0;
        }
        chunk(n - L, L);
        return n;
    }
}

/// One chunk of output at dst + i from the taps at i, in one of the three weighed patterns.
/// With a mask (T::kMasked), only the lanes the run still has are loaded and stored: a
/// masked-out lane is never read, so the loads reach no further than the plain kernel's.
template <class T, int kPattern>
inline void PlaneRowChunk(short* dst, const short* a, const short* b, typename T::V w0, typename T::V w1, int shift,
                          int i, int left) {
    using V = typename T::V;
    // Along a row, sample i + left is the last one the run reads (the second tap of its last
    // output): masked, the even load takes it in case that output is even, the odd load ends
    // on it.
    auto even_at = [&](const short* p) { return T::LoadIn(left + 1, p + i); };
    auto odd_at = [&](const short* p) { return T::LoadIn(left, p + i + 1); };
    V out;
    if constexpr (kPattern == kAcross) {
        const V even = T::MulAddPairs(even_at(a), w0);
        const V odd = T::MulAddPairs(odd_at(a), w0);
        out = T::MergeEvenOdd(even, odd, shift);
    } else if constexpr (kPattern == kDown) {
        out = WeighPairs<T>(T::LoadIn(left, a + i), T::LoadIn(left, b + i), w0, shift);
    } else {
        const V even = T::Add32(T::MulAddPairs(even_at(a), w0), T::MulAddPairs(even_at(b), w1));
        const V odd = T::Add32(T::MulAddPairs(odd_at(a), w0), T::MulAddPairs(odd_at(b), w1));
        out = T::MergeEvenOdd(even, odd, shift);
    }
    T::StoreIn(left, dst + i, out);
}

template <class T, int kPattern>
int PlaneRowLoop(short* dst, const short* a, const short* b, typename T::V w0, typename T::V w1, int shift, int n) {
    constexpr int L = T::kLanes;
    int i = 0;
    if constexpr (T::kMasked) {
        // A masked head up to the first output that starts a 64-byte line, so that each whole
        // chunk stores into one line rather than two.
        const int head = static_cast<int>((64 - (reinterpret_cast<std::uintptr_t>(dst) & 63)) & 63) / 2;
        if (head > 0) {
            i = head < n ? head : n;
            PlaneRowChunk<T, kPattern>(dst, a, b, w0, w1, shift, 0, i);
        }
    }
    return RunChunks<T::kMasked, L>(
        i, n, [&](int at, int count) { PlaneRowChunk<T, kPattern>(dst, a, b, w0, w1, shift, at, count); });
}

/// A pure move, in vectors rather than by the C library's copy: glibc's, given a row whose
/// destination lies a whole number of pages from its source (give or take a line, as between
/// two planes of one size), measured a third as fast as this loop on frames from memory.
template <class T>
int CopyRow(short* dst, const short* a, int n) {
    constexpr int L = T::kLanes;
    if (!T::kMasked && n < L) {
        std::memcpy(dst, a, static_cast<std::size_t>(n) * sizeof(short));
        return n;
    }
    int i = 0;
    for (; i + L <= n; i += L) {
        T::StoreIn(L, dst + i, T::LoadIn(L, a + i));
    }
    if (i < n) {
        // Masked, or the last whole chunk again.
        const int at = T::kMasked ? i : n - L;
        T::StoreIn(n - at, dst + at, T::LoadIn(n - at, a + at));
    }
    return n;
}

/// Writes the run, or, without masks, as much of it as whole chunks cover: all of it when it
/// is at least a chunk long, else nothing. Returns how many samples it wrote. Pure moves are
/// copied and edge columns filled, whatever their length.
template <class T>
int PlaneRowChunks(short* dst, const PlaneRowTaps& t, int n) {
    if (n <= 0) {
        return 0;
    }
    if (t.step == 0) {
        // An edge column: every sample of the run weighs the same sources.
        PlaneRowPlain(dst, t, 1);
        std::fill_n(dst + 1, n - 1, dst[0]);
        return n;
    }
    const int shift = __builtin_ctz(static_cast<unsigned>(t.divisor));
    const short* const a = t.a;
    const short* const b = t.b;
    const bool across = t.tap != 0;
    const bool down = b != a;
    if (!across && !down) {
        // The whole weight on one tap: divisor * s / divisor is s.
        return CopyRow<T>(dst, a, n);
    }
    if (across && !down) {
        return PlaneRowLoop<T, kAcross>(dst, a, b, T::Set1Pair(t.wa0, t.wa1), T::Set1Pair(0, 0), shift, n);
    }
    if (!across) {
        return PlaneRowLoop<T, kDown>(dst, a, b, T::Set1Pair(t.wa0, t.wb0), T::Set1Pair(0, 0), shift, n);
    }
    return PlaneRowLoop<T, kBoth>(dst, a, b, T::Set1Pair(t.wa0, t.wa1), T::Set1Pair(t.wb0, t.wb1), shift, n);
}

}  // namespace

// The 8-bit row (PlaneRowTaps8): a chunk is kLanes output samples, each widened to a 16-bit
// lane, weighed, rounded and narrowed back. Every sum is exact in 16 unsigned bits
// (shift/planar_kernels.h), so a lane holds it whole and no product needs 32 bits.
//
// Traits: V, kLanes, kMasked; Widen (the first `count` of kLanes bytes, zero-extended; without
// masks all of them), Narrow (the low bytes of the first `count` lanes stored), Set1, Mul, Add,
// Srl.
namespace {

template <class T, int kPattern>
inline void PlaneRow8Chunk(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, const typename T::V* w,
                           typename T::V half, int shift, int i, int left) {
    using V = typename T::V;
    V sum = T::Add(half, T::Mul(T::Widen(left, a + i), w[0]));
    if constexpr (kPattern != kDown) {
        sum = T::Add(sum, T::Mul(T::Widen(left, a + i + 1), w[1]));
    }
    if constexpr (kPattern != kAcross) {
        sum = T::Add(sum, T::Mul(T::Widen(left, b + i), w[2]));
    }
    if constexpr (kPattern == kBoth) {
        sum = T::Add(sum, T::Mul(T::Widen(left, b + i + 1), w[3]));
    }
    T::Narrow(left, dst + i, T::Srl(sum, shift));
}

template <class T, int kPattern>
int PlaneRow8Loop(std::uint8_t* dst, const PlaneRowTaps8& t, int n) {
    using V = typename T::V;
    constexpr int L = T::kLanes;
    const V w[4] = {T::Set1(t.wa0), T::Set1(t.wa1), T::Set1(t.wb0), T::Set1(t.wb1)};
    const V half = T::Set1(t.divisor / 2);
    const int shift = __builtin_ctz(static_cast<unsigned>(t.divisor));
    const std::uint8_t* const a = t.a;
    const std::uint8_t* const b = t.b;
    return RunChunks<T::kMasked, L>(
        0, n, [&](int at, int count) { PlaneRow8Chunk<T, kPattern>(dst, a, b, w, half, shift, at, count); });
}

// With a divisor of at most 128 every weight fits in a signed byte and each pair's sum,
// 255 * (its weights) <= 255 * 128, in a signed 16-bit lane, so pmaddubsw weighs two taps in
// one step without saturating; the pairs' sums then add up to at most 255 * 128 + 64 in an
// unsigned lane. A chunk is then kBytes outputs, one per byte of the vector. Along the row the
// pair is a lane of the load itself (a load at i gives the even outputs' pairs, one at i + 1
// the odd ones'); down the plane the two rows are interleaved by unpacking, which the pack back
// undoes within each 128-bit half.
//
// Pair traits (kPairs true): kBytes, LoadBytes / StoreBytes (the first `count` bytes, count
// clamped to kBytes; without masks the whole vector), Set1Weights(first, second) (the byte
// pair), MulAddBytes, UnpackLo8 / UnpackHi8, PackUs16, MergeBytes(even, odd) (even's low bytes,
// odd's low bytes above them), and Add / Srl as above.
template <class T, int kPattern>
inline void PlaneRow8PairChunk(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, typename T::V wa,
                               typename T::V wb, typename T::V half, int shift, int i, int left) {
    using V = typename T::V;
    V out;
    if constexpr (kPattern == kDown) {
        const V x0 = T::LoadBytes(left, a + i), x1 = T::LoadBytes(left, b + i);
        const V lo = T::Srl(T::Add(T::MulAddBytes(T::UnpackLo8(x0, x1), wa), half), shift);
        const V hi = T::Srl(T::Add(T::MulAddBytes(T::UnpackHi8(x0, x1), wa), half), shift);
        out = T::PackUs16(lo, hi);
    } else {
        // The even load takes the byte after the run's last output in case that output is even.
        V even = T::MulAddBytes(T::LoadBytes(left + 1, a + i), wa);
        V odd = T::MulAddBytes(T::LoadBytes(left, a + i + 1), wa);
        if constexpr (kPattern == kBoth) {
            even = T::Add(even, T::MulAddBytes(T::LoadBytes(left + 1, b + i), wb));
            odd = T::Add(odd, T::MulAddBytes(T::LoadBytes(left, b + i + 1), wb));
        }
        out = T::MergeBytes(T::Srl(T::Add(even, half), shift), T::Srl(T::Add(odd, half), shift));
    }
    T::StoreBytes(left, dst + i, out);
}

template <class T, int kPattern>
int PlaneRow8PairLoop(std::uint8_t* dst, const PlaneRowTaps8& t, int n) {
    using V = typename T::V;
    constexpr int L = T::kBytes;
    // Down the plane the pair is (a, b); along it (a, a + 1), and (b, b + 1) for the other row.
    const V wa = kPattern == kDown ? T::Set1Weights(t.wa0, t.wb0) : T::Set1Weights(t.wa0, t.wa1);
    const V wb = T::Set1Weights(t.wb0, t.wb1);
    const V half = T::Set1(t.divisor / 2);
    const int shift = __builtin_ctz(static_cast<unsigned>(t.divisor));
    // Held in locals: a byte stored through dst may alias the taps, which the compiler would
    // otherwise read again after every chunk.
    const std::uint8_t* const a = t.a;
    const std::uint8_t* const b = t.b;
    return RunChunks<T::kMasked, L>(
        0, n, [&](int at, int count) { PlaneRow8PairChunk<T, kPattern>(dst, a, b, wa, wb, half, shift, at, count); });
}

template <class T, int kPattern>
int PlaneRow8Pattern(std::uint8_t* dst, const PlaneRowTaps8& t, int n) {
    if constexpr (T::kPairs) {
        if (t.divisor <= 128) {
            const int done = PlaneRow8PairLoop<T, kPattern>(dst, t, n);
            if (done == n) {
                return n;
            }
        }
    }
    return PlaneRow8Loop<T, kPattern>(dst, t, n);
}

/// As PlaneRowChunks, for 8-bit rows.
template <class T>
int PlaneRow8Chunks(std::uint8_t* dst, const PlaneRowTaps8& t, int n) {
    if (n <= 0) {
        return 0;
    }
    if (t.step == 0) {
        PlaneRow8Plain(dst, t, 1);
        std::memset(dst + 1, dst[0], static_cast<std::size_t>(n - 1));
        return n;
    }
    const bool across = t.tap != 0;
    const bool down = t.b != t.a;
    if (!across && !down) {
        // rep movsb: glibc's memcpy, on rows a whole number of pages apart, measured half again
        // as slow on frames from memory.
        CopyBytes(dst, t.a, static_cast<std::size_t>(n));
        return n;
    }
    if (across && !down) {
        return PlaneRow8Pattern<T, kAcross>(dst, t, n);
    }
    if (!across) {
        return PlaneRow8Pattern<T, kDown>(dst, t, n);
    }
    return PlaneRow8Pattern<T, kBoth>(dst, t, n);
}

}  // namespace
