// The element through GstHarness, for every layout it takes: bytes against an independent
// description of each layout and the planar model of the pass.
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "gst/auto_measure.h"
#include "gst/chroma_move.h"
#include "gst/element.h"
#include "shift/working.h"
#include "tests/shift/planar_support.h"

namespace {

/// Where a component's samples lie: in which plane, how many bytes into a row its first
/// sample is, and how many bytes apart its samples are.
struct Comp {
    int plane;
    int offset;
    int step;
};

struct Layout {
    const char* name;
    GstVideoFormat format;
    int bits;
    int fx;
    int fy;
    Comp y, cb, cr;
};

constexpr Comp P0{0, 0, 1}, P1{1, 0, 1}, P2{2, 0, 1}, W0{0, 0, 2}, W1{1, 0, 2}, W2{2, 0, 2};

const Layout kLayouts[] = {
    {"I420", GST_VIDEO_FORMAT_I420, 8, 2, 2, P0, P1, P2},
    {"YV12", GST_VIDEO_FORMAT_YV12, 8, 2, 2, P0, P2, P1},
    {"Y42B", GST_VIDEO_FORMAT_Y42B, 8, 2, 1, P0, P1, P2},
    {"Y41B", GST_VIDEO_FORMAT_Y41B, 8, 4, 1, P0, P1, P2},
    {"Y444", GST_VIDEO_FORMAT_Y444, 8, 1, 1, P0, P1, P2},
    {"NV12", GST_VIDEO_FORMAT_NV12, 8, 2, 2, P0, {1, 0, 2}, {1, 1, 2}},
    {"NV21", GST_VIDEO_FORMAT_NV21, 8, 2, 2, P0, {1, 1, 2}, {1, 0, 2}},
    {"NV16", GST_VIDEO_FORMAT_NV16, 8, 2, 1, P0, {1, 0, 2}, {1, 1, 2}},
    {"YUY2", GST_VIDEO_FORMAT_YUY2, 8, 2, 1, {0, 0, 2}, {0, 1, 4}, {0, 3, 4}},
    {"UYVY", GST_VIDEO_FORMAT_UYVY, 8, 2, 1, {0, 1, 2}, {0, 0, 4}, {0, 2, 4}},
    {"YVYU", GST_VIDEO_FORMAT_YVYU, 8, 2, 1, {0, 0, 2}, {0, 3, 4}, {0, 1, 4}},
    {"I420_10LE", GST_VIDEO_FORMAT_I420_10LE, 10, 2, 2, W0, W1, W2},
    {"I422_10LE", GST_VIDEO_FORMAT_I422_10LE, 10, 2, 1, W0, W1, W2},
    {"Y444_10LE", GST_VIDEO_FORMAT_Y444_10LE, 10, 1, 1, W0, W1, W2},
    {"I420_12LE", GST_VIDEO_FORMAT_I420_12LE, 12, 2, 2, W0, W1, W2},
    {"I422_12LE", GST_VIDEO_FORMAT_I422_12LE, 12, 2, 1, W0, W1, W2},
    {"Y444_12LE", GST_VIDEO_FORMAT_Y444_12LE, 12, 1, 1, W0, W1, W2},
    {"Y444_16LE", GST_VIDEO_FORMAT_Y444_16LE, 16, 1, 1, W0, W1, W2},
    // Packed three to a word: placed by V210Place, not by plane, offset and step.
    {"v210", GST_VIDEO_FORMAT_v210, 10, 2, 1, P0, P0, P0},
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

struct Offsets {
    int cb_h = 0, cb_v = 0, cr_h = 0, cr_v = 0;
};

/// What the element is set to, and what the model is to do with it.
struct Settings {
    Offsets top;
    Offsets bottom;
    bool own_bottom = false;
    bool edge_fill = false;
    const char* fields = "auto";
};

/// A frame's bytes with the geometry they follow (GStreamer's default strides, or padded).
struct Frame {
    GstVideoInfo info;
    std::vector<std::uint8_t> bytes;
};

int Bytes(const Layout& l) { return l.bits > 8 ? 2 : 1; }
int CompWidth(const Layout& l, int c, int w) { return c == 0 ? w : (w + l.fx - 1) / l.fx; }
int CompHeight(const Layout& l, int c, int h) { return c == 0 ? h : (h + l.fy - 1) / l.fy; }
const Comp& CompOf(const Layout& l, int c) { return c == 0 ? l.y : (c == 1 ? l.cb : l.cr); }

bool IsV210(const Layout& l) { return l.format == GST_VIDEO_FORMAT_v210; }

/// A v210 group of six pixels is twelve samples in the order Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2
/// Y4 Cr2 Y5, three to each little-endian word from its low bits up, ten bits each.
struct V210Place {
    std::size_t byte;  ///< of the word, from the row's start
    int shift;
};

V210Place V210PlaceOf(int c, int x) {
    const int per_group = c == 0 ? 6 : 3, k = x % per_group;
    const int order = c == 0 ? 2 * k + 1 : 4 * k + (c == 1 ? 0 : 2);
    return {static_cast<std::size_t>(x / per_group) * 16 + static_cast<std::size_t>(order / 3) * 4, 10 * (order % 3)};
}

std::uint32_t WordAt(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

std::size_t At(const Frame& f, const Layout& l, int c, int x, int y) {
    const Comp& k = CompOf(l, c);
    return f.info.offset[k.plane] + static_cast<std::size_t>(y) * f.info.stride[k.plane] + k.offset +
           static_cast<std::size_t>(x) * k.step;
}

unsigned Get(const Frame& f, const Layout& l, int c, int x, int y) {
    if (IsV210(l)) {
        const V210Place p = V210PlaceOf(c, x);
        const std::uint8_t* word = f.bytes.data() + f.info.offset[0] + static_cast<std::size_t>(y) * f.info.stride[0] + p.byte;
        return (WordAt(word) >> p.shift) & 0x3ff;
    }
    const std::uint8_t* p = f.bytes.data() + At(f, l, c, x, y);
    return Bytes(l) == 1 ? p[0] : p[0] | (p[1] << 8);
}

void Set(Frame& f, const Layout& l, int c, int x, int y, unsigned v) {
    if (IsV210(l)) {
        const V210Place p = V210PlaceOf(c, x);
        std::uint8_t* word = f.bytes.data() + f.info.offset[0] + static_cast<std::size_t>(y) * f.info.stride[0] + p.byte;
        const std::uint32_t w = (WordAt(word) & ~(0x3ffu << p.shift)) | (v & 0x3ff) << p.shift;
        for (int i = 0; i < 4; ++i) {
            word[i] = static_cast<std::uint8_t>(w >> (8 * i));
        }
        return;
    }
    std::uint8_t* p = f.bytes.data() + At(f, l, c, x, y);
    p[0] = static_cast<std::uint8_t>(v & 0xff);
    if (Bytes(l) == 2) {
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

GstVideoInfo InfoOf(const Layout& l, int w, int h, GstVideoInterlaceMode mode = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE) {
    GstVideoInfo info;
    gst_video_info_init(&info);
    EXPECT_TRUE(gst_video_info_set_interlaced_format(&info, l.format, mode, w, h));
    info.fps_n = 25;
    info.fps_d = 1;
    return info;
}

/// A frame of random bytes whose samples all lie within the depth. pad > 0 spreads the planes
/// out: each row `pad` bytes longer and each plane a few rows apart, as a capture driver may.
Frame RandomFrame(const Layout& l, const GstVideoInfo& base, std::mt19937& rng, int pad = 0) {
    Frame f{base, {}};
    if (pad > 0) {
        std::size_t offset = 3 * pad;
        for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&base); ++p) {
            const std::size_t rows = base.size / base.stride[0];  // more than any plane needs
            f.info.stride[p] = base.stride[p] + pad;
            f.info.offset[p] = offset;
            offset += rows * f.info.stride[p] + pad;
        }
        f.info.size = offset;
    }
    f.bytes.resize(f.info.size);
    for (auto& b : f.bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    const int w = GST_VIDEO_INFO_WIDTH(&base), h = GST_VIDEO_INFO_HEIGHT(&base);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < CompHeight(l, c, h); ++y) {
            for (int x = 0; x < CompWidth(l, c, w); ++x) {
                // Now and then the ends of the range, where rounding back could overflow.
                const unsigned top = (1u << l.bits) - 1, r = rng();
                Set(f, l, c, x, y, r % 8 == 0 ? top : (r % 8 == 1 ? 0 : r & top));
            }
        }
    }
    return f;
}

/// Every sample of `got` equals that of `want`, in each component; the first difference is
/// reported as (component, x, y, got, want).
::testing::AssertionResult SameSamples(const Layout& l, const Frame& got, const Frame& want) {
    const int w = GST_VIDEO_INFO_WIDTH(&want.info), h = GST_VIDEO_INFO_HEIGHT(&want.info);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < CompHeight(l, c, h); ++y) {
            for (int x = 0; x < CompWidth(l, c, w); ++x) {
                if (Get(got, l, c, x, y) != Get(want, l, c, x, y)) {
                    return ::testing::AssertionFailure()
                           << "component " << c << " (" << x << ", " << y << "): got " << Get(got, l, c, x, y)
                           << ", want " << Get(want, l, c, x, y);
                }
            }
        }
    }
    // A v210 row's other bits (the two unused of each word, the samples past the width in the
    // last group, the row's padding) are the input's: with the same layout, every byte is.
    if (IsV210(l) && got.info.stride[0] == want.info.stride[0] && got.info.offset[0] == want.info.offset[0]) {
        const std::size_t n = want.info.size;
        if (got.bytes.size() < n) {
            return ::testing::AssertionFailure() << got.bytes.size() << " bytes, want " << n;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (got.bytes[i] != want.bytes[i]) {
                return ::testing::AssertionFailure() << "byte " << i << ": got " << int{got.bytes[i]} << ", want "
                                                     << int{want.bytes[i]};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

/// The expected frame: luma as it was, each chroma plane (or each of its fields) through the
/// planar model, in the working range and back as the Y4M reader and writer do.
Frame Expected(const Layout& l, const Frame& in, const Settings& s, bool by_fields) {
    Frame out{in.info, in.bytes};
    const int w = GST_VIDEO_INFO_WIDTH(&in.info), h = GST_VIDEO_INFO_HEIGHT(&in.info);
    for (int c = 1; c <= 2; ++c) {
        const int cw = CompWidth(l, c, w), ch = CompHeight(l, c, h);
        for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
            const Offsets& o = f == 1 && s.own_bottom ? s.bottom : s.top;
            tav::test::PlaneCase pc;
            pc.w = cw;
            pc.src_pitch = pc.dst_pitch = cw;
            std::vector<int> rows;
            for (int y = f; y < ch; y += by_fields ? 2 : 1) {
                rows.push_back(y);
            }
            pc.h = static_cast<int>(rows.size());
            if (pc.h == 0) {
                continue;
            }
            pc.shift.offset_h = c == 1 ? o.cb_h : o.cr_h;
            pc.shift.offset_v = c == 1 ? o.cb_v : o.cr_v;
            pc.shift.fx = l.fx;
            pc.shift.fy = l.fy;
            pc.shift.fill = s.edge_fill ? BorderFill::Edge : BorderFill::Keep;
            for (int y : rows) {
                for (int x = 0; x < cw; ++x) {
                    pc.input.push_back(tav::ToWorking(Get(in, l, c, x, y), l.bits));
                }
            }
            const std::vector<short> model = tav::test::ModelPlane(pc);
            for (int r = 0; r < pc.h; ++r) {
                for (int x = 0; x < cw; ++x) {
                    Set(out, l, c, x, rows[r], tav::FromWorking(model[static_cast<std::size_t>(r) * cw + x], l.bits));
                }
            }
        }
    }
    return out;
}

GstBuffer* BufferOf(const Frame& f, bool with_meta) {
    // Wrapped from an allocation of exactly the frame's size, so that a read past its end is
    // one that ASan sees.
    void* data = g_malloc(f.bytes.size());
    std::memcpy(data, f.bytes.data(), f.bytes.size());
    GstBuffer* b = gst_buffer_new_wrapped(data, f.bytes.size());
    if (with_meta) {
        gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&f.info),
                                       GST_VIDEO_INFO_WIDTH(&f.info), GST_VIDEO_INFO_HEIGHT(&f.info),
                                       GST_VIDEO_INFO_N_PLANES(&f.info), const_cast<gsize*>(f.info.offset),
                                       const_cast<gint*>(f.info.stride));
    }
    return b;
}

/// The output buffer as a frame of GStreamer's default layout for `info`.
Frame FrameOf(GstBuffer* b, const GstVideoInfo& info) {
    Frame f{info, std::vector<std::uint8_t>(gst_buffer_get_size(b))};
    gst_buffer_extract(b, 0, f.bytes.data(), f.bytes.size());
    EXPECT_GE(f.bytes.size(), info.size);
    f.bytes.resize(std::max(f.bytes.size(), info.size));
    return f;
}

struct Harness {
    GstHarness* h;

    explicit Harness(const Settings& s) : h(gst_harness_new("tavrelin")) { Apply(s); }
    ~Harness() { gst_harness_teardown(h); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void Apply(const Settings& s) {
        g_object_set(h->element, "cb-h", s.top.cb_h, "cb-v", s.top.cb_v, "cr-h", s.top.cr_h, "cr-v", s.top.cr_v,
                     "cb-bottom-h", s.bottom.cb_h, "cb-bottom-v", s.bottom.cb_v, "cr-bottom-h", s.bottom.cr_h,
                     "cr-bottom-v", s.bottom.cr_v, "own-bottom", s.own_bottom, "edge-fill", s.edge_fill, nullptr);
        gst_util_set_object_arg(G_OBJECT(h->element), "fields", s.fields);
    }

    void SetCaps(const GstVideoInfo& info) { gst_harness_set_src_caps(h, gst_video_info_to_caps(&info)); }

    /// Pushes the frame and returns what comes out, or fails the test.
    Frame Run(const Frame& in, const GstVideoInfo& out_info, bool with_meta = false, guint flags = 0) {
        GstBuffer* b = BufferOf(in, with_meta);
        GST_BUFFER_FLAG_SET(b, flags);
        GstBuffer* out = gst_harness_push_and_pull(h, b);
        EXPECT_NE(out, nullptr);
        if (out == nullptr) {
            return Frame{out_info, std::vector<std::uint8_t>(out_info.size)};
        }
        Frame f = FrameOf(out, out_info);
        gst_buffer_unref(out);
        return f;
    }
};

std::string Name(const Layout& l, int w, int h) {
    return std::string(l.name) + " " + std::to_string(w) + "x" + std::to_string(h);
}

class EveryLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(EveryLayout, ZeroOffsetsGiveTheInputBack) {
    const Layout& l = GetParam();
    std::mt19937 rng(1);
    Harness hs(Settings{});
    for (const auto& [w, h] : {std::pair{32, 16}, {17, 9}, {1, 1}}) {
        SCOPED_TRACE(Name(l, w, h));
        const GstVideoInfo info = InfoOf(l, w, h);
        hs.SetCaps(info);
        const Frame in = RandomFrame(l, info, rng);
        EXPECT_TRUE(SameSamples(l, hs.Run(in, info), in));
    }
}

TEST_P(EveryLayout, WholeSampleMovesAreExact) {
    const Layout& l = GetParam();
    std::mt19937 rng(2);
    // Two chroma samples right and one down for Cb, one left and two up for Cr.
    Settings s;
    s.top = {8 * l.fx, 4 * l.fy, -4 * l.fx, -8 * l.fy};
    for (const auto& [w, h, edge] : {std::tuple{24, 12, false}, {24, 12, true}, {150, 6, false}, {150, 6, true}}) {
        SCOPED_TRACE(Name(l, w, h) + (edge ? " edge fill" : " kept border"));
        const GstVideoInfo info = InfoOf(l, w, h);
        s.edge_fill = edge;
        Harness hs(s);
        hs.SetCaps(info);
        const Frame in = RandomFrame(l, info, rng);
        const Frame out = hs.Run(in, info);
        const int cw = CompWidth(l, 1, w), ch = CompHeight(l, 1, h);
        const struct {
            int c, dx, dy;
        } moves[] = {{1, 2, 1}, {2, -1, -2}};
        for (const auto& m : moves) {
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    const int sx = x - m.dx, sy = y - m.dy;
                    if (sx < 0 || sx >= cw || sy < 0 || sy >= ch) {
                        continue;  // the uncovered strip: the model's business below
                    }
                    ASSERT_EQ(Get(out, l, m.c, x, y), Get(in, l, m.c, sx, sy))
                        << "component " << m.c << " (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_TRUE(SameSamples(l, out, Expected(l, in, s, false)));
    }
}

TEST_P(EveryLayout, FractionalMovesFollowTheModel) {
    const Layout& l = GetParam();
    std::mt19937 rng(3);
    const Offsets cases[] = {{1, 0, 0, 0}, {-5, 3, 7, -2}, {2, -7, -1, 6}, {37, -61, -128, 128}, {-3, -3, 3, 3}};
    for (const auto& [w, h] : {std::pair{33, 17}, {16, 8}, {7, 5}, {2, 3}, {131, 6}, {301, 3}}) {
        const GstVideoInfo info = InfoOf(l, w, h);
        for (const Offsets& o : cases) {
            for (bool edge : {false, true}) {
                Settings s;
                s.top = o;
                s.edge_fill = edge;
                SCOPED_TRACE(Name(l, w, h) + " offsets " + std::to_string(o.cb_h) + "," + std::to_string(o.cb_v) + " " +
                             std::to_string(o.cr_h) + "," + std::to_string(o.cr_v) + (edge ? " edge" : " keep"));
                Harness hs(s);
                hs.SetCaps(info);
                const Frame in = RandomFrame(l, info, rng);
                EXPECT_TRUE(SameSamples(l, hs.Run(in, info), Expected(l, in, s, false)));
            }
        }
    }
}

TEST_P(EveryLayout, PaddedStridesAndPlaneOffsetsAreHonoured) {
    const Layout& l = GetParam();
    std::mt19937 rng(4);
    const GstVideoInfo info = InfoOf(l, 19, 11);
    Settings s;
    s.top = {5, -6, -3, 9};
    Harness hs(s);
    hs.SetCaps(info);
    const Frame in = RandomFrame(l, info, rng, 13);
    Frame want = Expected(l, in, s, false);
    const Frame got = hs.Run(in, info, true);
    EXPECT_TRUE(SameSamples(l, got, want));
}

TEST_P(EveryLayout, InterlacedFramesMoveByFields) {
    const Layout& l = GetParam();
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        GstVideoInterlaceMode mode;
        const char* fields;
        bool own_bottom;
        bool by_fields;
    };
    const Case cases[] = {
        {"interleaved, auto", GST_VIDEO_INTERLACE_MODE_INTERLEAVED, "auto", false, true},
        {"interleaved, own bottom", GST_VIDEO_INTERLACE_MODE_INTERLEAVED, "auto", true, true},
        {"interleaved, bff", GST_VIDEO_INTERLACE_MODE_INTERLEAVED, "bff", true, true},
        {"interleaved, forced to frames", GST_VIDEO_INTERLACE_MODE_INTERLEAVED, "frame", true, false},
        {"progressive, forced to tff", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE, "tff", true, true},
        {"progressive, own bottom unused", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE, "auto", true, false},
    };
    for (const Case& c : cases) {
        for (const auto& [w, h] : {std::pair{20, 16}, {13, 11}}) {
            SCOPED_TRACE(Name(l, w, h) + ", " + c.name);
            Settings s;
            s.top = {-6, 5, 3, -9};
            s.bottom = {7, -3, -2, 10};
            s.own_bottom = c.own_bottom;
            s.fields = c.fields;
            Harness hs(s);
            const GstVideoInfo info = InfoOf(l, w, h, c.mode);
            hs.SetCaps(info);
            const Frame in = RandomFrame(l, info, rng);
            EXPECT_TRUE(SameSamples(l, hs.Run(in, info), Expected(l, in, s, c.by_fields)));
        }
    }
}

TEST_P(EveryLayout, MixedCapsFollowEachBuffersFlags) {
    const Layout& l = GetParam();
    std::mt19937 rng(6);
    Settings s;
    s.top = {3, -5, -7, 2};
    s.bottom = {-4, 6, 1, -3};
    s.own_bottom = true;
    Harness hs(s);
    const GstVideoInfo info = InfoOf(l, 18, 14, GST_VIDEO_INTERLACE_MODE_MIXED);
    hs.SetCaps(info);
    for (bool interlaced : {true, false, true}) {
        SCOPED_TRACE(interlaced ? "flagged interlaced" : "progressive");
        const Frame in = RandomFrame(l, info, rng);
        const Frame got = hs.Run(in, info, false, interlaced ? GST_VIDEO_BUFFER_FLAG_INTERLACED : 0);
        EXPECT_TRUE(SameSamples(l, got, Expected(l, in, s, interlaced)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

const Layout& LayoutNamed(const char* name) {
    for (const Layout& l : kLayouts) {
        if (std::strcmp(l.name, name) == 0) {
            return l;
        }
    }
    throw std::runtime_error(name);
}

TEST(Element, TheV210PlacesAreGStreamers) {
    // The tests' own description of v210, against GStreamer's unpacking to 16-bit AYUV, where
    // pixel x carries chroma sample x / 2; odd widths end inside a group.
    std::mt19937 rng(12);
    const Layout& l = LayoutNamed("v210");
    const GstVideoFormatInfo* finfo = gst_video_format_get_info(GST_VIDEO_FORMAT_v210);
    for (int w : {12, 7, 1, 50}) {
        SCOPED_TRACE(w);
        const GstVideoInfo info = InfoOf(l, w, 2);
        const Frame in = RandomFrame(l, info, rng);
        std::vector<guint16> ayuv(4 * static_cast<std::size_t>(w));
        for (int y = 0; y < 2; ++y) {
            gpointer data[GST_VIDEO_MAX_PLANES] = {const_cast<std::uint8_t*>(in.bytes.data())};
            gint stride[GST_VIDEO_MAX_PLANES] = {info.stride[0]};
            finfo->unpack_func(finfo, GST_VIDEO_PACK_FLAG_NONE, ayuv.data(), data, stride, 0, y, w);
            for (int x = 0; x < w; ++x) {
                const guint16* px = ayuv.data() + 4 * x;
                ASSERT_EQ(px[1] >> 6, Get(in, l, 0, x, y)) << "Y at " << x << ", " << y;
                ASSERT_EQ(px[2] >> 6, Get(in, l, 1, x / 2, y)) << "Cb at " << x << ", " << y;
                ASSERT_EQ(px[3] >> 6, Get(in, l, 2, x / 2, y)) << "Cr at " << x << ", " << y;
            }
        }
    }
}

TEST(Element, TheMeasuringSeesEveryV210Sample) {
    // What auto offers the estimator: each component of a v210 frame in the working range, odd
    // widths' last group included.
    std::mt19937 rng(13);
    const Layout& l = LayoutNamed("v210");
    for (const auto& [w, h] : {std::pair{12, 3}, {7, 2}, {53, 4}}) {
        SCOPED_TRACE(Name(l, w, h));
        const GstVideoInfo info = InfoOf(l, w, h);
        const Frame in = RandomFrame(l, info, rng);
        GstBuffer* b = BufferOf(in, false);
        GstVideoFrame frame;
        ASSERT_TRUE(gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), b, GST_MAP_READ));
        for (int c = 0; c < 3; ++c) {
            std::vector<short> got;
            tav::gst::ComponentToWorking(frame, c, got);
            const int cw = CompWidth(l, c, w);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(cw) * h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < cw; ++x) {
                    ASSERT_EQ(got[static_cast<std::size_t>(y) * cw + x], tav::ToWorking(Get(in, l, c, x, y), 10))
                        << "component " << c << " (" << x << ", " << y << ")";
                }
            }
        }
        gst_video_frame_unmap(&frame);
        gst_buffer_unref(b);
    }
}

TEST(Element, APropertySetBetweenFramesAppliesFromTheNext) {
    std::mt19937 rng(7);
    const Layout& l = LayoutNamed("YUY2");
    const GstVideoInfo info = InfoOf(l, 32, 8);
    Settings s;
    Harness hs(s);
    hs.SetCaps(info);
    const Frame first = RandomFrame(l, info, rng);
    EXPECT_TRUE(SameSamples(l, hs.Run(first, info), first));
    s.top = {-6, 0, 5, 0};
    s.edge_fill = true;
    g_object_set(hs.h->element, "cb-h", -6, "cr-h", 5, "edge-fill", TRUE, nullptr);
    const Frame second = RandomFrame(l, info, rng);
    EXPECT_TRUE(SameSamples(l, hs.Run(second, info), Expected(l, second, s, false)));
}

TEST(Element, ControlledOffsetsFollowTheirControlSource) {
    std::mt19937 rng(8);
    const Layout& l = LayoutNamed("I420");
    const GstVideoInfo info = InfoOf(l, 24, 12);
    Harness hs(Settings{});
    GstControlSource* cs = gst_interpolation_control_source_new();
    g_object_set(cs, "mode", GST_INTERPOLATION_MODE_NONE, nullptr);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(cs), 0, 0.0);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(cs), GST_SECOND, 7.0);
    ASSERT_TRUE(gst_object_add_control_binding(
        GST_OBJECT(hs.h->element), gst_direct_control_binding_new_absolute(GST_OBJECT(hs.h->element), "cb-h", cs)));
    hs.SetCaps(info);
    for (GstClockTime t : {GstClockTime{0}, GstClockTime{GST_SECOND}}) {
        const Frame in = RandomFrame(l, info, rng);
        GstBuffer* b = BufferOf(in, false);
        GST_BUFFER_PTS(b) = t;
        GstBuffer* out = gst_harness_push_and_pull(hs.h, b);
        ASSERT_NE(out, nullptr);
        Settings s;
        s.top.cb_h = t == 0 ? 0 : 7;
        EXPECT_TRUE(SameSamples(l, FrameOf(out, info), Expected(l, in, s, false))) << "at " << t;
        gst_buffer_unref(out);
        int now = 0;
        g_object_get(hs.h->element, "cb-h", &now, nullptr);
        EXPECT_EQ(now, s.top.cb_h);
    }
    gst_object_unref(cs);
}

TEST(Element, OutOfRangeOffsetsAreHeldToTheRange) {
    Harness hs(Settings{});
    const struct {
        const char* property;
        int set, want;
    } cases[] = {{"cb-h", 200, 128}, {"cr-v", -129, -128}, {"cb-bottom-v", 1000000, 128}, {"cr-h", 128, 128},
                 {"cb-v", -128, -128}, {"cr-bottom-h", 5, 5}};
    for (const auto& c : cases) {
        g_object_set(hs.h->element, c.property, c.set, nullptr);
        int got = 0;
        g_object_get(hs.h->element, c.property, &got, nullptr);
        EXPECT_EQ(got, c.want) << c.property << " = " << c.set;
    }
    // As gst-launch sets them, from text.
    gst_util_set_object_arg(G_OBJECT(hs.h->element), "cb-h", "-300");
    int got = 0;
    g_object_get(hs.h->element, "cb-h", &got, nullptr);
    EXPECT_EQ(got, -128);
}

TEST(Element, CapsChangingMidStreamAreRenegotiated) {
    std::mt19937 rng(9);
    Settings s;
    s.top = {5, 3, -2, -7};
    Harness hs(s);
    for (const auto& [name, w, h] : {std::tuple{"I420", 32, 16}, {"YUY2", 17, 9}, {"I420", 9, 31}, {"Y444_10LE", 12, 6}}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(Name(l, w, h));
        const GstVideoInfo info = InfoOf(l, w, h);
        hs.SetCaps(info);
        const Frame in = RandomFrame(l, info, rng);
        EXPECT_TRUE(SameSamples(l, hs.Run(in, info), Expected(l, in, s, false)));
    }
}

TEST(Element, RefusesOtherCaps) {
    for (const char* caps : {"video/x-raw,format=RGB,width=16,height=8,framerate=25/1",
                             "video/x-raw,format=GRAY8,width=16,height=8,framerate=25/1",
                             "video/x-raw,format=AYUV,width=16,height=8,framerate=25/1",
                             "video/x-raw,format=v308,width=16,height=8,framerate=25/1",
                             "video/x-raw,format=P010_10LE,width=16,height=8,framerate=25/1",
                             "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved"}) {
        SCOPED_TRACE(caps);
        Harness hs(Settings{});
        GstCaps* c = gst_caps_from_string(caps);
        GstPad* sink = gst_element_get_static_pad(hs.h->element, "sink");
        EXPECT_FALSE(gst_pad_query_accept_caps(sink, c));
        gst_object_unref(sink);
        gst_harness_set_src_caps(hs.h, c);
        EXPECT_EQ(gst_harness_push(hs.h, gst_buffer_new_allocate(nullptr, 16 * 8 * 4, nullptr)),
                  GST_FLOW_NOT_NEGOTIATED);
    }
}

TEST(Element, AShortBufferIsAFlowErrorWithAMessage) {
    std::mt19937 rng(10);
    for (const char* name : {"I420", "YUY2", "NV12", "Y444_16LE"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        Harness hs(Settings{});
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(hs.h->element, bus);
        const GstVideoInfo info = InfoOf(l, 20, 10);
        hs.SetCaps(info);
        Frame in = RandomFrame(l, info, rng);
        in.bytes.resize(in.bytes.size() - 1);
        EXPECT_EQ(gst_harness_push(hs.h, BufferOf(in, false)), GST_FLOW_ERROR);
        EXPECT_EQ(gst_harness_buffers_received(hs.h), 0u);
        GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        ASSERT_NE(m, nullptr);
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &error, &debug);
        EXPECT_NE(std::string(error->message).find("smaller than its caps say"), std::string::npos) << error->message;
        EXPECT_NE(std::string(debug).find(std::to_string(in.bytes.size()) + " bytes"), std::string::npos) << debug;
        g_error_free(error);
        g_free(debug);
        gst_message_unref(m);
        gst_element_set_bus(hs.h->element, nullptr);
        gst_object_unref(bus);
        // A whole buffer after it goes through.
        in.bytes.resize(info.size);
        EXPECT_TRUE(SameSamples(l, hs.Run(in, info), in));
    }
}

TEST(Element, AutoOncePostsItsEstimateAndStops) {
    // The figures are the end-to-end test's business (against tavrelin estimate): here, the
    // measuring thread's hand-over, its message and the end of the stream, under the sanitizers.
    std::mt19937 rng(11);
    for (const char* name : {"YUY2", "I420_10LE", "NV12", "v210"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        Harness hs(Settings{});
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(hs.h->element, bus);
        gst_util_set_object_arg(G_OBJECT(hs.h->element), "auto", "once");
        g_object_set(hs.h->element, "auto-frames", 3, nullptr);
        const GstVideoInfo info = InfoOf(l, 96, 64, GST_VIDEO_INTERLACE_MODE_INTERLEAVED);
        hs.SetCaps(info);
        for (int i = 0; i < 5; ++i) {
            const Frame in = RandomFrame(l, info, rng);
            EXPECT_TRUE(SameSamples(l, hs.Run(in, info), in));  // offsets 0 until the estimate is in
        }
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        int messages = 0;
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            const GstStructure* st = gst_message_get_structure(m);
            if (gst_structure_has_name(st, "tavrelin-estimate")) {
                ++messages;
                int frames = 0, cb_h = 99;
                double confidence = -1;
                EXPECT_TRUE(gst_structure_get_int(st, "frames", &frames));
                EXPECT_TRUE(gst_structure_get_int(st, "cb-h", &cb_h));
                EXPECT_TRUE(gst_structure_get_double(st, "cb-h-confidence", &confidence));
                EXPECT_GE(frames, 1);
                EXPECT_LE(frames, 3);
                EXPECT_GE(confidence, 0.0);
                EXPECT_STREQ(gst_structure_get_string(st, "field"), messages == 1 ? "top" : "bottom");
            }
            gst_message_unref(m);
        }
        // Interlaced caps: a message for each field, once.
        EXPECT_EQ(messages, 2);
        gst_element_set_bus(hs.h->element, nullptr);
        gst_object_unref(bus);
    }
}

TEST(Element, PlanesWhoseRowsGoUpTheBufferAreHonoured) {
    // A video meta may give negative strides (the last row first in memory), which GStreamer
    // maps: 8-bit planes so laid out move as any others.
    std::mt19937 rng(6);
    for (const char* name : {"I420", "YV12", "Y42B", "Y41B", "Y444", "I420_10LE"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        const GstVideoInfo info = InfoOf(l, 21, 9);
        Frame in = RandomFrame(l, info, rng);
        for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
            const int rows = CompHeight(l, static_cast<int>(p), GST_VIDEO_INFO_HEIGHT(&info));
            in.info.offset[p] = info.offset[p] + static_cast<std::size_t>(rows - 1) * info.stride[p];
            in.info.stride[p] = -info.stride[p];
        }
        for (int c = 0; c < 3; ++c) {
            for (int y = 0; y < CompHeight(l, c, 9); ++y) {
                for (int x = 0; x < CompWidth(l, c, 21); ++x) {
                    Set(in, l, c, x, y, rng() & ((1u << l.bits) - 1));
                }
            }
        }
        for (const bool edge : {false, true}) {
            Settings s;
            s.top = {5, -6, -3, 9};
            s.edge_fill = edge;
            Harness hs(s);
            hs.SetCaps(info);
            EXPECT_TRUE(SameSamples(l, hs.Run(in, info, true), Expected(l, in, s, false)));
        }
    }
}

/// The displacement auto=once posts for a few frames of I420 whose chroma is the luma's pattern
/// sampled at each chroma sample's centre, under the given siting and caps' chroma-site: (h, v)
/// of Cb, luma pixels.
std::pair<double, double> PostedShift(const char* siting, GstVideoChromaSite site) {
    const Layout& l = LayoutNamed("I420");
    Harness hs(Settings{});
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(hs.h->element, bus);
    gst_util_set_object_arg(G_OBJECT(hs.h->element), "auto", "once");
    gst_util_set_object_arg(G_OBJECT(hs.h->element), "siting", siting);
    g_object_set(hs.h->element, "auto-frames", 3, nullptr);
    GstVideoInfo info = InfoOf(l, 160, 128);
    info.chroma_site = site;
    hs.SetCaps(info);
    std::mt19937 rng(5);
    for (int i = 0; i < 3; ++i) {
        Frame in = RandomFrame(l, info, rng);
        auto pattern = [i](double x, double y) {
            return 128 + 45 * std::sin(0.37 * x + 0.11 * y + i) + 35 * std::sin(0.23 * y - 0.07 * x) +
                   20 * std::sin(0.61 * x + 0.47 * y - i);
        };
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 160; ++x) {
                Set(in, l, 0, x, y, static_cast<unsigned>(std::lround(pattern(x, y))));
            }
        }
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 80; ++x) {
                const double v = pattern(2 * x + 0.5, 2 * y + 0.5) - 128;
                Set(in, l, 1, x, y, static_cast<unsigned>(std::lround(128 + 0.7 * v)));
                Set(in, l, 2, x, y, static_cast<unsigned>(std::lround(128 - 0.6 * v)));
            }
        }
        hs.Run(in, info);
    }
    EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
    std::pair<double, double> shift{99, 99};
    int messages = 0;
    while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
        const GstStructure* st = gst_message_get_structure(m);
        if (gst_structure_has_name(st, "tavrelin-estimate")) {
            ++messages;
            EXPECT_TRUE(gst_structure_get_double(st, "cb-h-shift", &shift.first));
            EXPECT_TRUE(gst_structure_get_double(st, "cb-v-shift", &shift.second));
        }
        gst_message_unref(m);
    }
    EXPECT_EQ(messages, 1);
    gst_element_set_bus(hs.h->element, nullptr);
    gst_object_unref(bus);
    return shift;
}

TEST(Element, SitingSetsTheGridTheMeasuringAssumes) {
    // The chroma sits at the centre of its 2x2 luma: measured so, it has not moved; taken to sit
    // on the first luma sample, it reads half a pixel off on each axis so taken.
    const auto centre = PostedShift("centre", GST_VIDEO_CHROMA_SITE_COSITED);
    const auto cosited = PostedShift("cosited", GST_VIDEO_CHROMA_SITE_JPEG);
    const auto topleft = PostedShift("topleft", GST_VIDEO_CHROMA_SITE_JPEG);
    EXPECT_NEAR(centre.first, 0.0, 0.05);
    EXPECT_NEAR(centre.second, 0.0, 0.05);
    EXPECT_NEAR(std::abs(cosited.first - centre.first), 0.5, 0.05);
    EXPECT_NEAR(cosited.second, centre.second, 0.05);
    EXPECT_NEAR(std::abs(topleft.first - centre.first), 0.5, 0.05);
    EXPECT_NEAR(std::abs(topleft.second - centre.second), 0.5, 0.05);
    EXPECT_NEAR(topleft.first, cosited.first, 0.05);
    // auto takes the caps' chroma-site: centred (jpeg), cosited both ways, or cosited across
    // (mpeg2); the same grid gives the same frames' figures to the bit.
    EXPECT_EQ(PostedShift("auto", GST_VIDEO_CHROMA_SITE_JPEG), centre);
    EXPECT_EQ(PostedShift("auto", GST_VIDEO_CHROMA_SITE_COSITED), topleft);
    EXPECT_EQ(PostedShift("auto", GST_VIDEO_CHROMA_SITE_MPEG2), cosited);
}

/// A frame of one of two shots, each of its own picture, whose chroma (Cb, and Cr against it)
/// is the shot's luma displaced `shift` luma pixels to the right; frame i of a shot drifts a
/// little, as a shot's frames do.
Frame ShotFrame(const Layout& l, const GstVideoInfo& info, int shot, int i, double shift) {
    auto pattern = [shot, i](double x, double y) {
        const double t = 0.3 * i;
        return shot == 0 ? 128 + 45 * std::sin(0.37 * x + 0.11 * y + t) + 35 * std::sin(0.23 * y - 0.07 * x) +
                               20 * std::sin(0.61 * x + 0.47 * y - t)
                         : 90 + 35 * std::sin(0.29 * x - 0.17 * y + t) + 25 * std::sin(0.41 * y + 0.13 * x) +
                               20 * std::sin(0.53 * x - 0.31 * y - t);
    };
    Frame f{info, std::vector<std::uint8_t>(info.size)};
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    const double scale = 1 << (l.bits - 8);
    auto sample = [scale](double v) { return static_cast<unsigned>(std::lround(scale * std::clamp(v, 0.0, 255.0))); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Set(f, l, 0, x, y, sample(pattern(x, y)));
        }
    }
    for (int y = 0; y < CompHeight(l, 1, h); ++y) {
        for (int x = 0; x < CompWidth(l, 1, w); ++x) {
            // Centred among the luma samples it covers.
            const double v = pattern(l.fx * x + 0.5 * (l.fx - 1) - shift, l.fy * y + 0.5 * (l.fy - 1)) - 128;
            Set(f, l, 1, x, y, sample(128 + 0.7 * v));
            Set(f, l, 2, x, y, sample(128 - 0.6 * v));
        }
    }
    return f;
}

/// A tavrelin-estimate message's shot and Cb, Cr displacements across.
struct Posted {
    int shot = -1;
    double cb = 99, cr = 99;
};

std::vector<Posted> PoppedEstimates(GstBus* bus, GstClockTime wait = 0) {
    std::vector<Posted> out;
    while (GstMessage* m = gst_bus_timed_pop_filtered(bus, out.empty() ? wait : 0, GST_MESSAGE_ELEMENT)) {
        const GstStructure* st = gst_message_get_structure(m);
        if (gst_structure_has_name(st, "tavrelin-estimate")) {
            Posted p;
            EXPECT_TRUE(gst_structure_get_int(st, "shot", &p.shot));
            EXPECT_TRUE(gst_structure_get_double(st, "cb-h-shift", &p.cb));
            EXPECT_TRUE(gst_structure_get_double(st, "cr-h-shift", &p.cr));
            out.push_back(p);
        }
        gst_message_unref(m);
    }
    return out;
}

/// The two shots' chroma displacements, luma pixels to the right, and the offsets undoing them.
constexpr double kShiftA = 1.25, kShiftB = -1.0;
constexpr int kOffsetA = -5, kOffsetB = 4;

int OffsetInForce(GstHarness* h, const char* name) {
    int v = 99;
    g_object_get(h->element, name, &v, nullptr);
    return v;
}

/// A harness measuring in `mode` with pools of `pool` frames, its bus watched, negotiated for
/// 160x128 frames of a layout with centred chroma, as the shot tests below draw them.
struct Measuring {
    Harness hs{Settings{}};
    GstBus* bus = gst_bus_new();
    GstVideoInfo info;

    Measuring(const Layout& l, const char* mode, int pool) : info(InfoOf(l, 160, 128)) {
        gst_element_set_bus(hs.h->element, bus);
        gst_util_set_object_arg(G_OBJECT(hs.h->element), "auto", mode);
        g_object_set(hs.h->element, "auto-frames", pool, nullptr);
        info.chroma_site = GST_VIDEO_CHROMA_SITE_JPEG;
        hs.SetCaps(info);
    }
    ~Measuring() {
        gst_element_set_bus(hs.h->element, nullptr);
        gst_object_unref(bus);
    }
    Measuring(const Measuring&) = delete;
    Measuring& operator=(const Measuring&) = delete;
};

TEST(Element, AutoOnceMeasuresTheShotItEndsIn) {
    // The first shot is cut with less than half its pool: the pool starts again after the cut,
    // so that the estimate is the second shot's alone, whatever frames the measuring dropped.
    for (const char* name : {"I420", "YUY2", "I422_10LE", "v210"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        Measuring m(l, "once", 8);
        Harness& hs = m.hs;
        GstBus* bus = m.bus;
        const GstVideoInfo& info = m.info;
        for (int i = 0; i < 8; ++i) {
            hs.Run(i < 3 ? ShotFrame(l, info, 0, i, kShiftA) : ShotFrame(l, info, 1, i, kShiftB), info);
        }
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        const std::vector<Posted> posted = PoppedEstimates(bus);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].shot, 1);
        EXPECT_NEAR(posted[0].cb, kShiftB, 0.15);
        EXPECT_NEAR(posted[0].cr, kShiftB, 0.15);
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), kOffsetB);
        EXPECT_EQ(OffsetInForce(hs.h, "cr-h"), kOffsetB);
    }
}

TEST(Element, AutoOnceSettlesOnAShotThatEndsWithHalfAPool) {
    // A live capture whose shots are all shorter than a pool: a shot cut with half a pool
    // measured or more settles `once` where it decides every axis, as the end of the stream
    // would; the shots after it are not measured.
    for (const char* name : {"I420", "UYVY"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        Measuring m(l, "once", 12);
        Harness& hs = m.hs;
        GstBus* bus = m.bus;
        const GstVideoInfo& info = m.info;
        // Paced, so that the measuring keeps up with the first shot (a frame it drops is not
        // in the pool) and the cut finds more than half a pool measured.
        for (int i = 0; i < 10; ++i) {
            hs.Run(ShotFrame(l, info, 0, i, kShiftA), info);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        for (int i = 0; i < 10; ++i) {
            hs.Run(ShotFrame(l, info, 1, i, kShiftB), info);
        }
        std::vector<Posted> posted = PoppedEstimates(bus, 60 * GST_SECOND);
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        for (const Posted& p : PoppedEstimates(bus)) {
            posted.push_back(p);
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].shot, 0);
        EXPECT_NEAR(posted[0].cb, kShiftA, 0.15);
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), kOffsetA);
        EXPECT_EQ(OffsetInForce(hs.h, "cr-h"), kOffsetA);
    }
}

TEST(Element, AutoContinuousFollowsEachShotWithoutBlendingThem) {
    for (const char* name : {"I420", "UYVY", "v210"}) {
        const Layout& l = LayoutNamed(name);
        SCOPED_TRACE(name);
        Measuring m(l, "continuous", 3);
        Harness& hs = m.hs;
        GstBus* bus = m.bus;
        const GstVideoInfo& info = m.info;
        // The first shot: more frames than a pool, pushed faster than they are measured. Its
        // estimate is waited for (the queue holds enough of its frames for one pool).
        for (int i = 0; i < 8; ++i) {
            hs.Run(ShotFrame(l, info, 0, i, kShiftA), info);
        }
        std::vector<Posted> posted = PoppedEstimates(bus, 60 * GST_SECOND);
        ASSERT_GE(posted.size(), 1u);
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), kOffsetA);
        // The second shot's first frame: the offsets in force are still the first shot's,
        // until a pool of the new shot says otherwise.
        const Frame first = ShotFrame(l, info, 1, 0, kShiftB);
        hs.Run(first, info);
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), kOffsetA);
        EXPECT_EQ(OffsetInForce(hs.h, "cr-h"), kOffsetA);
        for (int i = 1; i < 8; ++i) {
            hs.Run(ShotFrame(l, info, 1, i, kShiftB), info);
        }
        for (const Posted& p : PoppedEstimates(bus, 60 * GST_SECOND)) {
            posted.push_back(p);
        }
        // No estimate mixes the shots: each is its own shot's displacement.
        for (const Posted& p : posted) {
            SCOPED_TRACE("shot " + std::to_string(p.shot));
            ASSERT_TRUE(p.shot == 0 || p.shot == 1);
            EXPECT_NEAR(p.cb, p.shot == 0 ? kShiftA : kShiftB, 0.15);
            EXPECT_NEAR(p.cr, p.shot == 0 ? kShiftA : kShiftB, 0.15);
        }
        EXPECT_EQ(posted.back().shot, 1);
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), kOffsetB);
        EXPECT_EQ(OffsetInForce(hs.h, "cr-h"), kOffsetB);
        // And a frame now comes out moved by them.
        Settings s;
        s.top = {kOffsetB, 0, kOffsetB, 0};
        EXPECT_TRUE(SameSamples(l, hs.Run(first, info), Expected(l, first, s, false)));
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        for (const Posted& p : PoppedEstimates(bus)) {
            EXPECT_EQ(p.shot, 1);
            EXPECT_NEAR(p.cb, kShiftB, 0.15);
        }
    }
}

TEST(Element, APoolOfFramesMeasuredBeforeItsSettingsChangedIsNotUsed) {
    // The pool closes at the end of the stream, after the change: with `auto` off the offsets
    // stay as they are, and a pool measured under other settings says nothing of the new ones.
    const struct {
        const char* mode;
        const char* property;
        const char* value;
    } cases[] = {
        {"once", "auto", "off"},
        {"continuous", "auto", "off"},
        {"once", "siting", "cosited"},
        {"continuous", "auto-frames", "10"},
        {"once", "auto", "once"},
    };
    const Layout& l = LayoutNamed("I420");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", then " + c.property + "=" + c.value);
        Measuring m(l, c.mode, 5);
        Harness& hs = m.hs;
        GstBus* bus = m.bus;
        const GstVideoInfo& info = m.info;
        for (int i = 0; i < 3; ++i) {
            hs.Run(ShotFrame(l, info, 0, i, kShiftA), info);
        }
        gst_util_set_object_arg(G_OBJECT(hs.h->element), c.property, c.value);
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        EXPECT_TRUE(PoppedEstimates(bus).empty());
        EXPECT_EQ(OffsetInForce(hs.h, "cb-h"), 0);
        EXPECT_EQ(OffsetInForce(hs.h, "cr-h"), 0);
    }
}

/// A bus whose sync handler sets the element to `target` on the first estimate it sees, from
/// whichever thread posts it, as an application may.
struct StateOnEstimate {
    StateOnEstimate(GstElement* e, GstState t) : element(e), target(t) {}
    GstElement* element;
    GstState target;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;

    static GstBusSyncReply Handle(GstBus*, GstMessage* m, gpointer data) {
        auto* self = static_cast<StateOnEstimate*>(data);
        const GstStructure* st = gst_message_get_structure(m);
        if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT || !gst_structure_has_name(st, "tavrelin-estimate")) {
            return GST_BUS_PASS;
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            if (self->done) {
                return GST_BUS_PASS;
            }
        }
        const GstStateChangeReturn r = gst_element_set_state(self->element, self->target);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->result = r;
        self->done = true;
        self->changed.notify_all();
        return GST_BUS_PASS;
    }
};

TEST(Element, AnApplicationMayChangeTheStateOnAnEstimate) {
    // The measuring thread posts its estimate, mid-stream or while the end of the stream waits
    // for it; a sync handler then stops the element from that very thread.
    const struct {
        const char* mode;
        int pool, frames;
        bool eos;
        GstState target;
    } cases[] = {
        {"continuous", 3, 8, false, GST_STATE_NULL},
        {"continuous", 3, 8, false, GST_STATE_READY},
        {"once", 3, 8, false, GST_STATE_NULL},
        {"once", 20, 4, true, GST_STATE_NULL},
        {"continuous", 20, 4, true, GST_STATE_READY},
    };
    const Layout& l = LayoutNamed("I420");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.eos ? " at the end, to " : " mid-stream, to ") +
                     gst_element_state_get_name(c.target));
        Harness hs(Settings{});
        StateOnEstimate on{hs.h->element, c.target};
        GstBus* bus = gst_bus_new();
        gst_bus_set_sync_handler(bus, StateOnEstimate::Handle, &on, nullptr);
        gst_element_set_bus(hs.h->element, bus);
        gst_util_set_object_arg(G_OBJECT(hs.h->element), "auto", c.mode);
        g_object_set(hs.h->element, "auto-frames", c.pool, nullptr);
        GstVideoInfo info = InfoOf(l, 160, 128);
        info.chroma_site = GST_VIDEO_CHROMA_SITE_JPEG;
        hs.SetCaps(info);
        for (int i = 0; i < c.frames; ++i) {
            GstBuffer* b = BufferOf(ShotFrame(l, info, 0, i, kShiftA), false);
            // Once the element has been stopped the harness gets no more frames back.
            if (gst_harness_push(hs.h, b) == GST_FLOW_OK) {
                if (GstBuffer* out = gst_harness_try_pull(hs.h)) {
                    gst_buffer_unref(out);
                }
            }
        }
        if (c.eos) {
            gst_harness_push_event(hs.h, gst_event_new_eos());
        }
        {
            std::unique_lock<std::mutex> lock(on.mutex);
            ASSERT_TRUE(on.changed.wait_for(lock, std::chrono::seconds(60), [&] { return on.done; }));
        }
        EXPECT_EQ(on.result, GST_STATE_CHANGE_SUCCESS);
        GstState state = GST_STATE_VOID_PENDING;
        EXPECT_EQ(gst_element_get_state(hs.h->element, &state, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(state, c.target);
        // And the element is whole: played again, it moves frames and measures anew.
        gst_element_set_bus(hs.h->element, nullptr);
        gst_object_unref(bus);
        bus = gst_bus_new();
        gst_element_set_bus(hs.h->element, bus);
        gst_harness_play(hs.h);
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_stream_start("again")));
        hs.SetCaps(info);
        g_object_set(hs.h->element, "cb-h", 0, "cr-h", 0, nullptr);
        gst_util_set_object_arg(G_OBJECT(hs.h->element), "auto", "once");
        g_object_set(hs.h->element, "auto-frames", 3, nullptr);
        for (int i = 0; i < 3; ++i) {
            const Frame in = ShotFrame(l, info, 0, i, kShiftA);
            EXPECT_TRUE(SameSamples(l, hs.Run(in, info), in));
        }
        EXPECT_TRUE(gst_harness_push_event(hs.h, gst_event_new_eos()));
        EXPECT_EQ(PoppedEstimates(bus, 60 * GST_SECOND).size(), 1u);
        gst_element_set_bus(hs.h->element, nullptr);
        gst_object_unref(bus);
    }
}

TEST(AutoMeasure, APoolHoldsItsFramesOfOneKind) {
    // A mixed stream turning interlaced: the frames measured whole leave the pool, and the pool
    // of fields closes over as many frames as asked for.
    constexpr int kW = 160, kH = 128, kPool = 4;
    std::mutex mutex;
    std::vector<tav::gst::Measured> results;
    tav::gst::AutoMeasure measure([&](const tav::gst::Measured& m) {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(m);
        return true;
    });
    measure.Restart(tav::estimate::ChromaGrid{2, 2, 0, 0}, kPool);
    auto frame = [](int i, bool by_fields) {
        return [i, by_fields](tav::gst::WorkingPlanes& p) {
            p.w = kW;
            p.h = kH;
            p.cw = kW / 2;
            p.ch = kH / 2;
            p.by_fields = by_fields;
            p.y.resize(kW * kH);
            p.cb.resize(p.cw * p.ch);
            p.cr.resize(p.cw * p.ch);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    p.y[y * kW + x] = static_cast<short>(6000 * std::sin(0.21 * x + 0.13 * y + 0.3 * i) +
                                                         3000 * std::sin(0.37 * y - 0.11 * x));
                }
            }
            for (int y = 0; y < p.ch; ++y) {
                for (int x = 0; x < p.cw; ++x) {
                    p.cb[y * p.cw + x] = static_cast<short>(p.y[2 * y * kW + 2 * x] / 2);
                    p.cr[y * p.cw + x] = static_cast<short>(-p.cb[y * p.cw + x]);
                }
            }
        };
    };
    auto results_now = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    };
    // One frame at a time, each waited for until it is measured.
    for (int i = 0; i < 2 + kPool; ++i) {
        const int pooled = measure.Pooled();
        const std::size_t closed = results_now();
        ASSERT_TRUE(measure.Offer(frame(i, i >= 2)));
        while (measure.Pooled() == pooled && results_now() == closed) {
            std::this_thread::yield();
        }
        if (i + 1 < 2 + kPool) {
            EXPECT_EQ(results_now(), 0u) << "after frame " << i;
        }
    }
    // The last frame closes the pool: its result is on its way.
    for (int i = 0; i < 60000 && results_now() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].by_fields);
    EXPECT_EQ(results[0].field[0].frames, kPool);
    EXPECT_EQ(results[0].field[1].frames, kPool);
}

TEST(AutoMeasure, AResultKnowsWhetherItsPoolIsStillTheOneAskedFor) {
    // The result is handed over without the lock; a restart or a cut the streaming thread makes
    // before the result is put in force shows in it, however late done gets to look.
    constexpr int kW = 64, kH = 64;
    const auto frame = [](tav::gst::WorkingPlanes& p) {
        p.w = kW;
        p.h = kH;
        p.cw = kW / 2;
        p.ch = kH / 2;
        p.y.resize(kW * kH);
        p.cb.assign(p.cw * p.ch, 0);
        p.cr.assign(p.cw * p.ch, 0);
        for (int i = 0; i < kW * kH; ++i) {
            p.y[i] = static_cast<short>(4000 * std::sin(0.7 * i));
        }
    };
    for (const char* meanwhile : {"nothing", "restart", "cut", "stop"}) {
        SCOPED_TRACE(meanwhile);
        std::mutex mutex;
        std::condition_variable cv;
        bool in_done = false, go = false;
        int current = -1;
        tav::gst::AutoMeasure measure([&](const tav::gst::Measured& m) {
            std::unique_lock<std::mutex> lock(mutex);
            in_done = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
            current = m.Current() ? 1 : 0;
            cv.notify_all();
            return true;
        });
        const tav::estimate::ChromaGrid grid{2, 2, 0, 0};
        measure.Restart(grid, 1);
        ASSERT_TRUE(measure.Offer(frame));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return in_done; }));
        if (std::string(meanwhile) == "restart") {
            measure.Restart(grid, 1);
        } else if (std::string(meanwhile) == "cut") {
            measure.Cut();
        } else if (std::string(meanwhile) == "stop") {
            measure.Stop();
        }
        go = true;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return current >= 0; }));
        EXPECT_EQ(current, std::string(meanwhile) == "nothing" ? 1 : 0);
    }
}

TEST(AutoMeasure, ACutClosesAPoolOfAtLeastTheFramesAsked) {
    constexpr int kW = 64, kH = 64, kPool = 10;
    const auto frame = [](tav::gst::WorkingPlanes& p) {
        p.w = kW;
        p.h = kH;
        p.cw = kW / 2;
        p.ch = kH / 2;
        p.y.resize(kW * kH);
        p.cb.assign(p.cw * p.ch, 0);
        p.cr.assign(p.cw * p.ch, 0);
        for (int i = 0; i < kW * kH; ++i) {
            p.y[i] = static_cast<short>(4000 * std::sin(0.7 * i));
        }
    };
    const struct {
        int measured, keep;
        bool closed;
    } cases[] = {{5, 6, false}, {6, 6, true}, {9, 6, true}, {6, 0, false}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.measured) + " measured, keep " + std::to_string(c.keep));
        std::mutex mutex;
        std::vector<tav::gst::Measured> results;
        tav::gst::AutoMeasure measure([&](const tav::gst::Measured& m) {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(m);
            return true;
        });
        measure.Restart(tav::estimate::ChromaGrid{2, 2, 0, 0}, kPool);
        for (int i = 0; i < c.measured; ++i) {
            ASSERT_TRUE(measure.Offer(frame));
            while (measure.Pooled() < i + 1) {
                std::this_thread::yield();
            }
        }
        measure.Cut(c.keep);
        measure.Finish();  // waits for a pool the cut closes; the new one holds nothing
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(results.size(), c.closed ? 1u : 0u);
        if (c.closed) {
            EXPECT_TRUE(results[0].cut);
            EXPECT_TRUE(results[0].Current());
            EXPECT_EQ(results[0].field[0].frames, c.measured);
        }
    }
}

TEST(AutoMeasure, FramesAreHandedOverWhileAPoolCloses) {
    // Closing a pool weighs all its frames' evidence again, many times as long as measuring a
    // frame; the streaming thread hands frames over meanwhile (taken or dropped), never waits.
    constexpr int kW = 720, kH = 480, kPool = 20;
    std::atomic<long> offers{0}, offers_at_result{-1};
    tav::gst::AutoMeasure measure([&](const tav::gst::Measured&) {
        offers_at_result = offers.load();
        return true;
    });
    measure.Restart(tav::estimate::ChromaGrid{2, 1, 0, 0}, kPool);
    auto frame = [](int i) {
        return [i](tav::gst::WorkingPlanes& p) {
            p.w = kW;
            p.h = kH;
            p.cw = kW / 2;
            p.ch = kH;
            p.y.resize(kW * kH);
            p.cb.resize(p.cw * kH);
            p.cr.resize(p.cw * kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    p.y[y * kW + x] = static_cast<short>(6000 * std::sin(0.05 * x + 0.03 * y + 0.1 * i) +
                                                         3000 * std::sin(0.17 * y - 0.11 * x));
                }
                for (int x = 0; x < p.cw; ++x) {
                    p.cb[y * p.cw + x] = static_cast<short>(p.y[y * kW + 2 * x] / 2);
                    p.cr[y * p.cw + x] = static_cast<short>(-p.cb[y * p.cw + x]);
                }
            }
        };
    };
    for (int i = 0; i < kPool - 1; ++i) {
        ASSERT_TRUE(measure.Offer(frame(i)));
        while (measure.Pooled() < i + 1) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(measure.Offer(frame(kPool - 1)));
    // The last frame measured, the pool closes (its count back to 0).
    while (measure.Pooled() == kPool - 1) {
        std::this_thread::yield();
    }
    const auto small = [](tav::gst::WorkingPlanes& p) {
        p.w = p.h = p.cw = p.ch = 1;
        p.y.assign(1, 0);
        p.cb.assign(1, 0);
        p.cr.assign(1, 0);
    };
    while (offers_at_result.load() < 0) {
        measure.Offer(small);
        ++offers;
    }
    EXPECT_GE(offers_at_result.load(), 100);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gst_init(&argc, &argv);
    if (!tav_gst_register_element(nullptr)) {
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
