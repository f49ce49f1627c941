/*
 * Chooses a pass's kernels from the detected CPU level and a cap. ActiveKernels() starts at the
 * lower of the two, steps down until KernelsForLevel() returns kernels, and keeps that pointer in
 * active until LimitCpuLevel() clears it.
 */
#include <atomic>

#include "shift/kernels.h"
#include "shift/x86/x86_kernels.h"

namespace {

constexpr ShiftKernels kPlain{CpuLevel::C, SpanPlain, nullptr};

// Filled on first use rather than by a static constructor: loading the plug-in runs no code.
std::atomic<const ShiftKernels*> active{nullptr};
std::atomic<int> level_cap{static_cast<int>(CpuLevel::AVX512)};

}  // namespace

const ShiftKernels& PlainKernels() { return kPlain; }

const ShiftKernels* KernelsForLevel(CpuLevel level) {
    if (static_cast<int>(level) > static_cast<int>(DetectCpuLevel())) {
        return nullptr;
    }
    switch (level) {
        case CpuLevel::C:
            return &kPlain;
#if TAV_X86_KERNELS
        case CpuLevel::SSE2:
            return &kSse2Kernels;
        case CpuLevel::AVX2:
            return &kAvx2Kernels;
        case CpuLevel::AVX512:
            return &kAvx512Kernels;
#else
        default:
            break;
#endif
    }
    return nullptr;
}

const ShiftKernels& ActiveKernels() {
    const ShiftKernels* kernels = active.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        int level = level_cap.load(std::memory_order_relaxed);
        const int best = static_cast<int>(DetectCpuLevel());
        level = level < best ? level : best;
        // Ends at CpuLevel::C at the latest, which has kernels in every build.
        while ((kernels = KernelsForLevel(static_cast<CpuLevel>(level))) == nullptr) {
            --level;
        }
        active.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

void LimitCpuLevel(CpuLevel level) {
    level_cap.store(static_cast<int>(level), std::memory_order_relaxed);
    // Cleared after the cap is stored, with release order, so a call whose acquire load reads this
    // nullptr also sees the new cap.
    active.store(nullptr, std::memory_order_release);
}
