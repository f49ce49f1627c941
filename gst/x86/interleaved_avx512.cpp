// The interleaved rows compiled for avx512, from the plain row's source, with 512-bit vectors of
// their own for the one-pass row: masked loads merge each tap's two components and cover a
// row's last groups.
#include <immintrin.h>

#include <cstdint>

namespace {

struct InterleavedMove512 {
    using V = __m512i;
    static constexpr std::size_t kGroups = 16;
    static constexpr bool kMasked = true;
    static constexpr bool kCarry = true;

    static __mmask32 Words(std::size_t groups) {
        return groups >= 16 ? ~__mmask32{0} : static_cast<__mmask32>((std::uint32_t{1} << (2 * groups)) - 1);
    }
    // A whole vector's loads and stores unmasked: masked ones measured slower on Zen 5.
    static V Load(std::size_t groups, const std::uint8_t* p) {
        return groups >= kGroups ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi16(Words(groups), p);
    }
    static V LoadPair(std::size_t groups, const std::uint8_t* even, const std::uint8_t* odd) {
        // Two whole loads and a blend in registers: GCC otherwise folds the second load into
        // the blend, a load merged under a mask, which took twice the time on rows from memory.
        V e = Load(groups, even), o = Load(groups, odd);
        asm("" : "+v"(e), "+v"(o));
        return _mm512_mask_blend_epi16(0xAAAAAAAAu, e, o);
    }
    static void Store(std::size_t groups, std::uint8_t* p, V v) {
        if (groups >= kGroups) {
            _mm512_storeu_si512(p, v);
        } else {
            _mm512_mask_storeu_epi16(p, Words(groups), v);
        }
    }
    template <bool kHigh>
    static V Weights(int even, int odd) {
        const int shift = kHigh ? 8 : 0;
        return _mm512_set1_epi32(static_cast<int>(static_cast<unsigned>(even << shift | odd << shift << 16)));
    }
    template <bool kHigh>
    static V MulChroma(V v, V weights) {
        return _mm512_maddubs_epi16(v, weights);
    }
    static V Set1(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    // The merge forms with every lane selected: GCC 12's plain forms merge into an undefined
    // vector, which its own warning then reports.
    static V Srl(V v, int shift) { return _mm512_mask_srl_epi16(v, ~__mmask32{0}, v, _mm_cvtsi32_si128(shift)); }
    static V Sll(V v, int shift) { return _mm512_mask_sll_epi16(v, ~__mmask32{0}, v, _mm_cvtsi32_si128(shift)); }
    static V NextGroup(V next, V v) { return _mm512_mask_alignr_epi32(v, ~__mmask16{0}, next, v, 1); }
    static V Select(V mask, V a, V b) { return _mm512_ternarylogic_epi32(mask, a, b, 0xCA); }
};

}  // namespace

#define TAV_INTERLEAVED_MOVE_TRAITS InterleavedMove512
#define TAV_INTERLEAVED_TABLE kInterleavedRowsAvx512
#include "gst/interleaved_body.h"
