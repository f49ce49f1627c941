// The kernels of kernels.h, included by one file per level, which names the table it defines
// in TAV_ESTIMATE_TABLE. Loops run along x only, each output's terms added in a fixed order: the
// compiler vectorises them as wide as the level lets it without reordering a sum.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "estimate/kernels.h"

#ifndef TAV_ESTIMATE_TABLE
#error "TAV_ESTIMATE_TABLE names the table this level's file defines"
#endif

#ifndef TAV_ESTIMATE_VECTOR_BYTES
#define TAV_ESTIMATE_VECTOR_BYTES 16
#endif

namespace tav::estimate {
namespace {

// The level's widest vector of floats, and one of a window's row.
using Vec = float __attribute__((vector_size(TAV_ESTIMATE_VECTOR_BYTES)));
using Row = float __attribute__((vector_size(kKernelWindow * sizeof(float))));
constexpr int kVec = TAV_ESTIMATE_VECTOR_BYTES / sizeof(float);

template <typename V>
inline void Load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

template <typename V>
inline void Store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

/// Four vectors of outputs at a time, then two, then one, then single outputs; every output
/// adds its taps in the order t = 0, 1, ... Four sums in flight hide the latency of each one's
/// additions, which two left exposed (the blurs of the window fits are a seventh of a frame).
/// The taps of output x are tap(t)[x] for t = 0 .. n-1: down the rows (`rows[t]`) or along one
/// row (`s + t`), the same loops and the same order of sums either way.
template <typename Tap>
inline void Blur(Tap tap, const float* k, int n, int x0, int x1, float* __restrict out) {
    int x = x0;
    for (; x + 4 * kVec <= x1; x += 4 * kVec) {
        Vec a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int t = 0; t < n; ++t) {
            const Vec kt = Vec{} + k[t];
            const float* p = tap(t) + x;
            Vec s0, s1, s2, s3;
            Load(s0, p);
            Load(s1, p + kVec);
            Load(s2, p + 2 * kVec);
            Load(s3, p + 3 * kVec);
            a0 += kt * s0;
            a1 += kt * s1;
            a2 += kt * s2;
            a3 += kt * s3;
        }
        Store(out + x, a0);
        Store(out + x + kVec, a1);
        Store(out + x + 2 * kVec, a2);
        Store(out + x + 3 * kVec, a3);
    }
    for (; x + 2 * kVec <= x1; x += 2 * kVec) {
        Vec a0 = {}, a1 = {};
        for (int t = 0; t < n; ++t) {
            const Vec kt = Vec{} + k[t];
            const float* p = tap(t) + x;
            Vec s0, s1;
            Load(s0, p);
            Load(s1, p + kVec);
            a0 += kt * s0;
            a1 += kt * s1;
        }
        Store(out + x, a0);
        Store(out + x + kVec, a1);
    }
    for (; x + kVec <= x1; x += kVec) {
        Vec a0 = {};
        for (int t = 0; t < n; ++t) {
            Vec s0;
            Load(s0, tap(t) + x);
            a0 += (Vec{} + k[t]) * s0;
        }
        Store(out + x, a0);
    }
    for (; x < x1; ++x) {
        float acc = 0;
        for (int t = 0; t < n; ++t) {
            acc += k[t] * tap(t)[x];
        }
        out[x] = acc;
    }
}

void Vertical(const float* const* rows, const float* k, int n, int x0, int x1, float* __restrict out) {
    Blur([rows](int t) { return rows[t]; }, k, n, x0, x1, out);
}

/// As Vertical, along the row.
void Horizontal(const float* s, const float* k, int n, int x0, int x1, float* __restrict out) {
    Blur([s](int t) { return s + t; }, k, n, x0, x1, out);
}

/// Down each column of the window first, then across, a row of the window in one vector.
void BasisSumsFixed(const float* const r0[kVarying], std::ptrdiff_t pitch, double s[kBasisSums]) {
    Row col[kBasisSums] = {};
    for (int y = 0; y < kKernelWindow; ++y) {
        Row r[kVarying];
        for (int b = 0; b < kVarying; ++b) {
            Load(r[b], r0[b] + y * pitch);
        }
        int k = 0;
        for (int i = 0; i < kVarying; ++i, ++k) {
            col[k] += r[i];
        }
        for (int i = 0; i < kVarying; ++i) {
            for (int j = i; j < kVarying; ++j, ++k) {
                col[k] += r[i] * r[j];
            }
        }
    }
    for (int k = 0; k < kBasisSums; ++k) {
        float sum = 0;
        for (int x = 0; x < kKernelWindow; ++x) {
            sum += col[k][x];
        }
        s[k] = sum;
    }
}

void ChromaSumsFixed(const float* c0, std::ptrdiff_t chroma_pitch, const float* const r0[kVarying], std::ptrdiff_t pitch,
                     double v[kVarying + 2]) {
    Row col[kVarying + 2] = {};
    for (int y = 0; y < kKernelWindow; ++y) {
        Row c;
        Load(c, c0 + y * chroma_pitch);
        col[0] += c;
        for (int b = 0; b < kVarying; ++b) {
            Row r;
            Load(r, r0[b] + y * pitch);
            col[b + 1] += c * r;
        }
        col[kVarying + 1] += c * c;
    }
    for (int k = 0; k < kVarying + 2; ++k) {
        float sum = 0;
        for (int x = 0; x < kKernelWindow; ++x) {
            sum += col[k][x];
        }
        v[k] = sum;
    }
}

using BlockRow = float __attribute__((vector_size(2 * kCoarseBlock * sizeof(float))));

// Shifts a group: each shift's sums are chains of dependent adds, and a group's chains, run
// side by side, overlap instead of waiting on each other.
constexpr int kShiftGroup = 4;
using Quad = float __attribute__((vector_size(4 * sizeof(float))));

void CoarseScores(const float* c, const float* l, std::ptrdiff_t pitch, const std::ptrdiff_t* at, const float* e,
                  const std::ptrdiff_t* e_at, int n, float cap, float floor, double* score) {
    BlockRow chroma[kCoarseBlock];
    for (int y = 0; y < kCoarseBlock; ++y) {
        Load(chroma[y], c + y * 2 * kCoarseBlock);
    }
    int s = 0;
    for (; s + kShiftGroup <= n; s += kShiftGroup) {
        BlockRow acc[kShiftGroup] = {};
        for (int y = 0; y < kCoarseBlock; ++y) {
            for (int g = 0; g < kShiftGroup; ++g) {
                BlockRow r;
                Load(r, l + at[s + g] + y * pitch);
                acc[g] += r * chroma[y];
            }
        }
        // The sums across, four shifts a vector: a 4 x 4 transpose at a time turns each row of
        // the four blocks' products into columns, added on in the order x = 0, 1, ...
        Quad dots = {};
        for (int q = 0; q < 2 * kCoarseBlock; q += 4) {
            Quad a[kShiftGroup];
            for (int g = 0; g < kShiftGroup; ++g) {
                std::memcpy(&a[g], reinterpret_cast<const float*>(&acc[g]) + q, sizeof(Quad));
            }
            const Quad u0 = __builtin_shufflevector(a[0], a[1], 0, 4, 1, 5);
            const Quad u1 = __builtin_shufflevector(a[0], a[1], 2, 6, 3, 7);
            const Quad u2 = __builtin_shufflevector(a[2], a[3], 0, 4, 1, 5);
            const Quad u3 = __builtin_shufflevector(a[2], a[3], 2, 6, 3, 7);
            dots += __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
            dots += __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
            dots += __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
            dots += __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
        }
        float dot[kShiftGroup], energy[kShiftGroup] = {};
        for (int g = 0; g < kShiftGroup; ++g) {
            dot[g] = dots[g];
        }
        for (int x = 0; x < kCoarseBlock; ++x) {
            for (int g = 0; g < kShiftGroup; ++g) {
                energy[g] += e[e_at[s + g] + x];
            }
        }
        for (int g = 0; g < kShiftGroup; ++g) {
            score[s + g] += std::min(cap, dot[g] * dot[g] / (std::max(energy[g], 0.0f) + floor));
        }
    }
    for (; s < n; ++s) {
        const float* l0 = l + at[s];
        BlockRow acc = {};
        for (int y = 0; y < kCoarseBlock; ++y) {
            BlockRow r;
            Load(r, l0 + y * pitch);
            acc += r * chroma[y];
        }
        float dot = 0;
        for (int x = 0; x < 2 * kCoarseBlock; ++x) {
            dot += acc[x];
        }
        const float* e0 = e + e_at[s];
        float energy = 0;
        for (int x = 0; x < kCoarseBlock; ++x) {
            energy += e0[x];
        }
        score[s] += std::min(cap, dot * dot / (std::max(energy, 0.0f) + floor));
    }
}

#if TAV_ESTIMATE_VECTOR_BYTES > 16
// Each lane is one matrix and takes exactly the steps the plain row's one-at-a-time inversion
// takes on it: its own pivots, its
// own reach, the same products and differences in the same order; where Invert skips a column
// or a row the lane keeps what it had. Independent matrices make independent chains, so a
// batch runs them side by side instead of one dependent chain after another.
void InvertBatch(double m[][kInvertSize][kInvertSize], int count, bool ok[]) {
    using D = double __attribute__((vector_size(TAV_ESTIMATE_VECTOR_BYTES)));
    using I = long long __attribute__((vector_size(TAV_ESTIMATE_VECTOR_BYTES)));
    constexpr int n = kInvertSize;
    constexpr int kLanes = TAV_ESTIMATE_VECTOR_BYTES / sizeof(double);
    for (int first = 0; first < count; first += kLanes) {
        const int lanes = std::min(kLanes, count - first);
        D a[n][2 * n];
        I origin[n];
        for (int i = 0; i < n; ++i) {
            origin[i] = I{} + i;
            for (int j = 0; j < n; ++j) {
                D v = {};
                for (int l = 0; l < kLanes; ++l) {
                    // Spare lanes hold the identity: harmless, never read back.
                    v[l] = l < lanes ? m[first + l][i][j] : (i == j ? 1.0 : 0.0);
                }
                a[i][j] = v;
                a[i][j + n] = D{} + (i == j ? 1.0 : 0.0);
            }
        }
        I singular = {};
        I reach = {};
        const D zero = {};
        for (int c = 0; c < n; ++c) {
            I pivot = I{} + c;
            D best = a[c][c] < zero ? -a[c][c] : a[c][c];
            for (int r = c + 1; r < n; ++r) {
                const D v = a[r][c] < zero ? -a[r][c] : a[r][c];
                const I more = v > best;
                best = more ? v : best;
                pivot = more ? I{} + r : pivot;
            }
            singular |= best < (D{} + 1e-12);
            for (int r = c + 1; r < n; ++r) {
                const I swap = pivot == r;
                bool any = false;
                for (int l = 0; l < kLanes; ++l) {
                    any = any || swap[l] != 0;
                }
                if (!any) {
                    continue;
                }
                for (int j = 0; j < 2 * n; ++j) {
                    const D top = a[c][j];
                    a[c][j] = swap ? a[r][j] : top;
                    a[r][j] = swap ? top : a[r][j];
                }
                const I o = origin[c];
                origin[c] = swap ? origin[r] : o;
                origin[r] = swap ? o : origin[r];
            }
            reach = reach > origin[c] ? reach : origin[c];
            const I end = reach + (n + 1);
            const D inv = (D{} + 1.0) / a[c][c];
            for (int j = c; j < 2 * n; ++j) {
                a[c][j] = (I{} + j) < end ? a[c][j] * inv : a[c][j];
            }
            for (int r = 0; r < n; ++r) {
                if (r == c) {
                    continue;
                }
                const D f = a[r][c];
                const I live = f != zero;
                for (int j = c; j < 2 * n; ++j) {
                    a[r][j] = (live & ((I{} + j) < end)) ? a[r][j] - f * a[c][j] : a[r][j];
                }
            }
        }
        for (int l = 0; l < lanes; ++l) {
            ok[first + l] = singular[l] == 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    m[first + l][i][j] = a[i][j + n][l];
                }
            }
        }
    }
}

#else
/// Inverts a symmetric positive matrix in place (Gauss-Jordan with partial
/// pivoting); false when singular.
bool Invert(double m[kInvertSize][kInvertSize]) {
    constexpr int n = kInvertSize;
    double a[n][2 * n];
    // Which row of the identity each row started from: the right half of a row is zero but
    // in the columns of the rows pivoted on so far and its own.
    int origin[n];
    for (int i = 0; i < n; ++i) {
        origin[i] = i;
        for (int j = 0; j < n; ++j) {
            a[i][j] = m[i][j];
            a[i][j + n] = i == j ? 1.0 : 0.0;
        }
    }
    int reach = 0;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        if (std::fabs(a[pivot][c]) < 1e-12) {
            return false;
        }
        if (pivot != c) {
            for (int j = 0; j < 2 * n; ++j) {
                std::swap(a[c][j], a[pivot][j]);
            }
            std::swap(origin[c], origin[pivot]);
        }
        // Columns left of c take no further part in the inverse, and those of the right half
        // past the last row pivoted on are zero in the pivot row: leaving them out changes
        // nothing.
        reach = std::max(reach, origin[c]);
        const int end = n + reach + 1;
        const double inv = 1.0 / a[c][c];
        double* __restrict row = a[c];
        for (int j = c; j < end; ++j) {
            row[j] *= inv;
        }
        for (int r = 0; r < n; ++r) {
            if (r != c && a[r][c] != 0.0) {
                const double f = a[r][c];
                double* __restrict other = a[r];
                for (int j = c; j < end; ++j) {
                    other[j] -= f * row[j];
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            m[i][j] = a[i][j + n];
        }
    }
    return true;
}

// Two lanes save less than their masks cost: one matrix at a time.
void InvertBatch(double m[][kInvertSize][kInvertSize], int count, bool ok[]) {
    for (int i = 0; i < count; ++i) {
        ok[i] = Invert(m[i]);
    }
}

#endif

/// Blocks of F x F pixels; each output converts its whole sum once, so the order of adding does
/// not matter, and the loops are left to the level's vectors.
template <int F>
void GatherInterleavedOf(const short* const rows[], int n, float scale, float* const out[3]) {
    float* __restrict d0 = out[0];
    float* __restrict d1 = out[1];
    float* __restrict d2 = out[2];
    if constexpr (F == 1) {
        const short* __restrict r = rows[0];
        for (int x = 0; x < n; ++x) {
            d0[x] = static_cast<float>(r[3 * x]) * scale;
            d1[x] = static_cast<float>(r[3 * x + 1]) * scale;
            d2[x] = static_cast<float>(r[3 * x + 2]) * scale;
        }
    } else {
        // The two rows added first, along them, a chunk at a time: one pass that vectorises,
        // and then the pairs of pixels of each plane.
        constexpr int kChunk = 64;
        int sum[6 * kChunk];
        for (int x0 = 0; x0 < n; x0 += kChunk) {
            const int m = std::min(kChunk, n - x0);
            const short* __restrict r0 = rows[0] + 6 * x0;
            const short* __restrict r1 = rows[1] + 6 * x0;
            for (int k = 0; k < 6 * m; ++k) {
                sum[k] = r0[k] + r1[k];
            }
            for (int x = 0; x < m; ++x) {
                d0[x0 + x] = static_cast<float>(sum[6 * x] + sum[6 * x + 3]) * scale;
                d1[x0 + x] = static_cast<float>(sum[6 * x + 1] + sum[6 * x + 4]) * scale;
                d2[x0 + x] = static_cast<float>(sum[6 * x + 2] + sum[6 * x + 5]) * scale;
            }
        }
    }
}

void GatherInterleaved(const short* const rows[], int f, int n, float scale, float* const out[3]) {
    if (f == 2) {
        GatherInterleavedOf<2>(rows, n, scale, out);
    } else {
        GatherInterleavedOf<1>(rows, n, scale, out);
    }
}

/// The second differences as the window fits first computed them, the two neighbours added
/// before twice the centre is taken away: the answers stay those of before, to the bit.
void BasisRow(const float* __restrict up, const float* __restrict mid, const float* __restrict down, int x0, int x1,
              float* const out[kVarying]) {
    float* __restrict p = out[0];
    float* __restrict gx = out[1];
    float* __restrict gy = out[2];
    float* __restrict pxx = out[3];
    float* __restrict pyy = out[4];
    for (int x = x0; x < x1; ++x) {
        const float twice = mid[x] + mid[x];
        p[x] = mid[x];
        gx[x] = 0.5f * (mid[x + 1] - mid[x - 1]);
        gy[x] = 0.5f * (down[x] - up[x]);
        pxx[x] = (mid[x + 1] + mid[x - 1]) - twice;
        pyy[x] = (down[x] + up[x]) - twice;
    }
}

}  // namespace

extern const EstimateKernels TAV_ESTIMATE_TABLE;
constinit const EstimateKernels TAV_ESTIMATE_TABLE = {Vertical,     Horizontal,  BasisSumsFixed,    ChromaSumsFixed,
                                                       CoarseScores, InvertBatch, GatherInterleaved, BasisRow};

}  // namespace tav::estimate
