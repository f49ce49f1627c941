// apply --fields through the program itself: auto following the header and each Im frame,
// frame mode as the progressive pass, the bottom field's own options, and a preview that sees
// each field apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/io/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

/// Rows f, f + 2, ... of a picture `w` wide.
template <typename T>
std::vector<T> CutField(const std::vector<T>& picture, int w, int h, int f) {
    std::vector<T> field;
    // Either parity works with an odd height, and the fields then differ in size: with h = 7, f =
    // 0 yields rows 0, 2, 4, 6 and f = 1 yields rows 1, 3, 5.
    for (int y = f; y < h; y += 2) {
        field.insert(field.end(), picture.begin() + static_cast<std::ptrdiff_t>(y) * w,
                     picture.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
    }
    return field;
}

/// The sample bytes of each frame of a stream whose frames take `bytes` each.
std::vector<std::string> FramesOf(const std::string& y4m, std::size_t bytes) {
    std::vector<std::string> frames;
    // Steps past the stream header, so that pos rests on the first FRAME line.
    std::size_t pos = y4m.find('\n') + 1;
    while (pos < y4m.size()) {
        pos = y4m.find('\n', pos) + 1;
        frames.push_back(y4m.substr(pos, bytes));
        // Samples are skipped by count, never by searching, because a sample may itself have the
        // value of a newline. `bytes` must therefore be the exact frame size, or the next search
        // starts in the wrong place.
        pos += bytes;
    }
    return frames;
}

/// A stream with the given I tag in its header and FRAME line parameters, random samples.
std::string Stream(const std::string& tag, const std::vector<std::string>& params, int w, int h) {
    std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1";
    header.append(tag).append(" C444");
    const std::string plain = MakeY4m(header, w, h, 8, static_cast<int>(params.size()), 11);
    std::string s = plain.substr(0, plain.find('\n') + 1);
    // C444 at 8 bits is three full planes of one byte per sample, so a 7 x 9 frame takes 189
    // bytes.
    const std::vector<std::string> frames = FramesOf(plain, static_cast<std::size_t>(3) * w * h);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The samples stay as MakeY4m made them and only the FRAME line is rewritten. Each entry
        // of params needs its own leading space too, and there is one entry per frame.
        s.append("FRAME").append(params[i]).append("\n").append(frames[i]);
    }
    return s;
}

std::string Apply(const std::string& input, std::vector<std::string> options) {
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), input);
    std::vector<std::string> args = {"apply", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.Path("in.y4m"));
    args.push_back(dir.Path("out.y4m"));
    const RunResult r = RunTavrelin(args);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed run is recorded
    // here and the caller still goes on to its comparisons.
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(dir.Path("out.y4m"));
}

TEST(Fields, AutoFollowsTheHeaderAndEachImFrame) {
    const int w = 7, h = 9;
    const std::size_t bytes = static_cast<std::size_t>(3) * w * h;
    struct Case {
        const char* tag;
        std::vector<std::string> params;
        std::vector<bool> fields;  ///< per frame: moved as two fields
    };
    const Case cases[] = {
        {"", {"", ""}, {false, false}},
        {" Ip", {"", ""}, {false, false}},
        {" It", {"", " Ibip"}, {true, true}},
        {" Ib", {"", ""}, {true, true}},
        {" Im", {" Itip", " I1pp", " Ibii", " Xx=1 I2pp"}, {true, false, true, false}},
    };
    // The vertical parts, 6 and -5, are what set the modes apart: a purely horizontal move gives
    // the same rows whether they are taken as one picture or as two fields.
    const std::vector<std::string> offsets = {"--cb", "3,6", "--cr", "-2,-5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string in = Stream(c.tag, c.params, w, h);
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.end(), offsets.begin(), offsets.end());
            return FramesOf(Apply(in, more), bytes);
        };
        const std::vector<std::string> automatic = with({}), tff = with({"--fields", "tff"}),
                                       bff = with({"--fields", "bff"}), frame = with({"--fields", "frame"});
        ASSERT_EQ(automatic.size(), c.fields.size());
        EXPECT_EQ(tff, bff) << "the order in time does not change which rows are which";
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            SCOPED_TRACE(i);
            // Guards the next check: if both modes gave the same bytes, automatic would match
            // whichever one it had chosen.
            ASSERT_NE(tff[i], frame[i]);
            EXPECT_EQ(automatic[i], c.fields[i] ? tff[i] : frame[i]);
        }
    }
}

TEST(Fields, FrameModeIsTheProgressivePass) {
    const std::string it = Stream(" It", {"", "", ""}, 10, 7);
    std::string ip = it;
    // The first " It" is the one in the header, and the replacement has the same length, so the
    // two streams differ in that one letter only.
    ip.replace(ip.find(" It"), 3, " Ip");
    const std::vector<std::string> o = {"--cb", "5,-3", "--cr", "2,7"};
    std::vector<std::string> frame = {"--fields", "frame"};
    frame.insert(frame.end(), o.begin(), o.end());
    const std::string a = Apply(it, frame), b = Apply(ip, o);
    EXPECT_EQ(a.substr(0, a.find('\n')), it.substr(0, it.find('\n'))) << "the header passes through";
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
}

TEST(Fields, BottomOptionsOverrideOnlyTheBottomField) {
    const int w = 9, h = 7;
    const std::string in = MakeY4m("YUV4MPEG2 W9 H7 F25:1 It C444", w, h, 8, 2, 3);
    const std::string both = Apply(in, {"--cb", "4,4", "--cr", "-4,8"});
    // No --fields is needed in these runs: the It header already makes the default mode work by
    // fields.
    const std::string split = Apply(in, {"--cb", "4,4", "--cr", "-4,8", "--cb-bottom", "0,0", "--cr-bottom", "0,0"});
    const std::string only_cr = Apply(in, {"--cb", "4,4", "--cr", "-4,8", "--cr-bottom", "0,0"});
    for (int frame = 0; frame < 2; ++frame) {
        for (int plane = 0; plane < 3; ++plane) {
            SCOPED_TRACE(std::to_string(frame) + " plane " + std::to_string(plane));
            const std::vector<unsigned> was = PlaneOf(in, w, h, 8, frame, plane);
            const std::vector<unsigned> a = PlaneOf(both, w, h, 8, frame, plane);
            const std::vector<unsigned> b = PlaneOf(split, w, h, 8, frame, plane);
            const std::vector<unsigned> c = PlaneOf(only_cr, w, h, 8, frame, plane);
            EXPECT_EQ(CutField(b, w, h, 0), CutField(a, w, h, 0)) << "the top field keeps --cb and --cr";
            EXPECT_EQ(CutField(b, w, h, 1), CutField(was, w, h, 1)) << "the bottom field is left where it was";
            EXPECT_EQ(CutField(c, w, h, 0), CutField(a, w, h, 0));
            // With --cr-bottom alone, the bottom field of Cb (plane 1) still follows --cb, while
            // that of Cr goes back to the input. Luma is not moved in any run, so it equals the
            // input as well.
            EXPECT_EQ(CutField(c, w, h, 1), plane == 1 ? CutField(a, w, h, 1) : CutField(was, w, h, 1));
            if (plane > 0) {
                // Without this, the comparisons above would also hold for a program that ignored
                // the offsets. Luma is left out because it stays put.
                EXPECT_NE(CutField(a, w, h, 0), CutField(was, w, h, 0)) << "the offsets move something";
            }
        }
    }
}

TEST(Fields, ThePreviewShowsNoEdgesForCombing) {
    // An edge at column 4 in the top field and 11 in the bottom one: a moving picture's combing.
    const int w = 16, h = 12;
    std::string in = "YUV4MPEG2 W16 H12 F25:1 It C444\nFRAME\n";
    // Luma steps from 40 to 200, Cb from 60 to 170 and Cr from 80 to 140, so columns 4 to 10
    // alternate from row to row in every plane.
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                in += static_cast<char>(x >= (y % 2 == 0 ? 4 : 11) ? 200 - 30 * plane : 40 + 20 * plane);
            }
        }
    }
    for (const char* mode : {"auto", "frame"}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        WriteFile(dir.Path("in.y4m"), in);
        const RunResult r = RunTavrelin({"apply", "--fields", mode, "--cb", "2,2", "--preview", dir.Path("look.png"),
                                         dir.Path("in.y4m"), dir.Path("out.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        const PngImage look = DecodePng(ReadFile(dir.Path("look.png")), "look.png");
        const int top = look.height - h;  // the alignment view of the frame before
        // The top field's rows where only the bottom field has an edge.
        unsigned brightest = 0;
        // Even rows belong to the top field; the bounds leave out two rows at each end, so rows 2,
        // 4, 6 and 8 are read.
        for (int y = 2; y < h - 2; y += 2) {
            // x counts samples, three to a pixel: 30 to 35 cover pixels 10 and 11, on either side
            // of the bottom field's edge and well away from the top field's own at column 4.
            for (int x = 10 * 3; x < 12 * 3; ++x) {
                brightest = std::max<unsigned>(brightest,
                                               look.samples[static_cast<std::size_t>(top + y) * look.width * 3 + x]);
            }
        }
        if (std::string(mode) == "auto") {
            // Within the top field these columns are flat, so exact black is expected.
            EXPECT_EQ(brightest, 0u);
        } else {
            // Taken as one picture, these rows have neighbours from the other field that differ
            // from them or step at column 11, and that shows up as an edge.
            EXPECT_GT(brightest, 50u);
        }
    }
}

}  // namespace
}  // namespace tav::test
