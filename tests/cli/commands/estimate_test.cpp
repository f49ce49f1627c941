// The estimate command and apply --auto end to end on scenes drawn with a known chroma
// displacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/estimate.h"
#include "cli/run/estimate_report.h"
#include "cli/run/measure.h"
#include "cli/io/samples.h"
#include "cli/io/y4m.h"
#include "cli/run/thread.h"
#include "estimate/estimate.h"
#include "shift/working.h"
#include "tests/cli/support.h"
#include "tests/estimate/scenes.h"

namespace tav::test {
namespace {

using estimate::Estimator;
using estimate::Result;

// ---- the command line ----

std::string Y4mOf(const std::vector<std::vector<PIXEL_YC>>& frames, int w, int h, const char* scan = "Ip") {
    std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 " + scan + " C444\n";
    for (const auto& f : frames) {
        out += "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            for (const PIXEL_YC& p : f) {
                const short s = plane == 0 ? p.y : (plane == 1 ? p.cb : p.cr);
                out += static_cast<char>(FromWorking(s, 8));
            }
        }
    }
    return out;
}

TEST(EstimateCommand, JsonHasExactlyTheDocumentedShape) {
    const int w = 240, h = 160;
    const Drawn d{1.75, -0.75, -1.25, 1.0};
    const std::string y4m = Y4mOf({Draw(Scene(29, w, h, 60), w, h, d)}, w, h);
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    const RunResult r = RunTavrelin({"estimate", "--json", dir.Path("in.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    int off[4] = {}, applied[4] = {};
    double dis[4] = {}, conf[4] = {};
    const int got = std::sscanf(r.out.c_str(),
                                "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}, \"displacement\": {\"cb\": [%lf, %lf], "
                                "\"cr\": [%lf, %lf]}, \"confidence\": {\"cb\": [%lf, %lf], \"cr\": [%lf, %lf]}, "
                                "\"apply\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}}",
                                &off[0], &off[1], &off[2], &off[3], &dis[0], &dis[1], &dis[2], &dis[3], &conf[0], &conf[1],
                                &conf[2], &conf[3], &applied[0], &applied[1], &applied[2], &applied[3]);
    ASSERT_EQ(got, 16) << r.out;
    // The same numbers put back in the documented layout give the output byte for byte.
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]},\n \"displacement\": {\"cb\": [%.3f, %.3f], "
                  "\"cr\": [%.3f, %.3f]},\n \"confidence\": {\"cb\": [%.2f, %.2f], \"cr\": [%.2f, %.2f]},\n "
                  "\"apply\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}}\n",
                  off[0], off[1], off[2], off[3], dis[0], dis[1], dis[2], dis[3], conf[0], conf[1], conf[2], conf[3],
                  applied[0], applied[1], applied[2], applied[3]);
    EXPECT_EQ(r.out, expected);
    // A picture this clear is corrected as measured.
    EXPECT_EQ(std::vector<int>(applied, applied + 4), std::vector<int>(off, off + 4));
    EXPECT_EQ(off[0], -7);
    EXPECT_EQ(off[1], 3);
    EXPECT_EQ(off[2], 5);
    EXPECT_EQ(off[3], -4);
    EXPECT_NEAR(dis[0], 1.75, 0.1);
    EXPECT_NEAR(dis[3], 1.0, 0.1);
    for (const double c : conf) {
        EXPECT_GE(c, 0.9);
        EXPECT_LE(c, 1.0);
    }
}

/// The numbers of one {"offsets": ..., "displacement": ..., "confidence": ..., "apply": ...}
/// object.
struct JsonNumbers {
    int off[4] = {}, apply[4] = {};
    double dis[4] = {}, conf[4] = {};
};

/// Reads one object at the start of `text`; the count of numbers read (16 when whole).
int ReadJsonObject(const char* text, JsonNumbers& n) {
    return std::sscanf(text,
                       "{\"offsets\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}, \"displacement\": {\"cb\": [%lf, %lf], "
                       "\"cr\": [%lf, %lf]}, \"confidence\": {\"cb\": [%lf, %lf], \"cr\": [%lf, %lf]}, "
                       "\"apply\": {\"cb\": [%d, %d], \"cr\": [%d, %d]}}",
                       &n.off[0], &n.off[1], &n.off[2], &n.off[3], &n.dis[0], &n.dis[1], &n.dis[2], &n.dis[3], &n.conf[0],
                       &n.conf[1], &n.conf[2], &n.conf[3], &n.apply[0], &n.apply[1], &n.apply[2], &n.apply[3]);
}

TEST(EstimateCommand, FieldsAreMeasuredApartWhenTheHeaderOrTheOptionSaysSo) {
    // Each field drawn with its own displacement (vertical in field lines) and woven.
    const int w = 320, h = 120;
    const Scene scene(47, w, h, 60);
    const Drawn top{1.0, 0.5, -0.5, 0.25}, bottom{1.5, -0.25, -1.0, 0.75};
    const std::vector<PIXEL_YC> a = Draw(scene, w, h, top), b = Draw(scene, w, h, bottom);
    const std::vector<PIXEL_YC> frame = Weave(a, b, w, h);
    const struct {
        const char* name;
        const char* scan;
        std::vector<std::string> options;
        bool by_fields;
    } cases[] = {
        {"interlaced header", "It", {}, true},
        {"bottom first header", "Ib", {}, true},
        {"told tff", "Ip", {"--fields", "tff"}, true},
        {"told frame", "It", {"--fields", "frame"}, false},
        {"progressive header", "Ip", {"--fields", "auto"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"estimate", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const RunResult r = RunTavrelin(args, Y4mOf({frame}, w, 2 * h, c.scan));
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.by_fields) {
            JsonNumbers n;
            EXPECT_EQ(ReadJsonObject(r.out.c_str(), n), 16) << r.out;
            continue;
        }
        ASSERT_EQ(r.out.rfind("{\"fields\": [{", 0), 0u) << r.out;
        const std::size_t second = r.out.find(",\n {\"offsets\"");
        ASSERT_NE(second, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 4), "}]}\n") << r.out;
        const Drawn* truth[2] = {&top, &bottom};
        const char* starts[2] = {r.out.c_str() + std::string("{\"fields\": [").size(), r.out.c_str() + second + 3};
        for (int f = 0; f < 2; ++f) {
            JsonNumbers n;
            ASSERT_EQ(ReadJsonObject(starts[f], n), 16) << r.out;
            const double want[4] = {truth[f]->cb_dx, truth[f]->cb_dy, truth[f]->cr_dx, truth[f]->cr_dy};
            // The fields' displacements differ by half a pixel or more on every axis.
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(n.dis[i], want[i], 0.15) << f << " " << i;
                EXPECT_EQ(n.off[i], estimate::CorrectionOf(n.dis[i]));
            }
        }
    }
}

TEST(EstimateCommand, HumanOutputGivesTheCorrectingCommand) {
    const int w = 240, h = 160;
    const std::string y4m = Y4mOf({Draw(Scene(31, w, h, 60), w, h, {1.0, 0.0, 0.0, -0.5})}, w, h);
    const RunResult r = RunTavrelin({"estimate", "-"}, y4m);
    ASSERT_EQ(r.status, 0) << r.err;
    double cb_right = 0;
    ASSERT_NE(r.out.find("Cb sits "), std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("Cb sits "), "Cb sits %lf px right", &cb_right), 1) << r.out;
    EXPECT_NEAR(cb_right, 1.0, 0.05);
    EXPECT_NE(r.out.find("tavrelin apply --cb -4,0 --cr 0,2"), std::string::npos) << r.out;
}

TEST(EstimateCommand, NothingToMeasureIsNotAnError) {
    const int w = 64, h = 48;
    const std::vector<PIXEL_YC> flat(static_cast<std::size_t>(w) * h, PIXEL_YC{0, 0, 0});
    const RunResult r = RunTavrelin({"estimate", "--json", "-"}, Y4mOf({flat, flat}, w, h));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"offsets\": {\"cb\": [0, 0], \"cr\": [0, 0]}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"confidence\": {\"cb\": [0.00, 0.00], \"cr\": [0.00, 0.00]}"), std::string::npos) << r.out;
}

TEST(EstimateCommand, TheTextSaysWhereThereWasNothingToMeasure) {
    // A grey picture with structure: no axis is moved, and each says why, in the estimate's
    // text and in apply --auto's message.
    const int w = 160, h = 120;
    const std::string y4m = Y4mOf({Draw(Scene(3, w, h, 30, true), w, h, {})}, w, h);
    const RunResult text = RunTavrelin({"estimate", "-"}, y4m);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("--cb 0,0 --cr 0,0"), std::string::npos) << text.out;
    for (const char* axis : {"Cb horizontal", "Cb vertical", "Cr horizontal", "Cr vertical"}) {
        EXPECT_NE(text.out.find(std::string(axis) + " left at 0: nothing to measure"), std::string::npos) << text.out;
    }
    const RunResult applied = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(applied.err.find("--cb 0,0; --cr 0,0; left at 0, too uncertain: Cb horizontal (nothing to measure), Cb vertical "
                               "(nothing to measure), Cr horizontal (nothing to measure), Cr vertical (nothing to measure)"),
              std::string::npos)
        << applied.err;
}

TEST(EstimateCommand, BadInputGetsOneLineAndANonZeroExit) {
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        int status;
        const char* message;
    } cases[] = {
        {"not a Y4M stream", "hello", {}, 1, "not a Y4M stream"},
        {"mono", "YUV4MPEG2 W4 H2 Cmono\nFRAME\n" + std::string(8, 'x'), {}, 1, "Cmono is mono"},
        {"no frames", "YUV4MPEG2 W4 H2 C444\n", {}, 1, "holds no frames"},
        {"truncated frame", "YUV4MPEG2 W4 H2 C444\nFRAME\nabc", {}, 1, "frame 1 is truncated"},
        {"frames not a number", "", {"--frames", "many"}, 2, "--frames 'many' is not a whole number"},
        {"no frames asked for", "", {"--frames", "0"}, 2, "--frames 0 is outside 1..100000"},
        {"fields not an order", "", {"--fields", "sideways"}, 2, "--fields 'sideways' is not a field order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"estimate"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const RunResult r = RunTavrelin(args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

/// A Y4M stream of `frames` copies of one 4:4:4 picture of smooth random texture, Cb the luma
/// moved one pixel right and Cr one pixel down: every window has something to show. The
/// FRAME lines of odd frames carry a parameter when `uneven`.
std::string TexturedY4m(int w, int h, int frames, bool uneven = false) {
    std::mt19937 rng(5);
    std::vector<double> v(static_cast<std::size_t>(w) * h);
    for (double& x : v) {
        x = static_cast<double>(rng() % 256);
    }
    auto at = [&](int x, int y) -> double& { return v[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<double> out(v.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int d = -2; d <= 2; ++d) {
                    sum += pass % 2 == 0 ? at(x + d, y) : at(x, y + d);
                }
                out[static_cast<std::size_t>(y) * w + x] = sum / 5;
            }
        }
        v = out;
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double low = *lo, span = std::max(*hi - *lo, 1.0);
    auto luma = [&](int x, int y) { return (at(x, y) - low) / span; };
    std::string picture;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double s = plane == 0 ? 16 + 219 * luma(x, y)
                                            : 128 + 100 * ((plane == 1 ? luma(x - 1, y) : luma(x, y - 1)) - 0.5);
                picture += static_cast<char>(static_cast<int>(std::lround(s)));
            }
        }
    }
    std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C444\n";
    for (int f = 0; f < frames; ++f) {
        y4m += (uneven && f % 2 == 1 ? "FRAME XA=1\n" : "FRAME\n") + picture;
    }
    return y4m;
}

TEST(EstimateCommand, AnInputCutShortIsMeasuredUpToTheCutThenFailsAlikeFromAFileAndAPipe) {
    const int w = 240, h = 160;
    const std::string three = TexturedY4m(w, h, 3);
    const RunResult whole = RunTavrelin({"estimate", "--json", "-"}, three);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const struct {
        const char* name;
        std::string tail;
        const char* message;
    } cuts[] = {
        {"in the samples of frame 4", "FRAME\n" + std::string(100, 'x'), "frame 4 is truncated: 115100 bytes missing"},
        {"in the FRAME line of frame 4", "FRAMEX\n" + std::string(3 * w * h, 'x'), "frame 4: bad FRAME line"},
    };
    ScratchDir dir;
    for (const auto& c : cuts) {
        WriteFile(dir.Path("in.y4m"), three + c.tail);
        for (const bool json : {true, false}) {
            const std::vector<std::string> from_file = {"estimate", json ? "--json" : "--frames=60", dir.Path("in.y4m")};
            const std::vector<std::string> from_pipe = {"estimate", json ? "--json" : "--frames=60", "-"};
            const RunResult runs[] = {RunTavrelin(from_file), RunTavrelinOnPipe(from_pipe, three + c.tail)};
            for (int pipe = 0; pipe < 2; ++pipe) {
                SCOPED_TRACE(std::string(c.name) + (pipe ? ", a pipe" : ", a file") + (json ? ", JSON" : ", text"));
                const RunResult& r = runs[pipe];
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                if (json) {
                    EXPECT_EQ(r.out, whole.out);
                } else {
                    EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;
                    EXPECT_NE(r.out.find("Cb sits +1.00 px right"), std::string::npos) << r.out;
                }
            }
        }
    }
}

TEST(EstimateCommand, FramesThatCannotBeSpreadAreTheFirstOnesAndTheTextSaysSo) {
    // Over 4096 frames whose FRAME lines differ in length: not counted without reading them all.
    const int w = 8, h = 8, frames = 4100;
    ScratchDir dir;
    for (const bool uneven : {false, true}) {
        SCOPED_TRACE(uneven ? "FRAME lines of two lengths" : "FRAME lines alike");
        WriteFile(dir.Path("in.y4m"), TexturedY4m(w, h, frames, uneven));
        const RunResult e = RunTavrelin({"estimate", dir.Path("in.y4m")});
        ASSERT_EQ(e.status, 0) << e.err;
        const RunResult a = RunTavrelin({"apply", "--auto", dir.Path("in.y4m"), dir.Path("out.y4m")});
        ASSERT_EQ(a.status, 0) << a.err;
        if (uneven) {
            EXPECT_NE(e.out.find("Measured on the first 60 frames (the file's FRAME lines are not all alike, so its "
                                 "frames could not be counted to spread the measure over them)."),
                      std::string::npos)
                << e.out;
            EXPECT_NE(a.err.find("estimated on the first 60 frames (the file's FRAME lines are not all alike"),
                      std::string::npos)
                << a.err;
        } else {
            EXPECT_NE(e.out.find("Measured on 60 frames spread over 4100."), std::string::npos) << e.out;
            EXPECT_NE(a.err.find("estimated on 60 frames spread over 4100:"), std::string::npos) << a.err;
        }
    }
}

TEST(EstimateCommand, UnderAMemoryLimitFewerFramesAreMeasuredAndTheTextSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // What 100 frames of this picture show would take over 100 MB, the whole limit.
    const int w = 720, h = 480, frames = 100;
    const long limit_kib = 100000;
    const std::string y4m = TexturedY4m(w, h, frames);
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    // From a pipe the first frames, from a file frames spread over all of it.
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "a file" : "a pipe");
        const std::string input = file ? dir.Path("in.y4m") : "-";
        const char* const how = file ? "frames spread over 100, as many of the 100 asked as fit the memory budget for measuring ("
                                     : "frames, as many of the 100 asked as fit the memory budget for measuring (";
        const RunResult e = RunTavrelinOnPipe({"estimate", "--frames", "100", input}, file ? "" : y4m, limit_kib);
        ASSERT_EQ(e.status, 0) << e.err;
        long long measured = 0;
        ASSERT_EQ(std::sscanf(e.out.c_str(), "Measured on %lld frames", &measured), 1) << e.out;
        EXPECT_GE(measured, 1);
        EXPECT_LT(measured, frames);
        EXPECT_NE(e.out.find(how), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("Cb sits +1.00 px right"), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("0.00 px right, +1.00 px down"), std::string::npos) << e.out;

        // --auto on a stream holds the frames it measures as well; every frame is still processed.
        const RunResult a = RunTavrelinOnPipe({"apply", "--auto", "--frames", "100", "--threads", "1", input, "-"},
                                              file ? "" : y4m, limit_kib);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_NE(a.err.find(how), std::string::npos) << a.err;
        EXPECT_NE(a.err.find("--cb -4,0; --cr 0,-4"), std::string::npos) << a.err;
        EXPECT_EQ(a.out.size(), y4m.size());
    }
#endif
}

TEST(EstimateCommand, WhereNotEvenOneFrameCanBeMeasuredAutoStopsBeforeWritingAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // The estimator's pictures of a 1080p frame take some tens of megabytes beside the frame.
    const std::string y4m = TexturedY4m(1920, 1080, 3);
    ScratchDir dir;
    bool refused = false;
    for (const long limit_kib : {20000L, 30000L, 40000L, 60000L, 90000L}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib));
        const std::string out = dir.Path("out-" + std::to_string(limit_kib) + ".y4m");
        const RunResult a = RunTavrelinOnPipe({"apply", "--auto", "--threads", "1", "-", out}, y4m, limit_kib);
        EXPECT_EQ(a.err.find("out of memory"), std::string::npos) << a.err;
        if (a.status == 0) {
            EXPECT_EQ(ReadFile(out).size(), y4m.size());
            continue;
        }
        // Refused before a byte is written: by the measure, or by the run's plan where the
        // frame does not fit even without it.
        EXPECT_EQ(a.status, 1) << a.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        if (a.err.find("a 1920x1080 frame needs") != std::string::npos) {
            continue;
        }
        EXPECT_NE(a.err.find("not enough memory to measure a 1920x1080 frame"), std::string::npos) << a.err;
        EXPECT_NE(a.err.find("--cb and --cr"), std::string::npos) << a.err;
        refused = true;
    }
    EXPECT_TRUE(refused) << "no limit was tight enough to refuse the measure";
#endif
}

/// Frames of one shot, a pan across a scene whose chroma sits a little further right each frame,
/// the first without colour (so that the second chooses the luma's blur), as a Y4M stream:
/// 4:4:4, or 4:2:0 with each chroma sample the mean of its 2x2 block.
std::string ClipOf(int w, int h, int frames, bool subsampled, const char* scan) {
    std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 " + scan +
                      (subsampled ? " C420jpeg\n" : " C444\n");
    const int wide = w + 2 * frames;
    const Scene scene(600, wide, h, 60);
    for (int f = 0; f < frames; ++f) {
        const std::vector<PIXEL_YC> drawn = Draw(scene, wide, h, {1.0 + 0.1 * f, -0.5, -0.75, 0.5, 1.0});
        std::vector<PIXEL_YC> p(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                p[static_cast<std::size_t>(y) * w + x] = drawn[static_cast<std::size_t>(y) * wide + x + 2 * f];
                if (f == 0) {
                    p[static_cast<std::size_t>(y) * w + x].cb = p[static_cast<std::size_t>(y) * w + x].cr = 0;
                }
            }
        }
        out += "FRAME\n";
        for (const PIXEL_YC& q : p) {
            out += static_cast<char>(FromWorking(q.y, 8));
        }
        for (int plane = 1; plane < 3; ++plane) {
            if (!subsampled) {
                for (const PIXEL_YC& q : p) {
                    out += static_cast<char>(FromWorking(plane == 1 ? q.cb : q.cr, 8));
                }
                continue;
            }
            for (int y = 0; y < h; y += 2) {
                for (int x = 0; x < w; x += 2) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        const PIXEL_YC& q = p[static_cast<std::size_t>(y + k / 2) * w + x + k % 2];
                        sum += plane == 1 ? q.cb : q.cr;
                    }
                    out += static_cast<char>(FromWorking(static_cast<short>(sum / 4), 8));
                }
            }
        }
    }
    return out;
}

TEST(EstimateCommand, EveryThreadCountPrintsTheSameBytes) {
    const int w = 192, h = 128, frames = 9;
    const struct {
        const char* name;
        bool subsampled;
        const char* scan;
    } clips[] = {{"4:4:4 frames", false, "Ip"}, {"4:2:0 frames", true, "Ip"}, {"4:2:0 fields", true, "It"}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string y4m = ClipOf(w, h, frames, c.subsampled, c.scan);
        ScratchDir dir;
        WriteFile(dir.Path("in.y4m"), y4m);
        // From a file frames spread over it (here every one), from a pipe the first ones.
        for (const bool file : {true, false}) {
            SCOPED_TRACE(file ? "a file" : "a pipe");
            const std::string input = file ? dir.Path("in.y4m") : "-";
            std::string json[3], text[3], message[3];
            const char* const counts[3] = {"1", "2", "7"};
            for (int t = 0; t < 3; ++t) {
                const RunResult j = RunTavrelin({"estimate", "--json", "--threads", counts[t], input}, file ? "" : y4m);
                const RunResult x = RunTavrelin({"estimate", "--threads", counts[t], input}, file ? "" : y4m);
                const RunResult a = RunTavrelin({"apply", "--auto", "--threads", counts[t], input, "-"}, file ? "" : y4m);
                ASSERT_EQ(j.status, 0) << j.err;
                ASSERT_EQ(x.status, 0) << x.err;
                ASSERT_EQ(a.status, 0) << a.err;
                json[t] = j.out;
                text[t] = x.out;
                message[t] = a.err.substr(0, a.err.find('\n'));
                EXPECT_EQ(a.out.size(), y4m.size());
            }
            EXPECT_NE(text[0].find("Measured on 9 frames"), std::string::npos) << text[0];
            for (int t = 1; t < 3; ++t) {
                SCOPED_TRACE(counts[t]);
                EXPECT_EQ(json[t], json[0]);
                EXPECT_EQ(text[t], text[0]);
                EXPECT_EQ(message[t], message[0]);
            }
        }
    }
}

TEST(EstimateCommand, ABudgetStopsTheMeasureAtTheSameFrameOnEveryThreadCount) {
    // Frames that show more and more, so that those in flight cost more than the first did:
    // the budget must stop the measure where measuring one frame at a time would, from a file
    // (frames spread over it, re-planned after the first) and from a stream (the first ones).
    // One shot: a shape more every 4 frames, where a scene a frame would be a cut at each.
    const int w = 128, h = 96, frames = 240;
    std::string y4m = "YUV4MPEG2 W128 H96 F25:1 Ip C444\n";
    for (int f = 0; f < frames; ++f) {
        const std::vector<PIXEL_YC> p = Draw(Scene(900, w, h, 4 + f / 4), w, h, {1.0, -0.5, -0.75, 0.5});
        y4m += "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            for (const PIXEL_YC& q : p) {
                y4m += static_cast<char>(FromWorking(plane == 0 ? q.y : (plane == 1 ? q.cb : q.cr), 8));
            }
        }
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    const std::uint64_t budget = 4u << 20;
    for (const bool file : {true, false}) {
        for (const bool fields : {false, true}) {
            SCOPED_TRACE(std::string(file ? "a file" : "a stream") + (fields ? ", fields" : ", frames"));
            std::string first;
            for (const int threads : {1, 3, 7}) {
                SCOPED_TRACE(threads);
                std::FILE* in = std::fopen(dir.Path("in.y4m").c_str(), "rb");
                ASSERT_NE(in, nullptr);
                Y4mReader reader(in, "in.y4m", file ? std::optional<long long>(static_cast<long long>(y4m.size())) : std::nullopt);
                std::deque<RawFrame> held;
                const ChromaEstimate e = file ? EstimateFrames(reader, frames, fields, budget, threads)
                                              : EstimateAhead(reader, frames, budget, held, fields, threads);
                std::fclose(in);
                EXPECT_TRUE(e.shots.empty()) << "a cut between frames measured";
                ASSERT_TRUE(e.capped_at.has_value());
                EXPECT_LT(e.frames_used, frames);
                EXPECT_GT(e.frames_used, 10);
                if (!file) {
                    // Frames read ahead and not measured are still held, in order, to be processed.
                    ASSERT_GE(static_cast<long long>(held.size()), e.frames_used);
                    for (std::size_t i = 0; i < held.size(); ++i) {
                        EXPECT_EQ(held[i].index, static_cast<long long>(i));
                    }
                }
                const std::string got = FramesMeasured(e) + "\n" + EstimateJson(e);
                if (threads == 1) {
                    first = got;
                } else {
                    EXPECT_EQ(got, first);
                }
            }
        }
    }
}

TEST(EstimateCommand, AFrameInFlightThatMeetsTheBudgetStopsTheMeasureWhereOneAtATimeWould) {
    // Frames showing half the picture, then frames showing all of it: measured side by side,
    // the first two busy ones are in flight together, going by the half frames' cost. The
    // budget leaves room for the first busy frame only, as measuring one at a time finds.
    // One shot: the half frames have no colour in their right half, their luma is the same.
    const int w = 128, h = 96, half_frames = 180, frames = half_frames + 8;
    std::string y4m = "YUV4MPEG2 W128 H96 F25:1 Ip C444\n";
    const std::vector<PIXEL_YC> drawn = Draw(Scene(700, w, h, 60), w, h, {1.0, -0.5, -0.75, 0.5});
    for (int f = 0; f < frames; ++f) {
        const bool half = f < half_frames;
        std::vector<PIXEL_YC> p = drawn;
        for (std::size_t i = 0; half && i < p.size(); ++i) {
            if (static_cast<int>(i % w) >= w / 2) {
                p[i].cb = p[i].cr = 0;
            }
        }
        y4m += "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            for (const PIXEL_YC& q : p) {
                y4m += static_cast<char>(FromWorking(plane == 0 ? q.y : (plane == 1 ? q.cb : q.cr), 8));
            }
        }
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    // What each frame adds, one at a time, as the command decodes it.
    std::vector<std::uint64_t> before;
    {
        std::FILE* in = std::fopen(dir.Path("in.y4m").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        Y4mReader reader(in, "in.y4m", std::nullopt);
        Estimator e;
        RawFrame raw;
        std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
        while (reader.Read(raw)) {
            reader.Format().Decode(raw, frame.data(), w);
            before.push_back(e.EvidenceBytes());
            AddWorkingFrame(e, frame.data(), w, h);
        }
        std::fclose(in);
    }
    ASSERT_EQ(before.size(), static_cast<std::size_t>(frames));
    std::uint64_t most = 0;
    for (int f = 0; f < half_frames; ++f) {
        most = std::max(most, before[f + 1] - before[f]);
    }
    const std::uint64_t busy = before[half_frames + 1] - before[half_frames];
    ASSERT_GT(busy, most) << "the busy frames show more than the half ones";
    const std::uint64_t budget = before[half_frames] + 2 * most;
    // Enough for two threads to measure side by side (one at a time takes none of it).
    ASSERT_GE(budget, 2 * (16 * sizeof(float) * w * h + kThreadReservation + 3 * sizeof(PIXEL_YC) * w * h));
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        std::FILE* in = std::fopen(dir.Path("in.y4m").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        Y4mReader reader(in, "in.y4m", std::nullopt);
        const ChromaEstimate e = EstimateFrames(reader, frames, false, budget, threads);
        std::fclose(in);
        EXPECT_TRUE(e.shots.empty()) << "a cut between frames measured";
        EXPECT_EQ(e.frames_used, half_frames + 1);
        EXPECT_EQ(e.capped_at, std::optional<std::uint64_t>(budget));
    }
}

TEST(ApplyAuto, AStreamIsEstimatedOnItsFirstFramesAndAllOfThemAreProcessed) {
    const int w = 240, h = 160;
    const Scene scene(37, w, h, 60);
    std::vector<std::vector<PIXEL_YC>> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(Draw(scene, w, h, {1.0, -0.5, -0.75, 0.25}, i + 1));
    }
    const std::string y4m = Y4mOf(frames, w, h);
    const RunResult auto_run = RunTavrelin({"apply", "--auto", "--frames", "3", "-", "-"}, y4m);
    ASSERT_EQ(auto_run.status, 0) << auto_run.err;
    EXPECT_NE(auto_run.err.find("estimated on 3 frames: --cb -4,2; --cr 3,-1"), std::string::npos) << auto_run.err;
    const RunResult fixed = RunTavrelin({"apply", "--cb", "-4,2", "--cr", "3,-1", "-", "-"}, y4m);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(auto_run.out, fixed.out);

    // A file: frames spread over it; an explicit plane wins over the estimate.
    ScratchDir dir;
    WriteFile(dir.Path("in.y4m"), y4m);
    const RunResult file_run = RunTavrelin({"apply", "--auto", "--cr", "0,0", dir.Path("in.y4m"), dir.Path("out.y4m")});
    ASSERT_EQ(file_run.status, 0) << file_run.err;
    EXPECT_NE(file_run.err.find("estimated on 5 frames: --cb -4,2; --cr as given"), std::string::npos) << file_run.err;
    const RunResult expected = RunTavrelin({"apply", "--cb", "-4,2", "-", "-"}, y4m);
    EXPECT_EQ(ReadFile(dir.Path("out.y4m")), expected.out);
}

TEST(ApplyAuto, FieldsAreEstimatedAndMovedEachWithItsOwnOffsets) {
    // Two fields drawn with their own displacements (vertical in field lines), woven; the
    // estimate per field must drive the field pass as the offsets given by hand do.
    const int w = 480, h = 160;
    const Scene scene(59, w, h, 120);
    const Drawn top{1.0, 0.5, -0.5, 0.25}, bottom{1.5, -0.75, -1.0, 1.0};
    const std::vector<PIXEL_YC> a = Draw(scene, w, h, top), b = Draw(scene, w, h, bottom);
    const std::vector<PIXEL_YC> frame = Weave(a, b, w, h);
    const std::string y4m = Y4mOf({frame, frame}, w, 2 * h, "It");
    const RunResult auto_run = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
    ASSERT_EQ(auto_run.status, 0) << auto_run.err;
    EXPECT_NE(auto_run.err.find("estimated on 2 frames, field by field: --cb -4,-2; --cr 2,-1; --cb-bottom -6,3; --cr-bottom 4,-4"),
              std::string::npos)
        << auto_run.err;
    const RunResult fixed = RunTavrelin(
        {"apply", "--cb", "-4,-2", "--cr", "2,-1", "--cb-bottom", "-6,3", "--cr-bottom", "4,-4", "-", "-"}, y4m);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    // Compared whole, without printing frames of binary samples when they differ.
    EXPECT_TRUE(auto_run.out == fixed.out);

    // A plane given sets both fields; a bottom option given sets the bottom field's.
    const RunResult given = RunTavrelin({"apply", "--auto", "--cb", "0,0", "--cr-bottom", "0,0", "-", "-"}, y4m);
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.err.find("--cb as given; --cr 2,-1; --cb-bottom as given; --cr-bottom as given"), std::string::npos)
        << given.err;
    const RunResult expected = RunTavrelin({"apply", "--cr", "2,-1", "--cr-bottom", "0,0", "-", "-"}, y4m);
    EXPECT_TRUE(given.out == expected.out);
}

TEST(ApplyAuto, AnAxisWithoutEvidenceIsLeftAtZeroAndSaysSo) {
    const int w = 240, h = 160;
    Scene scene(41, w, h, 40);
    scene.columns_only = true;
    const std::string y4m = Y4mOf({Draw(scene, w, h, {1.0, 0.75, 1.0, 0.75})}, w, h);
    const RunResult r = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--cb -4,0; --cr -4,0; left at 0, too uncertain: Cb vertical"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cr vertical"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tav::test

namespace tav::test {
namespace {

/// The "apply" numbers of each object of an estimate's JSON: one object, or one a field.
std::vector<JsonNumbers> ReadEstimateJson(const std::string& out) {
    std::vector<JsonNumbers> objects;
    for (std::size_t at = out.find("{\"offsets\""); at != std::string::npos; at = out.find("{\"offsets\"", at + 1)) {
        JsonNumbers n;
        if (ReadJsonObject(out.c_str() + at, n) != 16) {
            ADD_FAILURE() << out;
        }
        objects.push_back(n);
    }
    return objects;
}

std::string Pair(const int* v) { return std::to_string(v[0]) + "," + std::to_string(v[1]); }

TEST(ApplyAuto, AppliesWhatTheEstimatesApplySays) {
    const int w = 240, h = 160;
    const std::vector<PIXEL_YC> clear = Draw(Scene(29, w, h, 60), w, h, {1.75, -0.75, -1.25, 1.0});
    // Chroma that belongs to another picture than the luma: whatever place matches best is no
    // displacement, and the estimate says so by its confidence.
    std::vector<PIXEL_YC> unrelated = Draw(Scene(31, w, h, 60), w, h, {});
    const std::vector<PIXEL_YC> other = Draw(Scene(34, w, h, 60), w, h, {}, 2);
    // One plane of each: Cb the luma's own, moved; Cr another picture's.
    std::vector<PIXEL_YC> mixed = Draw(Scene(33, w, h, 60), w, h, {0.75, -0.5, 0, 0});
    for (std::size_t i = 0; i < unrelated.size(); ++i) {
        unrelated[i].cb = other[i].cb;
        unrelated[i].cr = other[i].cr;
        mixed[i].cr = other[i].cr;
    }
    // Two fields, each displaced its own way (vertical in field lines), woven.
    const Scene scene(47, w, h / 2, 60);
    // The case that declines nothing: --auto leaves a reading of about a quarter pixel alone
    // unless it is very sure (it may be a right picture's noise), so the top field's Cr sits half
    // a pixel down.
    const std::vector<PIXEL_YC> top = Draw(scene, w, h / 2, {1.0, 0.5, -0.5, 0.5}),
                                bottom = Draw(scene, w, h / 2, {1.5, -0.25, -1.0, 0.75});
    const std::vector<PIXEL_YC> woven = Weave(top, bottom, w, h / 2);
    const struct {
        const char* name;
        const std::vector<PIXEL_YC>* frame;
        const char* scan;
        bool declines;  // some axis is left at 0 although its estimate proposed a correction
    } cases[] = {
        {"clear", &clear, "Ip", false},
        {"unrelated chroma", &unrelated, "Ip", true},
        {"one plane unrelated", &mixed, "Ip", true},
        {"fields", &woven, "It", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string y4m = Y4mOf({*c.frame, *c.frame}, w, h, c.scan);
        const RunResult est = RunTavrelin({"estimate", "--json", "-"}, y4m);
        ASSERT_EQ(est.status, 0) << est.err;
        const std::vector<JsonNumbers> objects = ReadEstimateJson(est.out);
        ASSERT_EQ(objects.size(), c.scan[1] == 't' ? 2u : 1u) << est.out;
        bool declined = false;
        std::vector<std::string> args = {"apply"};
        for (std::size_t f = 0; f < objects.size(); ++f) {
            const JsonNumbers& n = objects[f];
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(n.apply[i] == n.off[i] || n.apply[i] == 0) << i << "\n" << est.out;
                declined = declined || n.apply[i] != n.off[i];
            }
            const std::string where = f == 1 ? "-bottom" : "";
            args.insert(args.end(), {"--cb" + where, Pair(n.apply), "--cr" + where, Pair(n.apply + 2)});
        }
        EXPECT_EQ(declined, c.declines) << est.out;
        args.insert(args.end(), {"-", "-"});
        const RunResult fixed = RunTavrelin(args, y4m);
        const RunResult automatic = RunTavrelin({"apply", "--auto", "-", "-"}, y4m);
        ASSERT_EQ(fixed.status, 0) << fixed.err;
        ASSERT_EQ(automatic.status, 0) << automatic.err;
        // Compared whole, without printing frames of binary samples when they differ.
        EXPECT_TRUE(automatic.out == fixed.out) << automatic.err << "\n" << est.out;
    }
}

}  // namespace
}  // namespace tav::test
