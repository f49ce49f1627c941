// The AVX-512 span kernel (F, BW, VL): 512-bit chunks of 32 pixels. Mask registers blend the
// two planes' taps and put luma in, and they let a masked chunk finish
// the span's first and last pixels: the head runs up to the first pixel whose output starts
// on a 64-byte boundary, so every whole chunk stores aligned, and no span falls back to a
// narrower kernel.
#include <immintrin.h>

#include "shift/x86/move_simd.h"
#include "shift/x86/pair_bits.h"
#include "shift/x86/span_simd.h"
#include "shift/x86/x86_kernels.h"

namespace {

/// Lane masks as mask-register bits, for 32 lanes of 16 bits and 16 pairs of 32.
struct MaskBits {
    using P = LanePattern<32>;
    std::uint32_t cb16[3], cr16[3], y16[3];
    std::uint16_t cr32[3][2], chroma32[3][2];

    constexpr MaskBits() : cb16{}, cr16{}, y16{}, cr32{}, chroma32{} {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < 32; ++j) {
                const std::uint32_t bit = std::uint32_t{1} << j;
                const int field = P::FieldOf(v, j);
                (field == kCb ? cb16 : field == kCr ? cr16 : y16)[v] |= bit;
            }
            for (int half = 0; half < 2; ++half) {
                for (int p = 0; p < 16; ++p) {
                    const int field = P::FieldOf(v, P::PairLane(half, p));
                    const auto bit = static_cast<std::uint16_t>(1u << p);
                    cr32[v][half] = static_cast<std::uint16_t>(cr32[v][half] | (field == kCr ? bit : 0));
                    chroma32[v][half] = static_cast<std::uint16_t>(chroma32[v][half] | (field != kY ? bit : 0));
                }
            }
        }
    }
};

constexpr MaskBits kBits{};

struct Vec512 {
    using V = __m512i;
    using M = __mmask32;
    static constexpr int kLanes = 32;
    static constexpr bool kMasked = true;
    static constexpr bool kShiftTaps = true;
    static constexpr bool kPrefetchMoves = true;
    static constexpr bool kPrefetchPairRows = true;
    // Moves one vector at a time: unrolled, they took 1.7 times as long with streaming stores
    // on Zen 5, the loads running ahead of the stores.
    static constexpr bool kUnrollMoves = false;
    static constexpr __mmask16 kAll16 = 0xFFFF;

    static V Load(const short* p) { return _mm512_loadu_si512(p); }
    static void StoreAligned(short* p, V v) { _mm512_store_si512(p, v); }
    static void StreamAligned(short* p, V v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }
    static void Store(short* p, V v) { _mm512_storeu_si512(p, v); }
    static V Set1Pair(std::int16_t first, std::int16_t second) { return _mm512_set1_epi32(PairBits(first, second)); }

    /// Lanes lo .. hi - 1 of a vector, with both ends clamped to 0 .. 32.
    static M LaneRange(int lo, int hi) {
        lo = lo < 0 ? 0 : (lo > 32 ? 32 : lo);
        hi = hi < 0 ? 0 : (hi > 32 ? 32 : hi);
        const std::uint64_t below_hi = (std::uint64_t{1} << hi) - 1;
        const std::uint64_t below_lo = (std::uint64_t{1} << lo) - 1;
        return static_cast<M>(below_hi & ~below_lo);
    }

    // A whole chunk loads both taps whole and blends them: on Zen 5 the two masked loads took
    // a third longer with the frame in cache. Its luma lanes are the cb source's: the sums put
    // weight 0 there, and a pure move takes them from the output's luma merge.
    static V LoadBlend(int v, const short* cb, const short* cr) {
        return _mm512_mask_blend_epi16(kBits.cr16[v], _mm512_loadu_si512(cb), _mm512_loadu_si512(cr));
    }
    static V LoadBlendIn(M valid, int v, const short* cb, const short* cr) {
        return _mm512_mask_loadu_epi16(_mm512_maskz_loadu_epi16(kBits.cb16[v] & valid, cb), kBits.cr16[v] & valid, cr);
    }
    static V PairWeights(int v, int half, V cb_pair, V cr_pair) {
        return _mm512_maskz_mov_epi32(kBits.chroma32[v][half], _mm512_mask_blend_epi32(kBits.cr32[v][half], cb_pair, cr_pair));
    }
    template <bool>
    static V WithLuma(int v, V chroma, const short* y) {
        return _mm512_mask_loadu_epi16(chroma, kBits.y16[v], y);
    }
    static V WithLumaIn(M valid, int v, V chroma, const short* y) {
        return _mm512_mask_loadu_epi16(chroma, kBits.y16[v] & valid, y);
    }
    static void StoreIn(M valid, short* p, V v) { _mm512_mask_storeu_epi16(p, valid, v); }

    /// Lane j of vector v picks lane j + its plane's tap of the pair (t, next).
    static V TapIndex(int v, int cb_tap, int cr_tap) {
        const V lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                         11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const V with_cb = _mm512_mask_add_epi16(lanes, kBits.cb16[v], lanes, _mm512_set1_epi16(static_cast<short>(cb_tap)));
        return _mm512_mask_add_epi16(with_cb, kBits.cr16[v], with_cb, _mm512_set1_epi16(static_cast<short>(cr_tap)));
    }
    static V ShiftTap(V t, V next, V index) { return _mm512_permutex2var_epi16(t, index, next); }

    static V UnpackLo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    /// Truncating division by 16: the sums lie within +-2^19, so their top four bits are 15
    /// exactly when they are negative, which is the 15 a shift needs added to round up.
    static V TruncDiv16(V s) {
        // The merge forms with every lane selected: GCC 12's plain forms merge into an
        // undefined vector, which its own warning then reports.
        const V biased = _mm512_add_epi32(s, _mm512_mask_srli_epi32(s, kAll16, s, 28));
        return _mm512_mask_srai_epi32(biased, kAll16, biased, 4);
    }
    static V Pack32(V lo, V hi) { return _mm512_packs_epi32(lo, hi); }

    /// The blends of a whole-pixel move, as mask registers.
    // The masks straight from the constant table: a copy of them on the stack cost the 32-bit
    // build, short of general registers, a trip through one of them and the stack for every
    // vector, and a sixth of its time with the frame in cache.
    struct MoveMasks {};
    static V MoveLanes(const MoveMasks&, int v, V y, V cb, V cr) {
        return _mm512_mask_blend_epi16(kBits.cr16[v], _mm512_mask_blend_epi16(kBits.cb16[v], y, cb), cr);
    }
};

void SpanAvx512(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    SpanChunks<Vec512>(dst, luma, cb, cr, n);
}

void SpanPairAvx512(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                    std::ptrdiff_t stride) {
    int first = 0, end = 0;
    SpanPairChunks<Vec512>(dst, luma, cb, cr, n, stride, &first, &end);
    const PlaneTaps cb1{cb.b, cb.b + 3 * stride, cb.step, cb.tap, cb.wa0, cb.wa1, cb.wb0, cb.wb1};
    const PlaneTaps cr1{cr.b, cr.b + 3 * stride, cr.step, cr.tap, cr.wa0, cr.wa1, cr.wb0, cr.wb1};
    // The pixels before the pair's first aligned chunk and after its last, row by row.
    SpanAvx512(dst, luma, cb, cr, first);
    SpanAvx512(dst + stride, luma + stride, cb1, cr1, first);
    SpanAvx512(dst + end, luma + end, Advance(cb, end), Advance(cr, end), n - end);
    SpanAvx512(dst + stride + end, luma + stride + end, Advance(cb1, end), Advance(cr1, end), n - end);
}

constexpr ShiftKernels kAvx512Streaming{SpanAvx512, SpanPairAvx512, MoveChunks<Vec512, true>, nullptr,
                                        FenceStreamingStores};

}  // namespace

const ShiftKernels kAvx512Kernels{SpanAvx512, SpanPairAvx512, MoveChunks<Vec512, false>, &kAvx512Streaming};
