// 128-bit integer vectors for the span kernels. Included by each instruction set's file, so
// that the same code is compiled with SSE2 encodings in one and VEX encodings in another.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "shift/x86/pair_bits.h"
#include "shift/x86/span_simd.h"

namespace {

struct Vec128 {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static constexpr bool kMasked = false;
    static constexpr bool kShiftTaps = false;
    static constexpr bool kPrefetchMoves = true;
    static constexpr bool kPrefetchPairRows = true;
    // Moves unrolled: one vector at a time, a 1080p frame took 1.5 times as long on Zen 5.
    static constexpr bool kUnrollMoves = true;

    static V Load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    template <class E>
    static V LoadAligned(const E* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void StoreAligned(short* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static void StreamAligned(short* p, V v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set1Pair(std::int16_t first, std::int16_t second) { return _mm_set1_epi32(PairBits(first, second)); }
    /// mask ? b : a, lane by lane; mask lanes are all ones or all zeros.
    static V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a)); }

    static V LoadBlend(int v, const short* cb, const short* cr) {
        return Select(LoadAligned(kLaneMasks<kLanes>.cr16[v]), Load(cb), Load(cr));
    }
    static V PairWeights(int v, int half, V cb_pair, V cr_pair) {
        const auto& m = kLaneMasks<kLanes>;
        return _mm_and_si128(Select(LoadAligned(m.cr32[v][half]), cb_pair, cr_pair), LoadAligned(m.chroma32[v][half]));
    }
    template <bool kZeroed>
    static V WithLuma(int v, V chroma, const short* y) {
        const V luma = LoadAligned(kLaneMasks<kLanes>.y16[v]);
        if constexpr (kZeroed) {
            return _mm_or_si128(chroma, _mm_and_si128(luma, Load(y)));
        } else {
            return Select(luma, chroma, Load(y));
        }
    }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    /// Truncating division by 16. A shift rounds down, so negative sums get 15 added first;
    /// the sums lie within +-2^19, so their top four bits are 15 exactly when they are negative.
    static V TruncDiv16(V s) { return _mm_srai_epi32(_mm_add_epi32(s, _mm_srli_epi32(s, 28)), 4); }
    static V Pack32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }

    /// The blends of a whole-pixel move: all ones where a lane takes luma, and cr.
    struct MoveMasks {
        V y[3] = {LoadAligned(kLaneMasks<kLanes>.y16[0]), LoadAligned(kLaneMasks<kLanes>.y16[1]),
                  LoadAligned(kLaneMasks<kLanes>.y16[2])};
        V cr[3] = {LoadAligned(kLaneMasks<kLanes>.cr16[0]), LoadAligned(kLaneMasks<kLanes>.cr16[1]),
                   LoadAligned(kLaneMasks<kLanes>.cr16[2])};
    };
    static V MoveLanes(const MoveMasks& m, int v, V y, V cb, V cr) {
        return Select(m.cr[v], Select(m.y[v], cb, y), cr);
    }
};

}  // namespace
