// The interleaved rows compiled for avx2, from the plain row's source, with 256-bit vectors of
// their own for the one-pass row.
#include <immintrin.h>

#include <cstdint>

namespace {

// Supplies the 256-bit operations from which MoveRowSimd builds its row, eight four-byte groups at
// a time. With no masks, loads and stores span 32 bytes whatever count is passed, so rows under
// eight groups take the plain path.
struct InterleavedMove256 {
    using V = __m256i;
    static constexpr std::size_t kGroups = 8;
    static constexpr bool kMasked = false;
    static constexpr bool kCarry = false;

    static V Load(std::size_t, const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(std::size_t, std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V LoadPair(std::size_t groups, const std::uint8_t* even, const std::uint8_t* odd) {
        return _mm256_blend_epi16(Load(groups, even), Load(groups, odd), 0xAA);
    }
    template <bool kHigh>
    static V Weights(int even, int odd) {
        // Even 3 and odd 1 give 0x01000300 when high; the zero bytes cancel luma.
        const int shift = kHigh ? 8 : 0;
        return _mm256_set1_epi32(static_cast<int>(static_cast<unsigned>(even << shift | odd << shift << 16)));
    }
    template <bool kHigh>
    static V MulChroma(V v, V weights) {
        // The pixels must come first: maddubs reads v as unsigned bytes and weights as signed, so
        // a weight cannot exceed 127.
        return _mm256_maddubs_epi16(v, weights);
    }
    static V Set1(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Srl(V v, int shift) { return _mm256_srl_epi16(v, _mm_cvtsi32_si128(shift)); }
    static V Sll(V v, int shift) { return _mm256_sll_epi16(v, _mm_cvtsi32_si128(shift)); }
    // blendv takes its second operand where a mask byte's top bit is set, hence b before a.
    static V Select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
};

}  // namespace

#define TAV_INTERLEAVED_MOVE_TRAITS InterleavedMove256
#define TAV_INTERLEAVED_TABLE kInterleavedRowsAvx2
#include "gst/interleaved_body.h"
