// The AVX2 span kernel: 256-bit chunks, then one 128-bit chunk, then the plain kernel.
#include <immintrin.h>

#include "shift/x86/move_simd.h"
#include "shift/x86/traits_128.h"
#include "shift/x86/x86_kernels.h"

// prototype switch: 0 off, 1 no check, 2 first taps checked, 3 every load checked
int g_pair16 = 0;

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
        const auto& m = kLaneMasks<kLanes>;
        return _mm256_and_si256(Select(LoadAligned(m.cr32[v][half]), cb_pair, cr_pair),
                                LoadAligned(m.chroma32[v][half]));
    }
    template <bool>
    static V WithLuma(int v, V chroma, const short* y) {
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


// --- prototype: exact 16-bit sums for a pair of rows (timing only) ---

inline __m256i TruncDiv16x16(__m256i s) {
    return _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(s), 4), s);
}

template <int kCheck>
bool Pair16(short* out, const short* y, std::ptrdiff_t stride, const PlaneTaps& cb, const PlaneTaps& cr, int head,
            int n, int* end) {
    using T = Vec256;
    using V = __m256i;
    constexpr int L = 16;
    const auto& m = kLaneMasks<L>;
    const short* cb0 = cb.a - kCb;
    const short* cr0 = cr.a - kCr;
    const short* cb1 = cb0 + cb.tap;
    const short* cr1 = cr0 + cr.tap;
    V w[3][4];
    const int cbw[4] = {cb.wa0, cb.wa1, cb.wb0, cb.wb1};
    const int crw[4] = {cr.wa0, cr.wa1, cr.wb0, cr.wb1};
    V chk[3], acc[3];
    for (int v = 0; v < 3; ++v) {
        const V ym = T::LoadAligned(m.y16[v]);
        for (int k = 0; k < 4; ++k) {
            w[v][k] = _mm256_andnot_si256(ym, T::Select(T::LoadAligned(m.cr16[v]), _mm256_set1_epi16(short(cbw[k])),
                                                         _mm256_set1_epi16(short(crw[k]))));
        }
        chk[v] = _mm256_andnot_si256(ym, _mm256_set1_epi16(short(0xF000)));
        acc[v] = _mm256_setzero_si256();
    }
    const V bias = _mm256_set1_epi16(2048);
    int i = head;
    for (; i + L <= n; i += L) {
        const int o = 3 * i;
        PrefetchAhead<T, 1>({{cb0 + 2 * stride}, 3}, {{cr0 + 2 * stride}, 3}, o, o);
        V f[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int v = 0; v < 3; ++v) {
                f[r][v] = T::LoadBlend(v, cb0 + r * stride + o + v * L, cr0 + r * stride + o + v * L);
                if constexpr (kCheck >= 2 && kCheck != 4) {
                    acc[v] = _mm256_or_si256(acc[v], _mm256_add_epi16(f[r][v], bias));
                }
            }
        }
        for (int v = 0; v < 3; ++v) {
            V s[3];
            for (int r = 0; r < 3; ++r) {
                if constexpr (kCheck >= 4) {
                    // the second taps three shorts on: bytes 6..37 of this vector and the next
                    if (v < 2) {
                        s[r] = _mm256_alignr_epi8(_mm256_permute2x128_si256(f[r][v], f[r][v + 1], 0x21), f[r][v], 6);
                        continue;
                    }
                }
                s[r] = T::LoadBlend(v, cb1 + r * stride + o + v * L, cr1 + r * stride + o + v * L);
                if constexpr (kCheck == 3 || kCheck == 5) {
                    acc[v] = _mm256_or_si256(acc[v], _mm256_add_epi16(s[r], bias));
                }
            }
            const V ha0 = _mm256_add_epi16(_mm256_mullo_epi16(f[0][v], w[v][0]), _mm256_mullo_epi16(s[0], w[v][1]));
            const V ha1 = _mm256_add_epi16(_mm256_mullo_epi16(f[1][v], w[v][0]), _mm256_mullo_epi16(s[1], w[v][1]));
            const V hb1 = _mm256_add_epi16(_mm256_mullo_epi16(f[1][v], w[v][2]), _mm256_mullo_epi16(s[1], w[v][3]));
            const V hb2 = _mm256_add_epi16(_mm256_mullo_epi16(f[2][v], w[v][2]), _mm256_mullo_epi16(s[2], w[v][3]));
            const V row0 = TruncDiv16x16(_mm256_add_epi16(ha0, hb1));
            const V row1 = TruncDiv16x16(_mm256_add_epi16(ha1, hb2));
            T::StoreAligned(out + o + v * L, T::WithLuma<true>(v, row0, y + o + v * L));
            T::Store(out + stride + o + v * L, T::WithLuma<true>(v, row1, y + stride + o + v * L));
        }
    }
    *end = i;
    if constexpr (kCheck >= 2 && kCheck != 4) {
        for (int v = 0; v < 3; ++v) {
            if (!_mm256_testz_si256(acc[v], chk[v])) {
                return false;
            }
        }
    }
    return true;
}

void SpanAvx2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n) {
    int done = SpanChunks<Vec256>(dst, luma, cb, cr, n);
    done += SpanChunks<Vec128>(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
    SpanPlain(dst + done, luma + done, Advance(cb, done), Advance(cr, done), n - done);
}

void SpanPairAvx2(PIXEL_YC* dst, const PIXEL_YC* luma, const PlaneTaps& cb, const PlaneTaps& cr, int n,
                  std::ptrdiff_t stride) {
    int first = 0, end = 0;
    bool done16 = false;
    if (g_pair16 != 0 && (Interpolates(cb, true) || Interpolates(cr, true))) {
        int head = PixelsToAlignment<Vec256>(&dst->y);
        head = head < n ? head : n;
        first = head;
        end = head;
        if (head + 16 <= n) {
            short* o = &dst->y;
            const short* yy = &luma->y;
            const std::ptrdiff_t s3 = 3 * stride;
            done16 = g_pair16 == 1   ? Pair16<1>(o, yy, s3, cb, cr, head, n, &end)
                     : g_pair16 == 2 ? Pair16<2>(o, yy, s3, cb, cr, head, n, &end)
                     : g_pair16 == 3 ? Pair16<3>(o, yy, s3, cb, cr, head, n, &end)
                     : g_pair16 == 4 ? Pair16<4>(o, yy, s3, cb, cr, head, n, &end)
                                     : Pair16<5>(o, yy, s3, cb, cr, head, n, &end);
        } else {
            done16 = true;
        }
    }
    if (!done16) {
        SpanPairChunks<Vec256>(dst, luma, cb, cr, n, stride, &first, &end);
    }
    const PlaneTaps cb1{cb.b, cb.b + 3 * stride, cb.step, cb.tap, cb.wa0, cb.wa1, cb.wb0, cb.wb1};
    const PlaneTaps cr1{cr.b, cr.b + 3 * stride, cr.step, cr.tap, cr.wa0, cr.wa1, cr.wb0, cr.wb1};
    // The pixels before the pair's first aligned chunk and after its last, row by row.
    SpanAvx2(dst, luma, cb, cr, first);
    SpanAvx2(dst + stride, luma + stride, cb1, cr1, first);
    SpanAvx2(dst + end, luma + end, Advance(cb, end), Advance(cr, end), n - end);
    SpanAvx2(dst + stride + end, luma + stride + end, Advance(cb1, end), Advance(cr1, end), n - end);
}

constexpr ShiftKernels kAvx2Streaming{SpanAvx2, SpanPairAvx2, MoveChunks<Vec256, true>, nullptr, FenceStreamingStores};

}  // namespace

const ShiftKernels kAvx2Kernels{SpanAvx2, SpanPairAvx2, MoveChunks<Vec256, false>, &kAvx2Streaming};
