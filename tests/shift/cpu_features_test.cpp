// Which levels cpuid and xgetbv allow: a level whose registers the operating system does not
// save must not be chosen, even when the CPU has its instructions.
#include <gtest/gtest.h>

#include "shift/cpu_levels.h"

namespace {

// Checks how raw cpuid and xgetbv words become a choice of kernel level. Made-up register words go
// through DecodeCpuFeatures to a set of feature bits, and PickCpuLevel turns those bits, a ranking
// and an optional named level into an index, compared with the one FindCpuLevel gives for the
// expected name. These tables need no particular CPU. The last tests use the real CPU instead: one
// sets the shared limit behind ActiveCpuLevel and has to reset it, the other compares CpuFeatures
// with the compiler's builtins.
constexpr unsigned kLeaf1Sse2 = 1u << 26;                          // edx
// Both bits are needed: with just one of them set, the cases below expect no more than SSE2.
constexpr unsigned kLeaf1Xsave = (1u << 27) | (1u << 28);          // ecx: OSXSAVE, AVX
constexpr unsigned kLeaf7Avx2 = 1u << 5;                           // ebx
// Three bits that count only together; the case with F and BW but no VL expects AVX2.
constexpr unsigned kLeaf7Avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // ebx: F, BW, VL
constexpr unsigned kLeaf7Vbmi2 = 1u << 6;                          // ecx

// Most cases take a word set that would give a higher level and spoil one condition, so a check
// left out of the decoder shows as an extra feature bit.
TEST(CpuFeatures, DecodedFromCpuidAndTheSavedRegisterState) {
    struct Case {
        const char* name;
        // The words run: highest leaf, leaf 1 ecx and edx, leaf 7 ebx and ecx, then XCR0. In XCR0
        // bit 2 is the YMM state, and bits 5, 6 and 7 are the opmasks, the upper halves of ZMM0-15
        // and ZMM16-31. So 0xE7 has all of them, 0xC7 lacks bit 5, 0x67 lacks bit 7 and 0x07 stops
        // at YMM. 0x2E7 sets bit 9 as well, which must not disturb the result.
        CpuidWords words;
        unsigned want;
    };
    constexpr unsigned kAll7 = kLeaf7Avx2 | kLeaf7Avx512;
    // A leaf above the reported highest one must be ignored even when its words are filled in: the
    // first case reports 0 and expects no features, the third reports 6 and loses what leaf 7
    // claims.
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

// cpuid's words of a few CPUs, as far as the levels read them: vendor and leaf 1 eax (family,
// model, stepping) beside the feature words.
constexpr unsigned kAmd[3] = {0x68747541, 0x69746E65, 0x444D4163};    // "AuthenticAMD"
// Each word holds four characters, lowest byte first, in the order ebx, edx, ecx, which is the
// order that spells the name.
constexpr unsigned kIntel[3] = {0x756E6547, 0x49656E69, 0x6C65746E};  // "GenuineIntel"
// Highest leaf 16 keeps leaf 7 in reach, and leaf 7 ecx is 0, so these CPUs never report VBMI2.
// AVX2 and AVX-512 then depend on leaf7_ebx and xcr0 alone.
constexpr CpuidWords Cpu(const unsigned (&vendor)[3], unsigned leaf1_eax, unsigned leaf7_ebx, unsigned long long xcr0) {
    return {16, kLeaf1Xsave, kLeaf1Sse2, leaf7_ebx, 0, xcr0, vendor[0], vendor[1], vendor[2], leaf1_eax};
}
constexpr unsigned kAvx512Cpu = kLeaf7Avx2 | kLeaf7Avx512;
// The order must match the columns of `want` in the next test, which uses one index for both.
constexpr LevelRanking kRankings[] = {LevelRanking::kByWidth, LevelRanking::kFramePass, LevelRanking::kFrameMoves,
                                      LevelRanking::kPlanarPass, LevelRanking::kFramePairs};

TEST(CpuLevelChoice, EachPassRanksTheLevelsOnTheCpuItRunsOn) {
    // A negative index means the build has no such level, so the expected names below could not be
    // looked up.
    if (FindCpuLevel("avx512") < 0) {
        GTEST_SKIP() << "a build without the x86 levels";
    }
    struct Case {
        const char* name;
        CpuidWords words;
        const char* want[5];  // by width, the frame pass, its pure moves, the planar pass, its rows in pairs
    };
    // The family decides only together with the vendor and the decoded features: 0x00A10F11 gives
    // avx2 for the frame pass as AMD but avx512 as Intel, and a family 0x19 CPU without usable ZMM
    // state gets avx2 in every column.
    const Case cases[] = {
        // Family 0x19 is base 0xF plus extended 0xA; 0x1A plus 0xB.
        {"Zen 4 (EPYC 9004)", Cpu(kAmd, 0x00A10F11, kAvx512Cpu, 0xE7), {"avx512", "avx2", "avx2", "avx512", "avx2"}},
        {"Zen 5 (EPYC 9005)", Cpu(kAmd, 0x00B00F21, kAvx512Cpu, 0xE7), {"avx512", "avx2", "avx2", "avx512", "avx512"}},
        {"Zen 3, family 0x19 without AVX-512", Cpu(kAmd, 0x00A00F11, kLeaf7Avx2, 0x07),
         {"avx2", "avx2", "avx2", "avx2", "avx2"}},
        {"Zen 4 whose OS does not save ZMM", Cpu(kAmd, 0x00A10F11, kAvx512Cpu, 0x07),
         {"avx2", "avx2", "avx2", "avx2", "avx2"}},
        {"an AMD family after Zen 5, not measured", Cpu(kAmd, 0x00C00F00, kAvx512Cpu, 0xE7),
         {"avx512", "avx512", "avx512", "avx512", "avx512"}},
        {"an AMD family before Zen 4 (0x17)", Cpu(kAmd, 0x00800F12, kAvx512Cpu, 0xE7),
         {"avx512", "avx512", "avx512", "avx512", "avx512"}},
        {"Intel Sapphire Rapids, family 6", Cpu(kIntel, 0x000806F8, kAvx512Cpu, 0xE7),
         {"avx512", "avx512", "avx512", "avx512", "avx512"}},
        {"Intel with the AMD family's number", Cpu(kIntel, 0x00A10F11, kAvx512Cpu, 0xE7),
         {"avx512", "avx512", "avx512", "avx512", "avx512"}},
        {"SSE2 only", {1, 0, kLeaf1Sse2, 0, 0, 0, kAmd[0], kAmd[1], kAmd[2], 0x00A10F11},
         {"sse2", "sse2", "sse2", "sse2", "sse2"}},
        {"no SSE2", {1, 0, 0, 0, 0, 0, kAmd[0], kAmd[1], kAmd[2], 0x00A10F11}, {"c", "c", "c", "c", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned features = DecodeCpuFeatures(c.words);
        for (int r = 0; r < 5; ++r) {
            // -1 stands for no named level, so the ranking alone decides. For Zen 4 at r = 1 the
            // frame pass must yield the index of avx2, though at r = 0 the same features yield
            // avx512.
            EXPECT_EQ(PickCpuLevel(kRankings[r], features, -1), FindCpuLevel(c.want[r])) << "ranking " << r;
        }
    }
}

// A named level overrides the ranking but not the CPU: avx512 on Zen 4 is taken even for the
// passes that rank avx2 first, while on an AVX2 CPU it comes down to avx2.
TEST(CpuLevelChoice, ANamedLevelRunsWhereTheCpuHasItAndCapsWhereNot) {
    if (FindCpuLevel("avx512") < 0) {
        GTEST_SKIP() << "a build without the x86 levels";
    }
    struct Case {
        const char* name;
        CpuidWords words;
        const char* chosen;
        const char* want;  // for both passes
    };
    const Case cases[] = {
        {"avx512 on Zen 4, where it is not the default", Cpu(kAmd, 0x00A10F11, kAvx512Cpu, 0xE7), "avx512", "avx512"},
        {"avx2 on Zen 4", Cpu(kAmd, 0x00A10F11, kAvx512Cpu, 0xE7), "avx2", "avx2"},
        {"c on Zen 4", Cpu(kAmd, 0x00A10F11, kAvx512Cpu, 0xE7), "c", "c"},
        {"avx512 on an AVX2 CPU", Cpu(kIntel, 0x000906EA, kLeaf7Avx2, 0x07), "avx512", "avx2"},
        {"avx2 on an SSE2 CPU", {1, 0, kLeaf1Sse2, 0, 0, 0, kIntel[0], kIntel[1], kIntel[2], 0x000006F6}, "avx2", "sse2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned features = DecodeCpuFeatures(c.words);
        // With a level named, the five rankings must agree, so one expected name serves them all.
        for (const LevelRanking ranking : kRankings) {
            EXPECT_EQ(PickCpuLevel(ranking, features, FindCpuLevel(c.chosen)), FindCpuLevel(c.want));
        }
    }
}

TEST(CpuLevelChoice, TheActiveLevelIsTheChoiceOrElseThisCpusRanking) {
    const int rows = static_cast<int>(CpuLevels().size());
    for (int level = 0; level < rows; ++level) {
        SCOPED_TRACE(CpuLevels()[level].name);
        // The limit is shared state that outlives this loop, hence the reset after it.
        LimitCpuLevel(level);
        // One ranking is enough for the expected value, since a named level leaves the ranking no
        // say; the loop below holds the others to it.
        const int want = PickCpuLevel(LevelRanking::kFramePass, CpuFeatures(), level);
        for (const LevelRanking ranking : kRankings) {
            EXPECT_EQ(ActiveCpuLevel(ranking), want);
        }
        // Where the level has kernels to run here, it must be chosen itself and not a lower one.
        if (KernelsForLevel(level) != nullptr) {
            EXPECT_EQ(want, level);
        }
    }
    // Without this the last row's limit would still be in force for the checks below, and for
    // later tests in the same program.
    ResetCpuLevel();
    for (const LevelRanking ranking : kRankings) {
        EXPECT_EQ(ActiveCpuLevel(ranking), PickCpuLevel(ranking, CpuFeatures(), -1));
    }
    EXPECT_EQ(ActiveCpuLevel(LevelRanking::kFramePass), BestCpuLevel());
    // Compares addresses: the active kernels must be the level table's own object, not a copy with
    // equal contents.
    EXPECT_EQ(&ActiveKernels(), CpuLevels()[BestCpuLevel()].kernels);
}

#if defined(__x86_64__) || defined(__i386__)
// Checks the decoder on real register words, which the made-up tables cannot do.
TEST(CpuFeatures, ThisCpuAgreesWithTheCompilersOwnDetection) {
    __builtin_cpu_init();
    const unsigned got = CpuFeatures();
    EXPECT_EQ((got & kCpuSse2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((got & kCpuAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    // One feature bit stands for three instruction sets, so it must be clear if the builtins miss
    // any of them.
    EXPECT_EQ((got & kCpuAvx512) != 0, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                           __builtin_cpu_supports("avx512vl"));
    // VBMI2 counts only on top of the AVX-512 bit, as in the table case that has VBMI2 without BW
    // and VL.
    EXPECT_EQ((got & kCpuAvx512Vbmi2) != 0, (got & kCpuAvx512) != 0 && __builtin_cpu_supports("avx512vbmi2"));
}
#endif

}  // namespace
