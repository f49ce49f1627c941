#include "gst/chroma_move.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shift/copy_bytes.h"
#include "shift/split.h"
#include "shift/working.h"

namespace tav::gst {

namespace {

constexpr GstVideoFormat kFormats[] = {
    GST_VIDEO_FORMAT_I420,      GST_VIDEO_FORMAT_YV12,      GST_VIDEO_FORMAT_Y42B,      GST_VIDEO_FORMAT_Y41B,
    GST_VIDEO_FORMAT_Y444,      GST_VIDEO_FORMAT_NV12,      GST_VIDEO_FORMAT_NV21,      GST_VIDEO_FORMAT_NV16,
    GST_VIDEO_FORMAT_YUY2,      GST_VIDEO_FORMAT_UYVY,      GST_VIDEO_FORMAT_YVYU,      GST_VIDEO_FORMAT_I420_10LE,
    GST_VIDEO_FORMAT_I422_10LE, GST_VIDEO_FORMAT_Y444_10LE, GST_VIDEO_FORMAT_I420_12LE, GST_VIDEO_FORMAT_I422_12LE,
    GST_VIDEO_FORMAT_Y444_12LE, GST_VIDEO_FORMAT_Y444_16LE,
};

/// Rows of each field of a plane `rows` high: the top field takes the extra row of an odd
/// height.
int FieldRows(int rows, int field) { return field == 0 ? (rows + 1) / 2 : rows / 2; }

/// One component of a mapped frame, as rows of samples `step` bytes apart.
struct Component {
    std::uint8_t* data;
    int row_stride;
    int step;
    int width;
    int height;
    int bits;

    Component(const GstVideoFrame& f, int c)
        : data(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&f, c))),
          row_stride(GST_VIDEO_FRAME_COMP_STRIDE(&f, c)),
          step(GST_VIDEO_FRAME_COMP_PSTRIDE(&f, c)),
          width(GST_VIDEO_FRAME_COMP_WIDTH(&f, c)),
          height(GST_VIDEO_FRAME_COMP_HEIGHT(&f, c)),
          bits(GST_VIDEO_FRAME_COMP_DEPTH(&f, c)) {}

    int Bytes() const { return bits > 8 ? 2 : 1; }
    std::uint8_t* Row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * row_stride; }
};

void ToWorking(const Component& c, const std::uint8_t* plain, short* out) {
    const std::size_t n = static_cast<std::size_t>(c.width);
    if (c.Bytes() == 1) {
        RowToWorking8(plain, out, n);
    } else {
        RowToWorking16(plain, out, n, c.bits);
    }
}

void FromWorking(const Component& c, const short* in, std::uint8_t* plain) {
    const std::size_t n = static_cast<std::size_t>(c.width);
    if (c.Bytes() == 1) {
        RowFromWorking8(in, plain, n);
    } else {
        RowFromWorking16(in, plain, n, c.bits);
    }
}

/// Cb and Cr of one interleaved row: n groups of `step` bytes, Cb at byte cb of each group and
/// Cr at byte cr, the other bytes luma (or none, for step 2). The samples are 8-bit, so the
/// conversion to and from the working range (shift/working.h) is taken into the gathering and
/// scattering, which then read and write each row once.
struct Pairs {
    int step;
    int cb;
    int cr;
};

#if defined(__SSE2__)
// Sixteen groups a step, read and written whole, so a step never leaves the row.

/// RowToWorking8 of the byte at `at` of each group: moved to the top of its lane, it is already
/// (v - 128) * 256 but for the top bit.
std::size_t GatherSse2(const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    if (step == 2) {
        const __m128i up = _mm_cvtsi32_si128(8 - 8 * at);
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xff00));
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 2; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16 * k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8 * k),
                                 _mm_xor_si128(_mm_and_si128(_mm_sll_epi16(v, up), high), flip));
            }
        }
    } else if (step == 4) {
        const __m128i up = _mm_cvtsi32_si128(24 - 8 * at);
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xff000000u));
        for (; i + 16 <= n; i += 16) {
            __m128i t[4];
            for (int k = 0; k < 4; ++k) {
                // The byte alone at the top, then down to the low half with its sign, which
                // packs keeps as it is.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i + 16 * k));
                t[k] = _mm_srai_epi32(_mm_and_si128(_mm_sll_epi32(v, up), top), 16);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi32(t[0], t[1]), flip));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_xor_si128(_mm_packs_epi32(t[2], t[3]), flip));
        }
    }
    return i;
}

/// RowFromWorking8 in 16-bit lanes: with u = s + 32768, (u + 128) >> 8 held to 255 is the
/// saturating add's high byte.
inline __m128i FromWorking8x8(const short* in) {
    const __m128i u = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                    _mm_set1_epi16(static_cast<short>(0x8000)));
    return _mm_srli_epi16(_mm_adds_epu16(u, _mm_set1_epi16(0x80)), 8);
}

std::size_t ScatterSse2(const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row, std::size_t n,
                        Pairs p) {
    const __m128i shift_cb = _mm_cvtsi32_si128(8 * p.cb), shift_cr = _mm_cvtsi32_si128(8 * p.cr);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    if (p.step == 2) {
        // The group is Cb and Cr alone: nothing of the row is kept.
        for (; i + 8 <= n; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i),
                             _mm_or_si128(_mm_sll_epi16(FromWorking8x8(cb + i), shift_cb),
                                          _mm_sll_epi16(FromWorking8x8(cr + i), shift_cr)));
        }
    } else if (p.step == 4) {
        const __m128i keep =
            _mm_set1_epi32(static_cast<int>(~((0xffu << (8 * p.cb)) | (0xffu << (8 * p.cr)))));
        for (; i + 8 <= n; i += 8) {
            const __m128i b = FromWorking8x8(cb + i), r = FromWorking8x8(cr + i);
            for (int k = 0; k < 2; ++k) {
                const __m128i b32 = k ? _mm_unpackhi_epi16(b, zero) : _mm_unpacklo_epi16(b, zero);
                const __m128i r32 = k ? _mm_unpackhi_epi16(r, zero) : _mm_unpacklo_epi16(r, zero);
                const __m128i y =
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * i + 16 * k)), keep);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i + 16 * k),
                                 _mm_or_si128(y, _mm_or_si128(_mm_sll_epi32(b32, shift_cb), _mm_sll_epi32(r32, shift_cr))));
            }
        }
    }
    return i;
}
#else
std::size_t GatherSse2(const std::uint8_t*, short*, std::size_t, int, int) { return 0; }
std::size_t ScatterSse2(const short*, const short*, const std::uint8_t*, std::uint8_t*, std::size_t, Pairs) { return 0; }
#endif

/// The byte at `at` of each of the n groups of `step` bytes of an interleaved row, in the
/// working range.
void Gather(const std::uint8_t* row, short* out, std::size_t n, int step, int at) {
    for (std::size_t i = GatherSse2(row, out, n, step, at); i < n; ++i) {
        out[i] = tav::ToWorking(row[i * step + at], 8);
    }
}

/// Writes the n groups of the output row: Cb and Cr from working rows and, in a packed row
/// (step 4), the luma bytes from the input row, so the output row is written once and read
/// never.
void Scatter(const short* cb, const short* cr, const std::uint8_t* luma, std::uint8_t* row, std::size_t n, Pairs p) {
    std::size_t i = ScatterSse2(cb, cr, luma, row, n, p);
    if (p.step == 4 && i < n) {
        std::memcpy(row + i * p.step, luma + i * p.step, (n - i) * p.step);
    }
    for (; i < n; ++i) {
        row[i * p.step + p.cb] = tav::FromWorking8(cb[i]);
        row[i * p.step + p.cr] = tav::FromWorking8(cr[i]);
    }
}

constexpr bool ValidFactor(int f) { return f == 1 || f == 2 || f == 4; }

/// A run of an output row's columns that lies in one horizontal band.
struct Run {
    int x0;
    int n;
    AxisSource col;
};

/// How one chroma plane (or one field of it) is moved: the planar pass's plan of both axes and
/// the runs every row splits into.
struct PlaneMove {
    bool still;  ///< both offsets 0: every sample keeps its place
    AxisPlan across;
    AxisPlan down;
    int divisor;
    int run_count;
    Run runs[3];
};

PlaneMove PlanMove(int offset_h, int offset_v, int fx, int fy, BorderFill fill, int w, int rows) {
    PlaneMove m{};
    m.still = ClampOffset(offset_h) == 0 && ClampOffset(offset_v) == 0;
    m.across = PlanAxis(offset_h, 4 * fx, w);
    m.down = PlanAxis(offset_v, 4 * fy, rows);
    m.divisor = m.across.d * m.down.d;
    const int cuts[4] = {0, m.across.bands.body_begin, m.across.bands.body_end, w};
    for (int i = 0; i < 3; ++i) {
        if (cuts[i + 1] > cuts[i]) {
            m.runs[m.run_count++] = {cuts[i], cuts[i + 1] - cuts[i], SourceAt(m.across, fill, cuts[i])};
        }
    }
    return m;
}

// Source rows held per component. A row reads at most two source rows, two rows (or, by
// fields, four) apart; eight slots indexed by the row's low bits keep both of every field's
// pair while the rows after it reuse them.
constexpr int kSlots = 8;

}  // namespace

void ComponentToWorking(const GstVideoFrame& frame, int comp, std::vector<short>& out) {
    const Component y(frame, comp);
    const std::size_t w = static_cast<std::size_t>(y.width);
    out.resize(w * static_cast<std::size_t>(y.height));
    std::vector<std::uint8_t> plain;
    if (y.step != y.Bytes()) {
        plain.resize(w);
    }
    for (int r = 0; r < y.height; ++r) {
        const std::uint8_t* row = y.Row(r);
        if (!plain.empty()) {
            // Interleaved 8-bit samples: one byte of each group.
            for (std::size_t i = 0; i < w; ++i) {
                plain[i] = row[i * y.step];
            }
            row = plain.data();
        }
        ToWorking(y, row, out.data() + r * w);
    }
}

bool Supported(GstVideoFormat format) {
    for (GstVideoFormat f : kFormats) {
        if (f == format) {
            return true;
        }
    }
    return false;
}

bool ChromaMover::Move(const GstVideoFrame& in, GstVideoFrame& out, const MoveSettings& settings,
                       PlaneRowKernel row) {
    const GstVideoFormatInfo* info = in.info.finfo;
    const Component from[2] = {Component(in, 1), Component(in, 2)};
    const Component to[2] = {Component(out, 1), Component(out, 2)};
    const int w = from[0].width, h = from[0].height;
    const guint luma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 0), chroma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 1);
    // Cb and Cr interleaved in one plane (semi-planar, or packed with luma), 8 bits each.
    const bool paired = chroma_plane == GST_VIDEO_FORMAT_INFO_PLANE(info, 2);
    const Pairs pairs{from[0].step, static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 1)),
                      static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 2))};
    if (paired ? from[0].Bytes() != 1 || from[1].step != pairs.step || (pairs.step != 2 && pairs.step != 4)
               : from[0].step != from[0].Bytes() || from[1].step != from[1].Bytes()) {
        return false;
    }
    int fx[2], fy[2];
    for (int c = 0; c < 2; ++c) {
        fx[c] = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(info, c + 1);
        fy[c] = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(info, c + 1);
        if (!ValidFactor(fx[c]) || !ValidFactor(fy[c]) || to[c].width != w || to[c].height != h) {
            return false;
        }
    }
    // In a packed layout the luma's plane holds the chroma too: its rows are written with the
    // chroma. Elsewhere the luma plane is copied whole.
    const bool packed = chroma_plane == luma_plane;
    if (!packed && !gst_video_frame_copy_plane(&out, &in, luma_plane)) {
        return false;
    }
    if (w <= 0 || h <= 0) {
        return true;
    }
    if (row == nullptr) {
        row = ActivePlanarRowKernel();
    }
    // A field of a plane is every other row: the even rows belong to the top field, the odd
    // ones to the bottom, whatever the vertical subsampling.
    const bool by_fields = settings.by_fields;
    PlaneMove moves[2][2];
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
            const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
            moves[c][f] = PlanMove(c == 0 ? o.cb_h : o.cr_h, c == 0 ? o.cb_v : o.cr_v, fx[c], fy[c], settings.fill, w,
                                   by_fields ? FieldRows(h, f) : h);
        }
    }

    const std::size_t n = static_cast<std::size_t>(w);
    slots_.resize(2 * kSlots * n);
    tags_.assign(2 * kSlots, -1);
    moved_.resize(2 * n);
    const std::ptrdiff_t in_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, chroma_plane);
    const std::ptrdiff_t out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, chroma_plane);
    const auto* in_plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, chroma_plane));
    auto* out_plane = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, chroma_plane));
    const int at[2] = {pairs.cb, pairs.cr};

    // Row r of component c in the working range, converted on first use.
    auto source = [&](int c, int r) -> const short* {
        const int slot = c * kSlots + (r & (kSlots - 1));
        short* s = slots_.data() + static_cast<std::size_t>(slot) * n;
        if (tags_[slot] != r) {
            if (paired) {
                Gather(in_plane + r * in_stride, s, n, pairs.step, at[c]);
            } else {
                ToWorking(from[c], from[c].Row(r), s);
            }
            tags_[slot] = r;
        }
        return s;
    };

    for (int y = 0; y < h; ++y) {
        const int f = by_fields ? y & 1 : 0;
        const int j = by_fields ? y >> 1 : y;
        const std::uint8_t* in_row = in_plane + y * in_stride;
        std::uint8_t* out_row = out_plane + y * out_stride;
        if (paired && moves[0][f].still && moves[1][f].still) {
            // Neither component moves: the row's bytes, luma and all, are the output's.
            CopyBytes(out_row, in_row, n * static_cast<std::size_t>(pairs.step));
            continue;
        }
        const short* moved[2];
        for (int c = 0; c < 2; ++c) {
            const PlaneMove& m = moves[c][f];
            if (m.still && from[c].Bytes() == 1) {
                // 8-bit samples come back from the working range as they went in.
                if (paired) {
                    moved[c] = source(c, y);
                } else {
                    CopyBytes(to[c].Row(y), from[c].Row(y), n);
                }
                continue;
            }
            short* const dst = moved_.data() + static_cast<std::size_t>(c) * n;
            const AxisSource down = SourceAt(m.down, settings.fill, j);
            const int r0 = by_fields ? 2 * down.first + f : down.first;
            const short* a = source(c, r0);
            const short* b = down.w_second != 0 ? source(c, r0 + (by_fields ? 2 : 1)) : a;
            for (int k = 0; k < m.run_count; ++k) {
                const Run& run = m.runs[k];
                PlaneRowTaps taps{};
                taps.a = a + run.col.first;
                taps.b = b + run.col.first;
                taps.step = run.col.moves ? 1 : 0;
                taps.tap = run.col.w_second != 0 ? 1 : 0;
                taps.wa0 = down.w_first * run.col.w_first;
                taps.wa1 = down.w_first * run.col.w_second;
                taps.wb0 = down.w_second * run.col.w_first;
                taps.wb1 = down.w_second * run.col.w_second;
                taps.divisor = m.divisor;
                row(dst + run.x0, taps, run.n);
            }
            moved[c] = dst;
            if (!paired) {
                FromWorking(to[c], dst, to[c].Row(y));
            }
        }
        if (paired) {
            Scatter(moved[0], moved[1], in_row, out_row, n, pairs);
        }
    }
    return true;
}

}  // namespace tav::gst
