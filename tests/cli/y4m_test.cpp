// Y4M through the tavrelin program: what passes unchanged, what moves exactly, and how the
// conversions round.
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/cli/support.h"

namespace tav::test {
namespace {

struct Depth {
    int bits;
    const char* tag;
};

// The 8-bit entry stores one byte per sample and the others two, so loops over this table cover
// both layouts.
constexpr Depth kDepths[] = {{8, "C444"}, {10, "C444p10"}, {12, "C444p12"}, {16, "C444p16"}};

// Rate, field order, aspect and the X tags are there to be carried through: tests comparing whole
// streams also compare this line. It has no newline because MakeY4m adds one.
std::string Header(const Depth& d, int w, int h) {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30000:1001 It A10:11 " + d.tag +
           " XCOLORRANGE=FULL XFOO=bar";
}

TEST(Y4m, ZeroOffsetsGiveTheInputByteForByte) {
    for (const Depth& d : kDepths) {
        // The empty string stands for leaving the option out; it must not reach the program as an
        // empty argument, hence the check before the insertion.
        for (const char* fill : {"", "--edge-fill"}) {
            for (const char* threads : {"1", "3"}) {
                SCOPED_TRACE(std::string(d.tag) + " " + fill + " threads " + threads);
                const std::string in = MakeY4m(Header(d, 37, 7), 37, 7, d.bits, 4, d.bits);
                std::vector<std::string> args = {"apply", "--threads", threads, "--cb", "0,0", "-", "-"};
                if (*fill) {
                    args.insert(args.begin() + 1, fill);
                }
                const RunResult r = RunTavrelin(args, in);
                ASSERT_EQ(r.status, 0) << r.err;
                // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary
                // streams.
                EXPECT_TRUE(r.out == in) << "output differs from the input";
            }
        }
    }
}

TEST(Y4m, WholePixelOffsetsMoveEachPlaneExactly) {
    // Cb two pixels right and one up, Cr three left and one down.
    constexpr int w = 11, h = 9, cb_dx = 2, cb_dy = -1, cr_dx = -3, cr_dy = 1;
    for (const Depth& d : kDepths) {
        // The second value merely fills the slot, giving a run without --edge-fill.
        for (const char* fill : {"--edge-fill", "--threads=1"}) {
            SCOPED_TRACE(std::string(d.tag) + " " + fill);
            const std::string in = MakeY4m(Header(d, w, h), w, h, d.bits, 2, 100 + d.bits);
            // The header says It; the rows move as one frame only when asked.
            const RunResult r =
                RunTavrelin({"apply", fill, "--fields", "frame", "--cb", "8,-4", "--cr", "-12,4", "-", "-"}, in);
            ASSERT_EQ(r.status, 0) << r.err;
            // PlaneOf computes positions from the layout without checking the string's length, so
            // a short output has to stop the test here.
            ASSERT_EQ(r.out.size(), in.size());
            for (int f = 0; f < 2; ++f) {
                EXPECT_EQ(PlaneOf(r.out, w, h, d.bits, f, 0), PlaneOf(in, w, h, d.bits, f, 0)) << "luma changed";
                // The options count quarter pixels: 8,-4 is 2 right and 1 up, -12,4 is 3 left and
                // 1 down. Row p - 1 belongs to plane p, as luma has no entry.
                const int moves[2][2] = {{cb_dx, cb_dy}, {cr_dx, cr_dy}};
                for (int p = 1; p <= 2; ++p) {
                    const std::vector<unsigned> src = PlaneOf(in, w, h, d.bits, f, p);
                    const std::vector<unsigned> got = PlaneOf(r.out, w, h, d.bits, f, p);
                    const int dx = moves[p - 1][0], dy = moves[p - 1][1];
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            // Looks back from the output to its source: for Cb, the sample at (5,
                            // 2) must come from (3, 3).
                            const int sx = x - dx, sy = y - dy;
                            if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                                continue;  // uncovered strip: the fills' own business
                            }
                            ASSERT_EQ(got[y * w + x], src[sy * w + sx])
                                << "frame " << f << " plane " << p << " at (" << x << ", " << y << ")";
                        }
                    }
                }
            }
        }
    }
}

TEST(Y4m, NeutralChromaStaysNeutralUnderAnyOffset) {
    // A grey picture has its chroma at the neutral code; moving it must not drift it.
    for (const Depth& d : kDepths) {
        SCOPED_TRACE(d.tag);
        constexpr int w = 16, h = 8;
        std::string in = MakeY4m(Header(d, w, h), w, h, d.bits, 1, 7);
        const std::size_t bps = d.bits > 8 ? 2 : 1;
        // Chroma starts after the header line, the 6 bytes of the FRAME line and the luma plane.
        // Cb and Cr lie back to back, so one loop over 2 * w * h samples overwrites both.
        const std::size_t start = in.find('\n') + 1 + 6 + bps * w * h;
        // That is 128 at 8 bits and 512 at 10, the latter stored as 00 02.
        const unsigned neutral = 1u << (d.bits - 1);
        for (std::size_t i = 0; i < 2 * w * h; ++i) {
            in[start + i * bps] = static_cast<char>(neutral & 0xff);
            if (bps == 2) {
                in[start + i * bps + 1] = static_cast<char>(neutral >> 8);
            }
        }
        // These offsets are not whole pixels (5 is one and a quarter), so results are blended from
        // neighbours, and weights that did not sum to exactly one would shift the grey.
        const RunResult r = RunTavrelin({"apply", "--cb", "5,-3", "--cr", "-7,1", "-", "-"}, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == in);
    }
}

TEST(Y4m, QuarterPixelResultsRoundToNearestCode) {
    // Cb moved a quarter pixel right: in the body a sample takes 1/4 of its left neighbour and
    // 3/4 of itself, summed in working units, truncated toward zero, then rounded back.
    for (const Depth& d : kDepths) {
        SCOPED_TRACE(d.tag);
        constexpr int w = 40, h = 3;
        const std::string in = MakeY4m(Header(d, w, h), w, h, d.bits, 1, 55);
        const RunResult r = RunTavrelin({"apply", "--cb", "1,0", "-", "-"}, in);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<unsigned> src = PlaneOf(in, w, h, d.bits, 0, 1);
        const std::vector<unsigned> got = PlaneOf(r.out, w, h, d.bits, 0, 1);
        // The shift brings every depth to a 16-bit scale: 8 at 8 bits, 6 at 10, 4 at 12 and none
        // at 16. Subtracting half first makes neutral chroma zero, so truncation toward zero means
        // toward neutral.
        const int shift = 16 - d.bits, half = 1 << (d.bits - 1), top = (1 << d.bits) - 1;
        for (int y = 0; y < h; ++y) {
            // Column 0 has no left neighbour; its value depends on the fill and is not checked.
            for (int x = 1; x < w; ++x) {
                const long a = (static_cast<long>(src[y * w + x - 1]) - half) << shift;
                const long b = (static_cast<long>(src[y * w + x]) - half) << shift;
                // With 8-bit neighbours 100 and 103, a is -7168 and b is -6400, giving -6592;
                // divided by 256 and moved back by 128 that is 102.25, so 102 is expected. Up to
                // 12 bits the shift makes this division exact, so truncation can matter only at 16
                // bits, where a = -1 and b = 0 give 0.
                const long working = (4 * (1 * a + 3 * b)) / 16;
                const double exact = static_cast<double>(working) / (1 << shift) + half;
                // Halves go up: 100.5 becomes 101. The offset is already added back, so this holds
                // on both sides of neutral.
                long want = static_cast<long>(std::floor(exact + 0.5));
                want = want < 0 ? 0 : (want > top ? top : want);
                ASSERT_EQ(static_cast<long>(got[y * w + x]), want) << "(" << x << ", " << y << ")";
            }
        }
    }
}

TEST(Y4m, FramesComeOutInOrderWhateverTheThreads) {
    const Depth& d = kDepths[1];
    // Forty frames outnumber even the 16 threads tried below, and their random content differs, so
    // swapped frames would change the output.
    const std::string in = MakeY4m(Header(d, 24, 10), 24, 10, d.bits, 40, 9);
    // The single-threaded run is the reference for the others; this test checks agreement, not
    // whether the moved samples are right.
    const RunResult one = RunTavrelin({"apply", "--threads", "1", "--cb", "3,-6", "--cr", "-1,2", "-", "-"}, in);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char* threads : {"2", "5", "16"}) {
        SCOPED_TRACE(threads);
        const RunResult many =
            RunTavrelin({"apply", "--threads", threads, "--cb", "3,-6", "--cr", "-1,2", "-", "-"}, in);
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_TRUE(many.out == one.out);
    }
    // The kernel cap changes which code runs, never the result.
    const RunResult plain = RunTavrelin({"apply", "--cpu", "c", "--cb", "3,-6", "--cr", "-1,2", "-", "-"}, in);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out == one.out);
}

TEST(Y4m, FileOutputReplacesAnOldFileOnlyOnSuccess) {
    ScratchDir dir;
    const Depth& d = kDepths[0];
    const std::string in = MakeY4m(Header(d, 8, 8), 8, 8, d.bits, 2, 3);
    WriteFile(dir.Path("in.y4m"), in);
    WriteFile(dir.Path("out.y4m"), "old contents");
    const RunResult r = RunTavrelin({"apply", "--cr", "4,4", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Moving chroma alters samples but not the stream's length, so matching sizes show that the 12
    // old bytes are gone.
    EXPECT_EQ(ReadFile(dir.Path("out.y4m")).size(), in.size());
    // The exact listing would also reveal a temporary file left beside the output.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.y4m", "out.y4m"}));
}

TEST(Y4m, OutputThroughALinkOrIntoAPipeKeepsWhatIsThere) {
    // A pipe (like /dev/null) is written in place, never renamed over; a symbolic link keeps
    // pointing at the file, which gets the new contents.
    ScratchDir dir;
    const std::string in = MakeY4m(Header(kDepths[0], 8, 8), 8, 8, 8, 2, 3);
    WriteFile(dir.Path("in.y4m"), in);
    ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
    // Opened for reading first, without waiting for a writer; the stream fits the pipe's buffer.
    const int fd = open(dir.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a pipe for writing waits until someone has it open for reading. RunTavrelin returns
    // only when the program has ended, so without this descriptor the run could hang.
    ASSERT_GE(fd, 0);
    // No offsets are given, so the output should equal the input.
    const RunResult to_pipe = RunTavrelin({"apply", dir.Path("in.y4m"), dir.Path("pipe")});
    // The 16 spare bytes make surplus output visible as a longer string.
    std::string piped(in.size() + 16, '\0');
    // One read is enough: the program has finished, and two frames of 6 + 192 bytes plus the
    // header are already waiting in the pipe.
    const ssize_t got = read(fd, piped.data(), piped.size());
    close(fd);
    ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
    // A failed read returns -1, which becomes an empty string here and fails the comparison
    // instead of turning into a huge size.
    piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_TRUE(piped == in);
    struct stat st {};
    ASSERT_EQ(lstat(dir.Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    WriteFile(dir.Path("real.y4m"), "old");
    // The relative target is resolved from the link's own folder, so it names the file just
    // written.
    ASSERT_EQ(symlink("real.y4m", dir.Path("link.y4m").c_str()), 0);
    const RunResult to_link = RunTavrelin({"apply", dir.Path("in.y4m"), dir.Path("link.y4m")});
    ASSERT_EQ(to_link.status, 0) << to_link.err;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat(dir.Path("link.y4m").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(ReadFile(dir.Path("real.y4m")) == in);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.y4m", "link.y4m", "pipe", "real.y4m"}));
}

}  // namespace
}  // namespace tav::test
