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

// The samples of an interleaved row, `step` bytes apart, into a plain row and back: moves of
// bytes only, specialised so that the compiler sees the fixed pattern of each layout.
template <int kBytes, int kStep>
void Gather(const std::uint8_t* row, std::uint8_t* plain, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < kBytes; ++k) {
            plain[i * kBytes + k] = row[i * kStep + k];
        }
    }
}

template <int kBytes, int kStep>
void Scatter(const std::uint8_t* plain, std::uint8_t* row, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < kBytes; ++k) {
            row[i * kStep + k] = plain[i * kBytes + k];
        }
    }
}

#if defined(__SSE2__)
// 16 samples a step. A step reads up to the start of the sample after the 16th, so the loops
// stop while one more sample follows: a read never leaves the row.
std::size_t GatherSse2(const std::uint8_t* row, std::uint8_t* plain, std::size_t n, int step) {
    std::size_t i = 0;
    if (step == 2) {
        const __m128i low = _mm_set1_epi16(0x00ff);
        for (; i + 17 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(plain + i),
                             _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        }
    } else if (step == 4) {
        const __m128i low = _mm_set1_epi32(0xff);
        for (; i + 17 <= n; i += 16) {
            __m128i v[4];
            for (int k = 0; k < 4; ++k) {
                v[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i + 16 * k)), low);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(plain + i),
                             _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3])));
        }
    }
    return i;
}

std::size_t ScatterSse2(const std::uint8_t* plain, std::uint8_t* row, std::size_t n, int step) {
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    if (step == 2) {
        const __m128i keep = _mm_set1_epi16(static_cast<short>(0xff00));
        for (; i + 17 <= n; i += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain + i));
            const __m128i halves[2] = {_mm_unpacklo_epi8(p, zero), _mm_unpackhi_epi8(p, zero)};
            for (int k = 0; k < 2; ++k) {
                __m128i* at = reinterpret_cast<__m128i*>(row + 2 * i + 16 * k);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), halves[k]));
            }
        }
    } else if (step == 4) {
        const __m128i keep = _mm_set1_epi32(static_cast<int>(0xffffff00u));
        for (; i + 17 <= n; i += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain + i));
            const __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
            const __m128i quarters[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                         _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
            for (int k = 0; k < 4; ++k) {
                __m128i* at = reinterpret_cast<__m128i*>(row + 4 * i + 16 * k);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), quarters[k]));
            }
        }
    }
    return i;
}
#else
std::size_t GatherSse2(const std::uint8_t*, std::uint8_t*, std::size_t, int) { return 0; }
std::size_t ScatterSse2(const std::uint8_t*, std::uint8_t*, std::size_t, int) { return 0; }
#endif

void GatherAny(const std::uint8_t* row, std::uint8_t* plain, std::size_t n, int bytes, int step) {
    const std::size_t done = bytes == 1 ? GatherSse2(row, plain, n, step) : 0;
    row += done * step;
    plain += done * bytes;
    n -= done;
    if (bytes == 1 && step == 2) {
        Gather<1, 2>(row, plain, n);
    } else if (bytes == 1 && step == 4) {
        Gather<1, 4>(row, plain, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(plain + i * bytes, row + i * step, static_cast<std::size_t>(bytes));
        }
    }
}

void ScatterAny(const std::uint8_t* plain, std::uint8_t* row, std::size_t n, int bytes, int step) {
    const std::size_t done = bytes == 1 ? ScatterSse2(plain, row, n, step) : 0;
    row += done * step;
    plain += done * bytes;
    n -= done;
    if (bytes == 1 && step == 2) {
        Scatter<1, 2>(plain, row, n);
    } else if (bytes == 1 && step == 4) {
        Scatter<1, 4>(plain, row, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(row + i * step, plain + i * bytes, static_cast<std::size_t>(bytes));
        }
    }
}

void RowIn(const Component& c, int y, short* out, std::vector<std::uint8_t>& gathered) {
    const int bytes = c.Bytes();
    const std::uint8_t* row = c.Row(y);
    const std::size_t n = static_cast<std::size_t>(c.width);
    if (c.step != bytes) {
        // Interleaved with other components: the samples are gathered into a plain row first,
        // so one conversion serves every layout.
        GatherAny(row, gathered.data(), n, bytes, c.step);
        row = gathered.data();
    }
    if (bytes == 1) {
        RowToWorking8(row, out, n);
    } else {
        RowToWorking16(row, out, n, c.bits);
    }
}

void RowOut(const Component& c, int y, const short* in, std::vector<std::uint8_t>& gathered) {
    const int bytes = c.Bytes();
    std::uint8_t* row = c.Row(y);
    const std::size_t n = static_cast<std::size_t>(c.width);
    std::uint8_t* plain = c.step == bytes ? row : gathered.data();
    if (bytes == 1) {
        RowFromWorking8(in, plain, n);
    } else {
        RowFromWorking16(in, plain, n, c.bits);
    }
    if (plain != row) {
        ScatterAny(plain, row, n, bytes, c.step);
    }
}

}  // namespace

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
    const guint luma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 0);
    // In a packed layout the luma's plane holds the chroma too: each row is copied just before
    // its chroma is written into it, while it is still in the cache. Elsewhere the plane is
    // copied whole.
    const bool packed = GST_VIDEO_FORMAT_INFO_PLANE(info, 1) == luma_plane;
    if (!packed && !gst_video_frame_copy_plane(&out, &in, luma_plane)) {
        return false;
    }
    if (samples == 0) {
        return true;
    }
    for (auto* v : {&src_, &dst_}) {
        v->resize(2 * samples);
    }
    gathered_.resize(static_cast<std::size_t>(w) * 2);
    for (int c = 0; c < 2; ++c) {
        short* const src = src_.data() + c * samples;
        for (int y = 0; y < h; ++y) {
            RowIn(from[c], y, src + static_cast<std::size_t>(y) * w, gathered_);
        }
        // A field of a plane is the plane with a pitch of two rows: the even rows belong to the
        // top field, the odd ones to the bottom, whatever the vertical subsampling.
        const int passes = settings.by_fields ? 2 : 1;
        for (int f = 0; f < passes; ++f) {
            const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
            PlaneShift shift;
            shift.offset_h = c == 0 ? o.cb_h : o.cr_h;
            shift.offset_v = c == 0 ? o.cb_v : o.cr_v;
            shift.fx = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(info, c + 1);
            shift.fy = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(info, c + 1);
            shift.fill = settings.fill;
            const std::size_t first = static_cast<std::size_t>(f) * w;
            const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(passes) * w;
            const int rows = settings.by_fields ? FieldRows(h, f) : h;
            const PlaneBuffers planes{src + first, pitch, dst_.data() + c * samples + first, pitch, w, rows};
            if (!(row ? ShiftPlane(shift, planes, row) : ShiftPlane(shift, planes))) {
                return false;
            }
        }
    }
    const std::size_t luma_row_bytes = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&in, 0)) *
                                       static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&in, 0));
    const auto* luma_in = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, luma_plane));
    auto* luma_out = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, luma_plane));
    const int in_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, luma_plane);
    const int out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, luma_plane);
    for (int y = 0; y < h; ++y) {
        if (packed) {
            std::memcpy(luma_out + static_cast<std::ptrdiff_t>(y) * out_stride,
                        luma_in + static_cast<std::ptrdiff_t>(y) * in_stride, luma_row_bytes);
        }
        for (int c = 0; c < 2; ++c) {
            RowOut(to[c], y, dst_.data() + c * samples + static_cast<std::size_t>(y) * w, gathered_);
        }
    }
    return true;
}

}  // namespace tav::gst
