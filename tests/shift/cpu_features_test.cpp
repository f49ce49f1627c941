// Which levels cpuid and xgetbv allow: a level whose registers the operating system does not
// save must not be chosen, even when the CPU has its instructions.
#include <gtest/gtest.h>

#include "shift/cpu_levels.h"

namespace {

constexpr unsigned kLeaf1Sse2 = 1u << 26;                          // edx
// The table also takes these two apart: with bit 28 alone or bit 27 alone the result must stay at
// kCpuSse2, whatever leaf 7 and the saved state offer.
constexpr unsigned kLeaf1Xsave = (1u << 27) | (1u << 28);          // ecx: OSXSAVE, AVX
constexpr unsigned kLeaf7Avx2 = 1u << 5;                           // ebx
// kCpuAvx512 needs all three: the row with bits 16 and 30 but not 31 must fall back to AVX2.
constexpr unsigned kLeaf7Avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // ebx: F, BW, VL
constexpr unsigned kLeaf7Vbmi2 = 1u << 6;                          // ecx

TEST(CpuFeatures, DecodedFromCpuidAndTheSavedRegisterState) {
    struct Case {
        const char* name;
        // In order: highest leaf, leaf 1 ecx and edx, leaf 7 ebx and ecx, low word of XCR0. In the
        // last, bit 2 is the YMM state and bits 5, 6 and 7 are the opmasks, the upper ZMM halves
        // and ZMM16-31, so 0xC7 is 0xE7 without opmasks. 0x2E7 has one more bit set, which must
        // not spoil the match.
        CpuidWords words;
        unsigned want;
    };
    // Rows about unsaved state offer all of these bits, so that only the missing state can account
    // for the lower result.
    constexpr unsigned kAll7 = kLeaf7Avx2 | kLeaf7Avx512;
    const Case cases[] = {
        {"no cpuid leaves", {0, kLeaf1Xsave, kLeaf1Sse2, kAll7, kLeaf7Vbmi2, 0xE7}, 0},
        {"SSE2 only", {1, 0, kLeaf1Sse2, 0, 0, 0}, kCpuSse2},
        {"leaf 7 not reported", {6, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0xE7}, kCpuSse2},
        {"OS does not use xsave", {7, 1u << 28, kLeaf1Sse2, kAll7, 0, 0xE7}, kCpuSse2},
        {"no AVX in leaf 1", {7, 1u << 27, kLeaf1Sse2, kAll7, 0, 0xE7}, kCpuSse2},
        {"YMM state not saved", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0x03}, kCpuSse2},
        {"AVX2", {7, kLeaf1Xsave, kLeaf1Sse2, kLeaf7Avx2, 0, 0x07}, kCpuSse2 | kCpuAvx2},
        {"AVX-512, ZMM state not saved", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0x07}, kCpuSse2 | kCpuAvx2},
        {"AVX-512, opmask state not saved", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0xC7}, kCpuSse2 | kCpuAvx2},
        {"AVX-512, ZMM16-31 not saved", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0x67}, kCpuSse2 | kCpuAvx2},
        {"AVX-512 F and BW without VL", {7, kLeaf1Xsave, kLeaf1Sse2, kLeaf7Avx2 | (1u << 16) | (1u << 30), 0, 0xE7},
         kCpuSse2 | kCpuAvx2},
        {"AVX-512 F, BW, VL", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, 0, 0xE7}, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
        {"AVX-512 and VBMI2", {7, kLeaf1Xsave, kLeaf1Sse2, kAll7, kLeaf7Vbmi2, 0x2E7},
         kCpuSse2 | kCpuAvx2 | kCpuAvx512 | kCpuAvx512Vbmi2},
        {"VBMI2 without the rest of AVX-512", {7, kLeaf1Xsave, kLeaf1Sse2, kLeaf7Avx2 | (1u << 16), kLeaf7Vbmi2, 0xE7},
         kCpuSse2 | kCpuAvx2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeCpuFeatures(c.words), c.want) << c.name;
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuFeatures, ThisCpuAgreesWithTheCompilersOwnDetection) {
    __builtin_cpu_init();
    const unsigned got = CpuFeatures();
    EXPECT_EQ((got & kCpuSse2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((got & kCpuAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ((got & kCpuAvx512) != 0, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                           __builtin_cpu_supports("avx512vl"));
    // The expected side reads the AVX-512 bit from `got`, because VBMI2 counts only on top of that
    // level; the bit itself is checked just above.
    EXPECT_EQ((got & kCpuAvx512Vbmi2) != 0, (got & kCpuAvx512) != 0 && __builtin_cpu_supports("avx512vbmi2"));
}
#endif

}  // namespace
