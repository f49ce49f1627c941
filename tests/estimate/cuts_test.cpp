// The cut finder on pictures whose shots are known: cuts where the content changes, none
// where a shot pans, flickers or holds still, whatever the samples' storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "estimate/cuts.h"

namespace tav::estimate {
namespace {

/// A picture of soft blobs on a ground, 8-bit, drawn from `seed`, seen `pan` pixels to the
/// right, plus noise of `noise` codes.
std::vector<std::uint8_t> Picture(std::uint32_t seed, int w, int h, int pan = 0, double noise = 0,
                                  std::uint32_t noise_seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Blob {
        double x, y, r, v;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 40; ++i) {
        blobs.push_back({u(rng) * (w + 200), u(rng) * h, 5 + u(rng) * w / 6, 30 + 200 * u(rng)});
    }
    const double ground = 40 + 150 * u(rng);
    std::mt19937 grain(noise_seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = ground;
            for (const Blob& b : blobs) {
                const double dx = x + pan - b.x, dy = y - b.y;
                if (dx * dx + dy * dy < b.r * b.r) {
                    v = b.v;
                }
            }
            v += noise * n(grain);
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return out;
}

LumaView View8(const std::vector<std::uint8_t>& p, int w, int h) {
    LumaView v;
    v.data = p.data();
    v.width = w;
    v.height = h;
    v.pitch = w;
    return v;
}

TEST(CutFinder, CutsAreFoundAtTheFrameWhereTheContentChangesAndNowhereElse) {
    struct Shot {
        std::uint32_t seed;
        int frames;
        int pan_per_frame;
        double noise;
    };
    const struct {
        const char* name;
        std::vector<Shot> shots;
        int w = 320, h = 180;
    } clips[] = {
        {"still shots", {{1, 6, 0, 0}, {2, 6, 0, 0}, {3, 3, 0, 0}}},
        {"panning shots", {{4, 8, 3, 0}, {5, 8, -4, 0}}},
        // A fast pan sets a higher bar for its own shot; the cut out of it clears it still.
        {"a fast pan, then a still", {{6, 10, 12, 0}, {7, 5, 0, 0}}},
        {"noisy shots", {{8, 6, 1, 6}, {9, 6, 1, 6}}},
        {"a shot of one frame", {{10, 5, 0, 0}, {11, 1, 0, 0}, {12, 5, 0, 0}}},
        {"one shot", {{13, 12, 2, 3}}},
        // A large picture is read a few samples a cell: panning grain does not alias into cuts.
        {"large panning shots", {{14, 4, 5, 6}, {15, 4, -7, 6}}, 1280, 720},
    };
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const int w = clip.w, h = clip.h;
        CutFinder finder;
        std::vector<int> want, got;
        int frame = 0;
        for (const Shot& s : clip.shots) {
            if (frame > 0) {
                want.push_back(frame);
            }
            for (int i = 0; i < s.frames; ++i, ++frame) {
                const std::vector<std::uint8_t> p = Picture(s.seed, w, h, i * s.pan_per_frame, s.noise, frame + 1);
                if (finder.Add(View8(p, w, h))) {
                    got.push_back(frame);
                }
            }
        }
        EXPECT_EQ(got, want);
    }
}

TEST(CutFinder, EveryStorageOfOnePictureReducesAlike) {
    // The same picture as bytes, as 10-bit little-endian words (unaligned) and as working
    // samples interleaved with chroma: one reduction, in full scales.
    const int w = 300, h = 170;
    const std::vector<std::uint8_t> p = Picture(21, w, h);
    std::vector<std::uint8_t> words(1 + 2 * p.size());
    std::vector<short> working(3 * p.size(), -77);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int v10 = p[i] * 1023 / 255;
        words[1 + 2 * i] = static_cast<std::uint8_t>(v10 & 0xff);
        words[2 + 2 * i] = static_cast<std::uint8_t>(v10 >> 8);
        working[3 * i] = static_cast<short>(p[i] * 4096 / 255);
    }
    const std::vector<float> base = ReduceLuma(View8(p, w, h));
    ASSERT_EQ(base.size(), static_cast<std::size_t>(kCutGrid * kCutGrid));
    LumaView u16{words.data() + 1, LumaView::Kind::U16, w, h, w, 1, 1023};
    LumaView s16{working.data(), LumaView::Kind::S16, w, h, 3 * w, 3, 4096};
    for (const LumaView& v : {u16, s16}) {
        const std::vector<float> r = ReduceLuma(v);
        EXPECT_LT(LumaChange(base, r), 0.003);
    }
    // A picture narrower and lower than the grid has every cell filled.
    const std::vector<std::uint8_t> tiny(5 * 3, 200);
    for (const float c : ReduceLuma(View8(tiny, 5, 3))) {
        EXPECT_NEAR(c, 200.0 / 255, 1e-6);
    }
}

}  // namespace
}  // namespace tav::estimate
