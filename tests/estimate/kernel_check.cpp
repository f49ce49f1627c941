#include "tests/estimate/kernel_check.h"

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "estimate/fits.h"

namespace tav::check {

namespace {

using estimate::EstimateKernels;
using estimate::kBasisSums;
using estimate::kKernelWindow;
using estimate::kVarying;

/// Uniform values with runs at large magnitudes and of zeros between them, where sums would
/// first show a different order of adding.
std::vector<float> Fill(std::mt19937& rng, std::size_t n) {
    std::vector<float> v(n);
    std::uniform_real_distribution<float> u(-128.0f, 128.0f);
    std::uniform_int_distribution<int> run(0, 15);
    for (std::size_t i = 0; i < n; ++i) {
        const int r = run(rng);
        v[i] = r == 0 ? 0.0f : r == 1 ? 32767.0f * (u(rng) > 0 ? 1.0f : -1.0f) : u(rng);
    }
    return v;
}

/// The first element that differs, or -1.
template <typename T>
int FirstMismatch(const T* got, const T* want, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

std::string CompareEstimateKernels(const EstimateKernels& level, const EstimateKernels& plain, unsigned seed) {
    std::mt19937 rng(seed);
    std::ostringstream fault;
    fault.precision(17);
    // The filters: every width from 1 to past four of the widest vectors (their widest loop),
    // from several starts, with taps as the blurs have them.
    for (const int n : {1, 3, 7, 19, 37}) {
        const int most = 4 * 16 + 5;
        const std::vector<float> src = Fill(rng, static_cast<std::size_t>(n) * (most + 4 + n));
        const std::vector<float> k = Fill(rng, n);
        std::vector<const float*> rows(n);
        for (int t = 0; t < n; ++t) {
            rows[t] = &src[static_cast<std::size_t>(t) * (most + 4 + n)];
        }
        for (int x0 = 0; x0 < 4; ++x0) {
            for (int width = 1; width <= most; ++width) {
                std::vector<float> got(most + 4, -1.0f), want(most + 4, -1.0f);
                level.vertical(rows.data(), k.data(), n, x0, x0 + width, got.data());
                plain.vertical(rows.data(), k.data(), n, x0, x0 + width, want.data());
                int at = FirstMismatch(got.data(), want.data(), most + 4);
                if (at != -1) {
                    fault << "vertical, taps " << n << ", from " << x0 << ", width " << width << ": at " << at << " got "
                          << got[at] << " want " << want[at];
                    return fault.str();
                }
                level.horizontal(src.data(), k.data(), n, x0, x0 + width, got.data());
                plain.horizontal(src.data(), k.data(), n, x0, x0 + width, want.data());
                at = FirstMismatch(got.data(), want.data(), most + 4);
                if (at != -1) {
                    fault << "horizontal, taps " << n << ", from " << x0 << ", width " << width << ": at " << at << " got "
                          << got[at] << " want " << want[at];
                    return fault.str();
                }
            }
        }
    }
    // The window sums, on windows of a strip with rows wider than one window.
    const std::ptrdiff_t pitch = 3 * kKernelWindow + 5;
    for (int trial = 0; trial < 50; ++trial) {
        const std::vector<float> basis = Fill(rng, static_cast<std::size_t>(kVarying) * kKernelWindow * pitch);
        const std::vector<float> chroma = Fill(rng, static_cast<std::size_t>(kKernelWindow) * pitch);
        const int col = trial % (static_cast<int>(pitch) - kKernelWindow + 1);
        const float* r[kVarying];
        for (int b = 0; b < kVarying; ++b) {
            r[b] = &basis[static_cast<std::size_t>(b) * kKernelWindow * pitch + col];
        }
        double got[kBasisSums], want[kBasisSums];
        level.basis_sums(r, pitch, got);
        plain.basis_sums(r, pitch, want);
        int at = FirstMismatch(got, want, kBasisSums);
        if (at != -1) {
            fault << "basis sums, trial " << trial << ": sum " << at << " got " << got[at] << " want " << want[at];
            return fault.str();
        }
        double cgot[kVarying + 2], cwant[kVarying + 2];
        level.chroma_sums(&chroma[col], pitch, r, pitch, cgot);
        plain.chroma_sums(&chroma[col], pitch, r, pitch, cwant);
        at = FirstMismatch(cgot, cwant, kVarying + 2);
        if (at != -1) {
            fault << "chroma sums, trial " << trial << ": sum " << at << " got " << cgot[at] << " want " << cwant[at];
            return fault.str();
        }
    }
    // The coarse search's block scores: shifts in every direction from a block inside a plane
    // of interleaved gradients, added onto scores already there; caps that bind and that do not.
    constexpr int kB = estimate::kCoarseBlock;
    const int gw = 2 * (kB + 8), gh = kB + 8;
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<float> grad = Fill(rng, static_cast<std::size_t>(gw) * gh);
        const std::vector<float> energy = Fill(rng, static_cast<std::size_t>(gw / 2) * gh);
        const std::vector<float> chroma = Fill(rng, 2 * kB * kB);
        std::vector<std::ptrdiff_t> at, e_at;
        for (int sy = -4; sy <= 4; ++sy) {
            for (int sx = -4; sx <= 4; ++sx) {
                at.push_back(-(sy * gw + 2 * sx));
                e_at.push_back(-(sy * (gw / 2) + sx));
            }
        }
        const int n = 1 + trial * static_cast<int>(at.size() - 1) / 19;
        const float cap = trial % 2 == 0 ? 1e30f : 1e6f;
        std::vector<double> got(n, 0.5), want(n, 0.5);
        const float* l = &grad[static_cast<std::size_t>(4) * gw + 8];
        const float* e = &energy[static_cast<std::size_t>(4) * (gw / 2) + 4];
        level.coarse_scores(chroma.data(), l, gw, at.data(), e, e_at.data(), n, cap, 32.0f, got.data());
        plain.coarse_scores(chroma.data(), l, gw, at.data(), e, e_at.data(), n, cap, 32.0f, want.data());
        const int bad = FirstMismatch(got.data(), want.data(), n);
        if (bad != -1) {
            fault << "coarse scores, trial " << trial << ": shift " << bad << " got " << got[bad] << " want " << want[bad];
            return fault.str();
        }
    }
    // The gathering of an interleaved frame's planes, whole and in 2 x 2 blocks: every width from
    // 1 to past two of the widest vectors, samples over the whole 16-bit range with runs at its
    // ends.
    std::uniform_int_distribution<int> sample(-32768, 32767), pick(0, 7);
    for (const int f : {1, 2}) {
        for (int n = 1; n <= 2 * 16 + 5; ++n) {
            std::vector<short> frame(static_cast<std::size_t>(f) * 3 * f * n);
            for (short& v : frame) {
                const int p = pick(rng);
                v = static_cast<short>(p == 0 ? -32768 : p == 1 ? 32767 : sample(rng));
            }
            const short* rows[2] = {frame.data(), frame.data() + static_cast<std::ptrdiff_t>(f - 1) * 3 * f * n};
            const float scale = 1.0f / (256.0f * static_cast<float>(f * f));
            std::vector<float> got(3 * static_cast<std::size_t>(n)), want(got.size());
            float* const g[3] = {got.data(), got.data() + n, got.data() + 2 * n};
            float* const w[3] = {want.data(), want.data() + n, want.data() + 2 * n};
            level.gather_interleaved(rows, f, n, scale, g);
            plain.gather_interleaved(rows, f, n, scale, w);
            const int bad = FirstMismatch(got.data(), want.data(), 3 * n);
            if (bad != -1) {
                fault << "gathering " << f << "x" << f << ", " << n << " wide: plane " << bad / n << " at " << bad % n << " got "
                      << got[bad] << " want " << want[bad];
                return fault.str();
            }
        }
    }
    // The basis of a strip's row: every width to past four of the widest vectors, from
    // several starts, the five outputs written side by side in one buffer as the strip has them.
    for (int x0 = 0; x0 < 4; ++x0) {
        for (int width = 1; width <= 4 * 16 + 5; ++width) {
            const int span = x0 + width + 2;
            const std::vector<float> src = Fill(rng, 3 * static_cast<std::size_t>(span));
            const float* up = src.data() + 1;
            const float* mid = up + span;
            const float* down = mid + span;
            const int stride = x0 + width + 3;
            std::vector<float> got(static_cast<std::size_t>(kVarying) * stride, -1.0f), want(got.size(), -1.0f);
            float* g[kVarying];
            float* w[kVarying];
            for (int b = 0; b < kVarying; ++b) {
                g[b] = &got[static_cast<std::size_t>(b) * stride];
                w[b] = &want[static_cast<std::size_t>(b) * stride];
            }
            level.basis_row(up, mid, down, x0, x0 + width, g);
            plain.basis_row(up, mid, down, x0, x0 + width, w);
            const int bad = FirstMismatch(got.data(), want.data(), static_cast<int>(got.size()));
            if (bad != -1) {
                fault << "basis row, from " << x0 << ", width " << width << ": function " << bad / stride << " at "
                      << bad % stride << " got " << got[bad] << " want " << want[bad];
                return fault.str();
            }
        }
    }
    return "";
}

// Normal matrices of random windows (positive definite, pivots rarely moved), symmetric ones
// that are not (pivots moved about, a different order per lane) and singular ones between
// them, in batches of every size up to past two of the widest vectors. Zeros compare alike
// whatever their sign, which the one-at-a-time code is compiled free to drop.
std::string CompareInversion(const EstimateKernels& kernels, unsigned seed) {
    constexpr int n = estimate::kInvertSize;
    static_assert(n == estimate::kBasis);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int count = 1; count <= 19; ++count) {
        std::vector<std::array<std::array<double, n>, n>> want(count);
        for (int k = 0; k < count; ++k) {
            auto& m = want[k];
            const int kind = static_cast<int>(rng() % 4);
            double x[n][16];
            for (int i = 0; i < n; ++i) {
                for (int t = 0; t < 16; ++t) {
                    x[i][t] = i == 0 ? 1.0 : 200.0 * u(rng);
                }
            }
            for (int i = 0; i < n; ++i) {
                for (int j = i; j < n; ++j) {
                    double v = 0;
                    for (int t = 0; t < 16; ++t) {
                        v += x[i][t] * x[j][t];
                    }
                    m[i][j] = m[j][i] = kind == 1 ? 100.0 * u(rng) : v;
                }
            }
            if (kind == 2) {
                for (int j = 0; j < n; ++j) {
                    m[3][j] = m[j][3] = 0.5 * m[1][j];
                }
            }
        }
        auto got = want;
        std::vector<bool> want_ok(count);
        for (int k = 0; k < count; ++k) {
            double a[n][n];
            std::memcpy(a, want[k].data(), sizeof a);
            want_ok[k] = estimate::InvertOne(a);
            std::memcpy(want[k].data(), a, sizeof a);
        }
        bool ok[32];
        kernels.invert(reinterpret_cast<double(*)[n][n]>(got.data()), count, ok);
        for (int k = 0; k < count; ++k) {
            std::ostringstream fault;
            fault.precision(17);
            fault << "batch of " << count << ", matrix " << k << ": ";
            if (ok[k] != want_ok[k]) {
                fault << (ok[k] ? "inverted" : "found singular") << " where the one-at-a-time inversion "
                      << (want_ok[k] ? "inverted it" : "found it singular");
                return fault.str();
            }
            for (int i = 0; i < n && ok[k]; ++i) {
                for (int j = 0; j < n; ++j) {
                    if (!(got[k][i][j] == want[k][i][j])) {
                        fault << "at (" << i << ", " << j << ") got " << got[k][i][j] << " want " << want[k][i][j];
                        return fault.str();
                    }
                }
            }
        }
    }
    return "";
}

}  // namespace tav::check
