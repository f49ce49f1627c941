#include "tests/shift/yc_rows_check.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/guarded.h"

namespace tav::check {
namespace {

using test::GuardedPixels;

constexpr int kMaxWidth = 4099;
// Every width up to four vectors of the widest level's pixels and then some, and wide odd ones.
std::vector<int> Widths() {
    std::vector<int> widths;
    for (int w = 1; w <= 160; ++w) {
        widths.push_back(w);
    }
    for (const int w : {255, 719, 1023, 1921, kMaxWidth}) {
        widths.push_back(w);
    }
    return widths;
}

// Bytes before a row that both runs must leave as they were.
constexpr std::size_t kMargin = 16;

/// A buffer whose last byte sits just before an inaccessible page: a row of n bytes starts at
/// Tail(n).
class Flush {
public:
    explicit Flush(std::size_t bytes) : pixels_((bytes + kMargin) / sizeof(PIXEL_YC) + 1, GuardedPixels::Placement::Back) {}
    std::uint8_t* Tail(std::size_t n) { return reinterpret_cast<std::uint8_t*>(pixels_.data() + pixels_.size()) - n; }
    /// The margin before a row of n bytes set to `before`, the row itself to `row`.
    void Prime(std::size_t n, std::uint8_t before, std::uint8_t row) {
        std::memset(Tail(n) - kMargin, before, kMargin);
        std::memset(Tail(n), row, n);
    }

private:
    GuardedPixels pixels_;
};

/// The two runs of one row: the level's outputs and the plain row's, each flush.
struct Outputs {
    Flush level[3], plain[3];
    explicit Outputs(std::size_t bytes) : level{Flush(bytes), Flush(bytes), Flush(bytes)}, plain{Flush(bytes), Flush(bytes), Flush(bytes)} {}
};

enum class Fill { kRandom, kExtremes };

std::string Where(const char* row, int w, int bits, Fill fill, unsigned seed) {
    return std::string(row) + " at width " + std::to_string(w) + ", " + std::to_string(bits) + " bits, " +
           (fill == Fill::kRandom ? "random" : "extreme") + " samples, seed " + std::to_string(seed);
}

/// The first byte from the margin before the row to its end where the two runs differ.
std::optional<long long> FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    a -= kMargin;
    b -= kMargin;
    for (std::size_t i = 0; i < n + kMargin; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long long>(i) - static_cast<long long>(kMargin);
        }
    }
    return std::nullopt;
}

std::string Differs(const std::string& where, long long at, int got, int want) {
    return where + ": byte " + std::to_string(at) + (at < 0 ? " (before the row)" : "") + " is " +
           std::to_string(got) + ", not " + std::to_string(want);
}

}  // namespace

std::string CompareYcRows(const YcRowKernels& rows, const YcRowKernels& plain, unsigned seed) {
    std::mt19937 rng(seed);
    const std::size_t max_bytes = 2 * static_cast<std::size_t>(kMaxWidth) * sizeof(PIXEL_YC);
    Flush planes[3] = {Flush(max_bytes), Flush(max_bytes), Flush(max_bytes)};
    Flush pixels(max_bytes);
    Outputs out(max_bytes);
    // Each side of the boundaries the conversions hold or round at.
    constexpr short kWorkingExtremes[] = {-32768, -32767, -32640, -32639, -129, -128, -1, 0, 127, 128, 32511, 32639, 32640, 32767};

    for (const int bits : {8, 9, 10, 12, 14, 16}) {
        const std::size_t bytes_per = bits == 8 ? 1 : 2;
        const unsigned top = (1u << bits) - 1;
        // Stored extremes: the codes at both ends and mid-grey, and, in 16-bit containers,
        // stray bits above the depth.
        const unsigned stored_extremes[] = {0, 1, top / 2, top / 2 + 1, top - 1, top, bits == 8 ? 0u : top + 1, bits == 8 ? 255u : 0xFFFFu};
        for (const Fill fill : {Fill::kRandom, Fill::kExtremes}) {
            for (const int w : Widths()) {
                const std::size_t n = static_cast<std::size_t>(w);
                const std::size_t plane_bytes = bytes_per * n, pixel_bytes = sizeof(PIXEL_YC) * n;

                // Planes to pixels.
                for (Flush& p : planes) {
                    std::uint8_t* s = p.Tail(plane_bytes);
                    for (std::size_t i = 0; i < n; ++i) {
                        const unsigned v = fill == Fill::kRandom ? static_cast<unsigned>(rng()) & (bits == 8 ? 0xFFu : 0xFFFFu)
                                                                 : stored_extremes[rng() % std::size(stored_extremes)];
                        s[bytes_per * i] = static_cast<std::uint8_t>(v & 0xFF);
                        if (bytes_per == 2) {
                            s[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                        }
                    }
                }
                const std::uint8_t* y = planes[0].Tail(plane_bytes);
                const std::uint8_t* u = planes[1].Tail(plane_bytes);
                const std::uint8_t* v = planes[2].Tail(plane_bytes);
                out.level[0].Prime(pixel_bytes, 0xA5, 0x55);
                out.plain[0].Prime(pixel_bytes, 0xA5, 0xAA);
                auto* got = reinterpret_cast<PIXEL_YC*>(out.level[0].Tail(pixel_bytes));
                auto* want = reinterpret_cast<PIXEL_YC*>(out.plain[0].Tail(pixel_bytes));
                if (bits == 8) {
                    rows.planes_to_yc8(y, u, v, got, w);
                    plain.planes_to_yc8(y, u, v, want, w);
                } else {
                    rows.planes_to_yc16(y, u, v, got, w, bits);
                    plain.planes_to_yc16(y, u, v, want, w, bits);
                }
                const std::uint8_t* g = out.level[0].Tail(pixel_bytes);
                const std::uint8_t* e = out.plain[0].Tail(pixel_bytes);
                if (const std::optional<long long> at = FirstDifference(g, e, pixel_bytes)) {
                    return Differs(Where(bits == 8 ? "planes_to_yc8" : "planes_to_yc16", w, bits, fill, seed), *at, g[*at], e[*at]);
                }

                // Pixels to planes.
                auto* in = reinterpret_cast<PIXEL_YC*>(pixels.Tail(pixel_bytes));
                for (std::size_t i = 0; i < n; ++i) {
                    short s[3];
                    for (short& c : s) {
                        c = fill == Fill::kRandom ? static_cast<short>(rng() & 0xFFFF)
                                                  : kWorkingExtremes[rng() % std::size(kWorkingExtremes)];
                    }
                    in[i] = {s[0], s[1], s[2]};
                }
                std::uint8_t* to[2][3];
                for (int c = 0; c < 3; ++c) {
                    out.level[c].Prime(plane_bytes, 0xA5, 0x55);
                    out.plain[c].Prime(plane_bytes, 0xA5, 0xAA);
                    to[0][c] = out.level[c].Tail(plane_bytes);
                    to[1][c] = out.plain[c].Tail(plane_bytes);
                }
                if (bits == 8) {
                    rows.yc_to_planes8(in, to[0][0], to[0][1], to[0][2], w);
                    plain.yc_to_planes8(in, to[1][0], to[1][1], to[1][2], w);
                } else {
                    rows.yc_to_planes16(in, to[0][0], to[0][1], to[0][2], w, bits);
                    plain.yc_to_planes16(in, to[1][0], to[1][1], to[1][2], w, bits);
                }
                for (int c = 0; c < 3; ++c) {
                    if (const std::optional<long long> at = FirstDifference(to[0][c], to[1][c], plane_bytes)) {
                        const std::string row = std::string(bits == 8 ? "yc_to_planes8" : "yc_to_planes16") + ", plane " + "yuv"[c];
                        return Differs(Where(row.c_str(), w, bits, fill, seed), *at, to[0][c][*at], to[1][c][*at]);
                    }
                }
            }
        }
    }
    return "";
}

}  // namespace tav::check
