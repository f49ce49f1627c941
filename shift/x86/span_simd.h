// The span kernels, written once over a small traits class (128-, 256- or 512-bit integer
// vectors) and compiled in each instruction set's own file.
//
// The frame is interleaved (y, cb, cr), so a vector of 16-bit lanes holds all three fields.
// Every lane of an output vector is computed by one weighted sum: cb lanes with the cb
// plane's taps and weights, cr lanes with the cr plane's, and luma lanes are copied. Lane j of
// vector v in a chunk of three vectors holds field (v * lanes + j) mod 3, so three vectors
// cover a whole number of pixels and the lane pattern repeats from chunk to chunk.
//
// Loads for output pixel i read the source pixels of its own taps only (the cb load starts
// at the y field of the same source pixel), so no load leaves the samples the plain kernel
// reads: nothing outside the frame is touched. Traits with mask registers finish a span's
// first and last pixels with masked chunks, which read and write only the lanes of those
// pixels; the others leave them to a narrower kernel. An edge column (one source pixel for
// the whole span) is read once and repeated. Prefetches may run past the frame: they read
// nothing and cannot fault.
//
// Body rows in which both planes interpolate down can go two at a time (ChunkPair): the
// source row between the two output rows serves both.
//
// A traits class T provides, for vector v of a chunk (0, 1, 2):
//   LoadBlend(v, cb, cr)          the tap: cr lanes from cr, cb (and luma) lanes from cb
//   PairWeights(v, half, cb, cr)  pmaddwd weights of the low (0) or high (1) unpack
//   WithLuma<zeroed>(v, chroma, y) chroma with its luma lanes replaced from y (zeroed: they
//                                 hold 0 already)
//   Store, StoreAligned, Unpack, MulAddPairs, Add32, TruncDiv16, Pack32, kPrefetchMoves
//   (whether pure moves fetch ahead too: see PrefetchAhead) and kPrefetchPairRows (whether a
//   pair of rows fetches ahead its middle source row and its luma rows too: see ChunkPair)
// and, when T::kMasked, the same with a mask of the lanes to touch (...In); when
// T::kShiftTaps, TapIndex and ShiftTap, which make a row's second taps out of its first.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "shift/kernels.h"

namespace {

enum Field : int { kY = 0, kCb = 1, kCr = 2 };

/// Where the lanes of each field fall, for one vector width. Unpacking interleaves within
/// 128-bit blocks: pair p of the low unpack comes from lane LoLane(p), of the high from HiLane(p).
template <int Lanes>
struct LanePattern {
    static constexpr int FieldOf(int v, int lane) { return (v * Lanes + lane) % 3; }
    static constexpr int LoLane(int p) { return (p / 4) * 8 + p % 4; }
    static constexpr int HiLane(int p) { return (p / 4) * 8 + 4 + p % 4; }
    static constexpr int PairLane(int half, int p) { return half == 0 ? LoLane(p) : HiLane(p); }
};

/// Lane masks as vectors, for traits without mask registers: all ones where a lane holds the
/// named field.
template <int Lanes>
struct LaneMasks {
    using P = LanePattern<Lanes>;
    // Each row is one vector, aligned to its width, so that it is loaded with an aligned load.
    static constexpr int kVectorBytes = Lanes * static_cast<int>(sizeof(std::int16_t));
    alignas(kVectorBytes) std::int16_t cr16[3][Lanes];     ///< 16-bit lanes that hold cr
    alignas(kVectorBytes) std::int16_t y16[3][Lanes];      ///< 16-bit lanes that hold y
    alignas(kVectorBytes) std::int32_t cr32[3][2][Lanes / 2];    ///< pair lanes after unpack lo (0) / hi (1)
    alignas(kVectorBytes) std::int32_t chroma32[3][2][Lanes / 2];

    constexpr LaneMasks() : cr16{}, y16{}, cr32{}, chroma32{} {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < Lanes; ++j) {
                cr16[v][j] = P::FieldOf(v, j) == kCr ? -1 : 0;
                y16[v][j] = P::FieldOf(v, j) == kY ? -1 : 0;
            }
            for (int half = 0; half < 2; ++half) {
                for (int p = 0; p < Lanes / 2; ++p) {
                    const int field = P::FieldOf(v, P::PairLane(half, p));
                    cr32[v][half][p] = field == kCr ? -1 : 0;
                    chroma32[v][half][p] = field != kY ? -1 : 0;
                }
            }
        }
    }
};

template <int Lanes>
inline constexpr LaneMasks<Lanes> kLaneMasks{};

/// The sources of one plane for a vector kernel: the y field of the source pixel of each tap,
/// so that output lane q reads the sample at distance q from it. Each pixel moves them on by
/// pixel_step shorts (0 for an edge column, whose samples repeat in a small buffer).
struct LaneSources {
    const short* p[4];
    int pixel_step;
};

/// The weights of kTaps taps (1, 2 or 4) for the three vectors of a chunk, and the sum they
/// make: one division per lane after the whole weighted sum.
template <class T, int kTaps>
struct ChunkMath {
    using V = typename T::V;
    static constexpr int kPairs = kTaps / 2;
    V lo[3][kPairs > 0 ? kPairs : 1];
    V hi[3][kPairs > 0 ? kPairs : 1];

    ChunkMath(const V* cb_pairs, const V* cr_pairs) {
        for (int v = 0; v < 3; ++v) {
            for (int k = 0; k < kPairs; ++k) {
                lo[v][k] = T::PairWeights(v, 0, cb_pairs[k], cr_pairs[k]);
                hi[v][k] = T::PairWeights(v, 1, cb_pairs[k], cr_pairs[k]);
            }
        }
    }

    /// Both axes from the unpacked tap pairs of the two source rows (low and high halves).
    V FromPairs(int v, V a_lo, V a_hi, V b_lo, V b_hi) const {
        const V l = T::Add32(T::MulAddPairs(a_lo, lo[v][0]), T::MulAddPairs(b_lo, lo[v][1]));
        const V h = T::Add32(T::MulAddPairs(a_hi, hi[v][0]), T::MulAddPairs(b_hi, hi[v][1]));
        return T::Pack32(T::TruncDiv16(l), T::TruncDiv16(h));
    }

    V Combine(int v, const V* s) const {
        if constexpr (kTaps == 1) {
            return s[0];
        } else {
            V l = T::MulAddPairs(T::UnpackLo16(s[0], s[1]), lo[v][0]);
            V h = T::MulAddPairs(T::UnpackHi16(s[0], s[1]), hi[v][0]);
            if constexpr (kTaps == 4) {
                l = T::Add32(l, T::MulAddPairs(T::UnpackLo16(s[2], s[3]), lo[v][1]));
                h = T::Add32(h, T::MulAddPairs(T::UnpackHi16(s[2], s[3]), hi[v][1]));
            }
            // Luma lanes carry weight 0, so the packed result is 0 there.
            return T::Pack32(T::TruncDiv16(l), T::TruncDiv16(h));
        }
    }
};

/// How far ahead of a chunk its newest source row is fetched, in shorts. The row that enters
/// the window with each output row comes from L3 or memory; fetched this far ahead it is in L1
/// by the time its loads issue (measured, not derived: nearer or farther gained less).
constexpr int kPrefetchAhead = 768;

/// Fetches the chunk's worth of the newest source row of each plane (its last tap, which
/// lies in the lower source row), kPrefetchAhead shorts ahead. A prefetch that runs past the
/// frame reads nothing and cannot fault. Pure moves fetch ahead only where T::kPrefetchMoves:
/// on Zen 5 that cut the time of the 128- and 512-bit chunks' pure moves by an eighth to a
/// third, at 1080p and 4K alike, but added a tenth to a fifth to the 256-bit ones', whose
/// moves the hardware's own prefetch keeps up with.
template <class T, int kTaps>
inline void PrefetchAhead(const LaneSources& cb, const LaneSources& cr, int cb_o, int cr_o) {
    constexpr int kLast = kTaps - 1;
    for (int line = 0; line < 3 * T::kLanes; line += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(cb.p[kLast] + cb_o + kPrefetchAhead + line), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(cr.p[kLast] + cr_o + kPrefetchAhead + line), _MM_HINT_T0);
    }
}

/// Whole chunks: every lane of the three vectors.
template <class T, bool kAligned>
struct WholeLanes {
    using V = typename T::V;
    static constexpr bool kWhole = true;
    V Load(int v, const short* cb, const short* cr) const { return T::LoadBlend(v, cb, cr); }
    template <bool kZeroed>
    V Luma(int v, V chroma, const short* y) const {
        return T::template WithLuma<kZeroed>(v, chroma, y);
    }
    void Store(int, short* p, V x) const {
        if constexpr (kAligned) {
            T::StoreAligned(p, x);
        } else {
            T::Store(p, x);
        }
    }
};

/// A chunk's pixels [first, end) only, through mask registers: other lanes are neither read
/// nor written.
template <class T>
struct SomeLanes {
    using V = typename T::V;
    static constexpr bool kWhole = false;
    using M = typename T::M;
    M valid[3];

    SomeLanes(int first, int end) {
        for (int v = 0; v < 3; ++v) {
            valid[v] = T::LaneRange(3 * first - v * T::kLanes, 3 * end - v * T::kLanes);
        }
    }
    V Load(int v, const short* cb, const short* cr) const { return T::LoadBlendIn(valid[v], v, cb, cr); }
    template <bool kZeroed>
    V Luma(int v, V chroma, const short* y) const {
        return T::WithLumaIn(valid[v], v, chroma, y);
    }
    void Store(int v, short* p, V x) const { T::StoreIn(valid[v], p, x); }
};

template <class T, int kTaps, class Lanes>
inline void Chunk(short* out, const short* y, const LaneSources& cb, const LaneSources& cr, int pixel,
                  const ChunkMath<T, kTaps>& math, const Lanes& lanes) {
    const int cb_o = pixel * cb.pixel_step;
    const int cr_o = pixel * cr.pixel_step;
    const int o_px = 3 * pixel;
    if constexpr (Lanes::kWhole && (kTaps > 1 || T::kPrefetchMoves)) {
        PrefetchAhead<T, kTaps>(cb, cr, cb_o, cr_o);
    }
    for (int v = 0; v < 3; ++v) {
        const int o = v * T::kLanes;
        typename T::V s[kTaps];
        for (int k = 0; k < kTaps; ++k) {
            s[k] = lanes.Load(v, cb.p[k] + cb_o + o, cr.p[k] + cr_o + o);
        }
        // A pure move carries the source's luma lanes along; the sums put 0 there.
        const typename T::V chroma = math.Combine(v, s);
        lanes.Store(v, out + o_px + o, lanes.template Luma<(kTaps > 1)>(v, chroma, y + o_px + o));
    }
}

/// Second taps along the row taken from the first taps instead of loaded again: lane j of
/// vector v's second tap is lane j + tap of its first taps and those of vector v + 1, with
/// tap the lane's plane's (3, or 0 for a plane that does not interpolate across).
template <class T>
struct RowShift {
    typename T::V index[2];

    RowShift(int cb_tap, int cr_tap) : index{} {
        if constexpr (T::kShiftTaps) {
            index[0] = T::TapIndex(0, cb_tap, cr_tap);
            index[1] = T::TapIndex(1, cb_tap, cr_tap);
        }
    }
};

/// A whole chunk whose second taps lie along the row (p[1] = p[0] + tap, p[3] = p[2] + tap):
/// vectors 0 and 1 permute theirs out of first taps already loaded; vector 2 would need the
/// next chunk's, which may lie past the span, so it loads its own.
template <class T, int kTaps, bool kAligned>
inline void ChunkAlongRow(short* out, const short* y, const LaneSources& cb, const LaneSources& cr, int pixel,
                          const ChunkMath<T, kTaps>& math, const RowShift<T>& shift) {
    using V = typename T::V;
    constexpr int kRows = kTaps / 2;
    constexpr int L = T::kLanes;
    const int cb_o = pixel * cb.pixel_step;
    const int cr_o = pixel * cr.pixel_step;
    const int o_px = 3 * pixel;
    PrefetchAhead<T, kTaps>(cb, cr, cb_o, cr_o);
    V first[kRows][3];
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < 3; ++v) {
            first[r][v] = T::LoadBlend(v, cb.p[2 * r] + cb_o + v * L, cr.p[2 * r] + cr_o + v * L);
        }
    }
    for (int v = 0; v < 3; ++v) {
        const int o = v * L;
        V s[kTaps];
        for (int r = 0; r < kRows; ++r) {
            s[2 * r] = first[r][v];
            s[2 * r + 1] = v < 2 ? T::ShiftTap(first[r][v], first[r][v + 1], shift.index[v])
                                 : T::LoadBlend(v, cb.p[2 * r + 1] + cb_o + o, cr.p[2 * r + 1] + cr_o + o);
        }
        WholeLanes<T, kAligned>{}.Store(v, out + o_px + o, T::template WithLuma<true>(v, math.Combine(v, s), y + o_px + o));
    }
}

/// Two output rows of one whole chunk from three source rows, for spans whose planes both
/// interpolate down (p[0] and p[0] + stride are the two source rows of the first output row,
/// p[0] + stride and p[0] + 2 stride those of the second): the middle row is loaded, and for
/// four taps unpacked, once for both. kTaps 4 takes the second taps along the row as p[1].
/// Both source rows below the first are new to the pair, and so are its two luma rows; where
/// T::kPrefetchPairRows all of them are fetched ahead, not the lowest source row alone: on Zen 5
/// the 512-bit quarter pass at 4K then took half the time and the 128-bit one 0.9 of it, but
/// the 256-bit one 1.05 to 1.1 times as long, in cache and from memory alike.
template <class T, int kTaps, bool kAligned1, bool kLoadByVector = false>
inline void ChunkPair(short* out, const short* y, std::ptrdiff_t stride, const LaneSources& cb,
                      const LaneSources& cr, int pixel, const ChunkMath<T, kTaps>& math, const RowShift<T>* shift) {
    using V = typename T::V;
    constexpr int L = T::kLanes;
    const int cb_o = 3 * pixel;
    const int cr_o = 3 * pixel;
    const int o_px = 3 * pixel;
    PrefetchAhead<T, 1>({{cb.p[0] + 2 * stride}, 3}, {{cr.p[0] + 2 * stride}, 3}, cb_o, cr_o);
    if constexpr (T::kPrefetchPairRows) {
        PrefetchAhead<T, 1>({{cb.p[0] + stride}, 3}, {{cr.p[0] + stride}, 3}, cb_o, cr_o);
        PrefetchAhead<T, 1>({{y}, 3}, {{y + stride}, 3}, o_px, o_px);
    }
    // With kLoadByVector (two taps only) each vector's three rows are loaded as that vector is
    // computed, not all nine first: the 32-bit build then keeps them in its eight vector
    // registers instead of spilling them (152 instructions a chunk to 142, a tenth faster from
    // memory). Four taps permute their second taps out of the next vector's rows.
    static_assert(!kLoadByVector || kTaps == 2, "four taps need the next vector's rows loaded");
    constexpr bool kByVector = kLoadByVector;
    V first[3][3];
    for (int r = 0; r < 3 && !kByVector; ++r) {
        for (int v = 0; v < 3; ++v) {
            first[r][v] = T::LoadBlend(v, cb.p[0] + r * stride + cb_o + v * L, cr.p[0] + r * stride + cr_o + v * L);
        }
    }
    for (int v = 0; v < 3; ++v) {
        const int o = v * L;
        for (int r = 0; r < 3 && kByVector; ++r) {
            first[r][v] = T::LoadBlend(v, cb.p[0] + r * stride + cb_o + o, cr.p[0] + r * stride + cr_o + o);
        }
        V row0, row1;
        if constexpr (kTaps == 4) {
            V lo[3], hi[3];
            for (int r = 0; r < 3; ++r) {
                V second;
                if constexpr (T::kShiftTaps) {
                    second = v < 2 ? T::ShiftTap(first[r][v], first[r][v + 1], shift->index[v])
                                   : T::LoadBlend(v, cb.p[1] + r * stride + cb_o + o, cr.p[1] + r * stride + cr_o + o);
                } else {
                    second = T::LoadBlend(v, cb.p[1] + r * stride + cb_o + o, cr.p[1] + r * stride + cr_o + o);
                }
                lo[r] = T::UnpackLo16(first[r][v], second);
                hi[r] = T::UnpackHi16(first[r][v], second);
            }
            row0 = math.FromPairs(v, lo[0], hi[0], lo[1], hi[1]);
            row1 = math.FromPairs(v, lo[1], hi[1], lo[2], hi[2]);
        } else {
            const V s0[2] = {first[0][v], first[1][v]};
            const V s1[2] = {first[1][v], first[2][v]};
            row0 = math.Combine(v, s0);
            row1 = math.Combine(v, s1);
        }
        T::StoreAligned(out + o_px + o, T::template WithLuma<true>(v, row0, y + o_px + o));
        WholeLanes<T, kAligned1>{}.Store(v, out + stride + o_px + o,
                                         T::template WithLuma<true>(v, row1, y + stride + o_px + o));
    }
}

/// Pixels the whole-chunk loop covers of n, for traits without masks.
template <class T>
constexpr int CoveredPixels(int n) {
    return n / T::kLanes * T::kLanes;
}

/// Pixels before the first one whose output starts on a kBytes boundary (a power of two).
template <int kBytes>
int PixelsToBoundary(const short* out) {
    constexpr int kShorts = kBytes / 2;
    constexpr int kInverse3 = [] {
        int i = 1;
        while (3 * i % kShorts != 1) {
            ++i;
        }
        return i;
    }();
    // Three shorts a pixel: the k with 3 k = -misalignment (in shorts) modulo the vector.
    const int misalign = static_cast<int>(reinterpret_cast<std::uintptr_t>(out) / 2 % kShorts);
    return (kShorts - misalign) % kShorts * kInverse3 % kShorts;
}

/// Pixels before the first one whose output starts on a vector boundary.
template <class T>
int PixelsToAlignment(const short* out) {
    return PixelsToBoundary<static_cast<int>(sizeof(typename T::V))>(out);
}

/// Runs the chunks of one tap pattern over the span and returns the number of pixels done.
template <class T, int kTaps>
int RunChunks(PIXEL_YC* dst, const PIXEL_YC* luma, const LaneSources& cb, const LaneSources& cr,
              const ChunkMath<T, kTaps>& math, int n, const RowShift<T>* along_row = nullptr) {
    short* out = &dst->y;
    const short* y = &luma->y;
    constexpr int L = T::kLanes;
    if constexpr (T::kMasked) {
        // A masked head up to the first aligned store, aligned whole chunks, a masked tail.
        int head = PixelsToAlignment<T>(out);
        head = head < n ? head : n;
        if (head > 0) {
            Chunk<T, kTaps>(out, y, cb, cr, 0, math, SomeLanes<T>(0, head));
        }
        int i = head;
        if constexpr (kTaps > 1 && T::kShiftTaps) {
            if (along_row != nullptr) {
                for (; i + L <= n; i += L) {
                    ChunkAlongRow<T, kTaps, true>(out, y, cb, cr, i, math, *along_row);
                }
            }
        }
        for (; i + L <= n; i += L) {
            Chunk<T, kTaps>(out, y, cb, cr, i, math, WholeLanes<T, true>{});
        }
        if (i < n) {
            Chunk<T, kTaps>(out, y, cb, cr, i, math, SomeLanes<T>(0, n - i));
        }
        return n;
    } else {
        const int covered = CoveredPixels<T>(n);
        if constexpr (kTaps > 1 && T::kShiftTaps) {
            if (along_row != nullptr) {
                for (int i = 0; i < covered; i += L) {
                    ChunkAlongRow<T, kTaps, false>(out, y, cb, cr, i, math, *along_row);
                }
                return covered;
            }
        }
        for (int i = 0; i < covered; i += L) {
            Chunk<T, kTaps>(out, y, cb, cr, i, math, WholeLanes<T, false>{});
        }
        return covered;
    }
}

inline bool Interpolates(const PlaneTaps& t, bool across) { return across ? t.tap != 0 : t.b != t.a; }

// A chunk's worth of shorts, and one pixel more for a second tap, in whole blocks of 24 shorts
// (8 pixels, 48 bytes).
constexpr int kRepeatBlock = 24;
template <class T>
constexpr int kRepeat = (3 * T::kLanes + 3 + kRepeatBlock - 1) / kRepeatBlock * kRepeatBlock;

/// One plane's two source rows as vector sources: the y field of the first source pixel,
/// so that lane q reads the sample at distance q from it. An edge column reads one pixel for
/// every output pixel; its three samples are repeated into `repeat` and read from there.
template <class T>
struct PlaneRows {
    const short* a;
    const short* b;
    int pixel_step;

    /// `n` is the span's length: a span shorter than a chunk reads only its own pixels' worth
    /// of the repeat, and border spans are often a pixel or two wide.
    PlaneRows(const PlaneTaps& t, int field, short (*repeat)[kRepeat<T>], int n) {
        if (t.step != 0) {
            a = t.a - field;
            b = t.b - field;
            pixel_step = 3;
            return;
        }
        const int count = 3 * (n < T::kLanes ? n : T::kLanes) + 3;
        Repeat(t.a - field, repeat[0], count);
        a = repeat[0];
        b = repeat[0];
        if (t.b != t.a) {
            Repeat(t.b - field, repeat[1], count);
            b = repeat[1];
        }
        pixel_step = 0;
    }

    static void Repeat(const short* pixel, short* out, int count) {
        // One block of whole pixels that is also a whole number of 16-byte words, then copies
        // of it that the compiler makes with vector moves.
        for (int i = 0; i < kRepeatBlock; ++i) {
            out[i] = pixel[i % 3];
        }
        for (int i = kRepeatBlock; i < count; i += kRepeatBlock) {
            std::memcpy(out + i, out, sizeof(short) * kRepeatBlock);
        }
    }
};

template <class T>
inline typename T::V WeightPair(int first, int second) {
    return T::Set1Pair(static_cast<std::int16_t>(first), static_cast<std::int16_t>(second));
}

/// Runs the kernel that fits this span's tap pattern over as many pixels as the traits
/// allow (all of them with masks, whole chunks without) and returns the number done.
template <class T>
int SpanChunks(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    using V = typename T::V;
    if (n <= 0 || (!T::kMasked && n < T::kLanes)) {
        return 0;
    }
    alignas(sizeof(typename T::V)) short repeat[2][2][kRepeat<T>];
    const PlaneRows<T> cbr(cb, kCb, repeat[0], n);
    const PlaneRows<T> crr(cr, kCr, repeat[1], n);
    const bool cb_h = Interpolates(cb, true), cb_v = Interpolates(cb, false);
    const bool cr_h = Interpolates(cr, true), cr_v = Interpolates(cr, false);
    if (!cb_h && !cb_v && !cr_h && !cr_v) {
        const V none[1] = {};
        return RunChunks<T, 1>(dst, luma, {{cbr.a}, cbr.pixel_step}, {{crr.a}, crr.pixel_step},
                               ChunkMath<T, 1>(none, none), n);
    }
    if (!(cb_h && cb_v) && !(cr_h && cr_v)) {
        // One source pair per plane: along the row when it interpolates across, else down.
        const LaneSources cb_src{{cbr.a, cb_h ? cbr.a + cb.tap : cbr.b}, cbr.pixel_step};
        const LaneSources cr_src{{crr.a, cr_h ? crr.a + cr.tap : crr.b}, crr.pixel_step};
        const V cb_w[1] = {WeightPair<T>(cb.wa0, cb_h ? cb.wa1 : cb.wb0)};
        const V cr_w[1] = {WeightPair<T>(cr.wa0, cr_h ? cr.wa1 : cr.wb0)};
        if constexpr (T::kShiftTaps) {
            if ((cb_h || !cb_v) && (cr_h || !cr_v)) {
                const RowShift<T> along_row(cb.tap, cr.tap);
                return RunChunks<T, 2>(dst, luma, cb_src, cr_src, ChunkMath<T, 2>(cb_w, cr_w), n, &along_row);
            }
        }
        return RunChunks<T, 2>(dst, luma, cb_src, cr_src, ChunkMath<T, 2>(cb_w, cr_w), n);
    }
    const LaneSources cb_src{{cbr.a, cbr.a + cb.tap, cbr.b, cbr.b + cb.tap}, cbr.pixel_step};
    const LaneSources cr_src{{crr.a, crr.a + cr.tap, crr.b, crr.b + cr.tap}, crr.pixel_step};
    const V cb_w[2] = {WeightPair<T>(cb.wa0, cb.wa1), WeightPair<T>(cb.wb0, cb.wb1)};
    const V cr_w[2] = {WeightPair<T>(cr.wa0, cr.wa1), WeightPair<T>(cr.wb0, cr.wb1)};
    if constexpr (T::kShiftTaps) {
        const RowShift<T> along_row(cb.tap, cr.tap);
        return RunChunks<T, 4>(dst, luma, cb_src, cr_src, ChunkMath<T, 4>(cb_w, cr_w), n, &along_row);
    }
    return RunChunks<T, 4>(dst, luma, cb_src, cr_src, ChunkMath<T, 4>(cb_w, cr_w), n);
}

/// Whether the pair loop of traits with mask registers (the 512-bit level) moves its pointers
/// on a chunk at a time (PairChunksMoving): in the 32-bit build alone. Natively the same loop
/// is a quarter shorter too, and faster in cache, but took 1.05 to 1.1 times as long at 1080p
/// and 4K on Zen 5.
constexpr bool kPairPointersMove = sizeof(void*) == 4;

/// The whole chunks of a pair of rows from pixel i on, the pointers moved on a chunk at a time
/// and the taps along the row as constants, so that every address is a pointer, the stride and
/// a displacement. The 32-bit build, with seven general registers, otherwise rebuilt each row's
/// pointer and each prefetch address on the stack for every chunk: this took its 512-bit
/// quarter loop from about 300 instructions to 205 and its extreme one from 236 to 152. Its
/// 256-bit loop, whose blends take their masks from vector registers, spilled more vectors in
/// this shape and keeps the other.
template <class T, int kTaps, int kCbTap, int kCrTap, bool kAligned1>
int PairChunksMoving(short* out, const short* y, std::ptrdiff_t stride, const short* cb, const short* cr, int i,
                     int n, const ChunkMath<T, kTaps>& math, const RowShift<T>* shift) {
    constexpr int L = T::kLanes;
    const int o = 3 * i;
    out += o;
    y += o;
    cb += o;
    cr += o;
    for (; i + L <= n; i += L) {
        ChunkPair<T, kTaps, kAligned1, kTaps == 2>(out, y, stride, {{cb, cb + kCbTap}, 3}, {{cr, cr + kCrTap}, 3}, 0,
                                                   math, shift);
        out += 3 * L;
        y += 3 * L;
        cb += 3 * L;
        cr += 3 * L;
    }
    return i;
}

/// PairChunksMoving for four taps: the planes' taps along the row (3 or 0) as constants.
template <class T, bool kAligned1>
int PairChunksMoving4(short* out, const short* y, std::ptrdiff_t stride, const short* cb, const short* cr, int i,
                      int n, int cb_tap, int cr_tap, const ChunkMath<T, 4>& math, const RowShift<T>* shift) {
    if (cb_tap != 0 && cr_tap != 0) {
        return PairChunksMoving<T, 4, 3, 3, kAligned1>(out, y, stride, cb, cr, i, n, math, shift);
    }
    if (cb_tap != 0) {
        return PairChunksMoving<T, 4, 3, 0, kAligned1>(out, y, stride, cb, cr, i, n, math, shift);
    }
    return PairChunksMoving<T, 4, 0, 3, kAligned1>(out, y, stride, cb, cr, i, n, math, shift);
}

/// Whole aligned chunks of a pair of rows (see ChunkPair); returns the pixels [first, end)
/// done in both rows, and the caller finishes the rest row by row. Both planes must
/// interpolate down and move along the row.
template <class T>
void SpanPairChunks(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                    std::ptrdiff_t stride_px, int* first, int* end) {
    using V = typename T::V;
    constexpr int L = T::kLanes;
    short* out = &dst->y;
    const short* y = &luma->y;
    const std::ptrdiff_t stride = 3 * stride_px;
    int head = PixelsToAlignment<T>(out);
    head = head < n ? head : n;
    *first = head;
    *end = head;
    if (head + L > n) {
        return;
    }
    const LaneSources cb_src{{cb.a - kCb, cb.a - kCb + cb.tap}, 3};
    const LaneSources cr_src{{cr.a - kCr, cr.a - kCr + cr.tap}, 3};
    const bool aligned1 = stride * 2 % static_cast<std::ptrdiff_t>(sizeof(V)) == 0;
    int i = head;
    if (Interpolates(cb, true) || Interpolates(cr, true)) {
        const V cb_w[2] = {WeightPair<T>(cb.wa0, cb.wa1), WeightPair<T>(cb.wb0, cb.wb1)};
        const V cr_w[2] = {WeightPair<T>(cr.wa0, cr.wa1), WeightPair<T>(cr.wb0, cr.wb1)};
        const ChunkMath<T, 4> math(cb_w, cr_w);
        const RowShift<T> shift(cb.tap, cr.tap);
        if constexpr (T::kMasked && kPairPointersMove) {
            *end = aligned1 ? PairChunksMoving4<T, true>(out, y, stride, cb_src.p[0], cr_src.p[0], i, n, cb.tap,
                                                         cr.tap, math, &shift)
                            : PairChunksMoving4<T, false>(out, y, stride, cb_src.p[0], cr_src.p[0], i, n, cb.tap,
                                                          cr.tap, math, &shift);
            return;
        }
        for (; i + L <= n; i += L) {
            if (aligned1) {
                ChunkPair<T, 4, true>(out, y, stride, cb_src, cr_src, i, math, &shift);
            } else {
                ChunkPair<T, 4, false>(out, y, stride, cb_src, cr_src, i, math, &shift);
            }
        }
    } else {
        const V cb_w[1] = {WeightPair<T>(cb.wa0, cb.wb0)};
        const V cr_w[1] = {WeightPair<T>(cr.wa0, cr.wb0)};
        const ChunkMath<T, 2> math(cb_w, cr_w);
        if constexpr (T::kMasked && kPairPointersMove) {
            *end = aligned1 ? PairChunksMoving<T, 2, 0, 0, true>(out, y, stride, cb_src.p[0], cr_src.p[0], i, n,
                                                                 math, nullptr)
                            : PairChunksMoving<T, 2, 0, 0, false>(out, y, stride, cb_src.p[0], cr_src.p[0], i, n,
                                                                  math, nullptr);
            return;
        }
        for (; i + L <= n; i += L) {
            if (aligned1) {
                ChunkPair<T, 2, true>(out, y, stride, cb_src, cr_src, i, math, nullptr);
            } else {
                ChunkPair<T, 2, false>(out, y, stride, cb_src, cr_src, i, math, nullptr);
            }
        }
    }
    *end = i;
}

/// The taps of the same plane advanced by `pixels` output pixels.
inline PlaneTaps Advance(const PlaneTaps& t, int pixels) {
    PlaneTaps next = t;
    next.a += t.step * pixels;
    next.b += t.step * pixels;
    return next;
}

}  // namespace
