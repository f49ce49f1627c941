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

/// An offset made whole (toward 0) or given a quarter-pixel fraction, so that a plane's
/// motion is chosen rather than left to chance: the kernels take other paths for a plane that
/// interpolates along the row, down the rows, both or neither. Values past the sliders stay as
/// drawn (they act as the range's ends, which are whole).
inline int WithFraction(Rng& rng, int offset, bool fraction) {
    if (offset < -128 || offset > 128) {
        return offset;
    }
    if (!fraction) {
        return offset - offset % 4;
    }
    if (offset % 4 == 0) {
        // Toward 0, so that the range's ends stay inside it.
        const bool lower = offset > 0 || (offset == 0 && rng.Range(0, 1) != 0);
        offset += lower ? -rng.Range(1, 3) : rng.Range(1, 3);
    }
    return offset;
}

/// How one plane moves: by a fraction along the row (bit 0) and down the rows (bit 1).
constexpr int kAcross = 1;
constexpr int kDown = 2;

/// Every kWideEvery-th case is wide, so that vector kernels run their full widths: its planes'
/// motions and its fill go through every combination in turn, twice: the stride a multiple
/// of 32 pixels in the first round (two rows a whole number of 512-bit vectors, so that rows in
/// pairs store their second row aligned) and not in the second.
constexpr std::uint32_t kWideEvery = 7;

/// Cases kStreamingCase and the one after it are frames as large as the pass streams (a
/// 1024 x 1366 frame is 8.4 MB), one for each fill.
constexpr std::uint32_t kStreamingCase = 495;

/// The rows in the body of both planes for these vertical offsets (rows pair only there).
inline int CommonBodyRows(int h, int cb_v, int cr_v) {
    const auto lead = [](int v) { return v > 0 ? (v + 3) / 4 : 0; };
    const auto trail = [](int v) { return v < 0 ? (-v + 3) / 4 : 0; };
    const int a = lead(cb_v) > lead(cr_v) ? lead(cb_v) : lead(cr_v);
    const int b = trail(cb_v) > trail(cr_v) ? trail(cb_v) : trail(cr_v);
    return h - a - b;
}

/// Case `index`: mostly small frames (every band layout, bands wider than the frame), the wide
/// ones between them, and now and then offsets that are all 0 (a copy); samples mix uniform
/// values with runs of the extremes.
inline FrameCase MakeCase(std::uint32_t index) {
    Rng rng(0x7461767265ull * (index + 1));
    FrameCase c;
    const bool wide = index % kWideEvery == 0;
    const std::uint32_t k = index / kWideEvery;
    int motion[2];  // cb, cr
    if (wide) {
        // Two border bands (up to 32 pixels, and 16 of a plane that moves by a fraction) beside
        // a body of 63 pixels and more: a whole 512-bit vector past any head.
        c.w = rng.Range(128, 320);
        c.h = rng.Range(8, 32);
        c.max_w = k / 32 % 2 == 0 ? (c.w + 31) / 32 * 32 : c.w + rng.Range(1, 9);
        if (c.max_w % 8 == 0 && k / 32 % 2 != 0) {
            ++c.max_w;  // unaligned at the narrowest level too
        }
        motion[0] = static_cast<int>(k / 2 % 4);
        motion[1] = static_cast<int>(k / 8 % 4);
    } else {
        // A third of them at most 12 pixels wide (a vector and a half of the narrowest level),
        // so that spans too short for a whole vector meet every motion too.
        c.w = index % 3 == 0 ? rng.Range(1, 12) : rng.Range(1, 48);
        c.h = rng.Range(1, 48);
        c.max_w = c.w + rng.Range(0, 9);
        motion[0] = static_cast<int>(index % 4);
        motion[1] = static_cast<int>(index / 4 % 4);
    }
    // The sliders' order: cb h, cr h, cb v, cr v.
    for (int plane = 0; plane < 2; ++plane) {
        const bool across = (motion[plane] & kAcross) != 0;
        const bool down = (motion[plane] & kDown) != 0;
        int h = 0, v = 0;
        if (wide) {
            // A border of 31 or 32 pixels where the plane only moves whole pixels along the row
            // (a whole 256-bit vector past any head), 16 at most where it moves by a
            // fraction; the small ones beside them leave a wide body. The wide ones lie on one
            // side for both planes in the first round, so that their edge columns share a span
            // of a vector and more; in the second cb's trail lies beside cr's body, and after
            // that cr's lead beside cb's body.
            const std::uint32_t round = k / 32;
            const bool large = round == 0 || (round == 1 ? plane == 0 : plane == 1);
            const int side = round == 1 ? -1 : 1;
            h = across ? WithFraction(rng, rng.Range(-64, 64), true)
                       : (large ? side * 4 * rng.Range(31, 32) : 4 * rng.Range(-4, 4));
            v = WithFraction(rng, rng.Range(-8, 8), down);
        } else {
            // Offsets within the frame half the time, so that the motion reaches a body.
            const auto draw = [&rng] { return rng.Range(0, 1) != 0 ? RandomOffset(rng) : rng.Range(-12, 12); };
            h = WithFraction(rng, draw(), across);
            v = WithFraction(rng, draw(), down);
        }
        c.track[plane] = h;
        c.track[2 + plane] = v;
    }
    const int body = CommonBodyRows(c.h, c.track[2], c.track[3]);
    if ((wide || index % 2 != 0) && body > 0 && body % 2 == 0) {
        // An odd count of body rows leaves one row out of the pairs, which runs one at a time.
        ++c.h;
    }
    if (index % 50 == 49) {
        c.track[0] = c.track[1] = c.track[2] = c.track[3] = 0;
    }
    const bool streaming = index == kStreamingCase || index == kStreamingCase + 1;
    if (streaming) {
        // Pure moves of a frame of kStreamFrameBytes and more, whose stores bypass the cache.
        c.w = rng.Range(1024, 1032);
        c.h = 1366;
        c.max_w = c.w + rng.Range(0, 3);
        for (int& t : c.track) {
            t = 4 * rng.Range(-32, 32);
        }
    }
    // Any non-zero value ticks the box; a wide case's fill goes with its motions.
    const bool edge = streaming ? index != kStreamingCase : (wide ? k % 2 != 0 : index / 16 % 2 != 0);
    c.edge = edge ? rng.Range(1, 2) : 0;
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
