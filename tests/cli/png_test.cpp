// PNG pictures through the tavrelin program.
#include <gtest/gtest.h>

#include <random>

#include "cli/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

PngImage RandomImage(int w, int h, int bits, int channels, std::uint32_t seed) {
    PngImage image;
    image.width = w;
    image.height = h;
    image.bits = bits;
    image.channels = channels;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> sample(0, (1u << bits) - 1);
    image.samples.resize(static_cast<std::size_t>(w) * h * channels);
    for (auto& s : image.samples) {
        s = static_cast<std::uint16_t>(sample(rng));
    }
    return image;
}

struct Kind {
    int bits;
    int channels;
};

constexpr Kind kKinds[] = {{8, 3}, {8, 4}, {16, 3}, {16, 4}};

struct Unmoved {
    const char* name;
    std::vector<std::string> offsets;
    int exact_row_step;  ///< rows 1, 1 + step, ... must come back exactly; 1: every row
};

// At 16 bits the matrix maps neighbouring RGB values onto one working YCbCr, so converting
// back by rounding alone would hand some pixels a neighbour's samples. A pixel the pass did
// not change must still come back exactly. Rows are doubled for the moved case: Cr moved one
// pixel down gives each odd row its own chroma again, while the even rows really change.
TEST(Png, PixelsThePassLeftAloneComeBackExactly) {
    const Unmoved cases[] = {
        {"zero offsets", {}, 1},
        {"Cb still, Cr one pixel down", {"--cr", "0,4"}, 2},
    };
    for (const Unmoved& c : cases) {
        for (const Kind& k : kKinds) {
            for (const char* matrix : {"601", "709"}) {
                for (const char* fill : {"--threads=1", "--edge-fill"}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(k.bits) + " bits, " +
                                 std::to_string(k.channels) + " channels, " + matrix + ", " + fill);
                    ScratchDir dir;
                    PngImage in = RandomImage(256, 64, k.bits, k.channels, k.bits * 10 + k.channels);
                    const std::size_t row = static_cast<std::size_t>(in.width) * in.channels;
                    if (c.exact_row_step == 2) {
                        for (int y = 1; y < in.height; y += 2) {
                            std::copy_n(&in.samples[(y - 1) * row], row, &in.samples[y * row]);
                        }
                    }
                    WriteFile(dir.Path("in.png"), EncodePng(in));
                    std::vector<std::string> args = {"apply", "--matrix", matrix, fill};
                    args.insert(args.end(), c.offsets.begin(), c.offsets.end());
                    args.push_back(dir.Path("in.png"));
                    args.push_back(dir.Path("out.png"));
                    const RunResult r = RunTavrelin(args);
                    ASSERT_EQ(r.status, 0) << r.err;
                    const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
                    ASSERT_EQ(out.width, in.width);
                    ASSERT_EQ(out.height, in.height);
                    ASSERT_EQ(out.bits, in.bits);
                    ASSERT_EQ(out.channels, in.channels);
                    int changed = 0, changed_elsewhere = 0;
                    for (int y = 0; y < in.height; ++y) {
                        const bool exact = c.exact_row_step == 1 || y % 2 == 1;
                        for (std::size_t i = y * row; i < (y + 1) * row; ++i) {
                            (exact ? changed : changed_elsewhere) += in.samples[i] != out.samples[i];
                        }
                    }
                    EXPECT_EQ(changed, 0) << "samples of untouched pixels that changed";
                    if (c.exact_row_step == 2) {
                        EXPECT_GT(changed_elsewhere, 1000) << "the moved rows did not change: the case tests nothing";
                    }
                }
            }
        }
    }
}

TEST(Png, AlphaPassesThroughAndGreyStaysGrey) {
    // Grey pixels carry no chroma, so no offset may tint them; alpha is never touched.
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        ScratchDir dir;
        PngImage in = RandomImage(20, 12, bits, 4, 77);
        for (std::size_t p = 0; p < in.samples.size(); p += 4) {
            in.samples[p + 1] = in.samples[p + 2] = in.samples[p];
        }
        WriteFile(dir.Path("in.png"), EncodePng(in));
        const RunResult r =
            RunTavrelin({"apply", "--cb", "5,-9", "--cr", "-3,2", dir.Path("in.png"), dir.Path("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
        ASSERT_EQ(out.samples.size(), in.samples.size());
        int worst = 0;
        for (std::size_t p = 0; p < in.samples.size(); p += 4) {
            ASSERT_EQ(out.samples[p + 3], in.samples[p + 3]) << "alpha of pixel " << p / 4;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(in.samples[p + c] - out.samples[p + c]));
            }
        }
        EXPECT_EQ(worst, 0);
    }
}

TEST(Png, ChromaMovesAndLumaStays) {
    // A red square on grey, Cr moved 2 pixels right: the red edge's colour moves, its
    // brightness edge does not.
    ScratchDir dir;
    PngImage in = MakeRgb8(16, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool red = x >= 5 && x < 10;
            std::uint16_t* p = &in.samples[(y * 16 + x) * 3];
            p[0] = red ? 200 : 100;
            p[1] = p[2] = red ? 60 : 100;
        }
    }
    WriteFile(dir.Path("in.png"), EncodePng(in));
    const RunResult r = RunTavrelin({"apply", "--cr", "8,0", dir.Path("in.png"), dir.Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
    // Columns 5 and 6 lost their red difference (Cr of the grey now), 10 and 11 gained it.
    auto at = [&](int x, int c) { return static_cast<int>(out.samples[(3 * 16 + x) * 3 + c]); };
    EXPECT_LT(at(5, 0) - at(5, 1), 40);
    EXPECT_GT(at(8, 0) - at(8, 1), 100);
    EXPECT_GT(at(11, 0) - at(11, 1), 40);
    EXPECT_LT(std::abs(at(13, 0) - at(13, 1)), 3);
}

TEST(Png, PreviewShowsBothFramesAndTheirEdges) {
    ScratchDir dir;
    const std::string y4m = MakeY4m("YUV4MPEG2 W12 H6 F25:1 C444", 12, 6, 8, 3, 4);
    WriteFile(dir.Path("in.y4m"), y4m);
    const RunResult r = RunTavrelin(
        {"apply", "--cb", "4,0", "--preview", dir.Path("look.png"), dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngImage look = DecodePng(ReadFile(dir.Path("look.png")), "look.png");
    // Before and after side by side, the alignment views beneath, with a gap between.
    EXPECT_GT(look.width, 2 * 12);
    EXPECT_GT(look.height, 2 * 6);
    EXPECT_EQ(look.channels, 3);
    // The before and after halves differ, since Cb moved.
    const int gap = look.width - 2 * 12;
    bool differs = false;
    for (int y = 0; y < 6 && !differs; ++y) {
        for (int x = 0; x < 12 * 3 && !differs; ++x) {
            differs = look.samples[y * look.width * 3 + x] != look.samples[y * look.width * 3 + (12 + gap) * 3 + x];
        }
    }
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace tav::test
