// The whole-pixel move kernel, written once over a level's vector traits and compiled in each
// instruction set's own file. Where both planes take one source pixel with the whole weight,
// each output vector is the luma row's vector with the cb and cr lanes blended in from their
// source rows: three plain loads and one aligned store, and no arithmetic.
//
// Lane j of vector v of a chunk of three holds field (v * lanes + j) mod 3, as in span_simd.h,
// so the same three blends serve every chunk. A traits class T provides, besides kLanes:
//   MoveMasks                  what the blends of the three vectors need, made once a call
//   MoveLanes(m, v, y, b, r)   vector v: luma lanes from y, cb lanes from b, cr lanes from r
//   StoreAligned, StreamAligned, and kUnrollMoves (whether a step's vectors are written one
//                              after the other, or by a loop that takes one at a time)
#pragma once

#include <xmmintrin.h>

#include "shift/x86/span_simd.h"

namespace {

/// The bytes of a cache line, which streaming stores must fill whole: a line that one store
/// puts past the cache and another into it goes to memory and back. At AVX2 with the output
/// aligned to its vectors only (lines half streamed, half cached) a 1080p frame took twice the
/// time of the 512-bit level's, whose vectors are lines.
constexpr int kLineBytes = 64;

/// How far ahead of a step its newest chroma row is fetched, in shorts: 6 KB. Measured on Zen
/// 5 at 4K, 256-bit moves took 1.55 to 1.6 times the copy at the interpolating spans' 1.5 KB,
/// 1.35 to 1.4 at 3 KB, 1.2 to 1.3 at 6 KB, 1.4 at 12 KB and 1.5 at 24 KB (and 2.3 with no
/// fetch, one vector at a time); the 512-bit ones likewise; at 1080p the same at every distance.
constexpr int kMovePrefetchAhead = 3072;

/// Chunks a step of the move loop takes: one, or with streaming stores as many as fill whole
/// lines (a 96-byte chunk of 256-bit vectors two, a 48-byte one four).
template <class T, bool kStream>
constexpr int kMoveChunks = [] {
    const int chunk = 3 * static_cast<int>(sizeof(typename T::V));
    int chunks = 1;
    while (kStream && chunks * chunk % kLineBytes != 0) {
        ++chunks;
    }
    return chunks;
}();

/// Writes the n pixels of a whole-pixel move (the MoveKernel contract). The pixels before the
/// first whole vector of the output (with kStream, the first whole line) and after the last
/// whole step go one by one, so that every vector store is aligned, and with kStream every
/// line it writes is written whole and streams past the cache. The loads read only pixels
/// [0, n) of each source, as the one-by-one loop does.
template <class T, bool kStream>
void MoveChunks(PIXEL_YC* dst, const PIXEL_YC* luma, const PIXEL_YC* cb, const PIXEL_YC* cr, int n) {
    using V = typename T::V;
    const auto one_by_one = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            dst[i] = {luma[i].y, cb[i].cb, cr[i].cr};
        }
    };
    int head = PixelsToBoundary<kStream ? kLineBytes : static_cast<int>(sizeof(V))>(&dst->y);
    head = head < n ? head : n;
    one_by_one(0, head);
    short* const out = &dst->y;
    const short* const y = &luma->y;
    const short* const b = &cb->y;
    const short* const r = &cr->y;
    constexpr int kChunk = 3 * T::kLanes;
    constexpr int kStep = kMoveChunks<T, kStream> * kChunk;
    const typename T::MoveMasks masks;
    // The chroma source that lies farther into the frame is the row memory still has to deliver;
    // the other was read by the rows before (fetching both measured slower at 4K).
    const short* const ahead = (r > b ? r : b) + kMovePrefetchAhead;
    int i = head;
    for (int x = 3 * i; x + kStep <= 3 * n; x += kStep) {
        for (int line = 0; line < kStep; line += kLineBytes / 2) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + x + line), _MM_HINT_T0);
        }
        const auto move_vector = [&](int o, int v) {
            const V moved = T::MoveLanes(masks, v, T::Load(y + o), T::Load(b + o), T::Load(r + o));
            if constexpr (kStream) {
                T::StreamAligned(out + o, moved);
            } else {
                T::StoreAligned(out + o, moved);
            }
        };
        if constexpr (T::kUnrollMoves) {
#pragma GCC unroll 4
            for (int k = 0; k < kStep; k += kChunk) {
#pragma GCC unroll 3
                for (int v = 0; v < 3; ++v) {
                    move_vector(x + k + v * T::kLanes, v);
                }
            }
        } else {
            // One vector at a time, as -O3 would not leave it by itself.
#pragma GCC unroll 1
            for (int k = 0; k < kStep; k += kChunk) {
#pragma GCC unroll 1
                for (int v = 0; v < 3; ++v) {
                    move_vector(x + k + v * T::kLanes, v);
                }
            }
        }
        i += kStep / 3;
    }
    one_by_one(i, n);
}

// Streaming stores are weakly ordered: the frame is whole before the pass returns. Once a
// pass rather than a row, since the fence waits for the stores to reach memory.
inline void FenceStreamingStores() { _mm_sfence(); }

}  // namespace
