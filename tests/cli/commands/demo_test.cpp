// `tavrelin demo`: its pictures written, and the correction it draws measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/io/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

// Runs the command once into a scratch directory, then checks its exit status, the files it left
// there and the two "worst" figures parsed from its printed text.
TEST(Demo, WritesThePicturesAndMeasuresACorrection) {
    ScratchDir dir;
    const RunResult r = RunTavrelin({"demo", dir.Path("pictures")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"misregistered.png", "corrected.png", "side-by-side.png"}) {
        EXPECT_TRUE(LooksLikePng(ReadFile(dir.Path("pictures/") + name))) << name;
    }
    double before = 0, after = 0;
    const std::size_t b = r.out.find("before");
    const std::size_t a = r.out.find("after");
    ASSERT_NE(b, std::string::npos) << r.out;
    ASSERT_NE(a, std::string::npos) << r.out;
    // Searching from the label's position picks the first "worst" after "before", so the two
    // readings stay apart.
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("worst", b), "worst %lf", &before), 1) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("worst", a), "worst %lf", &after), 1) << r.out;
    // The lower bound keeps the next check meaningful: together they demand more than a sixfold
    // drop, 1.0 / 0.15 being about 6.7.
    EXPECT_GT(before, 1.0);
    EXPECT_LT(after, 0.15);
}

}  // namespace
}  // namespace tav::test
