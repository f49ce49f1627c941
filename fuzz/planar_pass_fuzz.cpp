// Fuzz target for the planar pass. The input chooses the plane's geometry (now and then one
// field of a frame, its pitch two rows), both factors (now and then one the pass must refuse),
// both raw offsets, the fill and the samples. Every row
// kernel this CPU has must give the plain kernel's plane sample for sample, inside guard
// pages, from a read-only source, without touching the destination outside the plane, and
// without looking at the source outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/input_bytes.h"
#include "shift/cpu_levels.h"
#include "shift/planar_pass.h"
#include "tests/support/guarded_samples.h"

namespace {

using tav::fuzz::Bytes;
using tav::test::GuardedPixels;
using tav::test::GuardedSamples;

constexpr short kCanary = 0x5A5A;

struct Geometry {
    int w;
    int h;
    std::ptrdiff_t src_pitch;
    std::ptrdiff_t dst_pitch;
    PlaneShift shift;
};

[[noreturn]] void Finding(const char* what, const Geometry& g, const char* level) {
    std::fprintf(stderr,
                 "planar pass finding: %s (w %d h %d src_pitch %td dst_pitch %td fx %d fy %d offsets %d %d fill %s "
                 "level %s)\n",
                 what, g.w, g.h, g.src_pitch, g.dst_pitch, g.shift.fx, g.shift.fy, g.shift.offset_h, g.shift.offset_v,
                 g.shift.fill == BorderFill::Edge ? "edge" : "keep", level);
    std::abort();
}

// Mostly the factors the pass takes; one byte in sixteen brings a raw int, which is seldom one.
int Factor(Bytes& in) {
    const std::uint8_t pick = in.Byte();
    if (pick >= 240) {
        return in.Int();
    }
    constexpr int kFactors[] = {1, 2, 4};
    return kFactors[pick % 3];
}

bool Valid(int f) { return f == 1 || f == 2 || f == 4; }

/// The sample a whole-sample move puts at position p of an axis of extent n, moved by k
/// samples: its source, or for an uncovered position the fill's choice.
int WholeMoveSource(int p, int k, int n, BorderFill fill) {
    const int from = p - k;
    if (from >= 0 && from < n) {
        return from;
    }
    if (fill == BorderFill::Keep) {
        return p;
    }
    return from < 0 ? 0 : n - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    // Mostly small planes, where the uncovered bands swallow whole axes and every run is a
    // vector tail; now and then a few hundred samples. The top bit makes the plane a field:
    // the other field's rows lie between its own, in either buffer.
    const std::uint8_t pick = in.Byte();
    const int limit = pick % 64 == 63 ? 300 : 40;
    const int rows_apart = pick & 0x80 ? 2 : 1;
    Geometry g{};
    g.w = 1 + in.U16() % limit;
    g.h = 1 + in.U16() % limit;
    g.src_pitch = rows_apart * (g.w + in.Byte() % 9);
    g.dst_pitch = rows_apart * (g.w + in.Byte() % 9);
    g.shift.fx = Factor(in);
    g.shift.fy = Factor(in);
    g.shift.offset_h = in.Int();
    g.shift.offset_v = in.Int();
    const std::uint8_t flags = in.Byte();
    g.shift.fill = flags & 1 ? BorderFill::Edge : BorderFill::Keep;
    const auto src_placement = flags & 2 ? GuardedPixels::Placement::Back : GuardedPixels::Placement::Front;
    const auto dst_placement = flags & 4 ? GuardedPixels::Placement::Back : GuardedPixels::Placement::Front;

    const std::size_t src_count = static_cast<std::size_t>(g.h - 1) * g.src_pitch + g.w;
    const std::size_t plane_count = static_cast<std::size_t>(g.h - 1) * g.dst_pitch + g.w;
    // The plane sits flush against one guard page; on the other side lies a row and a bit of
    // canary, so that a write before the first row or after the last one shows.
    const std::size_t margin = static_cast<std::size_t>(g.dst_pitch) + 8;
    const std::size_t dst_count = plane_count + margin;
    const std::size_t plane_at = dst_placement == GuardedPixels::Placement::Back ? margin : 0;

    // Two sources with the same plane and different poison between its rows: what the pass
    // gives must not depend on which.
    GuardedSamples src(src_count, src_placement);
    GuardedSamples other_src(src_count, src_placement);
    const std::uint8_t* samples = in.Here();
    const std::size_t sample_bytes = in.Left();
    std::size_t next = 0;
    for (std::size_t i = 0; i < src_count; ++i) {
        std::uint16_t bits = 0x8000;
        if (sample_bytes >= 2) {
            bits = static_cast<std::uint16_t>(samples[next % sample_bytes] | (samples[(next + 1) % sample_bytes] << 8));
            next += 2;
        }
        short v;
        std::memcpy(&v, &bits, sizeof v);
        src.data()[i] = other_src.data()[i] = v;
        if (static_cast<std::ptrdiff_t>(i % static_cast<std::size_t>(g.src_pitch)) >= g.w) {
            src.data()[i] = static_cast<short>(i % 2 ? 32767 : -32768);
            other_src.data()[i] = static_cast<short>(i % 2 ? -32768 : 32767);
        }
    }
    src.Freeze();
    other_src.Freeze();

    auto run = [&](PlaneRowKernel row, const short* from, short* out) {
        std::fill_n(out, dst_count, kCanary);
        return ShiftPlane(g.shift, {from, g.src_pitch, out + plane_at, g.dst_pitch, g.w, g.h}, row);
    };
    auto outside_written = [&](const short* out) {
        for (std::size_t i = 0; i < dst_count; ++i) {
            const bool in_plane = i >= plane_at && i < plane_at + plane_count &&
                                  static_cast<std::ptrdiff_t>((i - plane_at) % static_cast<std::size_t>(g.dst_pitch)) < g.w;
            if (!in_plane && out[i] != kCanary) {
                return true;
            }
        }
        return false;
    };

    const bool valid = Valid(g.shift.fx) && Valid(g.shift.fy);
    GuardedSamples want(dst_count, dst_placement);
    if (run(PlaneRowPlain, src.data(), want.data()) != valid) {
        Finding(valid ? "refused a valid plane" : "took an invalid factor", g, "plain");
    }
    if (!valid) {
        if (std::any_of(want.data(), want.data() + dst_count, [](short s) { return s != kCanary; })) {
            Finding("refused, but wrote", g, "plain");
        }
        return 0;
    }
    if (outside_written(want.data())) {
        Finding("wrote outside the plane", g, "plain");
    }

    // A multiple of 4f along both axes is a pure move, which needs no arithmetic to check.
    const int dx = 4 * g.shift.fx;
    const int dy = 4 * g.shift.fy;
    const int sh = std::clamp(g.shift.offset_h, -128, 128);
    const int sv = std::clamp(g.shift.offset_v, -128, 128);
    if (sh % dx == 0 && sv % dy == 0) {
        for (int y = 0; y < g.h; ++y) {
            const int sy = WholeMoveSource(y, sv / dy, g.h, g.shift.fill);
            for (int x = 0; x < g.w; ++x) {
                const int sx = WholeMoveSource(x, sh / dx, g.w, g.shift.fill);
                if (want.data()[plane_at + static_cast<std::size_t>(y) * g.dst_pitch + x] !=
                    src.data()[static_cast<std::size_t>(sy) * g.src_pitch + sx]) {
                    Finding("a whole-sample move is not a copy", g, "plain");
                }
            }
        }
    }

    const auto levels = CpuLevels();
    for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
        const PlaneRowKernel row = PlanarRowKernel(level);
        if (row == nullptr) {
            continue;
        }
        // The plain kernel goes through this too, for its read of the other source.
        for (const short* from : {src.data(), other_src.data()}) {
            if (row == PlaneRowPlain && from == src.data()) {
                continue;
            }
            GuardedSamples got(dst_count, dst_placement);
            if (!run(row, from, got.data())) {
                Finding("refused a valid plane", g, levels[level].name);
            }
            if (!std::equal(got.data(), got.data() + dst_count, want.data())) {
                Finding(from == src.data() ? "differs from the plain kernel" : "depends on the source between rows", g,
                        levels[level].name);
            }
        }
    }

    // The entry without a kernel, on whatever level it picks.
    GuardedSamples active(dst_count, dst_placement);
    std::fill_n(active.data(), dst_count, kCanary);
    if (!ShiftPlane(g.shift, {src.data(), g.src_pitch, active.data() + plane_at, g.dst_pitch, g.w, g.h}) ||
        !std::equal(active.data(), active.data() + dst_count, want.data())) {
        Finding("the active kernel differs from the plain one", g, "active");
    }
    return 0;
}
