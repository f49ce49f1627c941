#include <atomic>

#include "shift/cpu_levels.h"
#include "shift/x86/x86_kernels.h"

#if TAV_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

// Leaf 1.
constexpr unsigned kEdxSse2 = 1u << 26;
constexpr unsigned kEcxOsXsave = 1u << 27;
constexpr unsigned kEcxAvx = 1u << 28;
// Leaf 7, subleaf 0.
constexpr unsigned kEbxAvx2 = 1u << 5;
constexpr unsigned kEbxAvx512F = 1u << 16;
constexpr unsigned kEbxAvx512Bw = 1u << 30;
constexpr unsigned kEbxAvx512Vl = 1u << 31;
constexpr unsigned kEcxAvx512Vbmi2 = 1u << 6;
// XCR0: bit 1 XMM and bit 2 YMM state; bit 5 the opmask registers, bit 6 the upper halves of
// ZMM0-15, bit 7 ZMM16-31. An OS that does not save a register file leaves its bit clear, and
// instructions that use it would fault or corrupt state across a task switch.
constexpr unsigned long long kYmmState = 0x06;
constexpr unsigned long long kZmmState = 0xE6;
// "AuthenticAMD" as leaf 0 spells it in ebx, edx, ecx.
constexpr unsigned kAmd[3] = {0x68747541, 0x69746E65, 0x444D4163};

/// The family as AMD and Intel both define it: the base family, plus the extended family
/// when the base is 0xF.
unsigned Family(unsigned leaf1_eax) {
    const unsigned base = (leaf1_eax >> 8) & 0xF;
    return base == 0xF ? base + ((leaf1_eax >> 20) & 0xFF) : base;
}

#if TAV_X86_KERNELS
CpuidWords ReadCpuid() {
    // cpuid itself, not the compiler's feature cache, which needs start-up code of its own.
    CpuidWords words{};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    words.max_leaf = __get_cpuid_max(0, nullptr);
    if (words.max_leaf >= 1) {
        __cpuid(0, eax, ebx, ecx, edx);
        words.leaf0_ebx = ebx;
        words.leaf0_edx = edx;
        words.leaf0_ecx = ecx;
        __cpuid(1, eax, ebx, ecx, edx);
        words.leaf1_eax = eax;
        words.leaf1_ecx = ecx;
        words.leaf1_edx = edx;
    }
    if (words.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        words.leaf7_ebx = ebx;
        words.leaf7_ecx = ecx;
    }
    if ((words.leaf1_ecx & kEcxOsXsave) != 0) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        words.xcr0 = (static_cast<unsigned long long>(hi) << 32) | lo;
    }
    return words;
}
#endif

// cpuid is slow under a hypervisor, and the answer never changes.
constexpr unsigned kAsked = 1u << 31;
std::atomic<unsigned> features{0};

}  // namespace

unsigned DecodeCpuFeatures(const CpuidWords& words) {
    unsigned found = 0;
    if (words.max_leaf >= 1 && (words.leaf1_edx & kEdxSse2) != 0) {
        found |= kCpuSse2;
    }
    // Without OSXSAVE xgetbv faults, and no register file beyond SSE's is known to be saved.
    if (words.max_leaf < 7 || (words.leaf1_ecx & kEcxOsXsave) == 0 || (words.leaf1_ecx & kEcxAvx) == 0) {
        return found;
    }
    if ((words.xcr0 & kYmmState) == kYmmState && (words.leaf7_ebx & kEbxAvx2) != 0) {
        found |= kCpuAvx2;
    }
    constexpr unsigned kAvx512 = kEbxAvx512F | kEbxAvx512Bw | kEbxAvx512Vl;
    if ((words.xcr0 & kZmmState) == kZmmState && (words.leaf7_ebx & kAvx512) == kAvx512) {
        found |= kCpuAvx512;
        if ((words.leaf7_ecx & kEcxAvx512Vbmi2) != 0) {
            found |= kCpuAvx512Vbmi2;
        }
        const bool amd = words.leaf0_ebx == kAmd[0] && words.leaf0_edx == kAmd[1] && words.leaf0_ecx == kAmd[2];
        const unsigned family = Family(words.leaf1_eax);
        if (amd && family == 0x19) {
            found |= kCpuZen4Avx512;
        }
        if (amd && family == 0x1A) {
            found |= kCpuZen5Avx512;
        }
    }
    return found;
}

unsigned CpuFeatures() {
    unsigned known = features.load(std::memory_order_relaxed);
    if ((known & kAsked) == 0) {
#if TAV_X86_KERNELS
        known = DecodeCpuFeatures(ReadCpuid()) | kAsked;
#else
        known = kAsked;
#endif
        features.store(known, std::memory_order_relaxed);
    }
    return known & ~kAsked;
}
