#include "gst/chroma_move.h"

#include <cstring>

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

void RowIn(const Component& c, int y, short* out, std::vector<std::uint8_t>& gathered) {
    const int bytes = c.Bytes();
    const std::uint8_t* row = c.Row(y);
    const std::size_t n = static_cast<std::size_t>(c.width);
    if (c.step != bytes) {
        // Interleaved with other components: the samples are gathered into a plain row first,
        // so one conversion serves every layout.
        std::uint8_t* g = gathered.data();
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(g + i * bytes, row + i * c.step, bytes);
        }
        row = g;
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
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(row + i * c.step, plain + i * bytes, bytes);
        }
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
    // Luma: its plane is copied whole. In a packed layout that plane holds the chroma too,
    // which the passes below then overwrite.
    const guint luma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 0);
    if (!gst_video_frame_copy_plane(&out, &in, luma_plane)) {
        return false;
    }
    for (int c = 1; c <= 2; ++c) {
        const Component from(in, c), to(out, c);
        const int w = from.width, h = from.height;
        const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (samples == 0) {
            continue;
        }
        src_.resize(samples);
        dst_.resize(samples);
        gathered_.resize(static_cast<std::size_t>(w) * 2);
        for (int y = 0; y < h; ++y) {
            RowIn(from, y, src_.data() + static_cast<std::size_t>(y) * w, gathered_);
        }
        // A field of a plane is the plane with a pitch of two rows: the even rows belong to the
        // top field, the odd ones to the bottom, whatever the vertical subsampling.
        const int passes = settings.by_fields ? 2 : 1;
        for (int f = 0; f < passes; ++f) {
            const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
            PlaneShift shift;
            shift.offset_h = c == 1 ? o.cb_h : o.cr_h;
            shift.offset_v = c == 1 ? o.cb_v : o.cr_v;
            shift.fx = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(info, c);
            shift.fy = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(info, c);
            shift.fill = settings.fill;
            const std::size_t first = static_cast<std::size_t>(f) * w;
            const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(passes) * w;
            const int rows = settings.by_fields ? FieldRows(h, f) : h;
            const PlaneBuffers planes{src_.data() + first, pitch, dst_.data() + first, pitch, w, rows};
            if (!(row ? ShiftPlane(shift, planes, row) : ShiftPlane(shift, planes))) {
                return false;
            }
        }
        for (int y = 0; y < h; ++y) {
            RowOut(to, y, dst_.data() + static_cast<std::size_t>(y) * w, gathered_);
        }
    }
    return true;
}

}  // namespace tav::gst
