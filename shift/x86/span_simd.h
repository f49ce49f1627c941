// The span kernels for one vector width, written once over a small traits class (128- or
// 256-bit integer vectors) and compiled in each instruction set's own file.
//
// The frame is interleaved (y, cb, cr), so a vector of 16-bit lanes holds all three fields.
// Every lane of an output vector is computed by one weighted sum: cb lanes with the cb
// plane's taps and weights, cr lanes with the cr plane's, and luma lanes are copied. Lane j of
// vector v in a chunk of three vectors holds field (v * lanes + j) mod 3, so three vectors
// cover a whole number of pixels and the lane pattern repeats from chunk to chunk.
//
// Loads for output pixel i read the source pixels of its own taps only (the cb load starts
// at the y field of the same source pixel), so no load leaves the samples the plain kernel
// reads: nothing outside the frame is touched, and spans that end mid-vector finish in the
// narrower or plain kernel. An edge column (one source pixel for the whole span) is read once
// and repeated.
#pragma once

#include <cstdint>

#include "shift/kernels.h"

namespace {

enum Field : int { kY = 0, kCb = 1, kCr = 2 };

/// Lane masks for one vector width: all ones where a lane holds the named field. Each row is
/// one vector, aligned to its width, so that it is loaded with an aligned load.
template <int Lanes>
struct LaneMasks {
    static constexpr int kVectorBytes = Lanes * static_cast<int>(sizeof(std::int16_t));
    alignas(kVectorBytes) std::int16_t cr16[3][Lanes];     ///< 16-bit lanes that hold cr
    alignas(kVectorBytes) std::int16_t y16[3][Lanes];      ///< 16-bit lanes that hold y
    alignas(kVectorBytes) std::int32_t cr32[3][2][Lanes / 2];    ///< pair lanes after unpack lo (0) / hi (1)
    alignas(kVectorBytes) std::int32_t chroma32[3][2][Lanes / 2];

    // Unpacking interleaves within 128-bit halves: pair p of the low unpack comes from lane
    // LoLane(p), of the high unpack from HiLane(p).
    static constexpr int LoLane(int p) { return (p / 4) * 8 + p % 4; }
    static constexpr int HiLane(int p) { return (p / 4) * 8 + 4 + p % 4; }

    constexpr LaneMasks() : cr16{}, y16{}, cr32{}, chroma32{} {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < Lanes; ++j) {
                const int field = (v * Lanes + j) % 3;
                cr16[v][j] = field == kCr ? -1 : 0;
                y16[v][j] = field == kY ? -1 : 0;
            }
            for (int half = 0; half < 2; ++half) {
                for (int p = 0; p < Lanes / 2; ++p) {
                    const int lane = half == 0 ? LoLane(p) : HiLane(p);
                    const int field = (v * Lanes + lane) % 3;
                    cr32[v][half][p] = field == kCr ? -1 : 0;
                    chroma32[v][half][p] = field != kY ? -1 : 0;
                }
            }
        }
    }
};

/// Per-lane weights of one vector of a chunk, as pmaddwd pairs for the low and high unpack.
template <class T>
struct PairWeights {
    typename T::V lo;
    typename T::V hi;
};

template <class T>
inline PairWeights<T> LaneWeights(int v, typename T::V cb_pair, typename T::V cr_pair) {
    static constexpr LaneMasks<T::kLanes> masks{};
    PairWeights<T> w;
    w.lo = T::And(T::Select(T::LoadAligned(masks.cr32[v][0]), cb_pair, cr_pair), T::LoadAligned(masks.chroma32[v][0]));
    w.hi = T::And(T::Select(T::LoadAligned(masks.cr32[v][1]), cb_pair, cr_pair), T::LoadAligned(masks.chroma32[v][1]));
    return w;
}

template <class T>
inline typename T::V WeightPair(int first, int second) {
    return T::Set1Pair(static_cast<std::int16_t>(first), static_cast<std::int16_t>(second));
}

template <class T>
inline typename T::V DivideBy16(typename T::V s) {
    return T::TruncDiv16(s);
}

/// The sources of one plane for a vector kernel, offset so that output lane q of the first
/// chunk reads lane q; each chunk moves them on by chunk_step shorts (0 for an edge column,
/// whose samples repeat in a small buffer).
struct LaneSources {
    const short* p[4];
    int chunk_step;
};

/// Pixels the kernel covers of n: whole chunks only.
template <class T>
constexpr int CoveredPixels(int n) {
    return n / T::kLanes * T::kLanes;
}

/// Source k of vector v of the chunk: cr lanes from the cr plane's source, the others from
/// the cb plane's (luma lanes carry weight 0, or are replaced by luma).
template <class T>
inline typename T::V BlendedTap(typename T::V cr_lanes, const LaneSources& cb, const LaneSources& cr, int k,
                                int cb_o, int cr_o, int o) {
    return T::Select(cr_lanes, T::Load(cb.p[k] + cb_o + o), T::Load(cr.p[k] + cr_o + o));
}

/// Stores a vector of chroma whose luma lanes are 0, with the luma of the same lanes put in.
template <class T>
inline void StoreWithLuma(short* out, const short* y, typename T::V luma_lanes, typename T::V chroma) {
    T::Store(out, T::Or(chroma, T::And(luma_lanes, T::Load(y))));
}

// Every weight 16 on one tap: pure moves (whole-pixel offsets, or none).
template <class T>
void SpanMove(PIXEL_YC* dst, const PIXEL_YC* luma, const LaneSources& cb, const LaneSources& cr, int n) {
    static constexpr LaneMasks<T::kLanes> masks{};
    short* out = &dst->y;
    const short* y = &luma->y;
    const int shorts = 3 * CoveredPixels<T>(n);
    for (int q = 0, cb_o = 0, cr_o = 0; q < shorts; q += 3 * T::kLanes, cb_o += cb.chunk_step, cr_o += cr.chunk_step) {
        for (int v = 0; v < 3; ++v) {
            const int o = v * T::kLanes;
            const typename T::V chroma = BlendedTap<T>(T::LoadAligned(masks.cr16[v]), cb, cr, 0, cb_o, cr_o, o);
            T::Store(out + q + o, T::Select(T::LoadAligned(masks.y16[v]), chroma, T::Load(y + q + o)));
        }
    }
}

// Two taps per plane (one axis interpolated, or a plane that only moves): weights sum to 16.
template <class T>
void SpanTwoTap(PIXEL_YC* dst, const PIXEL_YC* luma, const LaneSources& cb, const LaneSources& cr,
                typename T::V cb_pair, typename T::V cr_pair, int n) {
    static constexpr LaneMasks<T::kLanes> masks{};
    const PairWeights<T> w[3] = {LaneWeights<T>(0, cb_pair, cr_pair), LaneWeights<T>(1, cb_pair, cr_pair),
                                 LaneWeights<T>(2, cb_pair, cr_pair)};
    short* out = &dst->y;
    const short* y = &luma->y;
    const int shorts = 3 * CoveredPixels<T>(n);
    for (int q = 0, cb_o = 0, cr_o = 0; q < shorts; q += 3 * T::kLanes, cb_o += cb.chunk_step, cr_o += cr.chunk_step) {
        for (int v = 0; v < 3; ++v) {
            const int o = v * T::kLanes;
            const typename T::V sel = T::LoadAligned(masks.cr16[v]);
            const typename T::V s0 = BlendedTap<T>(sel, cb, cr, 0, cb_o, cr_o, o);
            const typename T::V s1 = BlendedTap<T>(sel, cb, cr, 1, cb_o, cr_o, o);
            const typename T::V lo = DivideBy16<T>(T::MulAddPairs(T::UnpackLo16(s0, s1), w[v].lo));
            const typename T::V hi = DivideBy16<T>(T::MulAddPairs(T::UnpackHi16(s0, s1), w[v].hi));
            // Luma lanes carry weight 0, so the packed result is 0 there.
            const typename T::V chroma = T::Pack32(lo, hi);
            StoreWithLuma<T>(out + q + o, y + q + o, T::LoadAligned(masks.y16[v]), chroma);
        }
    }
}

// Four taps per plane: both axes interpolated.
template <class T>
void SpanFourTap(PIXEL_YC* dst, const PIXEL_YC* luma, const LaneSources& cb, const LaneSources& cr,
                 typename T::V cb_a, typename T::V cr_a, typename T::V cb_b, typename T::V cr_b, int n) {
    static constexpr LaneMasks<T::kLanes> masks{};
    const PairWeights<T> wa[3] = {LaneWeights<T>(0, cb_a, cr_a), LaneWeights<T>(1, cb_a, cr_a),
                                  LaneWeights<T>(2, cb_a, cr_a)};
    const PairWeights<T> wb[3] = {LaneWeights<T>(0, cb_b, cr_b), LaneWeights<T>(1, cb_b, cr_b),
                                  LaneWeights<T>(2, cb_b, cr_b)};
    short* out = &dst->y;
    const short* y = &luma->y;
    const int shorts = 3 * CoveredPixels<T>(n);
    for (int q = 0, cb_o = 0, cr_o = 0; q < shorts; q += 3 * T::kLanes, cb_o += cb.chunk_step, cr_o += cr.chunk_step) {
        for (int v = 0; v < 3; ++v) {
            const int o = v * T::kLanes;
            const typename T::V sel = T::LoadAligned(masks.cr16[v]);
            const typename T::V a0 = BlendedTap<T>(sel, cb, cr, 0, cb_o, cr_o, o);
            const typename T::V a1 = BlendedTap<T>(sel, cb, cr, 1, cb_o, cr_o, o);
            const typename T::V b0 = BlendedTap<T>(sel, cb, cr, 2, cb_o, cr_o, o);
            const typename T::V b1 = BlendedTap<T>(sel, cb, cr, 3, cb_o, cr_o, o);
            const typename T::V lo = T::Add32(T::MulAddPairs(T::UnpackLo16(a0, a1), wa[v].lo),
                                              T::MulAddPairs(T::UnpackLo16(b0, b1), wb[v].lo));
            const typename T::V hi = T::Add32(T::MulAddPairs(T::UnpackHi16(a0, a1), wa[v].hi),
                                              T::MulAddPairs(T::UnpackHi16(b0, b1), wb[v].hi));
            const typename T::V chroma = T::Pack32(DivideBy16<T>(lo), DivideBy16<T>(hi));
            StoreWithLuma<T>(out + q + o, y + q + o, T::LoadAligned(masks.y16[v]), chroma);
        }
    }
}

inline bool Interpolates(const PlaneTaps& t, bool across) { return across ? t.tap != 0 : t.b != t.a; }

/// One plane's two source rows as vector sources: the y field of the first source pixel,
/// so that lane q reads the sample at distance q from it. An edge column reads one pixel for
/// every output pixel; its three samples are repeated into `repeat` and read from there.
// A chunk's worth of shorts, and one pixel more for a second tap.
template <class T>
constexpr int kRepeat = 3 * T::kLanes + 3;

template <class T>
struct PlaneRows {
    const short* a;
    const short* b;
    int chunk_step;

    PlaneRows(const PlaneTaps& t, int field, short (*repeat)[kRepeat<T>]) {
        if (t.step != 0) {
            a = t.a - field;
            b = t.b - field;
            chunk_step = 3 * T::kLanes;
            return;
        }
        Repeat(t.a - field, repeat[0]);
        Repeat(t.b - field, repeat[1]);
        a = repeat[0];
        b = t.b == t.a ? repeat[0] : repeat[1];
        chunk_step = 0;
    }

    static void Repeat(const short* pixel, short* out) {
        for (int i = 0; i < kRepeat<T>; ++i) {
            out[i] = pixel[i % 3];
        }
    }
};

/// Runs the widest kernel that fits this span's tap pattern over the whole chunks of the span
/// and returns the number of pixels done.
template <class T>
int SpanChunks(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    if (n < T::kLanes) {
        return 0;
    }
    alignas(sizeof(typename T::V)) short repeat[2][2][kRepeat<T>];
    const PlaneRows<T> cbr(cb, kCb, repeat[0]);
    const PlaneRows<T> crr(cr, kCr, repeat[1]);
    const bool cb_h = Interpolates(cb, true), cb_v = Interpolates(cb, false);
    const bool cr_h = Interpolates(cr, true), cr_v = Interpolates(cr, false);
    if (!cb_h && !cb_v && !cr_h && !cr_v) {
        SpanMove<T>(dst, luma, {{cbr.a}, cbr.chunk_step}, {{crr.a}, crr.chunk_step}, n);
    } else if (!(cb_h && cb_v) && !(cr_h && cr_v)) {
        // One source pair per plane: along the row when it interpolates across, else down.
        const LaneSources cb_src{{cbr.a, cb_h ? cbr.a + cb.tap : cbr.b}, cbr.chunk_step};
        const LaneSources cr_src{{crr.a, cr_h ? crr.a + cr.tap : crr.b}, crr.chunk_step};
        SpanTwoTap<T>(dst, luma, cb_src, cr_src, WeightPair<T>(cb.wa0, cb_h ? cb.wa1 : cb.wb0),
                      WeightPair<T>(cr.wa0, cr_h ? cr.wa1 : cr.wb0), n);
    } else {
        const LaneSources cb_src{{cbr.a, cbr.a + cb.tap, cbr.b, cbr.b + cb.tap}, cbr.chunk_step};
        const LaneSources cr_src{{crr.a, crr.a + cr.tap, crr.b, crr.b + cr.tap}, crr.chunk_step};
        SpanFourTap<T>(dst, luma, cb_src, cr_src, WeightPair<T>(cb.wa0, cb.wa1), WeightPair<T>(cr.wa0, cr.wa1),
                       WeightPair<T>(cb.wb0, cb.wb1), WeightPair<T>(cr.wb0, cr.wb1), n);
    }
    return CoveredPixels<T>(n);
}

/// The taps of the same plane advanced by `pixels` output pixels.
inline PlaneTaps Advance(const PlaneTaps& t, int pixels) {
    PlaneTaps next = t;
    next.a += t.step * pixels;
    next.b += t.step * pixels;
    return next;
}

}  // namespace
