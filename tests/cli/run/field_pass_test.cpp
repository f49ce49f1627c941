// Interlaced frames moved field by field: the pass against a per-field model (each field cut out,
// moved as a frame of its own by the independent models, woven back), for both layouts and for
// the filter's record as the plug-in fills it. The options that choose it are in
// commands/fields_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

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
    // The tests pass an empty layout for 4:4:4 frames and real factors for chroma planes; the
    // plane sizes then come from the base class through Chroma().
    FakeFormat(int w, int h, ChromaLayout chroma) : w_(w), h_(h), chroma_(chroma) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    ChromaLayout Chroma() const override { return chroma_; }
    // Writes nothing, so a call leaves the samples a test has already put into its work frame as
    // they are.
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
    // Process hands the work to built_in_, so the settings have to reach that filter as well as
    // this record; configuring this object alone would leave the inner one on its earlier offsets.
    void Set(const FilterSettings& top, const FilterSettings& bottom) {
        Configure(top, bottom);
        built_in_->Configure(top, bottom);
    }
    PIXEL_YC* Process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride, long long frame,
                      long long frame_count, Field field) const override {
        PIXEL_YC* result = built_in_->Process(edit, temp, w, h, stride, frame, frame_count, field);
        // The top field's result stays in whichever buffer the built-in filter returned; the
        // bottom one goes on to be brought back into edit.
        if (field == Field::Top) {
            return result;
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(edit + static_cast<std::size_t>(y) * stride, result + static_cast<std::size_t>(y) * stride,
                        sizeof(PIXEL_YC) * w);
        }
        return edit;
    }

private:
    std::unique_ptr<FilterHost> built_in_;
};

// One draw in four is wide, -128 to 128, far enough to push a picture of these sizes right out of
// view; the others stay within -8 to 8. The remainder becomes an int before the subtraction, since
// unsigned 3 - 128 would wrap instead of giving -125.
int RandomOffset(std::mt19937& rng) {
    const int pick = static_cast<int>(rng() % 4);
    if (pick == 0) {
        return static_cast<int>(rng() % 257) - 128;
    }
    return static_cast<int>(rng() % 17) - 8;
}

// The edge mode is the caller's and not drawn here, because both fields of a case share it while
// their offsets differ.
FilterSettings RandomSettings(std::mt19937& rng, bool edge) {
    FilterSettings s;
    for (int& t : s.track) {
        t = RandomOffset(rng);
    }
    s.edge_fill = edge;
    return s;
}

// The top field, f = 0, takes the odd row: 5 rows split into 3 and 2, and 1 row into 1 and 0. The
// counts have to match the rows CutField collects.
int FieldRows(int h, int f) { return f == 0 ? (h + 1) / 2 : h / 2; }

/// Rows f, f + 2, ... of a picture `w` wide.
template <typename T>
std::vector<T> CutField(const std::vector<T>& picture, int w, int h, int f) {
    // The rows end up packed, w samples each with no padding, so a field's pitch is its width.
    // With h = 5 and f = 1 these are rows 1 and 3; with h = 1 and f = 1 the result is empty.
    std::vector<T> field;
    for (int y = f; y < h; y += 2) {
        field.insert(field.end(), picture.begin() + static_cast<std::ptrdiff_t>(y) * w,
                     picture.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
    }
    return field;
}

// The inverse of CutField: row r of the field lands on row f + 2r. The picture must already have
// its full size, and rows of the other field are left alone, so one call for each field fills it.
template <typename T>
void PutField(const std::vector<T>& field, int w, int h, int f, std::vector<T>& picture) {
    for (int y = f, r = 0; y < h; y += 2, ++r) {
        std::copy_n(field.begin() + static_cast<std::ptrdiff_t>(r) * w, w,
                    picture.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
}

/// The 4:4:4 frame as the per-field model moves it.
std::vector<PIXEL_YC> ModelFields(const std::vector<PIXEL_YC>& frame, int w, int h, const FilterSettings* s) {
    std::vector<PIXEL_YC> out(frame.size());
    for (int f = 0; f < 2; ++f) {
        // A frame one row high has no bottom field, and its single row comes from the top one, so
        // out is still complete.
        if (FieldRows(h, f) == 0) {
            continue;
        }
        PassCase c;
        c.g = {w, FieldRows(h, f), w};
        std::copy_n(s[f].track, 4, c.track);
        c.edge = s[f].edge_fill;
        c.input = CutField(frame, w, h, f);
        PutField(ModelPass(c), w, h, f, out);
    }
    return out;
}

// Names a random case in the failure trace, for example "5x3 edge top 1 0 -2 0 bottom 0 3 0 0".
// The edge mode is read from the top field alone, as the callers give both fields the same one.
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

// Three filters run on the same input and must all match one model result, so a mismatch in just
// one of them points at how its buffers or callbacks are handled. The seed is fixed, which makes
// each run repeat the same cases.
TEST(FieldPass, EachFieldOfA444FrameMovesAsAFrameOfItsOwn) {
    std::mt19937 rng(20261218);
    PluginRecord plugin;
    InPlaceBottom in_place;
    std::unique_ptr<FilterHost> built_in = BuiltInFilter();
    for (int i = 0; i < 300; ++i) {
        // Heights 1 to 3 leave a field of one row or none; odd heights give the top field more.
        const int w = 1 + static_cast<int>(rng() % 19);
        // The first twelve cases go through heights 1, 2, 3 and 4 three times; the later ones draw
        // 1 to 23.
        const int h = i < 12 ? 1 + i % 4 : 1 + static_cast<int>(rng() % 23);
        const bool edge = rng() % 2 != 0;
        // Separate offsets for the two fields make a pass that moved both by one field's settings
        // show up. Elements of a braced list are evaluated left to right, so the top field is
        // always drawn first.
        const FilterSettings s[2] = {RandomSettings(rng, edge), RandomSettings(rng, edge)};
        std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
        for (PIXEL_YC& p : frame) {
            p = {RandomSample(rng, 0), RandomSample(rng, static_cast<int>(rng() % 3)),
                 RandomSample(rng, static_cast<int>(rng() % 3))};
        }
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
            // Each filter starts from a fresh copy, since InPlaceBottom writes its result into the
            // buffer it was given.
            work.yc = frame;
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
        std::vector<PIXEL_YC> packed;
        for (int y = 0; y < c.g.h; ++y) {
            // Takes c.g.w samples from each row and skips the padding up to max_w: with w = 5 and
            // max_w = 8, row 2 is samples 16 to 20.
            packed.insert(packed.end(), c.input.begin() + static_cast<std::ptrdiff_t>(y) * c.g.max_w,
                          c.input.begin() + static_cast<std::ptrdiff_t>(y) * c.g.max_w + c.g.w);
        }
        c.input = packed;
        // Set only after the loop, which still steps through the input by the old row length.
        c.g.max_w = c.g.w;
        FilterSettings s;
        std::copy_n(c.track, 4, s.track);
        s.edge_fill = c.edge;
        FilterSettings other = s;
        // No integer v equals 1 - v, so the bottom field's offset is sure to differ: 0 becomes 1
        // and 3 becomes -2. Using the wrong settings therefore cannot go unnoticed as equal
        // settings.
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
    // Horizontal factor first, then vertical. The loop takes them in turn, so 200 cases give each
    // layout 40.
    const ChromaLayout layouts[] = {{2, 2}, {2, 1}, {4, 1}, {1, 2}, {4, 4}};
    for (int i = 0; i < 200; ++i) {
        const ChromaLayout c = layouts[i % std::size(layouts)];
        const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
        const bool edge = rng() % 2 != 0;
        const FilterSettings s[2] = {RandomSettings(rng, edge), RandomSettings(rng, edge)};
        filter->Configure(s[0], s[1]);
        const FakeFormat format(w, h, c);
        const int cw = format.ChromaWidth(), ch = format.ChromaHeight();
        WorkFrame work, scratch;
        // Both planes lie in one vector, Cb first and Cr from cw * ch on; the slices taken for
        // each p below rely on that.
        work.chroma.resize(2 * static_cast<std::size_t>(cw) * ch);
        for (short& v : work.chroma) {
            v = RandomSample(rng, static_cast<int>(rng() % 3));
        }
        SCOPED_TRACE(Describe(w, h, s) + " factors " + std::to_string(c.fx) + "x" + std::to_string(c.fy));
        const WorkFrame* result = FramePass(format, *filter, Scan::Fields).Run(RawFrame{}, work, scratch, 0);
        const std::size_t plane = static_cast<std::size_t>(cw) * ch;
        const int tracks[2][2] = {{TRACK_CB_H, TRACK_CB_V}, {TRACK_CR_H, TRACK_CR_V}};
        for (int p = 0; p < 2; ++p) {
            // The model's input is read back from work after the run, so the comparison depends on
            // the pass leaving that chroma unchanged.
            const std::vector<short> in(work.chroma.begin() + p * plane, work.chroma.begin() + (p + 1) * plane);
            std::vector<short> want(plane);
            for (int f = 0; f < 2; ++f) {
                // Parity counts rows of the chroma plane, not of the luma: 4 luma rows at a
                // vertical factor of 4 make one chroma row, which is all top field.
                if (FieldRows(ch, f) == 0) {
                    continue;
                }
                PlaneCase pc;
                pc.w = pc.src_pitch = pc.dst_pitch = cw;
                pc.h = FieldRows(ch, f);
                // The layout's factors go in unchanged for a field; cutting the plane into fields
                // alters its row count but not how an offset is scaled.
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
    // " Itip" and " Itpp" differ only in the second letter after the I, and that decides between
    // fields and frame. The parameter is also found behind another one; a missing, short or
    // unknown one is refused.
    const Case cases[] = {
        {" Itip", 1}, {" IBip", 1}, {" Ibii", 1}, {" I1pp", 0}, {" Itpp", 0}, {" Xfoo Itip", 1},
        {"", -1},     {" Ix", -1},  {" Iqqq", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        RawFrame raw;
        raw.params = c.params;
        // The index counts from zero while the message counts from one, hence "frame 7" below.
        raw.index = 6;
        if (c.fields >= 0) {
            EXPECT_EQ(pass.InFields(raw), c.fields == 1);
            continue;
        }
        try {
            pass.InFields(raw);
            // Reached only when InFields returns instead of throwing; its value does not matter
            // here.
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
    // The first column on the far side of the step. Even rows belong to the top field, and Cr
    // ignores the row, so it serves as the plane without combing.
    auto edge_column = [](Plane plane, int y) { return plane == Plane::Cr ? 6 : (y % 2 == 0 ? 4 : 9); };
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            frame[static_cast<std::size_t>(y) * w + x] = {static_cast<short>(x >= edge_column(Plane::Y, y) ? 3000 : 200),
                                                          static_cast<short>(x >= edge_column(Plane::Cb, y) ? -900 : 700),
                                                          static_cast<short>(x >= edge_column(Plane::Cr, y) ? 800 : 0)};
        }
    }
    for (const Plane plane : {Plane::Y, Plane::Cb, Plane::Cr}) {
        SCOPED_TRACE(static_cast<int>(plane));
        const std::vector<float> whole = EdgeStrength(frame, w, h, plane);
        const std::vector<float> fields = FieldEdgeStrength(frame, w, h, plane);
        // Rows 2 to 7 keep the neighbours within a field, two rows up and down, inside the
        // picture.
        for (int y = 2; y < h - 2; ++y) {
            const int e = edge_column(plane, y);
            for (int x = 1; x < w - 1; ++x) {
                const float f = fields[static_cast<std::size_t>(y) * w + x];
                // The step lies between columns e - 1 and e, so both sides of it respond: columns
                // 3 and 4 for luma in a top row. Column 9, where the bottom field has its edge,
                // must read exactly zero there.
                if (x == e - 1 || x == e) {
                    EXPECT_GT(f, 0.0f) << "(" << x << ", " << y << ")";
                } else {
                    EXPECT_EQ(f, 0.0f) << "(" << x << ", " << y << ")";
                }
            }
            // The next row is in the other field. At its edge column, row y itself is flat, so
            // strength in the whole frame there can only come from the rows above and below. Cr
            // has the same column in both fields and skips this check.
            const int other = edge_column(plane, y + 1);
            if (other != e) {
                EXPECT_GT(whole[static_cast<std::size_t>(y) * w + other], 0.0f) << "the whole frame sees the combing";
            }
        }
    }
}

}  // namespace
}  // namespace tav::test
