// 128-bit integer vectors for the span kernels. Included by each instruction set's file, so
// that the same code is compiled with SSE2 encodings in one and VEX encodings in another.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstdint>

namespace {

struct Vec128 {
    using V = __m128i;
    static constexpr int kLanes = 8;

    static V Load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    template <class E>
    static V LoadAligned(const E* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set1Pair(std::int16_t first, std::int16_t second) { return _mm_set1_epi32(PairBits(first, second)); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    /// mask ? b : a, lane by lane; mask lanes are all ones or all zeros.
    static V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a)); }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
#if defined(__SSSE3__)
    /// Truncating division by 16: the magnitude shifted, the sign put back.
    static V TruncDiv16(V s) { return _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(s), 4), s); }
#else
    /// Truncating division by 16: a shift rounds down, so negative sums get 15 added first.
    static V TruncDiv16(V s) { return _mm_srai_epi32(_mm_add_epi32(s, _mm_srli_epi32(_mm_srai_epi32(s, 31), 28)), 4); }
#endif
    static V Pack32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }

    static int PairBits(std::int16_t first, std::int16_t second) {
        return static_cast<int>(static_cast<std::uint16_t>(first) |
                                (static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
    }
};

}  // namespace
