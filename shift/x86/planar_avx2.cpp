// The AVX2 planar row kernel: 256-bit chunks; a run shorter than one goes to 128-bit chunks,
// and one shorter than that to the plain kernel.
#include <immintrin.h>

#include "shift/x86/pair_bits.h"
#include "shift/x86/planar_simd.h"
#include "shift/x86/x86_kernels.h"

namespace {

// The vector operations PlaneRowChunks needs for 16-bit samples, sixteen at a time. Unpacking and
// packing both work inside each 128-bit half, so a low and a high unpack followed by Pack32 put
// the samples back in order with no permute across the halves.
struct Planar256 {
    using V = __m256i;
    static constexpr int kLanes = 16;
    static constexpr bool kMasked = false;

    static V Load(const short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(short* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V LoadIn(int, const short* p) { return Load(p); }
    static void StoreIn(int, short* p, V v) { Store(p, v); }
    static V Set1Pair(int first, int second) { return _mm256_set1_epi32(PairBits(first, second)); }
    static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    // Each 32-bit lane gets a[0] * b[0] + a[1] * b[1], so samples and weights must be paired in
    // the same order.
    static V MulAddPairs(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    /// Truncating division by 2^shift: the magnitude shifted, the sign put back.
    static V TruncShift(V s, int shift) {
        // With s = -40 and shift 4, the magnitude 40 becomes 2 and the sign makes it -2, as -40 /
        // 16 gives in PlaneRowPlain; an arithmetic shift would give -3.
        return _mm256_sign_epi32(_mm256_srl_epi32(_mm256_abs_epi32(s), _mm_cvtsi32_si128(shift)), s);
    }
    // Saturation never alters a quotient: the weights add up to the divisor, so it stays within a
    // short.
    static V Pack32(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }
    /// The low halves of the truncated even sums' 32-bit lanes with those of the odd ones above.
    static V MergeEvenOdd(V even_sum, V odd_sum, int shift) {
        const V even = TruncShift(even_sum, shift);
        const V odd = TruncShift(odd_sum, shift);
        // The blend drops the upper halves of the even lanes, which hold sign bits when negative:
        // even -2 (0xFFFFFFFE) and odd 3 make 0x0003FFFE. An OR would spoil the odd sample.
        return _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA);
    }
};

// The operations of Planar256 at eight samples, for runs its chunks do not take.
struct Planar128Vex {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static constexpr bool kMasked = false;

    static V Load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V LoadIn(int, const short* p) { return Load(p); }
    static void StoreIn(int, short* p, V v) { Store(p, v); }
    static V Set1Pair(int first, int second) { return _mm_set1_epi32(PairBits(first, second)); }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V TruncShift(V s, int shift) {
        return _mm_sign_epi32(_mm_srl_epi32(_mm_abs_epi32(s), _mm_cvtsi32_si128(shift)), s);
    }
    static V Pack32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
    static V MergeEvenOdd(V even_sum, V odd_sum, int shift) {
        const V even = TruncShift(even_sum, shift);
        const V odd = TruncShift(odd_sum, shift);
        return _mm_blend_epi16(even, _mm_slli_epi32(odd, 16), 0xAA);
    }
};

// Offers two routes for 8-bit samples: byte pairs multiplied and added over 32 bytes, or sixteen
// samples widened to 16-bit lanes. kLanes counts the widened lanes, kBytes a whole vector of
// bytes.
struct Planar8x256 {
    using V = __m256i;
    static constexpr int kLanes = 16;
    static constexpr bool kMasked = false;
    static constexpr bool kPairs = true;
    static constexpr int kBytes = 32;

    static V LoadBytes(int, const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreBytes(int, std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Weights 3 and 1 become 0x0103, the first in the low byte. MulAddBytes reads them as signed
    // bytes, so each must be at most 127.
    static V Set1Weights(int first, int second) { return _mm256_set1_epi16(static_cast<short>(first | second << 8)); }
    // The operand order matters: the samples are taken as unsigned, the weights as signed. Sums
    // saturate at 32767, which a pair of weights adding up to at most 128 cannot reach (128 * 255
    // = 32640).
    static V MulAddBytes(V bytes, V weights) { return _mm256_maddubs_epi16(bytes, weights); }
    static V UnpackLo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V UnpackHi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V PackUs16(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
    // The OR needs the high byte of each even lane to be zero: 0x0012 and 0x0034 make 0x3412.
    static V MergeBytes(V even, V odd) { return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)); }

    static V Widen(int, const std::uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static void Narrow(int, std::uint8_t* p, V v) {
        // Packing the two halves as 128-bit vectors keeps the sixteen samples in order; a 256-bit
        // pack would work within each half and leave them split.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    static V Set1(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    // The shift is logical because sums use all 16 bits: at divisor 256 the largest, 256 * 255 +
    // 128 = 65408, would look negative to an arithmetic one.
    static V Srl(V v, int shift) { return _mm256_srl_epi16(v, _mm_cvtsi32_si128(shift)); }
};

// Has only the widened route, hence kPairs is false.
struct Planar8x128Vex {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static constexpr bool kMasked = false;
    static constexpr bool kPairs = false;

    static V Widen(int, const std::uint8_t* p) {
        // Loads just eight bytes, so nothing beyond the chunk's samples is read.
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void Narrow(int, std::uint8_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static V Set1(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Srl(V v, int shift) { return _mm_srl_epi16(v, _mm_cvtsi32_si128(shift)); }
};

}  // namespace

void PlaneRow8Avx2(std::uint8_t* dst, const PlaneRowTaps8& taps, int n) {
    // A result other than n means the run is not done, and the next kernel starts it again from
    // its first sample.
    if (PlaneRow8Chunks<Planar8x256>(dst, taps, n) == n || PlaneRow8Chunks<Planar8x128Vex>(dst, taps, n) == n) {
        return;
    }
    PlaneRow8Plain(dst, taps, n);
}

void PlaneRowAvx2(short* dst, const PlaneRowTaps& taps, int n) {
    if (PlaneRowChunks<Planar256>(dst, taps, n) == n || PlaneRowChunks<Planar128Vex>(dst, taps, n) == n) {
        return;
    }
    PlaneRowPlain(dst, taps, n);
}
