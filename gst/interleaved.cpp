#include "gst/interleaved.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "shift/working.h"

namespace tav::gst {

namespace {

#if defined(__SSE2__)
// Sixteen groups a step, read and written whole, so a step never leaves the row.

/// RowToWorking8 of the byte at `at` of each group: moved to the top of its lane, it is already
/// (v - 128) * 256 but for the top bit.
std::size_t GatherSse2(const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    if (step == 2) {
        const __m128i up = _mm_cvtsi32_si128(8 - 8 * at);
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xff00));
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 2; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16 * k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8 * k),
                                 _mm_xor_si128(_mm_and_si128(_mm_sll_epi16(v, up), high), flip));
            }
        }
    } else if (step == 4) {
        const __m128i up = _mm_cvtsi32_si128(24 - 8 * at);
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xff000000u));
        for (; i + 16 <= n; i += 16) {
            __m128i t[4];
            for (int k = 0; k < 4; ++k) {
                // The byte alone at the top, then down to the low half with its sign, which
                // packs keeps as it is.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i + 16 * k));
                t[k] = _mm_srai_epi32(_mm_and_si128(_mm_sll_epi32(v, up), top), 16);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi32(t[0], t[1]), flip));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_xor_si128(_mm_packs_epi32(t[2], t[3]), flip));
        }
    }
    return i;
}

/// RowFromWorking8 in 16-bit lanes: with u = s + 32768, (u + 128) >> 8 held to 255 is the
/// saturating add's high byte.
inline __m128i FromWorking8x8(const short* in) {
    const __m128i u = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                    _mm_set1_epi16(static_cast<short>(0x8000)));
    return _mm_srli_epi16(_mm_adds_epu16(u, _mm_set1_epi16(0x80)), 8);
}

std::size_t ScatterSse2(const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row, std::size_t n,
                        Pairs p) {
    const __m128i shift_cb = _mm_cvtsi32_si128(8 * p.cb), shift_cr = _mm_cvtsi32_si128(8 * p.cr);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    if (p.step == 2) {
        // The group is Cb and Cr alone: nothing of the row is kept.
        for (; i + 8 <= n; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i),
                             _mm_or_si128(_mm_sll_epi16(FromWorking8x8(cb + i), shift_cb),
                                          _mm_sll_epi16(FromWorking8x8(cr + i), shift_cr)));
        }
    } else if (p.step == 4) {
        const __m128i keep =
            _mm_set1_epi32(static_cast<int>(~((0xffu << (8 * p.cb)) | (0xffu << (8 * p.cr)))));
        for (; i + 8 <= n; i += 8) {
            const __m128i b = FromWorking8x8(cb + i), r = FromWorking8x8(cr + i);
            for (int k = 0; k < 2; ++k) {
                const __m128i b32 = k ? _mm_unpackhi_epi16(b, zero) : _mm_unpacklo_epi16(b, zero);
                const __m128i r32 = k ? _mm_unpackhi_epi16(r, zero) : _mm_unpacklo_epi16(r, zero);
                const __m128i y =
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * i + 16 * k)), keep);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i + 16 * k),
                                 _mm_or_si128(y, _mm_or_si128(_mm_sll_epi32(b32, shift_cb),
                                                              _mm_sll_epi32(r32, shift_cr))));
            }
        }
    }
    return i;
}
#else
std::size_t GatherSse2(const std::uint8_t*, short*, std::size_t, int, int) { return 0; }
std::size_t ScatterSse2(const short*, const short*, const std::uint8_t*, std::uint8_t*, std::size_t, Pairs) {
    return 0;
}
#endif


#if defined(__x86_64__) && defined(__GNUC__)
#define TAV_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Thirty-two samples a step: the bytes are picked by one permute of the bytes in and placed by
// one permute of the bytes out, whatever the group's layout.
// The permutes' byte indices, per layout, made once by the compiler.
struct alignas(64) Bytes64 {
    std::uint8_t b[64];
};

/// Gathering: the high byte of 16-bit lane k takes byte k * step + at of the 128 bytes in.
constexpr Bytes64 Pick(int step, int at) {
    Bytes64 t{};
    for (int k = 0; k < 32 && at < step; ++k) {
        t.b[2 * k + 1] = static_cast<std::uint8_t>(step * k + at);
    }
    return t;
}

/// Scattering, the `part`th 64 bytes out: byte g * step + cb takes byte 2g' of the Cb lanes (the
/// first 64 bytes in), + cr byte 2g' of the Cr lanes (the next 64), g' the group's index in
/// the 32.
constexpr Bytes64 Place(int step, int cb, int cr, int part) {
    Bytes64 t{};
    const int groups = 64 / step;
    for (int g = 0; g < groups && cb < step && cr < step && part < step / 2; ++g) {
        t.b[g * step + cb] = static_cast<std::uint8_t>(2 * (part * groups + g));
        t.b[g * step + cr] = static_cast<std::uint8_t>(64 + 2 * (part * groups + g));
    }
    return t;
}

template <int Step>
constexpr auto MakePicks() {
    std::array<Bytes64, 4> t{};
    for (int at = 0; at < 4; ++at) {
        t[at] = Pick(Step, at);
    }
    return t;
}

template <int Step>
constexpr auto MakePlaces() {
    std::array<Bytes64, 32> t{};
    for (int i = 0; i < 32; ++i) {
        t[i] = Place(Step, i / 8, i / 2 % 4, i % 2);
    }
    return t;
}

constexpr std::array<Bytes64, 4> kPicks[2] = {MakePicks<2>(), MakePicks<4>()};
constexpr std::array<Bytes64, 32> kPlaces[2] = {MakePlaces<2>(), MakePlaces<4>()};

TAV_VBMI std::size_t GatherVbmi(const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    const __m512i idx = _mm512_load_si512(kPicks[step / 4][at].b);
    const __mmask64 high = 0xaaaaaaaaaaaaaaaaull;  // the high byte of each 16-bit lane
    const __m512i flip = _mm512_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    if (step == 2) {
        for (; i + 32 <= n; i += 32) {
            const __m512i v = _mm512_loadu_si512(row + 2 * i);
            _mm512_storeu_si512(out + i, _mm512_xor_si512(_mm512_maskz_permutexvar_epi8(high, idx, v), flip));
        }
    } else if (step == 4) {
        for (; i + 32 <= n; i += 32) {
            const __m512i lo = _mm512_loadu_si512(row + 4 * i), hi = _mm512_loadu_si512(row + 4 * i + 64);
            _mm512_storeu_si512(out + i, _mm512_xor_si512(_mm512_maskz_permutex2var_epi8(high, lo, idx, hi), flip));
        }
    }
    return i;
}

TAV_VBMI inline __m512i FromWorking8x32(const short* in) {
    const __m512i u = _mm512_xor_si512(_mm512_loadu_si512(in), _mm512_set1_epi16(static_cast<short>(0x8000)));
    return _mm512_srli_epi16(_mm512_adds_epu16(u, _mm512_set1_epi16(0x80)), 8);
}

TAV_VBMI std::size_t ScatterVbmi(const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row,
                                 std::size_t n, Pairs p) {
    const Bytes64* place = kPlaces[p.step / 4].data() + 8 * p.cb + 2 * p.cr;
    const __m512i idx0 = _mm512_load_si512(place[0].b), idx1 = _mm512_load_si512(place[1].b);
    std::size_t i = 0;
    if (p.step == 2) {
        for (; i + 32 <= n; i += 32) {
            const __m512i b = FromWorking8x32(cb + i), r = FromWorking8x32(cr + i);
            _mm512_storeu_si512(row + 2 * i, _mm512_permutex2var_epi8(b, idx0, r));
        }
    } else if (p.step == 4) {
        // The chroma bytes: the others, luma, are the input's.
        const __mmask64 take = (0x1111111111111111ull << p.cb) | (0x1111111111111111ull << p.cr);
        for (; i + 32 <= n; i += 32) {
            const __m512i b = FromWorking8x32(cb + i), r = FromWorking8x32(cr + i);
            const __m512i y0 = _mm512_loadu_si512(luma + 4 * i), y1 = _mm512_loadu_si512(luma + 4 * i + 64);
            _mm512_storeu_si512(row + 4 * i, _mm512_mask_blend_epi8(take, y0, _mm512_permutex2var_epi8(b, idx0, r)));
            _mm512_storeu_si512(row + 4 * i + 64,
                                _mm512_mask_blend_epi8(take, y1, _mm512_permutex2var_epi8(b, idx1, r)));
        }
    }
    return i;
}
// Sixty-four bytes a step: a masked load and a masked store leave the other bytes alone and
// read nothing past either row's groups.
TAV_VBMI void MoveGroupBytesAvx512(const std::uint8_t* src, std::uint8_t* out, std::size_t g0, std::size_t count,
                                   std::size_t first, bool fixed, int step, int at) {
    const std::uint64_t lanes = (step == 2 ? 0x5555555555555555ull : 0x1111111111111111ull) << at;
    const std::size_t bytes = count * static_cast<std::size_t>(step);
    std::uint8_t* o = out + g0 * static_cast<std::size_t>(step);
    const std::uint8_t* s = src + first * static_cast<std::size_t>(step);
    const __m512i same = _mm512_set1_epi8(static_cast<char>(s[at]));
    for (std::size_t k = 0; k < bytes; k += 64) {
        const std::size_t left = bytes - k;
        const __mmask64 m = lanes & (left >= 64 ? ~0ull : (1ull << left) - 1);
        const __m512i v = fixed ? same : _mm512_maskz_loadu_epi8(m, s + k);
        _mm512_mask_storeu_epi8(o + k, m, v);
    }
}
#define TAV_HAVE_VBMI 1
#else
void MoveGroupBytesAvx512(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t, std::size_t, bool, int, int) {}
std::size_t GatherVbmi(const std::uint8_t*, short*, std::size_t, int, int) { return 0; }
std::size_t ScatterVbmi(const short*, const short*, const std::uint8_t*, std::uint8_t*, std::size_t, Pairs) {
    return 0;
}
#define TAV_HAVE_VBMI 0
#endif

std::size_t GatherFast(RowIsa isa, const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    switch (isa) {
        case RowIsa::Sse2: return GatherSse2(row, out, n, step, at);
        case RowIsa::Avx512Vbmi: return GatherVbmi(row, out, n, step, at);
        case RowIsa::Plain: break;
    }
    return 0;
}

std::size_t ScatterFast(RowIsa isa, const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row,
                        std::size_t n, Pairs p) {
    switch (isa) {
        case RowIsa::Sse2: return ScatterSse2(cb, cr, luma, row, n, p);
        case RowIsa::Avx512Vbmi: return ScatterVbmi(cb, cr, luma, row, n, p);
        case RowIsa::Plain: break;
    }
    return 0;
}

}  // namespace

bool RowIsaRuns(RowIsa isa) {
    switch (isa) {
        case RowIsa::Plain: return true;
#if defined(__SSE2__)
        case RowIsa::Sse2: return true;
#else
        case RowIsa::Sse2: return false;
#endif
        case RowIsa::Avx512Vbmi:
#if TAV_HAVE_VBMI
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
#else
            return false;
#endif
    }
    return false;
}

RowIsa BestRowIsa() {
    static const RowIsa best = RowIsaRuns(RowIsa::Avx512Vbmi) ? RowIsa::Avx512Vbmi
                               : RowIsaRuns(RowIsa::Sse2)     ? RowIsa::Sse2
                                                              : RowIsa::Plain;
    return best;
}

void GatherRow(RowIsa isa, const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    for (std::size_t i = GatherFast(isa, row, out, n, step, at); i < n; ++i) {
        out[i] = ToWorking(row[i * step + at], 8);
    }
}

void ScatterRow(RowIsa isa, const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row,
                std::size_t n, Pairs p) {
    std::size_t i = ScatterFast(isa, cb, cr, luma, row, n, p);
    if (p.step == 4 && i < n) {
        std::memcpy(row + i * p.step, luma + i * p.step, (n - i) * p.step);
    }
    for (; i < n; ++i) {
        row[i * p.step + p.cb] = FromWorking8(cb[i]);
        row[i * p.step + p.cr] = FromWorking8(cr[i]);
    }
}

void MoveGroupBytes(RowIsa isa, const std::uint8_t* src, std::uint8_t* out, std::size_t g0, std::size_t count,
                    std::size_t first, bool fixed, int step, int at) {
    if (isa == RowIsa::Avx512Vbmi) {
        MoveGroupBytesAvx512(src, out, g0, count, first, fixed, step, at);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[(g0 + i) * step + at] = src[(first + (fixed ? 0 : i)) * step + at];
    }
}

}  // namespace tav::gst
