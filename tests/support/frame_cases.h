// Seeded frame cases that both the native build and the Windows test host generate, so that
// the DLL's frames can be compared with the native build's, case by case, through a file of
// hashes. Plain C++ with fixed-width arithmetic only: the same cases on every compiler and
// word size.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/filter.h"
#include "sdk/proc_info.h"

namespace tav::cases {

/// splitmix64: fixed by its definition, unlike the standard library's distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform enough in lo..hi, both included.
    int Range(int lo, int hi) {
        return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t state_;
};

struct FrameCase {
    int w = 1;
    int h = 1;
    int max_w = 1;
    int track[4] = {0, 0, 0, 0};
    int edge = 0;
    std::vector<PIXEL_YC> input;  ///< max_w * h pixels, the padding filled as well
};

constexpr std::uint32_t kCaseCount = 500;

/// The records a host hands to func_proc for this case: its offsets and fill in `fp` (with
/// `check` as the check array), its input as ycp_edit and `temp` as the work buffer.
inline FILTER_PROC_INFO ProcInfoFor(FrameCase& c, PIXEL_YC* temp, FILTER& fp, int (&check)[2]) {
    check[0] = c.edge;
    check[1] = 0;
    fp.track = c.track;
    fp.check = check;
    return ProcInfoForFrame(c.input.data(), temp, c.w, c.h, c.max_w);
}

inline int RandomOffset(Rng& rng) {
    switch (rng.Range(0, 5)) {
        case 0:
            return rng.Range(-8, 8);
        case 1:
            return 4 * rng.Range(-32, 32);
        case 2:
            return rng.Range(0, 1) != 0 ? rng.Range(120, 128) : rng.Range(-128, -120);
        case 3:
            return rng.Range(-200, 200);  // a host may hand over values past the sliders
        default:
            return rng.Range(-128, 128);
    }
}

/// Case `index`: mostly small frames (every band layout, bands wider than the frame), every
/// 25th a wide one so that vector kernels run their full widths; samples mix uniform values
/// with runs of the extremes.
inline FrameCase MakeCase(std::uint32_t index) {
    Rng rng(0x7461767265ull * (index + 1));
    FrameCase c;
    if (index % 25 == 0) {
        c.w = rng.Range(64, 400);
        c.h = rng.Range(8, 48);
    } else {
        c.w = rng.Range(1, 48);
        c.h = rng.Range(1, 48);
    }
    c.max_w = c.w + rng.Range(0, 9);
    for (int& t : c.track) {
        t = RandomOffset(rng);
    }
    c.edge = rng.Range(0, 1) != 0 ? rng.Range(1, 2) : 0;  // any non-zero value ticks the box
    c.input.resize(static_cast<std::size_t>(c.max_w) * static_cast<std::size_t>(c.h));
    int run = 0;
    short run_value = 0;
    for (PIXEL_YC& p : c.input) {
        short* const fields[3] = {&p.y, &p.cb, &p.cr};
        for (short* f : fields) {
            if (run == 0 && rng.Range(0, 15) == 0) {
                run = rng.Range(1, 12);
                run_value = rng.Range(0, 1) != 0 ? static_cast<short>(-32768) : static_cast<short>(32767);
            }
            if (run > 0) {
                --run;
                *f = run_value;
            } else {
                *f = static_cast<short>(static_cast<std::uint16_t>(rng.Next()));
            }
        }
    }
    return c;
}

/// FNV-1a over the w x h frame of a buffer, each sample as two little-endian bytes.
inline std::uint64_t HashFrame(const PIXEL_YC* pixels, int w, int h, int max_w) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    const auto add = [&hash](short sample) {
        const auto u = static_cast<std::uint16_t>(sample);
        hash = (hash ^ (u & 0xFFu)) * 0x100000001B3ull;
        hash = (hash ^ (u >> 8)) * 0x100000001B3ull;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(max_w) + x];
            add(p.y);
            add(p.cb);
            add(p.cr);
        }
    }
    return hash;
}

}  // namespace tav::cases
