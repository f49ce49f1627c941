// The interleaved rows compiled for sse2, from the plain row's source, with 128-bit vectors of
// their own for the one-pass row. SSE2 has no multiply-add of bytes: each lane's chroma byte is
// shifted or masked down to a 16-bit sample and multiplied by its weight.
#include <emmintrin.h>

#include <cstdint>

namespace {

struct InterleavedMove128 {
    using V = __m128i;
    static constexpr std::size_t kGroups = 4;
    static constexpr bool kMasked = false;
    static constexpr bool kCarry = false;

    static V Load(std::size_t, const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(std::size_t, std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static V LoadPair(std::size_t groups, const std::uint8_t* even, const std::uint8_t* odd) {
        return Select(_mm_set1_epi32(0xFFFF), Load(groups, even), Load(groups, odd));
    }
    template <bool>
    static V Weights(int even, int odd) {
        return _mm_set1_epi32(static_cast<int>(static_cast<unsigned>(even | odd << 16)));
    }
    template <bool kHigh>
    static V MulChroma(V v, V weights) {
        return _mm_mullo_epi16(kHigh ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0xff)), weights);
    }
    static V Set1(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Srl(V v, int shift) { return _mm_srl_epi16(v, _mm_cvtsi32_si128(shift)); }
    static V Sll(V v, int shift) { return _mm_sll_epi16(v, _mm_cvtsi32_si128(shift)); }
};

}  // namespace

#define TAV_INTERLEAVED_MOVE_TRAITS InterleavedMove128
#define TAV_INTERLEAVED_TABLE kInterleavedRowsSse2
#include "gst/interleaved_body.h"
