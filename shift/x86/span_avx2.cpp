// The AVX2 span kernel: 256-bit chunks, then one 128-bit chunk, then the plain kernel.
#include <immintrin.h>

#include "shift/x86/move_simd.h"
#include "shift/x86/traits_128.h"
#include "shift/x86/x86_kernels.h"

namespace {

struct Vec256 {
    using V = __m256i;
    static constexpr int kLanes = 16;
    static constexpr bool kMasked = false;
    // Permuting the second taps out of the first ones measured no faster than loading them.
    static constexpr bool kShiftTaps = false;
    static constexpr bool kPrefetchMoves = false;
    static constexpr bool kPrefetchPairRows = false;
    // Moves unrolled: one vector at a time, a 1080p frame took 1.4 times as long on Zen 5.
    static constexpr bool kUnrollMoves = true;

    static V Load(const short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    template <class E>
    static V LoadAligned(const E* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(short* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void StoreAligned(short* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static void StreamAligned(short* p, V v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Set1Pair(std::int16_t first, std::int16_t second) {
        return _mm256_set1_epi32(PairBits(first, second));
    }
    static V Select(V mask, V a, V b) { return _mm256_blendv_epi8(a, b, mask); }

    static V LoadBlend(int v, const short* cb, const short* cr) {
        return Select(LoadAligned(kLaneMasks<kLanes>.cr16[v]), Load(cb), Load(cr));
    }
    static V PairWeights(int v, int half, V cb_pair, V cr_pair) {
        // Lanes outside the chroma32 mask get weight 0, so a multiply-add by these weights yields
        // 0 there.
        const auto& m = kLaneMasks<kLanes>;
        return _mm256_and_si256(Select(LoadAligned(m.cr32[v][half]), cb_pair, cr_pair),
                                LoadAligned(m.chroma32[v][half]));
    }
    template <bool>
    static V WithLuma(int v, V chroma, const short* y) {
        // The template flag changes nothing here: y is loaded unaligned either way.
        return Select(LoadAligned(kLaneMasks<kLanes>.y16[v]), chroma, Load(y));
    }
    static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    /// Truncating division by 16, as in Vec128.
    static V TruncDiv16(V s) { return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 28)), 4); }
    static V Pack32(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }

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

void SpanAvx2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    // Each stage resumes at pixel done, with both tap records advanced by the same count so that
    // sources and output stay in step. When nothing is left, the plain kernel gets a length of 0
    // and writes nothing.
    int done = SpanChunks<Vec256>(dst, luma, cb, cr, n);
    done += SpanChunks<Vec128>(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
    SpanPlain(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
}

void SpanPairAvx2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                  std::ptrdiff_t stride) {
    int first = 0, end = 0;
    SpanPairChunks<Vec256>(dst, luma, cb, cr, n, stride, &first, &end);
    // The second row reads from the first row's lower source row and the one after it, with the
    // same weights, so a pair must have sources that follow on like this. The factor 3 turns a
    // stride in pixels into the shorts that taps are counted in.
    const PlaneTaps cb1{cb.b, cb.b + 3 * stride, cb.step, cb.tap, cb.wa0, cb.wa1, cb.wb0, cb.wb1};
    const PlaneTaps cr1{cr.b, cr.b + 3 * stride, cr.step, cr.tap, cr.wa0, cr.wa1, cr.wb0, cr.wb1};
    // The pixels before the pair's first aligned chunk and after its last, row by row.
    SpanAvx2(dst, luma, cb, cr, first);
    SpanAvx2(dst + stride, luma + stride, cb1, cr1, first);
    // If first were 5 and end 37 with n = 40, the four calls would cover pixels 0 to 4 and 37 to
    // 39 of both rows, leaving 5 to 36 to the pair chunks.
    SpanAvx2(dst + end, luma + end, Advance(cb, end), Advance(cr, end), n - end);
    SpanAvx2(dst + stride + end, luma + stride + end, Advance(cb1, end), Advance(cr1, end), n - end);
}

constexpr ShiftKernels kAvx2Streaming{SpanAvx2, SpanPairAvx2, MoveChunks<Vec256, true>, nullptr, FenceStreamingStores};

}  // namespace

const ShiftKernels kAvx2Kernels{SpanAvx2, SpanPairAvx2, MoveChunks<Vec256, false>, &kAvx2Streaming};
