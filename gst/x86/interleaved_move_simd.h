// The one-pass interleaved row for one vector width, written once over a small traits class
// and compiled in each level's own file (through gst/interleaved_body.h).
//
// Groups of four bytes whose Cb and Cr lie in the two 16-bit words of a group at the same byte
// of each word (YUY2, UYVY, YVYU): in 16-bit lanes one component fills the even lanes and the
// other the odd ones, at the same byte, the luma beside it. So a tap is one load of the even
// component's source groups merged with one of the odd component's, and the weight of each
// lane, set on its chroma byte alone, weighs the chroma and drops the luma in one multiply-add
// of bytes. The sums are those of the 8-bit planar row, exact in 16 bits; the quotient is
// shifted straight onto the chroma byte and the luma bytes taken from the input row in one
// select, so the output row is written once and nothing narrows or widens.
//
// Traits: V, kGroups (groups a vector holds), kMasked; LoadPair(groups, even, odd) (the even
// lanes from even, the odd ones from odd), Load / Store (the first `groups` groups, clamped to
// kGroups; without masks the whole vector), Weights<kHigh>(even, odd) (the lanes' weights on
// their chroma byte, the high one when kHigh), MulChroma<kHigh>(v, weights) (each lane's chroma
// byte times its weight), Set1, Add, Srl, Sll (16-bit lanes), Select(mask, a, b) (a's bits
// where mask is set, else b's); kCarry, and with it NextGroup(next, v) (v's groups from its
// second on, then next's first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gst/interleaved.h"

namespace tav::gst {
namespace {

/// The four taps of the component in one lane parity: its byte pointers and weights.
struct LaneTaps {
    const std::uint8_t* at[4];  ///< a, a + tap, b, b + tap, each a group pointer
    int w[4];
};

inline LaneTaps LaneTapsOf(const GroupTaps& t) {
    const std::size_t tap = static_cast<std::size_t>(t.tap) * 4;
    return {{t.a, t.a + tap, t.b, t.b + tap}, {t.wa0, t.wa1, t.wb0, t.wb1}};
}

/// One pass over n groups: kAcross reads the tap after each group, kDown the second row.
template <class T, bool kHigh, bool kAcross, bool kDown>
void MoveGroups(const LaneTaps& even, const LaneTaps& odd, int divisor, const std::uint8_t* luma, std::uint8_t* row,
                std::size_t n) {
    using V = typename T::V;
    constexpr std::size_t L = T::kGroups;
    const V w0 = T::template Weights<kHigh>(even.w[0], odd.w[0]);
    const V w1 = T::template Weights<kHigh>(even.w[1], odd.w[1]);
    const V w2 = T::template Weights<kHigh>(even.w[2], odd.w[2]);
    const V w3 = T::template Weights<kHigh>(even.w[3], odd.w[3]);
    const V half = T::Set1(divisor / 2);
    const V chroma = T::Set1(kHigh ? 0xff00 : 0x00ff);
    const int shift = __builtin_ctz(static_cast<unsigned>(divisor));
    // Held in locals: a byte stored through row may alias the taps, which the compiler would
    // otherwise read again after every chunk.
    const std::uint8_t *const e0 = even.at[0], *const e1 = even.at[1], *const e2 = even.at[2], *const e3 = even.at[3];
    const std::uint8_t *const o0 = odd.at[0], *const o1 = odd.at[1], *const o2 = odd.at[2], *const o3 = odd.at[3];
    // By value: a byte stored through row may alias anything the lambda reads by reference,
    // which the compiler would then read again after every chunk.
    auto chunk = [=](std::size_t i, std::size_t groups) {
        const std::size_t k = 4 * i;
        V sum = T::Add(half, T::template MulChroma<kHigh>(T::LoadPair(groups, e0 + k, o0 + k), w0));
        if constexpr (kAcross) {
            sum = T::Add(sum, T::template MulChroma<kHigh>(T::LoadPair(groups, e1 + k, o1 + k), w1));
        }
        if constexpr (kDown) {
            sum = T::Add(sum, T::template MulChroma<kHigh>(T::LoadPair(groups, e2 + k, o2 + k), w2));
        }
        if constexpr (kAcross && kDown) {
            sum = T::Add(sum, T::template MulChroma<kHigh>(T::LoadPair(groups, e3 + k, o3 + k), w3));
        }
        // The sum is below 2^(shift + 8): shifted left by 8 - shift, its quotient is the high byte.
        const V placed = kHigh ? T::Sll(sum, 8 - shift) : T::Srl(sum, shift);
        T::Store(groups, row + k, T::Select(chroma, placed, T::Load(groups, luma + k)));
    };
    std::size_t i = 0;
    if constexpr (T::kMasked) {
        // A masked head up to the first group that starts a 64-byte line of the output, so that
        // each whole chunk stores into one line rather than two: an edge strip moved apart
        // leaves the rest of the row a group or a few off the line, and stores split across
        // lines took a quarter more time over a frame.
        const std::size_t head = ((64 - (reinterpret_cast<std::uintptr_t>(row) & 63)) & 63) / 4;
        if (head > 0) {
            i = head < n ? head : n;
            chunk(0, i);
        }
    }
    if constexpr (T::kCarry && kAcross) {
        // The tap after each group is the vector of the groups from the next one on: the next
        // chunk's vector, loaded once for both chunks, aligned onto this one by a group. That
        // takes out half of the loads, each split across two lines on the packed rows'
        // unaligned columns; a row in L1 took 0.7 of the time. While the next chunk is whole.
        auto row_at = [](const std::uint8_t* e, const std::uint8_t* o, std::size_t at) {
            return T::LoadPair(L, e + 4 * at, o + 4 * at);
        };
        if (i + 2 * L <= n) {
            V a = row_at(e0, o0, i);
            V b = kDown ? row_at(e2, o2, i) : a;
            for (; i + 2 * L <= n; i += L) {
                const V a_next = row_at(e0, o0, i + L);
                V sum = T::Add(half, T::template MulChroma<kHigh>(a, w0));
                sum = T::Add(sum, T::template MulChroma<kHigh>(T::NextGroup(a_next, a), w1));
                a = a_next;
                if constexpr (kDown) {
                    const V b_next = row_at(e2, o2, i + L);
                    sum = T::Add(sum, T::template MulChroma<kHigh>(b, w2));
                    sum = T::Add(sum, T::template MulChroma<kHigh>(T::NextGroup(b_next, b), w3));
                    b = b_next;
                }
                const V placed = kHigh ? T::Sll(sum, 8 - shift) : T::Srl(sum, shift);
                T::Store(L, row + 4 * i, T::Select(chroma, placed, T::Load(L, luma + 4 * i)));
            }
        }
    }
    for (; i + L <= n; i += L) {
        chunk(i, L);
    }
    if (i < n) {
        // Masked, or the last whole chunk again over values already written (the caller saw to
        // it that n is at least one chunk).
        if constexpr (T::kMasked) {
            chunk(i, n - i);
        } else {
            chunk(n - L, L);
        }
    }
}

template <class T, bool kHigh>
void MoveGroupsOf(const LaneTaps& even, const LaneTaps& odd, bool across, bool down, int divisor,
                  const std::uint8_t* luma, std::uint8_t* row, std::size_t n) {
    if (across && down) {
        MoveGroups<T, kHigh, true, true>(even, odd, divisor, luma, row, n);
    } else if (across) {
        MoveGroups<T, kHigh, true, false>(even, odd, divisor, luma, row, n);
    } else if (down) {
        MoveGroups<T, kHigh, false, true>(even, odd, divisor, luma, row, n);
    } else {
        MoveGroups<T, kHigh, false, false>(even, odd, divisor, luma, row, n);
    }
}

template <class T, void (*Plain)(const GroupTaps&, const GroupTaps&, int, const std::uint8_t*, std::uint8_t*,
                                 std::size_t, Pairs)>
void MoveRowSimd(const GroupTaps& cb, const GroupTaps& cr, int divisor, const std::uint8_t* luma, std::uint8_t* row,
                 std::size_t n, Pairs p) {
    // Four-byte groups with both components at one byte of their own word.
    const bool fits = p.step == 4 && (p.cb ^ p.cr) == 2;
    if (!fits || (!T::kMasked && n < T::kGroups)) {
        Plain(cb, cr, divisor, luma, row, n, p);
        return;
    }
    const bool cb_even = p.cb < 2;
    const LaneTaps even = LaneTapsOf(cb_even ? cb : cr), odd = LaneTapsOf(cb_even ? cr : cb);
    auto across_of = [](const GroupTaps& t) { return t.tap != 0 || t.wa1 != 0 || t.wb1 != 0; };
    auto down_of = [](const GroupTaps& t) { return t.b != t.a || t.wb0 != 0 || t.wb1 != 0; };
    const bool across = across_of(cb) || across_of(cr);
    const bool down = down_of(cb) || down_of(cr);
    if ((p.cb & 1) != 0) {
        MoveGroupsOf<T, true>(even, odd, across, down, divisor, luma, row, n);
    } else {
        MoveGroupsOf<T, false>(even, odd, across, down, divisor, luma, row, n);
    }
}

}  // namespace
}  // namespace tav::gst
