// The AVX-512 planar row kernel (F, BW, VL): 512-bit chunks of 32 samples, and a masked chunk
// for the run's last samples, so that no run falls back to a narrower kernel.
#include <immintrin.h>

#include <cstdint>

#include "shift/x86/pair_bits.h"
#include "shift/x86/planar_simd.h"
#include "shift/x86/x86_kernels.h"

namespace {

struct Planar512 {
    using V = __m512i;
    using M = __mmask32;
    static constexpr int kLanes = 32;
    static constexpr bool kMasked = true;
    static constexpr __mmask16 kAll16 = 0xFFFF;

    /// The first `count` lanes, count clamped to 0 .. 32.
    static M Lanes(int count) {
        return count >= 32 ? ~M{0} : static_cast<M>((std::uint32_t{1} << (count < 0 ? 0 : count)) - 1);
    }
    static V LoadIn(int count, const short* p) { return _mm512_maskz_loadu_epi16(Lanes(count), p); }
    static void StoreIn(int count, short* p, V v) { _mm512_mask_storeu_epi16(p, Lanes(count), v); }
    static V Set1Pair(int first, int second) { return _mm512_set1_epi32(PairBits(first, second)); }
    static V UnpackLo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    /// A shift rounds down, so negative sums get 2^shift - 1 added first, by a compare into a
    /// mask and a masked add: AVX-512 has no instruction to put back the sign that the AVX2
    /// level takes off with an absolute value.
    static V Biased(V s, int shift) {
        const V zero = _mm512_setzero_si512();
        return _mm512_mask_add_epi32(s, _mm512_cmplt_epi32_mask(s, zero), s, _mm512_set1_epi32((1 << shift) - 1));
    }
    static V TruncShift(V s, int shift) {
        // The merge form with every lane selected: GCC 12's plain form merges into an
        // undefined vector, which its own warning then reports.
        const V biased = Biased(s, shift);
        return _mm512_mask_sra_epi32(biased, kAll16, biased, _mm_cvtsi32_si128(shift));
    }
    static V Pack32(V lo, V hi) { return _mm512_packs_epi32(lo, hi); }
    /// The odd sums shifted left by 16 - shift put the truncated quotient's low 16 bits in the
    /// upper half of each lane straight away, and the blend takes only that half.
    static V MergeEvenOdd(V even_sum, V odd_sum, int shift) {
        const V even = TruncShift(even_sum, shift);
        const V odd_biased = Biased(odd_sum, shift);
        const V odd = _mm512_mask_sll_epi32(odd_biased, kAll16, odd_biased, _mm_cvtsi32_si128(16 - shift));
        return _mm512_mask_blend_epi16(0xAAAAAAAAu, even, odd);
    }
};

struct Planar8x512 {
    using V = __m512i;
    static constexpr int kLanes = 32;
    static constexpr bool kMasked = true;
    static constexpr bool kPairs = true;
    static constexpr int kBytes = 64;

    static __mmask64 ByteLanes(int count) {
        return count >= 64 ? ~__mmask64{0} : (std::uint64_t{1} << (count < 0 ? 0 : count)) - 1;
    }
    static V LoadBytes(int count, const std::uint8_t* p) { return _mm512_maskz_loadu_epi8(ByteLanes(count), p); }
    static void StoreBytes(int count, std::uint8_t* p, V v) { _mm512_mask_storeu_epi8(p, ByteLanes(count), v); }
    static V Set1Weights(int first, int second) { return _mm512_set1_epi16(static_cast<short>(first | second << 8)); }
    static V MulAddBytes(V bytes, V weights) { return _mm512_maddubs_epi16(bytes, weights); }
    static V UnpackLo8(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
    static V UnpackHi8(V a, V b) { return _mm512_unpackhi_epi8(a, b); }
    static V PackUs16(V lo, V hi) { return _mm512_packus_epi16(lo, hi); }
    static V MergeBytes(V even, V odd) { return _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)); }

    static __mmask32 Lanes(int count) { return Planar512::Lanes(count); }
    static V Widen(int count, const std::uint8_t* p) {
        return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(Lanes(count), p));
    }
    static void Narrow(int count, std::uint8_t* p, V v) { _mm512_mask_cvtepi16_storeu_epi8(p, Lanes(count), v); }
    static V Set1(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static V Mul(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Srl(V v, int shift) {
        return _mm512_mask_srl_epi16(v, ~__mmask32{0}, v, _mm_cvtsi32_si128(shift));
    }
};

}  // namespace

void PlaneRow8Avx512(std::uint8_t* dst, const PlaneRowTaps8& taps, int n) { PlaneRow8Chunks<Planar8x512>(dst, taps, n); }

void PlaneRowAvx512(short* dst, const PlaneRowTaps& taps, int n) { PlaneRowChunks<Planar512>(dst, taps, n); }
