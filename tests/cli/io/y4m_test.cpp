// Y4M through the tavrelin program: what passes unchanged, what moves exactly, and how the
// conversions round.
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/io/y4m.h"
#include "tests/cli/support.h"
#include "tests/shift/planar_support.h"

namespace tav::test {
namespace {

// The bits set how the samples are laid out and the tag is what the header announces. The two must
// agree, because the stream is built from the first and the program reads it by the second.
struct Depth {
    int bits;
    const char* tag;
};

// Tests pick entries by index as well as looping: index 0 must stay the 8-bit one, since the pipe
// test writes 8 bits beside its tag. 8 bits takes one byte a sample, the others two.
constexpr Depth kDepths[] = {{8, "C444"}, {10, "C444p10"}, {12, "C444p12"}, {16, "C444p16"}};

// Gives the header line without its newline. The odd rate and aspect, the unknown X fields and the
// repeated XFOO are there for the byte comparisons, which fail if the program drops, reorders or
// merges a field.
std::string Header(const Depth& d, int w, int h) {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30000:1001 It A10:11 " + d.tag +
           " XCOLORRANGE=FULL XFOO=bar XFOO=baz";
}

// The offset is given as 0,0 rather than left out, so the option is parsed and still has to change
// nothing. Four frames against three threads means the work does not divide evenly.
TEST(Y4m, ZeroOffsetsGiveTheInputByteForByte) {
    for (const Depth& d : kDepths) {
        for (const char* fill : {"", "--edge-fill"}) {
            for (const char* threads : {"1", "3"}) {
                SCOPED_TRACE(std::string(d.tag) + " " + fill + " threads " + threads);
                const std::string in = MakeY4m(Header(d, 37, 7), 37, 7, d.bits, 4, d.bits);
                std::vector<std::string> args = {"apply", "--threads", threads, "--cb", "0,0", "-", "-"};
                // An empty string would reach the program as an argument of its own, so it is left
                // out. The flag goes in just behind the command word, ahead of the two dashes that
                // name input and output.
                if (*fill) {
                    args.insert(args.begin() + 1, fill);
                }
                const RunResult r = RunTavrelin(args, in);
                ASSERT_EQ(r.status, 0) << r.err;
                // Compared inside EXPECT_TRUE so that a failure prints the short message and not
                // two binary streams.
                EXPECT_TRUE(r.out == in) << "output differs from the input";
            }
        }
    }
}

// Offsets are given in quarter pixels, positive to the right and down: 8,-4 is two pixels right
// and one up, -12,4 three left and one down. Whole pixels need no interpolation, so samples can be
// compared for equality at each depth.
TEST(Y4m, WholePixelOffsetsMoveEachPlaneExactly) {
    // Cb two pixels right and one up, Cr three left and one down.
    constexpr int w = 11, h = 9, cb_dx = 2, cb_dy = -1, cr_dx = -3, cr_dy = 1;
    for (const Depth& d : kDepths) {
        // --threads=1 fills the slot of the run without --edge-fill, which keeps the argument list
        // the same length while the default fill applies.
        for (const char* fill : {"--edge-fill", "--threads=1"}) {
            SCOPED_TRACE(std::string(d.tag) + " " + fill);
            const std::string in = MakeY4m(Header(d, w, h), w, h, d.bits, 2, 100 + d.bits);
            // The header says It; the rows move as one frame only when asked.
            const RunResult r =
                RunTavrelin({"apply", fill, "--fields", "frame", "--cb", "8,-4", "--cr", "-12,4", "-", "-"}, in);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.out.size(), in.size());
            for (int f = 0; f < 2; ++f) {
                EXPECT_EQ(PlaneOf(r.out, w, h, d.bits, f, 0), PlaneOf(in, w, h, d.bits, f, 0)) << "luma changed";
                // Indexed by plane number less one: plane 0 is luma and has no entry, 1 is Cb, 2
                // is Cr.
                const int moves[2][2] = {{cb_dx, cb_dy}, {cr_dx, cr_dy}};
                for (int p = 1; p <= 2; ++p) {
                    const std::vector<unsigned> src = PlaneOf(in, w, h, d.bits, f, p);
                    const std::vector<unsigned> got = PlaneOf(r.out, w, h, d.bits, f, p);
                    const int dx = moves[p - 1][0], dy = moves[p - 1][1];
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            // The output at (x, y) came from the place the move started at. For
                            // Cb, moved by (2, -1), output (5, 3) must hold input (3, 4); columns
                            // 0 and 1 and the bottom row have no source and are skipped below.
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

// The offsets have fractional parts, so interpolation runs on the chroma. Weights that do not add
// up to one, or a rounding bias, would show as a code beside the neutral one.
TEST(Y4m, NeutralChromaStaysNeutralUnderAnyOffset) {
    // A grey picture has its chroma at the neutral code; moving it must not drift it.
    for (const Depth& d : kDepths) {
        SCOPED_TRACE(d.tag);
        constexpr int w = 16, h = 8;
        std::string in = MakeY4m(Header(d, w, h), w, h, d.bits, 1, 7);
        const std::size_t bps = d.bits > 8 ? 2 : 1;
        // Skips the header line, the 6 bytes of the FRAME line and the luma plane, which leaves
        // the first Cb byte. It holds only because the stream has a single frame.
        const std::size_t start = in.find('\n') + 1 + 6 + bps * w * h;
        // The middle of the code range: 128 at 8 bits, 512 at 10 bits.
        const unsigned neutral = 1u << (d.bits - 1);
        // Cb and Cr follow each other at full size in 4:4:4, so one run of 2 * w * h samples
        // covers both.
        for (std::size_t i = 0; i < 2 * w * h; ++i) {
            // Two-byte samples are stored low byte first: 512 becomes 00 then 02.
            in[start + i * bps] = static_cast<char>(neutral & 0xff);
            if (bps == 2) {
                in[start + i * bps + 1] = static_cast<char>(neutral >> 8);
            }
        }
        const RunResult r = RunTavrelin({"apply", "--cb", "5,-3", "--cr", "-7,1", "-", "-"}, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == in);
    }
}

// The offset has no vertical part, so each row mixes only with itself and the interlaced flag in
// the header has no bearing on the expected values.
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
        // Working units are signed 16-bit values around zero, so a code loses its middle and is
        // scaled up by the bits it lacks. At 8 bits that is a shift of 8, a middle of 128 and a
        // top of 255.
        const int shift = 16 - d.bits, half = 1 << (d.bits - 1), top = (1 << d.bits) - 1;
        for (int y = 0; y < h; ++y) {
            // Column 0 has no left neighbour inside the picture; its value depends on the fill and
            // is not checked here.
            for (int x = 1; x < w; ++x) {
                const long a = (static_cast<long>(src[y * w + x - 1]) - half) << shift;
                const long b = (static_cast<long>(src[y * w + x]) - half) << shift;
                // With 8-bit codes 130 and 133, a is 512 and b is 1280, which gives 1088, or 4.25
                // codes above the middle: 132.25, rounded to 132. The order of the division
                // matters at 16 bits, where a = 0 and b = -1 give -12 / 16, which truncates to 0
                // and not to -1.
                const long working = (4 * (1 * a + 3 * b)) / 16;
                const double exact = static_cast<double>(working) / (1 << shift) + half;
                // Floor of the value plus a half sends ties upward on both sides of the middle:
                // 132.5 becomes 133 and 123.5 becomes 124. Rounding away from zero in working
                // units would differ on the second.
                long want = static_cast<long>(std::floor(exact + 0.5));
                want = want < 0 ? 0 : (want > top ? top : want);
                ASSERT_EQ(static_cast<long>(got[y * w + x]), want) << "(" << x << ", " << y << ")";
            }
        }
    }
}

// The single-thread run is the reference for the rest. Forty frames are more than the largest
// thread count, so workers have to take several frames each, and one frame written out of turn
// makes the streams differ.
TEST(Y4m, FramesComeOutInOrderWhateverTheThreads) {
    const Depth& d = kDepths[1];
    const std::string in = MakeY4m(Header(d, 24, 10), 24, 10, d.bits, 40, 9);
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

// The size check shows that the 12 bytes of old contents are gone and a full stream is in their
// place. The exact directory listing shows that no helper file stays behind next to the output.
TEST(Y4m, FileOutputReplacesAnOldFileOnlyOnSuccess) {
    ScratchDir dir;
    const Depth& d = kDepths[0];
    const std::string in = MakeY4m(Header(d, 8, 8), 8, 8, d.bits, 2, 3);
    WriteFile(dir.Path("in.y4m"), in);
    WriteFile(dir.Path("out.y4m"), "old contents");
    const RunResult r = RunTavrelin({"apply", "--cr", "4,4", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("out.y4m")).size(), in.size());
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
    // The reading end has to exist before the program starts: opening a pipe for writing waits
    // until there is a reader, and the test runs the program to its end before it reads.
    ASSERT_GE(fd, 0);
    const RunResult to_pipe = RunTavrelin({"apply", dir.Path("in.y4m"), dir.Path("pipe")});
    // The 16 spare bytes let surplus output show up as a longer string instead of being cut off at
    // the expected length.
    std::string piped(in.size() + 16, '\0');
    const ssize_t got = read(fd, piped.data(), piped.size());
    // Closed ahead of the assertions, because a failing ASSERT returns from the test and would
    // leave the descriptor open.
    close(fd);
    ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
    // A failed read returns -1; it becomes an empty string here, and the comparison below then
    // fails in the ordinary way.
    piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_TRUE(piped == in);
    struct stat st {};
    // lstat looks at the name itself and does not follow links. A regular file renamed over the
    // pipe, or over the link further down, would be seen here as a change of type.
    ASSERT_EQ(lstat(dir.Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    WriteFile(dir.Path("real.y4m"), "old");
    // The target is relative and is resolved from the directory of the link, not from the working
    // directory of the program.
    ASSERT_EQ(symlink("real.y4m", dir.Path("link.y4m").c_str()), 0);
    const RunResult to_link = RunTavrelin({"apply", dir.Path("in.y4m"), dir.Path("link.y4m")});
    ASSERT_EQ(to_link.status, 0) << to_link.err;
    ASSERT_EQ(lstat(dir.Path("link.y4m").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(ReadFile(dir.Path("real.y4m")) == in);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.y4m", "link.y4m", "pipe", "real.y4m"}));
}

// The layouts with chroma planes of their own, and the depths that only ffmpeg's tags name.
struct Layout {
    // The tag is a claim about the three numbers after it: fx and fy say how many luma columns and
    // rows share one chroma sample, so 4:2:0 is 2, 2 and 4:1:1 is 4, 1.
    const char* tag;  ///< "" for a header without a C field
    int bits;
    int fx;
    int fy;
};

// The entry with an empty tag states what a header without a C field means: 8 bits, 4:2:0.
constexpr Layout kLayouts[] = {
    {"C420jpeg", 8, 2, 2}, {"C420mpeg2", 8, 2, 2}, {"C420paldv", 8, 2, 2}, {"C420", 8, 2, 2},
    {"", 8, 2, 2},         {"C422", 8, 2, 1},      {"C411", 8, 4, 1},     {"C420p9", 9, 2, 2},
    {"C420p10", 10, 2, 2}, {"C422p10", 10, 2, 1},  {"C420p12", 12, 2, 2}, {"C422p12", 12, 2, 1},
    {"C420p14", 14, 2, 2}, {"C420p16", 16, 2, 2},  {"C422p16", 16, 2, 1}, {"C444p9", 9, 1, 1},
    {"C444p14", 14, 1, 1},
};

// The space after the tag is added only if there is a tag, so a header without a C field does not
// get two spaces in a row. The stream is marked progressive, so these tests need no --fields
// option.
std::string LayoutHeader(const Layout& l, int w, int h) {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 " + l.tag +
           (*l.tag ? " " : "") + "XYSCSS=ANY XFOO=bar";
}

Y4mPlanes PlanesOf(const Layout& l, int w, int h) { return Y4mPlanes{w, h, l.bits, l.fx, l.fy}; }

std::string Describe(const Layout& l, int w, int h) {
    return std::string(*l.tag ? l.tag : "no C field") + " " + std::to_string(w) + "x" + std::to_string(h);
}

// At 37x7 in 4:2:0 the chroma planes are 19x4, and at 1x1 each has a single sample. Rounding the
// sizes down instead of up would lose those samples and shift the rest of the stream.
TEST(Y4mLayouts, ZeroOffsetsGiveTheInputByteForByte) {
    // Sizes the subsampling does not divide have a last partial group with a sample of its own.
    const int sizes[][2] = {{37, 7}, {1, 1}, {6, 5}, {3, 2}};
    for (const Layout& l : kLayouts) {
        for (const auto& size : sizes) {
            for (const char* threads : {"1", "3"}) {
                SCOPED_TRACE(Describe(l, size[0], size[1]) + " threads " + threads);
                const std::string in = MakeY4m(LayoutHeader(l, size[0], size[1]), PlanesOf(l, size[0], size[1]), 3, 17);
                const RunResult r = RunTavrelin({"apply", "--threads", threads, "--cr", "0,0", "-", "-"}, in);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(r.out == in) << "output differs from the input";
            }
        }
    }
}

TEST(Y4mLayouts, WholeChromaSampleMovesAreExactAndLumaIsUntouched) {
    // Cb two chroma samples right and one up, Cr one left and two down: multiples of 4f.
    constexpr int w = 13, h = 9;
    for (const Layout& l : kLayouts) {
        for (const char* fill : {"--edge-fill", "--threads=2"}) {
            SCOPED_TRACE(Describe(l, w, h) + " " + fill);
            const Y4mPlanes planes = PlanesOf(l, w, h);
            const std::string in = MakeY4m(LayoutHeader(l, w, h), planes, 2, 300 + l.bits);
            const int moves[2][2] = {{2, -1}, {-1, 2}};
            // Offsets count quarter luma pixels, so one chroma sample is 4 * fx across and 4 * fy
            // down. In 4:1:1 two samples right is 4 * 4 * 2 = 32, and one row up is -4.
            const std::string cb = std::to_string(4 * l.fx * moves[0][0]) + "," + std::to_string(4 * l.fy * moves[0][1]);
            const std::string cr = std::to_string(4 * l.fx * moves[1][0]) + "," + std::to_string(4 * l.fy * moves[1][1]);
            const RunResult r = RunTavrelin({"apply", fill, "--cb", cb, "--cr", cr, "-", "-"}, in);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.out.size(), in.size());
            for (int f = 0; f < 2; ++f) {
                EXPECT_EQ(PlaneOf(r.out, planes, f, 0), PlaneOf(in, planes, f, 0)) << "luma changed";
                for (int p = 1; p <= 2; ++p) {
                    const int cw = planes.PlaneWidth(p), ch = planes.PlaneHeight(p);
                    const std::vector<unsigned> src = PlaneOf(in, planes, f, p);
                    const std::vector<unsigned> got = PlaneOf(r.out, planes, f, p);
                    const int dx = moves[p - 1][0], dy = moves[p - 1][1];
                    for (int y = 0; y < ch; ++y) {
                        for (int x = 0; x < cw; ++x) {
                            // Bounds and moves are in chroma samples here, not in pixels. At width
                            // 13 the 4:1:1 plane has 4 columns, so Cb moved by 2 still leaves
                            // columns 2 and 3 to compare.
                            const int sx = x - dx, sy = y - dy;
                            if (sx < 0 || sx >= cw || sy < 0 || sy >= ch) {
                                continue;  // uncovered strip: the fills' own business
                            }
                            ASSERT_EQ(got[y * cw + x], src[sy * cw + sx])
                                << "frame " << f << " plane " << p << " at (" << x << ", " << y << ")";
                        }
                    }
                }
            }
        }
    }
}

// Unlike the whole-sample tests, this one skips no position: the model predicts the uncovered
// strips for both fills too.
TEST(Y4mLayouts, FractionalMovesMatchThePlanarModel) {
    // The stored samples taken to the working range and back by their definitions, the plane
    // moved by the per-sample model in between.
    const Layout layouts[] = {{"C420jpeg", 8, 2, 2}, {"C422p10", 10, 2, 1}, {"C411", 8, 4, 1}, {"C420p16", 16, 2, 2},
                              {"C422p12", 12, 2, 1}};
    // Each row is Cb x, Cb y, Cr x, Cr y. The pair 127,-128 carries Cr past the edge of its plane
    // in these layouts: in 4:2:0 it is almost 16 samples across a plane 12 wide, so the whole
    // result comes from the fill.
    const int offsets[][4] = {{5, -3, -7, 6}, {-13, 11, 127, -128}, {1, 1, -1, -1}};
    constexpr int w = 23, h = 11;
    for (const Layout& l : layouts) {
        for (const auto& o : offsets) {
            for (const bool edge : {false, true}) {
                SCOPED_TRACE(Describe(l, w, h) + " offsets " + std::to_string(o[0]) + "," + std::to_string(o[1]) + " " +
                             std::to_string(o[2]) + "," + std::to_string(o[3]) + (edge ? " edge" : " keep"));
                const Y4mPlanes planes = PlanesOf(l, w, h);
                const std::string in = MakeY4m(LayoutHeader(l, w, h), planes, 1, 900 + l.bits);
                std::vector<std::string> args = {"apply", "--cb", std::to_string(o[0]) + "," + std::to_string(o[1]),
                                                 "--cr", std::to_string(o[2]) + "," + std::to_string(o[3]), "-", "-"};
                if (edge) {
                    args.insert(args.begin() + 1, "--edge-fill");
                }
                const RunResult r = RunTavrelin(args, in);
                ASSERT_EQ(r.status, 0) << r.err;
                ASSERT_EQ(r.out.size(), in.size());
                EXPECT_EQ(PlaneOf(r.out, planes, 0, 0), PlaneOf(in, planes, 0, 0)) << "luma changed";
                const int shift = 16 - l.bits, half = 1 << (l.bits - 1), top = (1 << l.bits) - 1;
                for (int p = 1; p <= 2; ++p) {
                    PlaneCase c;
                    c.w = c.src_pitch = c.dst_pitch = planes.PlaneWidth(p);
                    c.h = planes.PlaneHeight(p);
                    // For plane 1 the indexes are 0 and 1, for plane 2 they are 2 and 3. The
                    // offsets stay in quarter luma pixels, and the model gets fx and fy to scale
                    // them by.
                    c.shift = PlaneShift{o[2 * p - 2], o[2 * p - 1], l.fx, l.fy, edge ? BorderFill::Edge : BorderFill::Keep};
                    for (const unsigned v : PlaneOf(in, planes, 0, p)) {
                        // Code 100 at 8 bits becomes (100 - 128) * 256 = -7168. It multiplies
                        // because the difference can be negative, and shifting a negative value
                        // left is undefined before C++20.
                        c.input.push_back(static_cast<short>((static_cast<int>(v) - half) * (1 << shift)));
                    }
                    const std::vector<short> moved = ModelPlane(c);
                    const std::vector<unsigned> got = PlaneOf(r.out, planes, 0, p);
                    for (std::size_t i = 0; i < moved.size(); ++i) {
                        const double exact = static_cast<double>(moved[i]) / (1 << shift) + half;
                        // The top end needs the clamp: a working value of 32767 at 8 bits is
                        // 255.996, which would round to 256.
                        const long want = std::clamp(static_cast<long>(std::floor(exact + 0.5)), 0L, static_cast<long>(top));
                        ASSERT_EQ(static_cast<long>(got[i]), want)
                            << "plane " << p << " at (" << i % c.w << ", " << i / c.w << ")";
                    }
                }
            }
        }
    }
}

TEST(Y4mLayouts, TheWholePictureViewRepeatsChromaAndKeepsEachGroupsTopLeft) {
    // Decode gives every pixel its group's chroma; Encode of any picture stores the luma of
    // every pixel and the chroma of each group's top-left one, so the view comes back exactly.
    const Layout layouts[] = {{"C420jpeg", 8, 2, 2}, {"C411", 8, 4, 1}, {"C420p12", 12, 2, 2}, {"C422p16", 16, 2, 1}};
    const int sizes[][2] = {{5, 3}, {9, 2}, {1, 1}};
    for (const Layout& l : layouts) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(Describe(l, w, h));
            const Y4mFormat format(ParseY4mHeader(LayoutHeader(l, w, h)));
            const Y4mPlanes planes = PlanesOf(l, w, h);
            // The sample bytes are cut from the end of a generated stream by this size, so the
            // format and the test helper must agree on it before anything else is compared.
            ASSERT_EQ(format.FrameBytes(), planes.FrameBytes());
            ASSERT_EQ(format.Chroma().fx, l.fx);
            ASSERT_EQ(format.Chroma().fy, l.fy);
            const std::string stream = MakeY4m("YUV4MPEG2", planes, 1, 41);
            RawFrame raw;
            // Takes the last FrameBytes bytes of a one-frame stream, which are its samples without
            // header or FRAME line. That is why the bare header used to build the stream is
            // enough.
            raw.bytes.assign(stream.begin() + static_cast<long>(stream.size() - planes.FrameBytes()), stream.end());
            std::vector<PIXEL_YC> view(static_cast<std::size_t>(w) * h);
            format.Decode(raw, view.data(), w);
            const int shift = 16 - l.bits, half = 1 << (l.bits - 1);
            auto working = [&](unsigned v) { return static_cast<short>((static_cast<int>(v) - half) * (1 << shift)); };
            const std::vector<unsigned> y = PlaneOf(stream, planes, 0, 0), cb = PlaneOf(stream, planes, 0, 1),
                                        cr = PlaneOf(stream, planes, 0, 2);
            const int cw = planes.PlaneWidth(1);
            for (int r = 0; r < h; ++r) {
                for (int x = 0; x < w; ++x) {
                    const PIXEL_YC& px = view[static_cast<std::size_t>(r) * w + x];
                    // Index of the chroma sample that the pixel's group shares. In 4:2:0 at 5x3 a
                    // chroma row has 3 samples, so the corner pixel (4, 2) uses 1 * 3 + 2 = 5, the
                    // last of the six.
                    const std::size_t c = static_cast<std::size_t>(r / l.fy) * cw + x / l.fx;
                    ASSERT_EQ(px.y, working(y[static_cast<std::size_t>(r) * w + x])) << x << ", " << r;
                    ASSERT_EQ(px.cb, working(cb[c])) << x << ", " << r;
                    ASSERT_EQ(px.cr, working(cr[c])) << x << ", " << r;
                }
            }
            // Whatever the other pixels of a group hold is not stored.
            for (int r = 0; r < h; ++r) {
                for (int x = 0; x < w; ++x) {
                    if (r % l.fy != 0 || x % l.fx != 0) {
                        // The values vary with position and differ from the decoded chroma in
                        // general, so an Encode that averaged a group or took another of its
                        // pixels would not give the same bytes back.
                        view[static_cast<std::size_t>(r) * w + x].cb = static_cast<short>(x * 977 + r * 31);
                        view[static_cast<std::size_t>(r) * w + x].cr = static_cast<short>(-x * 513 - r);
                    }
                }
            }
            RawFrame back;
            format.Encode(view.data(), w, back);
            EXPECT_TRUE(back.bytes == raw.bytes);
        }
    }
}

TEST(Y4mLayouts, TheLumaAloneIsThatOfTheWholePicture) {
    // The estimator reads a subsampled frame's luma alone: sample for sample what the whole
    // picture holds, a sample with stray bits above its depth held to the top as there.
    const int sizes[][2] = {{37, 7}, {1, 1}};
    for (const Layout& l : kLayouts) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(Describe(l, w, h));
            const Y4mFormat format(ParseY4mHeader(LayoutHeader(l, w, h)));
            const Y4mPlanes planes = PlanesOf(l, w, h);
            const std::string stream = MakeY4m("YUV4MPEG2", planes, 1, 43);
            RawFrame raw;
            raw.bytes.assign(stream.begin() + static_cast<long>(stream.size() - planes.FrameBytes()), stream.end());
            // Between 9 and 15 bits a two-byte sample has room above its depth. The first luma
            // sample is set to 65535, over the 1023 that 10 bits allow; at 8 and 16 bits every bit
            // pattern is a proper code, so there is nothing to try.
            if (l.bits > 8 && l.bits < 16) {
                raw.bytes[0] = raw.bytes[1] = 0xff;
            }
            std::vector<PIXEL_YC> view(static_cast<std::size_t>(w) * h);
            format.Decode(raw, view.data(), w);
            std::vector<short> luma;
            // The vector goes in empty, so DecodeLuma has to size it; the length is checked before
            // the samples are indexed.
            format.DecodeLuma(raw, luma);
            ASSERT_EQ(luma.size(), view.size());
            for (std::size_t i = 0; i < view.size(); ++i) {
                ASSERT_EQ(luma[i], view[i].y) << i;
            }
        }
    }
}

TEST(Y4mLayouts, AStreamCutInsideAChromaPlaneKeepsTheWholeFrames) {
    // 4:2:0 6x4: 24 luma bytes, then Cb and Cr of 6 each.
    const Layout l{"C420mpeg2", 8, 2, 2};
    const Y4mPlanes planes = PlanesOf(l, 6, 4);
    const std::string header = LayoutHeader(l, 6, 4);
    const std::string whole = MakeY4m(header, planes, 3, 5);
    // Header, its newline, and two frames of 6 bytes of FRAME line plus 36 of samples. The run on
    // this stream gives the output that the cut streams must also produce.
    const std::string two = whole.substr(0, header.size() + 1 + 2 * (6 + planes.FrameBytes()));
    const RunResult reference = RunTavrelin({"apply", "--cb", "3,-5", "--cr", "-6,2", "-", "-"}, two);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const struct {
        const char* where;
        std::size_t present;
    } cuts[] = {{"in Cb", 27}, {"in Cr", 32}};
    for (const auto& cut : cuts) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(cut.where) + " threads " + threads);
            // The substring starts 6 bytes further on because the FRAME line is written out by
            // hand in front of it.
            const std::string in = two + "FRAME\n" + whole.substr(two.size() + 6, cut.present);
            const RunResult r =
                RunTavrelin({"apply", "--threads", threads, "--cb", "3,-5", "--cr", "-6,2", "-", "-"}, in);
            // The run fails, yet the frames finished before the cut are still written, with one
            // thread and with several. The message counts frames from 1.
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("frame 3 is truncated: " + std::to_string(36 - cut.present) + " bytes missing"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(r.out == reference.out) << "the two whole frames did not come out as they should";
        }
    }
}

TEST(Y4mLayouts, PreviewOfASubsampledStream) {
    ScratchDir dir;
    const Layout l{"C422p10", 10, 2, 1};
    const std::string in = MakeY4m(LayoutHeader(l, 15, 6), PlanesOf(l, 15, 6), 2, 8);
    const RunResult r = RunTavrelin({"apply", "--cb", "6,0", "--preview", dir.Path("look.png"), "-", "-"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    // Looks only for the 8-byte PNG signature: the point is that a preview is written for a
    // subsampled stream while the video itself goes to standard output.
    EXPECT_EQ(ReadFile(dir.Path("look.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Y4mReader, FrameCountOfAFileComesFromItsRealFrameLines) {
    // Frames of 4x2 at 8 bits: 24 bytes each, behind FRAME lines of any length.
    const std::string header = "YUV4MPEG2 W4 H2 C444\n";
    const std::string samples(24, 'x');
    const std::string long_params = " X" + std::string(4000, 'p');
    // A count made by dividing the file size by the 30 bytes of a plain frame would be wrong here.
    // In the case of longer lines the extra bytes are 26 and 5, together 31, so the division gives
    // 5 for 4 frames. The 4000-byte line asks the same of a reader with a small line buffer.
    struct Case {
        const char* name;
        std::vector<std::string> lines;  ///< the FRAME lines, newline included, each before a whole frame
        std::string tail;                ///< after the last whole frame
    } cases[] = {
        {"plain lines", {"FRAME\n", "FRAME\n", "FRAME\n"}, ""},
        {"lines with parameters", {"FRAME Ip\n", "FRAME\n", "FRAME Ib XFOO=a-long-value\n", "FRAME Ip\n"}, ""},
        {"a line of 4000 bytes", {"FRAME" + long_params + "\n", "FRAME\n"}, ""},
        {"longer lines that add up to one more frame", {"FRAME\n", "FRAME X" + std::string(24, 'q') + "\n", "FRAME Ixyz\n", "FRAME\n"}, ""},
        {"many frames", std::vector<std::string>(3000, "FRAME Ip\n"), ""},
        {"a cut last frame", {"FRAME Ip\n", "FRAME Ip\n"}, "FRAME Ip\n" + samples.substr(0, 10)},
        {"a bad line after two frames", {"FRAME\n", "FRAME\n"}, "FRAMX\n" + samples},
        {"no frames", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = header;
        for (const std::string& line : c.lines) {
            data += line + samples;
        }
        data += c.tail;
        ScratchDir dir;
        WriteFile(dir.Path("in.y4m"), data);
        std::FILE* file = std::fopen(dir.Path("in.y4m").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Y4mReader reader(file, "in.y4m", static_cast<long long>(data.size()));
        // Expects the number of whole frames: the 10 bytes of a cut frame and a frame behind a
        // malformed line do not count.
        EXPECT_EQ(reader.FrameCount(), static_cast<long long>(c.lines.size()));
        // Counting reads nothing away from the stream: every frame still comes.
        RawFrame raw;
        long long read = 0;
        // The cut frame and the bad line may end the loop with an Error instead of a plain end of
        // stream. Both ways out are accepted, since the check is on how many frames came before.
        try {
            while (reader.Read(raw)) {
                ++read;
            }
        } catch (const Error&) {
        }
        EXPECT_EQ(read, static_cast<long long>(c.lines.size()));
        std::fclose(file);
    }
}

}  // namespace
}  // namespace tav::test
