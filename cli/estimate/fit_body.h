// The kernels of fit_kernels.h, included by one file per level, which names the table it
// defines in TAV_FIT_TABLE. Loops run along x only, each output's terms added in a fixed order:
// the compiler vectorises them as wide as the level lets it without reordering a sum.
#include <algorithm>

#include "cli/estimate/fit_kernels.h"

#ifndef TAV_FIT_TABLE
#error "TAV_FIT_TABLE names the table this level's file defines"
#endif

namespace tav::estimate {
namespace {

// Outputs of a filter made at once, held while every tap is added.
constexpr int kLanes = 16;

// Writes out[x] for x0 <= x < x1 as the sum of k[t] * rows[t][x]. The index x is the same in the
// rows and in out, so a caller can filter part of a row without shifting pointers. Row pointers
// may repeat, as Blur's do at the picture's edges, but out must not overlap them.
void Vertical(const float* const* rows, const float* k, int n, int x0, int x1, float* __restrict out) {
    int x = x0;
    // Whole blocks only: with x0 = 0 and x1 = 40 this makes columns 0..15 and 16..31, and the loop
    // after it makes 32..39.
    for (; x + kLanes <= x1; x += kLanes) {
        float acc[kLanes] = {};
        for (int t = 0; t < n; ++t) {
            const float kt = k[t];
            const float* s = rows[t] + x;
            for (int i = 0; i < kLanes; ++i) {
                acc[i] += kt * s[i];
            }
        }
        std::copy_n(acc, kLanes, out + x);
    }
    for (; x < x1; ++x) {
        float acc = 0;
        for (int t = 0; t < n; ++t) {
            acc += k[t] * rows[t][x];
        }
        out[x] = acc;
    }
}

// Output x reads s[x] to s[x + n - 1], so the kernel starts at x and is not centred on it. Callers
// centre it by passing a pointer one radius to the left, with the edge padding already in place.
void Horizontal(const float* s, const float* k, int n, int x0, int x1, float* __restrict out) {
    int x = x0;
    for (; x + kLanes <= x1; x += kLanes) {
        float acc[kLanes] = {};
        for (int t = 0; t < n; ++t) {
            const float kt = k[t];
            const float* r = s + x + t;
            for (int i = 0; i < kLanes; ++i) {
                acc[i] += kt * r[i];
            }
        }
        std::copy_n(acc, kLanes, out + x);
    }
    for (; x < x1; ++x) {
        float acc = 0;
        for (int t = 0; t < n; ++t) {
            acc += k[t] * s[x + t];
        }
        out[x] = acc;
    }
}

/// Down each column of the window first, then across.
template <int N>
void BasisSums(const float* const r0[kVarying], std::ptrdiff_t pitch, int n, double s[kBasisSums]) {
    // With N = 0 the size comes from n, which must not exceed kMaxSumWindow or the column sums
    // overrun; FitWindows turns larger windows away first.
    constexpr int kMax = N > 0 ? N : kMaxSumWindow;
    if constexpr (N > 0) {
        n = N;
    }
    float col[kBasisSums][kMax] = {};
    for (int y = 0; y < n; ++y) {
        const float* r[kVarying];
        for (int b = 0; b < kVarying; ++b) {
            r[b] = r0[b] + y * pitch;
        }
        // Order of the results: the plain sums, then the products with i <= j, row by row. With
        // five functions, 0..4 are sums, 5..9 are function 0 times 0..4, and 10 is function 1
        // squared. StripLuma::Normal unpacks them in this same order, so the two must change
        // together.
        int k = 0;
        for (int i = 0; i < kVarying; ++i, ++k) {
            for (int x = 0; x < n; ++x) {
                col[k][x] += r[i][x];
            }
        }
        for (int i = 0; i < kVarying; ++i) {
            for (int j = i; j < kVarying; ++j, ++k) {
                for (int x = 0; x < n; ++x) {
                    col[k][x] += r[i][x] * r[j][x];
                }
            }
        }
    }
    for (int k = 0; k < kBasisSums; ++k) {
        float sum = 0;
        for (int x = 0; x < n; ++x) {
            sum += col[k][x];
        }
        s[k] = sum;
    }
}

// Gives the sum of c, then c times each basis function, then c squared. FitStrip takes all but the
// last as the right-hand side of its solve, and the last as the energy the fit has to explain.
template <int N>
void ChromaSums(const float* c0, std::ptrdiff_t chroma_pitch, const float* const r0[kVarying], std::ptrdiff_t pitch, int n,
                double v[kVarying + 2]) {
    constexpr int kMax = N > 0 ? N : kMaxSumWindow;
    if constexpr (N > 0) {
        n = N;
    }
    float col[kVarying + 2][kMax] = {};
    for (int y = 0; y < n; ++y) {
        const float* c = c0 + y * chroma_pitch;
        for (int x = 0; x < n; ++x) {
            col[0][x] += c[x];
        }
        for (int b = 0; b < kVarying; ++b) {
            const float* r = r0[b] + y * pitch;
            for (int x = 0; x < n; ++x) {
                col[b + 1][x] += c[x] * r[x];
            }
        }
        for (int x = 0; x < n; ++x) {
            col[kVarying + 1][x] += c[x] * c[x];
        }
    }
    for (int k = 0; k < kVarying + 2; ++k) {
        float sum = 0;
        for (int x = 0; x < n; ++x) {
            sum += col[k][x];
        }
        v[k] = sum;
    }
}

// The table's entry takes no size, so it serves windows of kKernelWindow only; other sizes go
// through BasisSumsOf.
void BasisSumsFixed(const float* const r[kVarying], std::ptrdiff_t pitch, double s[kBasisSums]) {
    BasisSums<kKernelWindow>(r, pitch, kKernelWindow, s);
}

void ChromaSumsFixed(const float* c, std::ptrdiff_t chroma_pitch, const float* const r[kVarying], std::ptrdiff_t pitch,
                     double v[kVarying + 2]) {
    ChromaSums<kKernelWindow>(c, chroma_pitch, r, pitch, kKernelWindow, v);
}

}  // namespace

// A const at namespace scope is local to its source file by default; declaring it extern first
// lets the table of levels refer to it.
extern const FitKernels TAV_FIT_TABLE;
constinit const FitKernels TAV_FIT_TABLE = {Vertical, Horizontal, BasisSumsFixed, ChromaSumsFixed};

}  // namespace tav::estimate
