#include "gst/chroma_move.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shift/planar_pass.h"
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

/// Cb and Cr of one interleaved row: n groups of `step` bytes from `row`, Cb at byte cb of each
/// group and Cr at byte cr, the other bytes luma (or none, for step 2). Gathering and scattering
/// are moves of bytes; the conversion is the shared one, on the plain rows.
struct Pairs {
    int step;
    int cb;
    int cr;
};

#if defined(__SSE2__)
// Sixteen groups a step, read and written whole, so a step never leaves the row.
std::size_t GatherSse2(const std::uint8_t* row, std::uint8_t* cb, std::uint8_t* cr, std::size_t n, Pairs p) {
    const __m128i shift_cb = _mm_cvtsi32_si128(8 * p.cb), shift_cr = _mm_cvtsi32_si128(8 * p.cr);
    std::size_t i = 0;
    if (p.step == 2) {
        const __m128i low = _mm_set1_epi16(0x00ff);
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
            auto take = [&](__m128i shift) {
                return _mm_packus_epi16(_mm_and_si128(_mm_srl_epi16(a, shift), low),
                                        _mm_and_si128(_mm_srl_epi16(b, shift), low));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), take(shift_cb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), take(shift_cr));
        }
    } else if (p.step == 4) {
        const __m128i low = _mm_set1_epi32(0xff);
        for (; i + 16 <= n; i += 16) {
            __m128i v[4];
            for (int k = 0; k < 4; ++k) {
                v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i + 16 * k));
            }
            auto take = [&](__m128i shift) {
                __m128i t[4];
                for (int k = 0; k < 4; ++k) {
                    t[k] = _mm_and_si128(_mm_srl_epi32(v[k], shift), low);
                }
                return _mm_packus_epi16(_mm_packs_epi32(t[0], t[1]), _mm_packs_epi32(t[2], t[3]));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), take(shift_cb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), take(shift_cr));
        }
    }
    return i;
}

std::size_t ScatterSse2(const std::uint8_t* cb, const std::uint8_t* cr, const std::uint8_t* luma, std::uint8_t* row,
                        std::size_t n, Pairs p) {
    const __m128i shift_cb = _mm_cvtsi32_si128(8 * p.cb), shift_cr = _mm_cvtsi32_si128(8 * p.cr);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    if (p.step == 2) {
        // The group is Cb and Cr alone: nothing of the row is kept.
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
            const __m128i lo = _mm_or_si128(_mm_sll_epi16(_mm_unpacklo_epi8(b, zero), shift_cb),
                                            _mm_sll_epi16(_mm_unpacklo_epi8(r, zero), shift_cr));
            const __m128i hi = _mm_or_si128(_mm_sll_epi16(_mm_unpackhi_epi8(b, zero), shift_cb),
                                            _mm_sll_epi16(_mm_unpackhi_epi8(r, zero), shift_cr));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i + 16), hi);
        }
    } else if (p.step == 4) {
        const __m128i keep =
            _mm_set1_epi32(static_cast<int>(~((0xffu << (8 * p.cb)) | (0xffu << (8 * p.cr)))));
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
            const __m128i b16[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
            const __m128i r16[2] = {_mm_unpacklo_epi8(r, zero), _mm_unpackhi_epi8(r, zero)};
            for (int k = 0; k < 4; ++k) {
                const __m128i b32 = k % 2 ? _mm_unpackhi_epi16(b16[k / 2], zero) : _mm_unpacklo_epi16(b16[k / 2], zero);
                const __m128i r32 = k % 2 ? _mm_unpackhi_epi16(r16[k / 2], zero) : _mm_unpacklo_epi16(r16[k / 2], zero);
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
std::size_t GatherSse2(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t, Pairs) { return 0; }
std::size_t ScatterSse2(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t, Pairs) {
    return 0;
}
#endif

void Gather(const std::uint8_t* row, std::uint8_t* cb, std::uint8_t* cr, std::size_t n, Pairs p) {
    for (std::size_t i = GatherSse2(row, cb, cr, n, p); i < n; ++i) {
        cb[i] = row[i * p.step + p.cb];
        cr[i] = row[i * p.step + p.cr];
    }
}

/// Writes the n groups of the output row: Cb and Cr from the plain rows and, in a packed row
/// (step 4), the luma bytes from the input row, so the output row is written once and read
/// never.
void Scatter(const std::uint8_t* cb, const std::uint8_t* cr, const std::uint8_t* luma, std::uint8_t* row, std::size_t n,
             Pairs p) {
    std::size_t i = ScatterSse2(cb, cr, luma, row, n, p);
    if (p.step == 4 && i < n) {
        std::memcpy(row + i * p.step, luma + i * p.step, (n - i) * p.step);
    }
    for (; i < n; ++i) {
        row[i * p.step + p.cb] = cb[i];
        row[i * p.step + p.cr] = cr[i];
    }
}

}  // namespace

void LumaToWorking(const GstVideoFrame& frame, std::vector<short>& out) {
    const Component y(frame, 0);
    const std::size_t w = static_cast<std::size_t>(y.width);
    out.resize(w * static_cast<std::size_t>(y.height));
    std::vector<std::uint8_t> plain;
    if (y.step != y.Bytes()) {
        plain.resize(w);
    }
    for (int r = 0; r < y.height; ++r) {
        const std::uint8_t* row = y.Row(r);
        if (!plain.empty()) {
            // Packed 8-bit luma: every other byte.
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
    const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const guint luma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 0), chroma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 1);
    // Cb and Cr interleaved in one plane (semi-planar, or packed with luma), 8 bits each.
    const bool paired = chroma_plane == GST_VIDEO_FORMAT_INFO_PLANE(info, 2);
    const Pairs pairs{from[0].step, static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 1)),
                      static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 2))};
    if (paired ? from[0].Bytes() != 1 || from[1].step != pairs.step || (pairs.step != 2 && pairs.step != 4)
               : from[0].step != from[0].Bytes() || from[1].step != from[1].Bytes()) {
        return false;
    }
    // In a packed layout the luma's plane holds the chroma too: its rows are written with the
    // chroma. Elsewhere the luma plane is copied whole.
    const bool packed = chroma_plane == luma_plane;
    if (!packed && !gst_video_frame_copy_plane(&out, &in, luma_plane)) {
        return false;
    }
    samples_ = 0;
    if (samples == 0) {
        return true;
    }
    for (auto* v : {&src_, &dst_}) {
        v->resize(2 * samples);
    }
    samples_ = samples;
    gathered_.resize(static_cast<std::size_t>(w) * 4);
    std::uint8_t* const plain[2] = {gathered_.data(), gathered_.data() + 2 * w};
    auto working_row = [&](std::vector<short>& v, int c, int y) {
        return v.data() + c * samples + static_cast<std::size_t>(y) * w;
    };
    const std::ptrdiff_t in_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, chroma_plane);
    const std::ptrdiff_t out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, chroma_plane);
    const auto* in_plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, chroma_plane));
    auto* out_plane = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, chroma_plane));

    for (int y = 0; y < h; ++y) {
        if (paired) {
            Gather(in_plane + y * in_stride, plain[0], plain[1], static_cast<std::size_t>(w), pairs);
        }
        for (int c = 0; c < 2; ++c) {
            ToWorking(from[c], paired ? plain[c] : from[c].Row(y), working_row(src_, c, y));
        }
    }
    // A field of a plane is the plane with a pitch of two rows: the even rows belong to the top
    // field, the odd ones to the bottom, whatever the vertical subsampling.
    const int passes = settings.by_fields ? 2 : 1;
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < passes; ++f) {
            const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
            PlaneShift shift;
            shift.offset_h = c == 0 ? o.cb_h : o.cr_h;
            shift.offset_v = c == 0 ? o.cb_v : o.cr_v;
            shift.fx = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(info, c + 1);
            shift.fy = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(info, c + 1);
            shift.fill = settings.fill;
            const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(passes) * w;
            const int rows = settings.by_fields ? FieldRows(h, f) : h;
            const PlaneBuffers planes{working_row(src_, c, f), pitch, working_row(dst_, c, f), pitch, w, rows};
            if (!(row ? ShiftPlane(shift, planes, row) : ShiftPlane(shift, planes))) {
                return false;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < 2; ++c) {
            FromWorking(to[c], working_row(dst_, c, y), paired ? plain[c] : to[c].Row(y));
        }
        if (paired) {
            Scatter(plain[0], plain[1], in_plane + y * in_stride, out_plane + y * out_stride, static_cast<std::size_t>(w),
                    pairs);
        }
    }
    return true;
}

}  // namespace tav::gst
