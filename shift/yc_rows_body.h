// The interleaving rows, compiled once plainly (yc_rows.cpp) and once per x86 level with that
// level's flags (x86/yc_rows_<name>.cpp), into the table named by TAV_YC_TABLE. The plain loops
// are the reference; an x86 level swaps in, for the 8-bit rows, the interleave its instructions
// do best, and every level gives the plain loops' samples bit for bit.
#pragma once

#include "shift/working.h"
#include "shift/yc_rows.h"

#ifndef TAV_YC_TABLE
#error "TAV_YC_TABLE names the table this level's file defines"
#endif

#if defined(TAV_YC_X86_LEVEL)
#include <immintrin.h>
#endif

namespace tav {
namespace {

// Row by row, all three planes at once, so that the interleaved pixels are written in one
// sequential sweep.
void PlanesToYc8Plain(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w) {
    for (int x = 0; x < w; ++x) {
        // (s - 128) * 256, the 8-bit case of ToWorking, as a flip of the top bit.
        out[x].y = static_cast<short>((y[x] ^ 0x80) << 8);
        out[x].cb = static_cast<short>((u[x] ^ 0x80) << 8);
        out[x].cr = static_cast<short>((v[x] ^ 0x80) << 8);
    }
}

void YcToPlanes8Plain(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w) {
    for (int x = 0; x < w; ++x) {
        y[x] = FromWorking8(in[x].y);
        u[x] = FromWorking8(in[x].cb);
        v[x] = FromWorking8(in[x].cr);
    }
}

unsigned Load16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

void Store16(std::uint8_t* p, unsigned s) {
    p[0] = static_cast<std::uint8_t>(s & 0xff);
    p[1] = static_cast<std::uint8_t>(s >> 8);
}

// The deeper rows stay the plain loops at every level: the compiler vectorises them with each
// level's flags as well as a hand-written form would.
void PlanesToYc16(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w, int bits) {
    const unsigned top = (1u << bits) - 1;
    // Stray bits above the depth are out of range; such samples are held to the top code.
    auto working = [&](unsigned s) { return ToWorking(s > top ? top : s, bits); };
    for (int x = 0; x < w; ++x) {
        out[x].y = working(Load16(y + 2 * x));
        out[x].cb = working(Load16(u + 2 * x));
        out[x].cr = working(Load16(v + 2 * x));
    }
}

void YcToPlanes16(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w, int bits) {
    for (int x = 0; x < w; ++x) {
        Store16(y + 2 * x, FromWorking(in[x].y, bits));
        Store16(u + 2 * x, FromWorking(in[x].cb, bits));
        Store16(v + 2 * x, FromWorking(in[x].cr, bits));
    }
}

#if defined(TAV_YC_X86_LEVEL) && defined(__AVX512BW__)
// With AVX-512 the compiler interleaves the plain loops with two-source word permutes, which
// measured faster than byte shuffles.
constexpr auto kPlanesToYc8 = PlanesToYc8Plain;
constexpr auto kYcToPlanes8 = YcToPlanes8Plain;

#elif defined(TAV_YC_X86_LEVEL) && defined(__SSSE3__)
// 16 pixels at a time: 48 interleaved bytes in three vectors, one byte shuffle per plane and
// vector. Byte g of the interleaved run is channel g % 3 of pixel g / 3.
struct ShuffleMasks {
    alignas(16) std::int8_t to_run[3][3][16];    // [vector][plane]: plane bytes into the run
    alignas(16) std::int8_t from_run[3][3][16];  // [plane][vector]: run bytes into the plane
};

constexpr ShuffleMasks MakeMasks() {
    ShuffleMasks m{};
    for (int j = 0; j < 3; ++j) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 16; ++k) {
                const int g = 16 * j + k;
                m.to_run[j][c][k] = static_cast<std::int8_t>(g % 3 == c ? g / 3 : -128);
                const int src = 3 * k + c;  // run byte of pixel k, plane c
                m.from_run[c][j][k] = static_cast<std::int8_t>(src / 16 == j ? src % 16 : -128);
            }
        }
    }
    return m;
}

constexpr ShuffleMasks kMasks = MakeMasks();

__m128i Mask(const std::int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

void PlanesToYc8Shuffled(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i planes[3] = {
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)), flip),
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)), flip),
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)), flip),
        };
        auto* dst = reinterpret_cast<__m128i*>(out + x);
        for (int j = 0; j < 3; ++j) {
            const __m128i run = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(planes[0], Mask(kMasks.to_run[j][0])),
                             _mm_shuffle_epi8(planes[1], Mask(kMasks.to_run[j][1]))),
                _mm_shuffle_epi8(planes[2], Mask(kMasks.to_run[j][2])));
            // Each byte becomes the high byte of its working sample.
            _mm_storeu_si128(dst + 2 * j, _mm_unpacklo_epi8(zero, run));
            _mm_storeu_si128(dst + 2 * j + 1, _mm_unpackhi_epi8(zero, run));
        }
    }
    PlanesToYc8Plain(y + x, u + x, v + x, out + x, w - x);
}

void YcToPlanes8Shuffled(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i half = _mm_set1_epi16(128);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const auto* src = reinterpret_cast<const __m128i*>(in + x);
        __m128i run[3];
        for (int j = 0; j < 3; ++j) {
            // s + 32768 + 128 with unsigned saturation, then the high byte: FromWorking8 for 8 samples.
            const __m128i a = _mm_srli_epi16(_mm_adds_epu16(_mm_xor_si128(_mm_loadu_si128(src + 2 * j), flip), half), 8);
            const __m128i b =
                _mm_srli_epi16(_mm_adds_epu16(_mm_xor_si128(_mm_loadu_si128(src + 2 * j + 1), flip), half), 8);
            run[j] = _mm_packus_epi16(a, b);
        }
        std::uint8_t* const planes[3] = {y + x, u + x, v + x};
        for (int c = 0; c < 3; ++c) {
            const __m128i bytes =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(run[0], Mask(kMasks.from_run[c][0])),
                                          _mm_shuffle_epi8(run[1], Mask(kMasks.from_run[c][1]))),
                             _mm_shuffle_epi8(run[2], Mask(kMasks.from_run[c][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c]), bytes);
        }
    }
    YcToPlanes8Plain(in + x, y + x, u + x, v + x, w - x);
}

constexpr auto kPlanesToYc8 = PlanesToYc8Shuffled;
constexpr auto kYcToPlanes8 = YcToPlanes8Shuffled;

#elif defined(TAV_YC_X86_LEVEL)
// SSE2 has no byte shuffle: each pixel goes as 8 bytes, y cb cr and a spare word, and the next
// pixel's store overwrites the spare. So the last pixel of a step writes into the pixel after
// it, and a step runs only where that pixel is in the row. The way back loads the same way.
__m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

void Store8(void* p, __m128i a) { _mm_storel_epi64(static_cast<__m128i*>(p), a); }

void PlanesToYc8Spread(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 < w; x += 8) {
        // Each byte becomes the high byte of its working sample.
        const __m128i ys = _mm_unpacklo_epi8(zero, _mm_xor_si128(Load8(y + x), flip));
        const __m128i us = _mm_unpacklo_epi8(zero, _mm_xor_si128(Load8(u + x), flip));
        const __m128i vs = _mm_unpacklo_epi8(zero, _mm_xor_si128(Load8(v + x), flip));
        const __m128i yu[2] = {_mm_unpacklo_epi16(ys, us), _mm_unpackhi_epi16(ys, us)};
        const __m128i v0[2] = {_mm_unpacklo_epi16(vs, zero), _mm_unpackhi_epi16(vs, zero)};
        PIXEL_YC* const dst = out + x;
        for (int half = 0; half < 2; ++half) {
            // Two pixels each, y cb cr and the spare word.
            const __m128i a = _mm_unpacklo_epi32(yu[half], v0[half]);
            const __m128i b = _mm_unpackhi_epi32(yu[half], v0[half]);
            Store8(dst + 4 * half, a);
            Store8(dst + 4 * half + 1, _mm_unpackhi_epi64(a, a));
            Store8(dst + 4 * half + 2, b);
            Store8(dst + 4 * half + 3, _mm_unpackhi_epi64(b, b));
        }
    }
    PlanesToYc8Plain(y + x, u + x, v + x, out + x, w - x);
}

void YcToPlanes8Spread(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i half = _mm_set1_epi16(128);
    // s + 32768 + 128 with unsigned saturation, then the high byte: FromWorking8 for 8 samples.
    auto code = [&](__m128i s) { return _mm_srli_epi16(_mm_adds_epu16(_mm_xor_si128(s, flip), half), 8); };
    int x = 0;
    for (; x + 8 < w; x += 8) {
        __m128i p[4];  // pixels 2k and 2k + 1, each y cb cr and the next pixel's y
        for (int k = 0; k < 4; ++k) {
            p[k] = _mm_unpacklo_epi64(Load8(in + x + 2 * k), Load8(in + x + 2 * k + 1));
        }
        // A transpose of words: each plane's 8 samples together.
        const __m128i t0 = _mm_unpacklo_epi16(p[0], p[1]), t1 = _mm_unpackhi_epi16(p[0], p[1]);
        const __m128i t2 = _mm_unpacklo_epi16(p[2], p[3]), t3 = _mm_unpackhi_epi16(p[2], p[3]);
        const __m128i s0 = _mm_unpacklo_epi16(t0, t1), s1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i s2 = _mm_unpacklo_epi16(t2, t3), s3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i yu = _mm_packus_epi16(code(_mm_unpacklo_epi64(s0, s2)), code(_mm_unpackhi_epi64(s0, s2)));
        const __m128i vv = _mm_packus_epi16(code(_mm_unpacklo_epi64(s1, s3)), _mm_setzero_si128());
        Store8(y + x, yu);
        Store8(u + x, _mm_unpackhi_epi64(yu, yu));
        Store8(v + x, vv);
    }
    YcToPlanes8Plain(in + x, y + x, u + x, v + x, w - x);
}

constexpr auto kPlanesToYc8 = PlanesToYc8Spread;
constexpr auto kYcToPlanes8 = YcToPlanes8Spread;

#else
constexpr auto kPlanesToYc8 = PlanesToYc8Plain;
constexpr auto kYcToPlanes8 = YcToPlanes8Plain;
#endif

}  // namespace

extern const YcRowKernels TAV_YC_TABLE;
constinit const YcRowKernels TAV_YC_TABLE = {kPlanesToYc8, kYcToPlanes8, PlanesToYc16, YcToPlanes16};

}  // namespace tav
