#include <atomic>

#include "shift/kernels.h"
#include "shift/x86/x86_kernels.h"

#if TAV_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

CpuLevel QueryCpu() {
#if TAV_X86_KERNELS
    // cpuid itself, not the compiler's feature cache, which needs start-up code of its own.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (edx & bit_SSE2) == 0) {
        return CpuLevel::C;
    }
    const bool os_saves_ymm = [&] {
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
            return false;
        }
        unsigned xcr0_lo = 0, xcr0_hi = 0;
        __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        return (xcr0_lo & 0x6) == 0x6;
    }();
    if (!os_saves_ymm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0) {
        return CpuLevel::SSE2;
    }
    // The OS must also save the mask registers and both halves of the ZMM registers.
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((ebx & avx512) == avx512 && (xcr0_lo & 0xE6) == 0xE6) {
        return CpuLevel::AVX512;
    }
    return CpuLevel::AVX2;
#else
    return CpuLevel::C;
#endif
}

// cpuid is slow under a hypervisor, and the answer never changes.
std::atomic<int> detected{-1};

}  // namespace

CpuLevel DetectCpuLevel() {
    int level = detected.load(std::memory_order_relaxed);
    if (level < 0) {
        level = static_cast<int>(QueryCpu());
        detected.store(level, std::memory_order_relaxed);
    }
    return static_cast<CpuLevel>(level);
}
