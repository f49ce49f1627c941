// Interlaced frames moved field by field: the pass against a per-field model (each field cut out,
// moved as a frame of its own by the independent models, woven back), for both layouts and for
// the filter's record as the plug-in fills it; then --fields and the bottom field's options
// through the program itself.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "cli/io/png_io.h"
#include "cli/look/analysis.h"
#include "cli/run/frame_pass.h"
#include "host/plugin.h"
#include "shift/frame_pass.h"
#include "tests/cli/support.h"
#include "tests/shift/planar_support.h"
#include "tests/support/frames.h"

namespace tav::test {
namespace {

/// A frame geometry and a chroma layout, nothing stored: the pass needs no more.
class FakeFormat : public FrameFormat {
public:
    FakeFormat(int w, int h, ChromaLayout chroma) : w_(w), h_(h), chroma_(chroma) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    ChromaLayout Chroma() const override { return chroma_; }
    // Decoding and encoding do nothing: the tests put samples straight into a WorkFrame and pass
    // an empty RawFrame, so what reaches the pass is exactly what the test wrote.
    void Decode(const RawFrame&, PIXEL_YC*, int) const override {}
    void Encode(const PIXEL_YC*, int, RawFrame&) const override {}

private:
    int w_, h_;
    ChromaLayout chroma_;
};

/// The plug-in's own record and callbacks, compiled natively: the per-field records reach
/// func_proc as the DLL would see them.
class PluginRecord : public FilterHost {
public:
    PluginRecord() { Adopt(GetFilterTable()); }
    std::string Describe() const override { return "the plug-in's record"; }
};

/// Hands the bottom field back in the buffer it came in, the top one in the other: a filter
/// may return either, so the pass has to weave the two.
class InPlaceBottom : public FilterHost {
public:
    InPlaceBottom() : built_in_(BuiltInFilter()) {}
    std::string Describe() const override { return "in place for the bottom field"; }
    // Process runs the inner filter with the inner filter's settings, so they have to be set there
    // as well as on this object. Configuring the base alone would leave built_in_ with stale
    // offsets.
    void Set(const FilterSettings& top, const FilterSettings& bottom) {
        Configure(top, bottom);
        built_in_->Configure(top, bottom);
    }
    // The built-in filter does the real work. The top field's result is passed on as it came,
    // while the bottom field's is copied into edit and edit is returned, so the two fields of one
    // frame can end in different buffers.
    PIXEL_YC* Process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride, long long frame,
                      long long frame_count, Field field) const override {
        PIXEL_YC* result = built_in_->Process(edit, temp, w, h, stride, frame, frame_count, field);
        if (field == Field::Top) {
            return result;
        }
        // Rows are stepped by stride but just w samples of each are copied, so whatever lies
        // between the end of a row and the next one is left untouched.
        for (int y = 0; y < h; ++y) {
            std::memcpy(edit + static_cast<std::size_t>(y) * stride, result + static_cast<std::size_t>(y) * stride,
                        sizeof(PIXEL_YC) * w);
        }
        return edit;
    }

private:
    std::unique_ptr<FilterHost> built_in_;
};

// One draw in four spans -128 to 128 (a remainder of 0 gives -128, 256 gives 128) and the rest
// span -8 to 8. The wide draws push content right out of the small test pictures, and the narrow
// ones leave overlap to compare.
int RandomOffset(std::mt19937& rng) {
    const int pick = static_cast<int>(rng() % 4);
    if (pick == 0) {
        return static_cast<int>(rng() % 257) - 128;
    }
    return static_cast<int>(rng() % 17) - 8;
}

// The fill mode is passed in instead of drawn here, so that both fields of a case share it.
// Describe depends on that, since it prints the mode of the first entry alone.
FilterSettings RandomSettings(std::mt19937& rng, bool edge) {
    FilterSettings s;
    for (int& t : s.track) {
        t = RandomOffset(rng);
    }
    s.edge_fill = edge;
    return s;
}

// Field 0 is the top one and takes the extra row of an odd height: 7 rows split into 4 and 3, and
// a single row splits into 1 and 0.
int FieldRows(int h, int f) { return f == 0 ? (h + 1) / 2 : h / 2; }

/// Rows f, f + 2, ... of a picture `w` wide.
template <typename T>
std::vector<T> CutField(const std::vector<T>& picture, int w, int h, int f) {
    // Rows are taken to be exactly w apart, with no padding, and the field comes out packed the
    // same way. For h = 1 and f = 1 the loop never runs and the field is empty.
    std::vector<T> field;
    for (int y = f; y < h; y += 2) {
        field.insert(field.end(), picture.begin() + static_cast<std::ptrdiff_t>(y) * w,
                     picture.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
    }
    return field;
}

// The inverse of CutField. It writes just the rows of field f, so one call per field weaves a
// whole picture. The picture must already have its full size.
template <typename T>
void PutField(const std::vector<T>& field, int w, int h, int f, std::vector<T>& picture) {
    // y walks the picture rows and r the field rows: with f = 1, field rows 0, 1, 2 land on
    // picture rows 1, 3, 5.
    for (int y = f, r = 0; y < h; y += 2, ++r) {
        std::copy_n(field.begin() + static_cast<std::ptrdiff_t>(r) * w, w,
                    picture.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
}

/// The 4:4:4 frame as the per-field model moves it.
std::vector<PIXEL_YC> ModelFields(const std::vector<PIXEL_YC>& frame, int w, int h, const FilterSettings* s) {
    std::vector<PIXEL_YC> out(frame.size());
    for (int f = 0; f < 2; ++f) {
        // A frame one row high has no bottom field, and skipping it keeps the model from being
        // asked for a picture of height 0.
        if (FieldRows(h, f) == 0) {
            continue;
        }
        PassCase c;
        // Width, height and row pitch, in that order. The pitch equals the width because CutField
        // returns packed rows.
        c.g = {w, FieldRows(h, f), w};
        std::copy_n(s[f].track, 4, c.track);
        c.edge = s[f].edge_fill;
        c.input = CutField(frame, w, h, f);
        PutField(ModelPass(c), w, h, f, out);
    }
    return out;
}

std::string Describe(int w, int h, const FilterSettings* s) {
    std::ostringstream d;
    d << w << "x" << h << (s[0].edge_fill ? " edge" : " keep");
    for (int f = 0; f < 2; ++f) {
        d << (f == 0 ? " top" : " bottom");
        for (const int t : s[f].track) {
            d << " " << t;
        }
    }
    return d.str();
}

TEST(FieldPass, EachFieldOfA444FrameMovesAsAFrameOfItsOwn) {
    // The generator is seeded with a constant, so a failing case comes back on the next run.
    // Adding, removing or reordering draws changes the cases that follow.
    std::mt19937 rng(20261218);
    PluginRecord plugin;
    InPlaceBottom in_place;
    std::unique_ptr<FilterHost> built_in = BuiltInFilter();
    for (int i = 0; i < 300; ++i) {
        // Heights 1 to 3 leave a field of one row or none; odd heights give the top field more.
        const int w = 1 + static_cast<int>(rng() % 19);
        // The first twelve cases run through heights 1, 2, 3, 4 three times, so the tiny fields
        // are certain to occur; later heights are drawn from 1 to 23.
        const int h = i < 12 ? 1 + i % 4 : 1 + static_cast<int>(rng() % 23);
        const bool edge = rng() % 2 != 0;
        const FilterSettings s[2] = {RandomSettings(rng, edge), RandomSettings(rng, edge)};
        std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
        for (PIXEL_YC& p : frame) {
            // Braced initialisers are evaluated left to right, which keeps the order of the three
            // draws fixed.
            p = {RandomSample(rng, 0), RandomSample(rng, static_cast<int>(rng() % 3)),
                 RandomSample(rng, static_cast<int>(rng() % 3))};
        }
        // The expected frame is worked out once, from the untouched input, and all three filters
        // are held to it.
        const std::vector<PIXEL_YC> want = ModelFields(frame, w, h, s);
        SCOPED_TRACE(Describe(w, h, s));
        plugin.Configure(s[0], s[1]);
        built_in->Configure(s[0], s[1]);
        in_place.Set(s[0], s[1]);
        const FilterHost* filters[] = {built_in.get(), &plugin, &in_place};
        for (const FilterHost* filter : filters) {
            SCOPED_TRACE(filter->Describe());
            const FakeFormat format(w, h, {});
            const FramePass pass(format, *filter, Scan::Fields);
            WorkFrame work, scratch;
            // A fresh copy for each filter, because the pass is handed work as a buffer it may
            // write to and the next filter needs the original samples.
            work.yc = frame;
            // The moved frame is read through the returned pointer. It must not be assumed to sit
            // in work or in scratch.
            const WorkFrame* result = pass.Run(RawFrame{}, work, scratch, 0);
            ASSERT_EQ(FirstMismatch(result->yc.data(), {w, h, w}, want), "");
        }
    }
}

TEST(FieldPass, FrameScanIsTheWholeFramePass) {
    std::mt19937 rng(7);
    std::unique_ptr<FilterHost> filter = BuiltInFilter();
    for (int i = 0; i < 50; ++i) {
        PassCase c = RandomCase(rng(), 24);
        // A random case may have rows further apart than they are wide, whereas a WorkFrame here
        // holds packed rows. With w = 5 and max_w = 8, row 1 is taken from samples 8 to 12 and
        // stored at 5 to 9.
        std::vector<PIXEL_YC> packed;
        for (int y = 0; y < c.g.h; ++y) {
            packed.insert(packed.end(), c.input.begin() + static_cast<std::ptrdiff_t>(y) * c.g.max_w,
                          c.input.begin() + static_cast<std::ptrdiff_t>(y) * c.g.max_w + c.g.w);
        }
        c.input = packed;
        // The pitch has to follow the repacked input, since both the model and the comparison
        // below read it from the case.
        c.g.max_w = c.g.w;
        FilterSettings s;
        std::copy_n(c.track, 4, s.track);
        s.edge_fill = c.edge;
        FilterSettings other = s;
        // No integer equals one minus itself, so the bottom field's vertical Cb offset differs
        // from the top's in each case: 0 becomes 1, 3 becomes -2. A pass that used the bottom
        // settings would then be given a different shift.
        other.track[TRACK_CB_V] = -other.track[TRACK_CB_V] + 1;
        filter->Configure(s, other);  // whole frames take the top field's settings
        SCOPED_TRACE(c.Describe());
        const FakeFormat format(c.g.w, c.g.h, {});
        WorkFrame work, scratch;
        work.yc = c.input;
        const WorkFrame* result = FramePass(format, *filter, Scan::Frame).Run(RawFrame{}, work, scratch, 0);
        ASSERT_EQ(FirstMismatch(result->yc.data(), c.g, ModelPass(c)), "");
    }
}

TEST(FieldPass, EachFieldOfAChromaPlaneMovesAsAPlaneOfItsOwn) {
    std::mt19937 rng(42);
    std::unique_ptr<FilterHost> filter = BuiltInFilter();
    // Horizontal factor first, then vertical. The 200 cases cycle through the five layouts, 40 for
    // each.
    const ChromaLayout layouts[] = {{2, 2}, {2, 1}, {4, 1}, {1, 2}, {4, 4}};
    for (int i = 0; i < 200; ++i) {
        const ChromaLayout c = layouts[i % std::size(layouts)];
        const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
        const bool edge = rng() % 2 != 0;
        const FilterSettings s[2] = {RandomSettings(rng, edge), RandomSettings(rng, edge)};
        filter->Configure(s[0], s[1]);
        const FakeFormat format(w, h, c);
        // Fields are cut from the rows of the chroma plane itself, so it is the parity of the
        // chroma row that picks the field, not that of the luma rows it covers.
        const int cw = format.ChromaWidth(), ch = format.ChromaHeight();
        WorkFrame work, scratch;
        // Both planes share one buffer, Cb first and Cr straight after it, each cw by ch samples.
        work.chroma.resize(2 * static_cast<std::size_t>(cw) * ch);
        for (short& v : work.chroma) {
            v = RandomSample(rng, static_cast<int>(rng() % 3));
        }
        SCOPED_TRACE(Describe(w, h, s) + " factors " + std::to_string(c.fx) + "x" + std::to_string(c.fy));
        const WorkFrame* result = FramePass(format, *filter, Scan::Fields).Run(RawFrame{}, work, scratch, 0);
        const std::size_t plane = static_cast<std::size_t>(cw) * ch;
        // Indexed by plane, then by direction: horizontal first, vertical second.
        const int tracks[2][2] = {{TRACK_CB_H, TRACK_CB_V}, {TRACK_CR_H, TRACK_CR_V}};
        for (int p = 0; p < 2; ++p) {
            // The model's input is read from work after the pass has run, so this comparison holds
            // only as long as Run leaves work.chroma as it was.
            const std::vector<short> in(work.chroma.begin() + p * plane, work.chroma.begin() + (p + 1) * plane);
            std::vector<short> want(plane);
            for (int f = 0; f < 2; ++f) {
                // A chroma plane can be a single row high even when the frame has several, and
                // then it has no bottom field.
                if (FieldRows(ch, f) == 0) {
                    continue;
                }
                PlaneCase pc;
                pc.w = pc.src_pitch = pc.dst_pitch = cw;
                pc.h = FieldRows(ch, f);
                // The subsampling factors are the frame's own. Splitting into fields halves the
                // luma and the chroma rows alike, so the ratio between them does not change.
                pc.shift = {s[f].track[tracks[p][0]], s[f].track[tracks[p][1]], c.fx, c.fy,
                            edge ? BorderFill::Edge : BorderFill::Keep};
                pc.input = CutField(in, cw, ch, f);
                PutField(ModelPlane(pc), cw, ch, f, want);
            }
            const std::vector<short> got(result->chroma.begin() + p * plane, result->chroma.begin() + (p + 1) * plane);
            ASSERT_EQ(FirstPlaneMismatch(got, want, cw), "") << (p == 0 ? "Cb" : "Cr");
        }
    }
}

TEST(FieldPass, AnImFrameFollowsItsOwnIParameter) {
    std::unique_ptr<FilterHost> filter = BuiltInFilter();
    const FakeFormat format(4, 4, {});
    const FramePass pass(format, *filter, Scan::EachFrame);
    struct Case {
        const char* params;
        int fields;  ///< 1 fields, 0 frame, -1 refused
    };
    const Case cases[] = {
        {" Itip", 1}, {" IBip", 1}, {" Ibii", 1}, {" I1pp", 0}, {" Itpp", 0}, {" Xfoo Itip", 1},
        {"", -1},     {" Ix", -1},  {" Iqqq", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        RawFrame raw;
        raw.params = c.params;
        // Indices count from 0 and the message counts from 1, so index 6 has to be reported as
        // frame 7.
        raw.index = 6;
        if (c.fields >= 0) {
            EXPECT_EQ(pass.InFields(raw), c.fields == 1);
            continue;
        }
        try {
            // The failure on the next line is reached only if this call returns; a refusal jumps
            // to the handler, which checks that the message names both the frame and the option
            // that gets round the problem.
            pass.InFields(raw);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("frame 7"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("--fields"), std::string::npos) << e.what();
        }
    }
}

TEST(FieldPass, EdgesOfEachFieldIgnoreCombing) {
    // A vertical edge that moved between the fields, as on motion: column 4 in the top field,
    // 9 in the bottom one, in luma and Cb; a still edge at column 6 in Cr.
    const int w = 14, h = 10;
    auto edge_column = [](Plane plane, int y) { return plane == Plane::Cr ? 6 : (y % 2 == 0 ? 4 : 9); };
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Luma and Cr rise at their edge while Cb falls from 700 to -900, so the strength has
            // to come out positive for a step in either direction.
            frame[static_cast<std::size_t>(y) * w + x] = {static_cast<short>(x >= edge_column(Plane::Y, y) ? 3000 : 200),
                                                          static_cast<short>(x >= edge_column(Plane::Cb, y) ? -900 : 700),
                                                          static_cast<short>(x >= edge_column(Plane::Cr, y) ? 800 : 0)};
        }
    }
    for (const Plane plane : {Plane::Y, Plane::Cb, Plane::Cr}) {
        SCOPED_TRACE(static_cast<int>(plane));
        const std::vector<float> whole = EdgeStrength(frame, w, h, plane);
        const std::vector<float> fields = FieldEdgeStrength(frame, w, h, plane);
        // With ten rows this visits rows 2 to 7, which are the inner rows of each field: 2, 4, 6
        // of the top one and 3, 5, 7 of the bottom one. The first and last row of each field are
        // left out.
        for (int y = 2; y < h - 2; ++y) {
            const int e = edge_column(plane, y);
            for (int x = 1; x < w - 1; ++x) {
                const float f = fields[static_cast<std::size_t>(y) * w + x];
                // A step shows on both of its sides: an edge at column 4 marks columns 3 and 4,
                // and the rest of the row must be exactly zero.
                if (x == e - 1 || x == e) {
                    EXPECT_GT(f, 0.0f) << "(" << x << ", " << y << ")";
                } else {
                    EXPECT_EQ(f, 0.0f) << "(" << x << ", " << y << ")";
                }
            }
            // The row itself is flat at the other field's edge column, so strength found there in
            // the whole-frame result comes from the neighbouring rows. Cr has the same column in
            // both fields and is skipped.
            const int other = edge_column(plane, y + 1);
            if (other != e) {
                EXPECT_GT(whole[static_cast<std::size_t>(y) * w + other], 0.0f) << "the whole frame sees the combing";
            }
        }
    }
}

/// The sample bytes of each frame of a stream whose frames take `bytes` each.
std::vector<std::string> FramesOf(const std::string& y4m, std::size_t bytes) {
    std::vector<std::string> frames;
    // Skips the stream header. Each FRAME line is then skipped up to its newline, whatever
    // parameters it carries, but the samples are stepped over by size, since a sample byte may
    // itself have the value of a newline.
    std::size_t pos = y4m.find('\n') + 1;
    while (pos < y4m.size()) {
        pos = y4m.find('\n', pos) + 1;
        frames.push_back(y4m.substr(pos, bytes));
        pos += bytes;
    }
    return frames;
}

/// A stream with the given I tag in its header and FRAME line parameters, random samples.
std::string Stream(const std::string& tag, const std::vector<std::string>& params, int w, int h) {
    std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1";
    header.append(tag).append(" C444");
    // Supplies the header line and the samples. Its FRAME lines are dropped and written anew
    // below, each with its own parameters, so params sets the number of frames and must have one
    // entry for each.
    const std::string plain = MakeY4m(header, w, h, 8, static_cast<int>(params.size()), 11);
    std::string s = plain.substr(0, plain.find('\n') + 1);
    const std::vector<std::string> frames = FramesOf(plain, static_cast<std::size_t>(3) * w * h);
    for (std::size_t i = 0; i < frames.size(); ++i) {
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
    // An EXPECT, because a fatal gtest assertion cannot be used in a function that returns a
    // value. After a failed run the function still goes on to read the output.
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
    // A header tag of t or b means fields for the whole stream, even with no tag on the frames;
    // none or p means whole frames. With m each frame's own tag decides, so modes can alternate
    // within one stream.
    const Case cases[] = {
        {"", {"", ""}, {false, false}},
        {" Ip", {"", ""}, {false, false}},
        {" It", {"", " Ibip"}, {true, true}},
        {" Ib", {"", ""}, {true, true}},
        {" Im", {" Itip", " I1pp", " Ibii", " Xx=1 I2pp"}, {true, false, true, false}},
    };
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
        // Fatal, since the loop below indexes the frames by the positions in c.fields.
        ASSERT_EQ(automatic.size(), c.fields.size());
        EXPECT_EQ(tff, bff) << "the order in time does not change which rows are which";
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            SCOPED_TRACE(i);
            // If both modes gave the same samples, the check after this one could not tell which
            // of them the automatic choice had taken.
            ASSERT_NE(tff[i], frame[i]);
            EXPECT_EQ(automatic[i], c.fields[i] ? tff[i] : frame[i]);
        }
    }
}

TEST(Fields, FrameModeIsTheProgressivePass) {
    const std::string it = Stream(" It", {"", "", ""}, 10, 7);
    std::string ip = it;
    // The replacement has the same length and the first match lies in the header, so the two
    // streams differ in that one letter and hold identical samples.
    ip.replace(ip.find(" It"), 3, " Ip");
    const std::vector<std::string> o = {"--cb", "5,-3", "--cr", "2,7"};
    std::vector<std::string> frame = {"--fields", "frame"};
    frame.insert(frame.end(), o.begin(), o.end());
    const std::string a = Apply(it, frame), b = Apply(ip, o);
    EXPECT_EQ(a.substr(0, a.find('\n')), it.substr(0, it.find('\n'))) << "the header passes through";
    // From the first newline on, so that the differing headers stay out of the comparison while
    // FRAME lines and samples are both in it.
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
}

TEST(Fields, BottomOptionsOverrideOnlyTheBottomField) {
    const int w = 9, h = 7;
    // Seven rows give the top field four and the bottom field three, so a mix-up of the two shows
    // in the sizes as well.
    const std::string in = MakeY4m("YUV4MPEG2 W9 H7 F25:1 It C444", w, h, 8, 2, 3);
    const std::string both = Apply(in, {"--cb", "4,4", "--cr", "-4,8"});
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
            // Plane 1 is Cb: with no --cb-bottom its bottom field still follows --cb. Cr has been
            // set back to zero for that field and luma is not moved, so both must match the input.
            EXPECT_EQ(CutField(c, w, h, 1), plane == 1 ? CutField(a, w, h, 1) : CutField(was, w, h, 1));
            if (plane > 0) {
                // Guards the equalities above: if the options moved nothing, the moved and the
                // original planes would agree and the checks would prove little.
                EXPECT_NE(CutField(a, w, h, 0), CutField(was, w, h, 0)) << "the offsets move something";
            }
        }
    }
}

TEST(Fields, ThePreviewShowsNoEdgesForCombing) {
    // An edge at column 4 in the top field and 11 in the bottom one: a moving picture's combing.
    const int w = 16, h = 12;
    std::string in = "YUV4MPEG2 W16 H12 F25:1 It C444\nFRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < h; ++y) {
            // Each plane steps up at its row's edge column: luma from 40 to 200, Cb from 60 to
            // 170, Cr from 80 to 140.
            for (int x = 0; x < w; ++x) {
                in += static_cast<char>(x >= (y % 2 == 0 ? 4 : 11) ? 200 - 30 * plane : 40 + 20 * plane);
            }
        }
    }
    // The header says It, so auto works by fields while frame overrides it. The second mode shows
    // that the combing would be visible if the rows were not separated.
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
        for (int y = 2; y < h - 2; y += 2) {
            // Three bytes per pixel, so this covers pixels 10 and 11, the two sides of the bottom
            // field's step. Rows of the top field are flat there.
            for (int x = 10 * 3; x < 12 * 3; ++x) {
                brightest = std::max<unsigned>(brightest,
                                               look.samples[static_cast<std::size_t>(top + y) * look.width * 3 + x]);
            }
        }
        if (std::string(mode) == "auto") {
            EXPECT_EQ(brightest, 0u);
        } else {
            EXPECT_GT(brightest, 50u);
        }
    }
}

}  // namespace
}  // namespace tav::test
