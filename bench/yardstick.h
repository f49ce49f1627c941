// The yardstick of both benches: the fastest of several copies of the frame, made in the same
// process as the passes they are compared with. memcpy's choice of method differs between C
// libraries (glibc streams large blocks past the cache, Wine's msvcrt does not), so the
// benches time each way of copying and take the fastest as what the pass could hope to match.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "shift/cpu_levels.h"

namespace tav::bench {

struct CopyMethod {
    const char* name;
    unsigned needs;  ///< CpuFeature bits it uses
    void (*run)(void* dst, const void* src, std::size_t bytes);
};

inline void CopyMemcpy(void* dst, const void* src, std::size_t bytes) { std::memcpy(dst, src, bytes); }

inline void CopyRepMovsb(void* dst, const void* src, std::size_t bytes) {
    __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
}

// Plain loads and stores of one vector at a time, unaligned like the frames the host hands
// over; the last partial vector by memcpy. The empty asm keeps each vector in a register, so
// that the compiler cannot turn the loop back into a call of memcpy.
__attribute__((target("sse2"))) inline void CopySse2(void* dst, const void* src, std::size_t bytes) {
    auto* d = static_cast<char*>(dst);
    const auto* s = static_cast<const char*>(src);
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __asm__("" : "+x"(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    }
    std::memcpy(d + i, s + i, bytes - i);
}

__attribute__((target("avx2"))) inline void CopyAvx2(void* dst, const void* src, std::size_t bytes) {
    auto* d = static_cast<char*>(dst);
    const auto* s = static_cast<const char*>(src);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __asm__("" : "+x"(v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    }
    std::memcpy(d + i, s + i, bytes - i);
}

__attribute__((target("avx512f"))) inline void CopyAvx512(void* dst, const void* src, std::size_t bytes) {
    auto* d = static_cast<char*>(dst);
    const auto* s = static_cast<const char*>(src);
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m512i v = _mm512_loadu_si512(s + i);
        __asm__("" : "+v"(v));
        _mm512_storeu_si512(d + i, v);
    }
    std::memcpy(d + i, s + i, bytes - i);
}

inline constexpr CopyMethod kCopyMethods[] = {
    {"memcpy", 0, CopyMemcpy},
    {"rep movsb", 0, CopyRepMovsb},
    {"sse2 load/store", kCpuSse2, CopySse2},
    {"avx2 load/store", kCpuAvx2, CopyAvx2},
    {"avx512 load/store", kCpuAvx512, CopyAvx512},
};

inline bool Runs(const CopyMethod& m) { return (CpuFeatures() & m.needs) == m.needs; }

}  // namespace tav::bench
