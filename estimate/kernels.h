// The estimator's per-pixel work: the gathering of a frame's planes, the blurs, the window
// model's basis, the sums of each window, the coarse search's block scores and the windows' inversions. One source,
// kernels_body.h, compiled once plainly and once per x86 level with that level's flags; each adds
// every output's terms in one fixed order, so that every level gives the plain one's floats bit
// for bit.
#pragma once

#include <cstddef>

namespace tav::estimate {

/// Basis functions of the window model that vary (P, Gx, Gy, Pxx, Pyy), and the sums a window
/// needs of them: each one's and each product of two.
constexpr int kVarying = 5;
constexpr int kBasisSums = kVarying + kVarying * (kVarying + 1) / 2;
/// The window of the kernels' fixed-size sums, pixels.
constexpr int kKernelWindow = 8;
/// The coarse search's blocks, pixels a side; a row of a block's gradients, x and y
/// interleaved, is twice as many floats.
constexpr int kCoarseBlock = 8;

/// The window model's normal matrices, a side.
constexpr int kInvertSize = kVarying + 1;

struct EstimateKernels {
    /// out[x] = the sum over t < n of k[t] rows[t][x], for x in [x0, x1).
    void (*vertical)(const float* const* rows, const float* k, int n, int x0, int x1, float* out);
    /// out[x] = the sum over t < n of k[t] s[x + t], for x in [x0, x1).
    void (*horizontal)(const float* s, const float* k, int n, int x0, int x1, float* out);
    /// Over one window of kKernelWindow^2 pixels, r[b] its first row of basis function b and
    /// rows `pitch` floats apart: the sum of each basis function, then of each product r[i] r[j],
    /// i <= j, in row-major order of (i, j).
    void (*basis_sums)(const float* const r[kVarying], std::ptrdiff_t pitch, double s[kBasisSums]);
    /// Over the same window, c its first row of chroma, rows `chroma_pitch` apart: the chroma's
    /// sum, its product with each basis function and its square.
    void (*chroma_sums)(const float* c, std::ptrdiff_t chroma_pitch, const float* const r[kVarying], std::ptrdiff_t pitch,
                        double v[kVarying + 2]);
    /// One block of the coarse search against n shifts. c holds the block's chroma gradients,
    /// kCoarseBlock rows of 2 kCoarseBlock floats one after another; for shift s the luma's
    /// gradients start at l + at[s] (rows `pitch` apart) and its row sums of energy at
    /// e + e_at[s]. Per shift: dot, the sum of the products (down the rows per float, then
    /// across in order), and energy, the sum of the kCoarseBlock row sums in order;
    /// score[s] += min(cap, dot^2 / (max(energy, 0) + floor)).
    void (*coarse_scores)(const float* c, const float* l, std::ptrdiff_t pitch, const std::ptrdiff_t* at, const float* e,
                          const std::ptrdiff_t* e_at, int n, float cap, float floor, double* score);
    /// Inverts each of `count` symmetric positive matrices in place by Gauss-Jordan with
    /// partial pivoting, as many side by side as the level's vector holds, every one to the
    /// same bits; ok[i] is false where matrix i was singular (its contents then undefined).
    void (*invert)(double m[][kInvertSize][kInvertSize], int count, bool ok[]);
    /// The three planes of an interleaved frame (three samples a pixel) gathered in blocks of
    /// f x f pixels, f 1 or 2: rows[0..f-1] the block's rows; for x < n and plane p, out[p][x]
    /// = scale times the sum of the block's samples of p. The sums are of whole samples, exact.
    void (*gather_interleaved)(const short* const rows[], int f, int n, float scale, float* const out[3]);
    /// The window model's varying basis on one row of a strip, for x in [x0, x1), from the
    /// blurred luma's rows above, at and below it (mid[x0 - 1] .. mid[x1] read): out[0] = mid,
    /// out[1] = (mid[x + 1] - mid[x - 1]) / 2, out[2] = (down - up) / 2, out[3] = (mid[x + 1] +
    /// mid[x - 1]) - 2 mid, out[4] = (down + up) - 2 mid.
    void (*basis_row)(const float* up, const float* mid, const float* down, int x0, int x1, float* const out[kVarying]);
};

/// The plainly compiled kernels, the reference of the others.
const EstimateKernels& PlainEstimateKernels();

/// The kernels of row `level` of the table of CPU levels (shift/cpu_levels.h), or nullptr when
/// this CPU lacks that level or the table has no such row.
const EstimateKernels* EstimateKernelsForLevel(int level);

/// The kernels of the frame pass's active level, so that one --cpu governs both.
const EstimateKernels& ActiveEstimateKernels();

/// basis_sums and chroma_sums for a window of any size n <= kMaxSumWindow (plain code).
constexpr int kMaxSumWindow = 32;
void BasisSumsOf(const float* const r[kVarying], std::ptrdiff_t pitch, int n, double s[kBasisSums]);
void ChromaSumsOf(const float* c, std::ptrdiff_t chroma_pitch, const float* const r[kVarying], std::ptrdiff_t pitch, int n,
                  double v[kVarying + 2]);

}  // namespace tav::estimate
