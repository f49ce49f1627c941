// The preview apply --preview writes: both frames and their edges.
#include <gtest/gtest.h>

#include <string>

#include "cli/io/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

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
