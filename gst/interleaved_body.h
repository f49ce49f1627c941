// The interleaved rows' gather and scatter (and v210's, to and from the working range), compiled once plainly (interleaved.cpp) and once per
// x86 level with that level's flags (x86/interleaved_<name>.cpp), into the table named by
// TAV_INTERLEAVED_TABLE. Each group of a row is read or written as one little-endian 16- or
// 32-bit word, its bytes picked by shifts of known size, so the compiler vectorises every
// layout into whole-vector loads, shifts, narrowings and stores; it is integer code, and every
// level gives the plain row's bytes. The rows in and out never overlap (__restrict), which
// spares the compiler a scalar copy of each loop for rows that might.
#pragma once

#include <cstring>

#include "gst/interleaved.h"
#include "shift/planar_kernels.h"
#ifdef TAV_INTERLEAVED_MOVE_TRAITS
#include "gst/x86/interleaved_move_simd.h"
#endif

#ifndef TAV_INTERLEAVED_TABLE
#error "TAV_INTERLEAVED_TABLE names the table this level's file defines"
#endif

namespace tav::gst {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a group's bytes are read as a native word");

template <int Step>
struct Group;
template <>
struct Group<2> {
    using Word = std::uint16_t;
};
template <>
struct Group<4> {
    using Word = std::uint32_t;
};

template <int Step, int Cb, int Cr>
void GatherOf(const std::uint8_t* __restrict row, std::uint8_t* __restrict cb, std::uint8_t* __restrict cr,
              std::size_t n) {
    using Word = typename Group<Step>::Word;
    for (std::size_t i = 0; i < n; ++i) {
        Word g;
        std::memcpy(&g, row + Step * i, sizeof g);
        cb[i] = static_cast<std::uint8_t>(g >> (8 * Cb));
        cr[i] = static_cast<std::uint8_t>(g >> (8 * Cr));
    }
}

template <int Step, int Cb, int Cr>
void ScatterOf(const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr,
               const std::uint8_t* __restrict luma, std::uint8_t* __restrict row, std::size_t n) {
    using Word = typename Group<Step>::Word;
    constexpr Word kKeep = static_cast<Word>(~((Word{0xff} << (8 * Cb)) | (Word{0xff} << (8 * Cr))));
    for (std::size_t i = 0; i < n; ++i) {
        Word g = 0;
        if constexpr (kKeep != 0) {
            std::memcpy(&g, luma + Step * i, sizeof g);
            g &= kKeep;
        }
        g |= static_cast<Word>(static_cast<Word>(cb[i]) << (8 * Cb) | static_cast<Word>(cr[i]) << (8 * Cr));
        std::memcpy(row + Step * i, &g, sizeof g);
    }
}

template <int Step, int Cb, int Cr>
void BlendOf(const std::uint8_t* __restrict luma, const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr,
             std::uint8_t* __restrict row, std::size_t n) {
    using Word = typename Group<Step>::Word;
    constexpr Word kCb = static_cast<Word>(Word{0xff} << (8 * Cb)), kCr = static_cast<Word>(Word{0xff} << (8 * Cr));
    constexpr Word kKeep = static_cast<Word>(~(kCb | kCr));
    for (std::size_t i = 0; i < n; ++i) {
        Word y = 0, b, r;
        if constexpr (kKeep != 0) {
            std::memcpy(&y, luma + Step * i, sizeof y);
        }
        std::memcpy(&b, cb + Step * i, sizeof b);
        std::memcpy(&r, cr + Step * i, sizeof r);
        const Word g = static_cast<Word>((y & kKeep) | (b & kCb) | (r & kCr));
        std::memcpy(row + Step * i, &g, sizeof g);
    }
}

/// One packed or semi-planar layout's byte offsets as constants.
template <int Step, int Cb, int Cr>
struct Layout {
    static constexpr int kStep = Step, kCb = Cb, kCr = Cr;
};

/// Calls with(Layout<...>{}) for the layouts GStreamer has (NV12 and NV16, NV21; YUY2, UYVY,
/// YVYU), so that each row function runs with its offsets known; false for any other layout,
/// which the caller then takes sample by sample.
template <class With>
bool WithKnownLayout(Pairs p, const With& with) {
    switch (p.step * 16 + p.cb * 4 + p.cr) {
        case 33: with(Layout<2, 0, 1>{}); return true;
        case 36: with(Layout<2, 1, 0>{}); return true;
        case 71: with(Layout<4, 1, 3>{}); return true;
        case 66: with(Layout<4, 0, 2>{}); return true;
        case 77: with(Layout<4, 3, 1>{}); return true;
        default: return false;
    }
}

void GatherRow8(const std::uint8_t* row, std::uint8_t* cb, std::uint8_t* cr, std::size_t n, Pairs p) {
    if (WithKnownLayout(p, [&](auto l) {
            using L = decltype(l);
            GatherOf<L::kStep, L::kCb, L::kCr>(row, cb, cr, n);
        })) {
        return;
    }
    const std::size_t step = static_cast<std::size_t>(p.step);
    for (std::size_t i = 0; i < n; ++i) {
        cb[i] = row[i * step + static_cast<std::size_t>(p.cb)];
        cr[i] = row[i * step + static_cast<std::size_t>(p.cr)];
    }
}

void ScatterRow8(const std::uint8_t* cb, const std::uint8_t* cr, const std::uint8_t* luma, std::uint8_t* row,
                 std::size_t n, Pairs p) {
    if (WithKnownLayout(p, [&](auto l) {
            using L = decltype(l);
            ScatterOf<L::kStep, L::kCb, L::kCr>(cb, cr, luma, row, n);
        })) {
        return;
    }
    const std::size_t step = static_cast<std::size_t>(p.step);
    if (step > 2) {
        std::memcpy(row, luma, n * step);
    }
    for (std::size_t i = 0; i < n; ++i) {
        row[i * step + static_cast<std::size_t>(p.cb)] = cb[i];
        row[i * step + static_cast<std::size_t>(p.cr)] = cr[i];
    }
}

// v210: groups of six pixels in four little-endian words, three 10-bit samples a word,
//   Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5
// so each group holds three samples of each chroma component, at fixed places.

/// A 10-bit sample to the working range, as shift/working.h's ToWorking(v, 10).
inline short V210ToWorkingValue(std::uint32_t v) { return static_cast<short>((static_cast<int>(v & 0x3ffu) - 512) * 64); }

/// The way back, as FromWorking(s, 10): rounded to nearest, held to the depth.
inline std::uint32_t V210FromWorkingValue(short s) {
    const int v = ((s + 32) >> 6) + 512;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > 1023 ? 1023 : v);
}

/// Where chroma sample k (0 .. 2) of a group lies: its word and its shift in the word.
constexpr int kV210CbWord[3] = {0, 1, 2}, kV210CbShift[3] = {0, 10, 20};
constexpr int kV210CrWord[3] = {0, 2, 3}, kV210CrShift[3] = {20, 0, 10};

// Each row goes in blocks of groups: the samples are taken out of (or put into) their words into
// plain 10-bit values, a loop over groups that stays scalar, and converted from (or to) the
// working range in a flat loop over samples, which the compiler vectorises.
constexpr std::size_t kV210Block = 32;  // groups, 96 samples of each component

void V210ToWorkingRow(const std::uint8_t* __restrict row, short* __restrict cb, short* __restrict cr, std::size_t n) {
    std::uint16_t plain[2][3 * kV210Block];
    for (std::size_t first = 0; first < n; first += 3 * kV210Block) {
        const std::size_t count = n - first < 3 * kV210Block ? n - first : 3 * kV210Block;
        const std::size_t groups = (count + 2) / 3;
        const std::uint8_t* const block = row + first / 3 * 16;
        // A width that ends inside a group: the group's words are in the row; its samples past
        // n are taken out and not converted.
        for (std::size_t g = 0; g < groups; ++g) {
            std::uint32_t w[4];
            std::memcpy(w, block + 16 * g, sizeof w);
            for (int k = 0; k < 3; ++k) {
                plain[0][3 * g + k] = static_cast<std::uint16_t>(w[kV210CbWord[k]] >> kV210CbShift[k] & 0x3ffu);
                plain[1][3 * g + k] = static_cast<std::uint16_t>(w[kV210CrWord[k]] >> kV210CrShift[k] & 0x3ffu);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            cb[first + i] = V210ToWorkingValue(plain[0][i]);
            cr[first + i] = V210ToWorkingValue(plain[1][i]);
        }
    }
}

void V210FromWorkingRow(const short* __restrict cb, const short* __restrict cr, std::uint8_t* __restrict row,
                        std::size_t n) {
    constexpr std::uint32_t kField = 0x3ffu;
    std::uint32_t plain[2][3 * kV210Block];
    for (std::size_t first = 0; first < n; first += 3 * kV210Block) {
        const std::size_t count = n - first < 3 * kV210Block ? n - first : 3 * kV210Block;
        for (std::size_t i = 0; i < count; ++i) {
            plain[0][i] = V210FromWorkingValue(cb[first + i]);
            plain[1][i] = V210FromWorkingValue(cr[first + i]);
        }
        std::uint8_t* const block = row + first / 3 * 16;
        const std::size_t groups = count / 3;
        for (std::size_t g = 0; g < groups; ++g) {
            std::uint32_t w[4];
            std::memcpy(w, block + 16 * g, sizeof w);
            const std::uint32_t* const b = plain[0] + 3 * g;
            const std::uint32_t* const r = plain[1] + 3 * g;
            w[0] = (w[0] & ~(kField | kField << 20)) | b[0] | r[0] << 20;
            w[1] = (w[1] & ~(kField << 10)) | b[1] << 10;
            w[2] = (w[2] & ~(kField | kField << 20)) | r[1] | b[2] << 20;
            w[3] = (w[3] & ~(kField << 10)) | r[2] << 10;
            std::memcpy(block + 16 * g, w, sizeof w);
        }
        if (count > 3 * groups) {
            // The group the width ends inside: only its samples before n are written.
            std::uint32_t w[4];
            std::memcpy(w, block + 16 * groups, sizeof w);
            for (std::size_t i = 3 * groups; i < count; ++i) {
                const int k = static_cast<int>(i - 3 * groups);
                std::uint32_t& wb = w[kV210CbWord[k]];
                wb = (wb & ~(kField << kV210CbShift[k])) | plain[0][i] << kV210CbShift[k];
                std::uint32_t& wr = w[kV210CrWord[k]];
                wr = (wr & ~(kField << kV210CrShift[k])) | plain[1][i] << kV210CrShift[k];
            }
            std::memcpy(block + 16 * groups, w, sizeof w);
        }
    }
}

void BlendRow8(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* row,
               std::size_t n, Pairs p) {
    if (WithKnownLayout(p, [&](auto l) {
            using L = decltype(l);
            BlendOf<L::kStep, L::kCb, L::kCr>(luma, cb, cr, row, n);
        })) {
        return;
    }
    const std::size_t step = static_cast<std::size_t>(p.step);
    for (std::size_t k = 0; k < n * step; ++k) {
        const int at = static_cast<int>(k % step);
        row[k] = at == p.cb ? cb[k] : at == p.cr ? cr[k] : luma[k];
    }
}

/// The one-pass row by its definition, a block of groups at a time: each component's source
/// samples gathered, weighed by the plain 8-bit planar row and scattered with the luma. The
/// levels with vectors of their own take it for layouts and runs their vectors do not cover.
constexpr std::size_t kMoveBlock = 64;

void MoveRowPlain(const GroupTaps& cb, const GroupTaps& cr, int divisor, const std::uint8_t* luma, std::uint8_t* row,
                  std::size_t n, Pairs p) {
    const std::size_t step = static_cast<std::size_t>(p.step);
    const GroupTaps* const taps[2] = {&cb, &cr};
    const std::size_t at[2] = {static_cast<std::size_t>(p.cb), static_cast<std::size_t>(p.cr)};
    std::uint8_t src[2][2][kMoveBlock + 1];
    std::uint8_t moved[2][kMoveBlock];
    for (std::size_t first = 0; first < n; first += kMoveBlock) {
        const std::size_t count = n - first < kMoveBlock ? n - first : kMoveBlock;
        for (int c = 0; c < 2; ++c) {
            const GroupTaps& t = *taps[c];
            const std::size_t reach = count + static_cast<std::size_t>(t.tap);
            for (std::size_t k = 0; k < reach; ++k) {
                src[c][0][k] = t.a[(first + k) * step + at[c]];
                src[c][1][k] = t.b[(first + k) * step + at[c]];
            }
            const PlaneRowTaps8 r{src[c][0], t.b == t.a ? src[c][0] : src[c][1], 1, t.tap, t.wa0, t.wa1, t.wb0, t.wb1,
                                  divisor};
            PlaneRow8Plain(moved[c], r, static_cast<int>(count));
        }
        ScatterRow8(moved[0], moved[1], luma + first * step, row + first * step, count, p);
    }
}

}  // namespace

#ifdef TAV_INTERLEAVED_MOVE_TRAITS
#define TAV_MOVE_ROW (MoveRowSimd<TAV_INTERLEAVED_MOVE_TRAITS, MoveRowPlain>)
#else
#define TAV_MOVE_ROW MoveRowPlain
#endif

extern const InterleavedRowKernels TAV_INTERLEAVED_TABLE;
constinit const InterleavedRowKernels TAV_INTERLEAVED_TABLE = {GatherRow8,       ScatterRow8,      BlendRow8,
                                                               TAV_MOVE_ROW,     V210ToWorkingRow, V210FromWorkingRow};
#undef TAV_MOVE_ROW

}  // namespace tav::gst
