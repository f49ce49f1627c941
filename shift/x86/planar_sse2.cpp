// The SSE2 planar row kernel.
#include <emmintrin.h>

#include "shift/x86/pair_bits.h"
#include "shift/x86/planar_simd.h"
#include "shift/x86/x86_kernels.h"

namespace {

// Supplies the 128-bit operations that the shared row templates are instantiated with, one set for
// 16-bit samples and one for 8-bit, plus the two entry points that run them. Neither set has
// masks, so a weighed run shorter than 8 samples comes back unwritten and its entry point hands it
// to the plain kernel.
struct Planar128 {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static constexpr bool kMasked = false;

    static V Load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // The count is ignored: the row loop asks for 8 lanes, or 9 for an even load, and gets one
    // whole vector.
    static V LoadIn(int, const short* p) { return Load(p); }
    static void StoreIn(int, short* p, V v) { Store(p, v); }
    static V Set1Pair(int first, int second) { return _mm_set1_epi32(PairBits(first, second)); }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    /// Truncating division by 2^shift: an arithmetic shift rounds down, so negative sums get
    /// 2^shift - 1 added first.
    static V TruncShift(V s, int shift) {
        // The sign fill shifted right logically leaves 2^shift - 1 in negative lanes and 0 in
        // others. With shift 4, -17 becomes -2 and then -1, where a bare shift gives -2.
        const V bias = _mm_srl_epi32(_mm_srai_epi32(s, 31), _mm_cvtsi32_si128(32 - shift));
        return _mm_sra_epi32(_mm_add_epi32(s, bias), _mm_cvtsi32_si128(shift));
    }
    static V Pack32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
    /// The low halves of the truncated even sums' 32-bit lanes with those of the odd ones above.
    static V MergeEvenOdd(V even_sum, V odd_sum, int shift) {
        const V even = TruncShift(even_sum, shift);
        const V odd = TruncShift(odd_sum, shift);
        // Even's upper half must be cleared, or a negative result's sign bits would overwrite the
        // odd output.
        return _mm_or_si128(_mm_and_si128(even, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(odd, 16));
    }
};

struct Planar8x128 {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static constexpr bool kMasked = false;
    static constexpr bool kPairs = false;  // pmaddubsw is SSSE3

    static V Widen(int, const std::uint8_t* p) {
        // Loads just 8 bytes, so a chunk reads no further than its samples.
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static void Narrow(int, std::uint8_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static V Set1(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    // The shift is logical because a sum may pass 32767: 255 * 256 + 128 = 65408, shifted by 8,
    // gives 255.
    static V Srl(V v, int shift) { return _mm_srl_epi16(v, _mm_cvtsi32_si128(shift)); }
};

}  // namespace

void PlaneRow8Sse2(std::uint8_t* dst, const PlaneRowTaps8& taps, int n) {
    if (PlaneRow8Chunks<Planar8x128>(dst, taps, n) != n) {
        PlaneRow8Plain(dst, taps, n);
    }
}

void PlaneRowSse2(short* dst, const PlaneRowTaps& taps, int n) {
    // For a positive n the result is n or 0, never a part, so the plain kernel starts again from
    // the first sample.
    if (PlaneRowChunks<Planar128>(dst, taps, n) != n) {
        PlaneRowPlain(dst, taps, n);
    }
}
