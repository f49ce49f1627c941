// estimate --scenes and apply --auto --scenes on clips edited from shots whose chroma sits
// differently: each shot found, measured and corrected by its own offsets, from a file and
// from a pipe, and nothing lost when a stream outgrows what can be held or ends badly. Without
// --scenes, one answer: the longest shot's, never a blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/io/samples.h"
#include "tests/cli/support.h"
#include "tests/estimate/scenes.h"

namespace tav::test {
namespace {

struct Shot {
    std::uint32_t seed;
    int frames;
    Drawn drawn;
    const char* cb;  ///< the correction of its displacement, as apply takes it
    const char* cr;
};

const Shot kA{75, 8, {1.0, -0.5, -0.75, 0.25}, "-4,2", "3,-1"};
const Shot kB{72, 2, {-1.5, 0.75, 1.25, -0.5}, "6,-3", "-5,2"};
const Shot kC{73, 7, {0.5, 1.0, -1.0, -0.75}, "-2,-4", "4,3"};

constexpr int kW = 240, kH = 160, kPan = 2;

/// The frames of the shots one after the other, as a 4:4:4 Y4M stream: each shot drawn once,
/// wider than the frame, and panned across by kPan pixels a frame.
std::string Clip(const std::vector<Shot>& shots) {
    std::string out = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip C444\n";
    for (const Shot& s : shots) {
        const int wide = kW + kPan * s.frames;
        const std::vector<PIXEL_YC> drawn = Draw(Scene(s.seed, wide, kH, 90), wide, kH, s.drawn);
        for (int f = 0; f < s.frames; ++f) {
            out += "FRAME\n";
            for (int plane = 0; plane < 3; ++plane) {
                for (int y = 0; y < kH; ++y) {
                    for (int x = 0; x < kW; ++x) {
                        const PIXEL_YC& p = drawn[static_cast<std::size_t>(y) * wide + x + kPan * f];
                        out += static_cast<char>(FromWorking(plane == 0 ? p.y : (plane == 1 ? p.cb : p.cr), 8));
                    }
                }
            }
        }
    }
    return out;
}

/// The frames of a 4:4:4 8-bit stream of kW x kH, each with its FRAME line.
std::vector<std::string> FramesOf(const std::string& y4m) {
    const std::size_t each = 6 + 3 * static_cast<std::size_t>(kW) * kH;
    std::vector<std::string> frames;
    for (std::size_t at = y4m.find('\n') + 1; at + each <= y4m.size(); at += each) {
        frames.push_back(y4m.substr(at, each));
    }
    return frames;
}

struct JsonScene {
    long long first = -1, last = -1;
    int cb[2] = {}, cr[2] = {};
    bool too_short = false;
    int lender = -1;
};

std::vector<JsonScene> ParseScenes(const std::string& json) {
    std::vector<JsonScene> scenes;
    for (std::size_t at = json.find("{\"first\""); at != std::string::npos; at = json.find("{\"first\"", at + 1)) {
        JsonScene s;
        const char* p = json.c_str() + at;
        EXPECT_EQ(std::sscanf(p, "{\"first\": %lld, \"last\": %lld", &s.first, &s.last), 2) << p;
        const std::size_t end = json.find("{\"first\"", at + 1);
        const std::string object = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string lent_key = "\"too_short\": true, \"offsets_of\": ";
        const std::size_t lent = object.find(lent_key);
        if (lent != std::string::npos) {
            s.too_short = true;
            s.lender = std::atoi(object.c_str() + lent + lent_key.size());
        }
        const std::size_t off = object.find("\"offsets\": ");
        EXPECT_NE(off, std::string::npos) << object;
        EXPECT_EQ(std::sscanf(object.c_str() + off, "\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}", &s.cb[0], &s.cb[1],
                              &s.cr[0], &s.cr[1]),
                  4)
            << object;
        scenes.push_back(s);
    }
    return scenes;
}

std::string Pair(const int v[2]) { return std::to_string(v[0]) + "," + std::to_string(v[1]); }

TEST(Scenes, EachSceneIsFoundAndCorrectedByItsOwnOffsetsFromAFileAndAPipe) {
    // A shot too short to measure takes the offsets of the one before it, or after it when it
    // opens the clip.
    const struct {
        const char* name;
        std::vector<Shot> shots;
        std::vector<int> lender;  ///< a shot a shot, the one whose offsets it takes
    } clips[] = {
        {"three shots, the middle one short", {kA, kB, kC}, {0, 0, 2}},
        {"a short shot first", {kB, kC, kA}, {1, 1, 2}},
    };
    ScratchDir dir;
    for (const auto& clip : clips) {
        const std::string y4m = Clip(clip.shots);
        WriteFile(dir.Path("in.y4m"), y4m);
        // Each shot's correction applied by hand to the whole clip: the frames of that shot
        // in it are what --scenes must give.
        std::vector<std::vector<std::string>> by_hand;
        for (const Shot& s : clip.shots) {
            const RunResult r = RunTavrelin({"apply", "--cb", s.cb, "--cr", s.cr, "-", "-"}, y4m);
            ASSERT_EQ(r.status, 0) << r.err;
            by_hand.push_back(FramesOf(r.out));
        }
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(clip.name) + (pipe ? ", a pipe" : ", a file"));
            const std::string input = pipe ? "-" : dir.Path("in.y4m");
            const RunResult e = RunTavrelinOnPipe({"estimate", "--scenes", "--json", input}, pipe ? y4m : "");
            ASSERT_EQ(e.status, 0) << e.err;
            const std::vector<JsonScene> scenes = ParseScenes(e.out);
            ASSERT_EQ(scenes.size(), clip.shots.size()) << e.out;
            long long first = 0;
            for (std::size_t i = 0; i < scenes.size(); ++i) {
                const long long last = first + clip.shots[i].frames - 1;
                EXPECT_LE(std::llabs(scenes[i].first - first), 1) << e.out;
                EXPECT_LE(std::llabs(scenes[i].last - last), 1) << e.out;
                const Shot& own = clip.shots[clip.lender[i]];
                EXPECT_EQ(scenes[i].too_short, clip.lender[i] != static_cast<int>(i)) << e.out;
                if (scenes[i].too_short) {
                    EXPECT_EQ(scenes[i].lender, clip.lender[i]) << e.out;
                }
                EXPECT_EQ(Pair(scenes[i].cb), own.cb) << e.out;
                EXPECT_EQ(Pair(scenes[i].cr), own.cr) << e.out;
                first = last + 1;
            }
            const RunResult text = RunTavrelinOnPipe({"estimate", "--scenes", input}, pipe ? y4m : "");
            ASSERT_EQ(text.status, 0) << text.err;
            EXPECT_NE(text.out.find("3 scenes in 17 frames"), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("too short to measure; it takes the offsets of scene " +
                                    std::to_string(clip.lender[clip.lender[0] == 0 ? 1 : 0] + 1)),
                      std::string::npos)
                << text.out;

            const RunResult a = RunTavrelinOnPipe({"apply", "--auto", "--scenes", input, "-"}, pipe ? y4m : "");
            ASSERT_EQ(a.status, 0) << a.err;
            EXPECT_NE(a.err.find("3 scenes in 17 frames"), std::string::npos) << a.err;
            EXPECT_NE(a.err.find("too short to measure, taking the offsets of frames"), std::string::npos) << a.err;
            const std::vector<std::string> got = FramesOf(a.out);
            ASSERT_EQ(got.size(), 17u);
            std::size_t frame = 0;
            for (std::size_t i = 0; i < clip.shots.size(); ++i) {
                for (int f = 0; f < clip.shots[i].frames; ++f, ++frame) {
                    EXPECT_TRUE(got[frame] == by_hand[clip.lender[i]][frame]) << "frame " << frame;
                }
            }
        }
    }
}

/// The object "longest_shot" of an estimate's JSON: first, last, frames measured, shots.
bool LongestShotOf(const std::string& json, long long got[4]) {
    const std::size_t at = json.find("\"longest_shot\": ");
    return at != std::string::npos &&
           std::sscanf(json.c_str() + at, "\"longest_shot\": {\"first\": %lld, \"last\": %lld, \"frames_measured\": %lld, \"shots\": %lld}",
                       &got[0], &got[1], &got[2], &got[3]) == 4;
}

TEST(Scenes, OneEstimateOfAClipThatCutsIsThatOfItsLongestShotAndAutoAppliesIt) {
    // Shots of 6 and 10 frames whose chroma sits from 0.25 to 1.5 px apart: a blend of the two
    // misses the longer one's by more than a quarter step on some axis.
    const Shot a6{kA.seed, 6, kA.drawn, kA.cb, kA.cr}, c10{kC.seed, 10, kC.drawn, kC.cb, kC.cr};
    const Shot a8{kA.seed, 8, kA.drawn, kA.cb, kA.cr}, c8{kC.seed, 8, kC.drawn, kC.cb, kC.cr};
    const struct {
        const char* name;
        std::vector<Shot> shots;
        std::size_t longest;
        std::vector<std::string> frames;  ///< --frames, if any
        long long measured;               ///< of the longest shot
    } clips[] = {
        {"the longer shot second", {a6, c10}, 1, {}, 10},
        {"the longer shot first", {c10, a6}, 0, {}, 10},
        {"a tie: the first", {a8, c8}, 0, {}, 8},
        // The cut at 6 lies between frames that 5 spread over all 16 would measure: the frames
        // asked are spread over the longer shot alone.
        {"5 frames spread over a file of 16", {a6, c10}, 1, {"--frames", "5"}, 5},
    };
    ScratchDir dir;
    for (const auto& clip : clips) {
        const std::string y4m = Clip(clip.shots);
        WriteFile(dir.Path("in.y4m"), y4m);
        const Shot& own = clip.shots[clip.longest];
        long long first = 0;
        for (std::size_t i = 0; i < clip.longest; ++i) {
            first += clip.shots[i].frames;
        }
        const RunResult by_hand = RunTavrelin({"apply", "--cb", own.cb, "--cr", own.cr, "-", "-"}, y4m);
        ASSERT_EQ(by_hand.status, 0) << by_hand.err;
        // A stream is measured on its first frames, never spread.
        for (const bool pipe : {false, true}) {
            if (pipe && !clip.frames.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(clip.name) + (pipe ? ", a pipe" : ", a file"));
            const std::string input = pipe ? "-" : dir.Path("in.y4m");
            std::string json;
            for (const char* threads : {"1", "4"}) {
                std::vector<std::string> args = {"estimate", "--json", "--threads", threads, input};
                args.insert(args.end() - 1, clip.frames.begin(), clip.frames.end());
                const RunResult e = RunTavrelinOnPipe(args, pipe ? y4m : "");
                ASSERT_EQ(e.status, 0) << e.err;
                if (json.empty()) {
                    json = e.out;
                }
                EXPECT_EQ(e.out, json) << "--threads " << threads;
            }
            long long shot[4] = {};
            EXPECT_TRUE(LongestShotOf(json, shot)) << json;
            EXPECT_EQ(shot[0], first) << json;
            EXPECT_EQ(shot[1], first + own.frames - 1) << json;
            EXPECT_EQ(shot[2], clip.measured) << json;
            EXPECT_EQ(shot[3], 2) << json;
            double d[4] = {};
            const std::size_t at = json.find("\"displacement\": ");
            ASSERT_EQ(std::sscanf(json.c_str() + at, "\"displacement\": {\"cb\": [%lf, %lf], \"cr\": [%lf, %lf]}", &d[0],
                                  &d[1], &d[2], &d[3]),
                      4)
                << json;
            const double truth[4] = {own.drawn.cb_dx, own.drawn.cb_dy, own.drawn.cr_dx, own.drawn.cr_dy};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(d[i], truth[i], 0.25) << "axis " << i << "\n" << json;
            }

            std::vector<std::string> text_args = {"estimate", input};
            text_args.insert(text_args.end() - 1, clip.frames.begin(), clip.frames.end());
            const RunResult text = RunTavrelinOnPipe(text_args, pipe ? y4m : "");
            ASSERT_EQ(text.status, 0) << text.err;
            const std::string frames = "frames " + std::to_string(first) + " to " + std::to_string(first + own.frames - 1);
            EXPECT_NE(text.out.find("the clip cuts"), std::string::npos) << text.out;
            EXPECT_NE(text.out.find(frames), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("--scenes measures each shot"), std::string::npos) << text.out;
            EXPECT_NE(text.out.find(std::string("--cb ") + own.cb + " --cr " + own.cr), std::string::npos) << text.out;

            std::vector<std::string> apply_args = {"apply", "--auto", input, "-"};
            apply_args.insert(apply_args.end() - 2, clip.frames.begin(), clip.frames.end());
            const RunResult applied = RunTavrelinOnPipe(apply_args, pipe ? y4m : "");
            ASSERT_EQ(applied.status, 0) << applied.err;
            EXPECT_TRUE(applied.out == by_hand.out) << "not moved by the longest shot's offsets:\n" << applied.err;
            EXPECT_NE(applied.err.find(std::string("--cb ") + own.cb + "; --cr " + own.cr), std::string::npos)
                << applied.err;
            EXPECT_NE(applied.err.find("the clip cuts"), std::string::npos) << applied.err;
            EXPECT_NE(applied.err.find(frames), std::string::npos) << applied.err;
        }
    }
    // A clip of one shot says nothing of cuts.
    const RunResult one = RunTavrelin({"estimate", "--json", "-"}, Clip({c10}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out.find("longest_shot"), std::string::npos) << one.out;
}

TEST(Scenes, AStreamLongerThanCanBeHeldGivesItsLastFramesTheLastSceneAndSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // 40 frames of 1 MB under a limit of 100 MB: a quarter of what is left holds some of them.
    const int w = 720, h = 480;
    const long limit_kib = 100000;
    const Shot shots[2] = {{75, 4, kA.drawn, kA.cb, kA.cr}, {73, 36, kC.drawn, kC.cb, kC.cr}};
    std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C444\n";
    for (const Shot& s : shots) {
        const std::vector<PIXEL_YC> drawn = Draw(Scene(s.seed, w, h, 40), w, h, s.drawn);
        std::string frame = "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            for (const PIXEL_YC& p : drawn) {
                frame += static_cast<char>(FromWorking(plane == 0 ? p.y : (plane == 1 ? p.cb : p.cr), 8));
            }
        }
        for (int f = 0; f < s.frames; ++f) {
            y4m += frame;
        }
    }
    const RunResult a = RunTavrelinOnPipe({"apply", "--auto", "--scenes", "--threads", "1", "-", "-"}, y4m, limit_kib);
    ASSERT_EQ(a.status, 0) << a.err;
    long long unheld = 0;
    const std::size_t said = a.err.find("frames from ");
    ASSERT_NE(said, std::string::npos) << a.err;
    ASSERT_EQ(std::sscanf(a.err.c_str() + said, "frames from %lld on could not be held", &unheld), 1) << a.err;
    EXPECT_GT(unheld, 4);
    EXPECT_LT(unheld, 40);
    EXPECT_NE(a.err.find("2 scenes in " + std::to_string(unheld) + " frames"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("take the offsets of the last scene"), std::string::npos) << a.err;
    const std::size_t each = 6 + 3 * static_cast<std::size_t>(w) * h, header = y4m.find('\n') + 1;
    ASSERT_EQ(a.out.size(), y4m.size());
    for (const Shot& s : shots) {
        const RunResult r = RunTavrelin({"apply", "--cb", s.cb, "--cr", s.cr, "-", "-"}, y4m);
        ASSERT_EQ(r.status, 0) << r.err;
        const int first = &s == &shots[0] ? 0 : 4, last = &s == &shots[0] ? 3 : 39;
        for (int f = first; f <= last; ++f) {
            EXPECT_TRUE(a.out.compare(header + f * each, each, r.out, header + f * each, each) == 0) << "frame " << f;
        }
    }
#endif
}

TEST(Scenes, WithoutAutoScenesIsAUsageError) {
    const RunResult r = RunTavrelin({"apply", "--scenes", "-", "-"}, Clip({kA}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--scenes tells --auto"), std::string::npos) << r.err;
}

TEST(Scenes, AStreamEndingBadlyHasEveryWholeFrameCorrectedByItsScene) {
    const std::string y4m = Clip({kA, kC});
    const std::string cut = y4m + "FRAME\n" + std::string(1000, 'x');
    const RunResult whole = RunTavrelin({"apply", "--auto", "--scenes", "-", "-"}, y4m);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), cut);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a file");
        const RunResult r = RunTavrelinOnPipe({"apply", "--auto", "--scenes", pipe ? "-" : dir.Path("in.y4m"), "-"},
                                              pipe ? cut : "");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("frame 16 is truncated"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("2 scenes in 15 frames"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out == whole.out) << "not every whole frame, corrected by its scene";
        const RunResult e = RunTavrelinOnPipe({"estimate", "--scenes", "--json", pipe ? "-" : dir.Path("in.y4m")},
                                              pipe ? cut : "");
        EXPECT_EQ(e.status, 1) << e.err;
        EXPECT_EQ(ParseScenes(e.out).size(), 2u) << e.out;
    }
}

}  // namespace
}  // namespace tav::test
