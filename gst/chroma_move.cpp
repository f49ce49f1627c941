#include "gst/chroma_move.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gst/interleaved.h"
#include "gst/v210.h"
#include "shift/copy_bytes.h"
#include "shift/planar_pass.h"
#include "shift/split.h"
#include "shift/working.h"

namespace tav::gst {

namespace {

constexpr GstVideoFormat kFormats[] = {
    GST_VIDEO_FORMAT_I420,      GST_VIDEO_FORMAT_YV12,      GST_VIDEO_FORMAT_Y42B,      GST_VIDEO_FORMAT_Y41B,
    GST_VIDEO_FORMAT_Y444,      GST_VIDEO_FORMAT_NV12,      GST_VIDEO_FORMAT_NV21,      GST_VIDEO_FORMAT_NV16,
    GST_VIDEO_FORMAT_YUY2,      GST_VIDEO_FORMAT_UYVY,      GST_VIDEO_FORMAT_YVYU,      GST_VIDEO_FORMAT_I420_10LE,
    GST_VIDEO_FORMAT_I422_10LE, GST_VIDEO_FORMAT_Y444_10LE, GST_VIDEO_FORMAT_I420_12LE, GST_VIDEO_FORMAT_I422_12LE,
    GST_VIDEO_FORMAT_Y444_12LE, GST_VIDEO_FORMAT_Y444_16LE, GST_VIDEO_FORMAT_v210,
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
    bool whole;  ///< both offsets whole samples: every sample is one source sample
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
    m.whole = m.across.w_second == 0 && m.down.w_second == 0;
    const int cuts[4] = {0, m.across.bands.body_begin, m.across.bands.body_end, w};
    for (int i = 0; i < 3; ++i) {
        if (cuts[i + 1] > cuts[i]) {
            m.runs[m.run_count++] = {cuts[i], cuts[i + 1] - cuts[i], SourceAt(m.across, fill, cuts[i])};
        }
    }
    return m;
}

/// The taps of one run of an output row whose source rows are a and b.
template <class Taps, class Sample>
Taps RowTaps(const Sample* a, const Sample* b, const AxisSource& down, const Run& run, int divisor) {
    Taps taps{};
    taps.a = a + run.col.first;
    taps.b = b + run.col.first;
    taps.step = run.col.moves ? 1 : 0;
    taps.tap = run.col.w_second != 0 ? 1 : 0;
    taps.wa0 = down.w_first * run.col.w_first;
    taps.wa1 = down.w_first * run.col.w_second;
    taps.wb0 = down.w_second * run.col.w_first;
    taps.wb1 = down.w_second * run.col.w_second;
    taps.divisor = divisor;
    return taps;
}

/// An interleaved output row whose components both move by whole samples (or not at all): each
/// group is the input row's luma with each component's byte taken from its source row's group,
/// in one pass, the row cut where either component's runs change. (The input row copied first
/// and the components written over the copy measured slower from memory.)
void MoveWholeGroups(const InterleavedRowKernels& rows, const PlaneMove& cb, const PlaneMove& cr, BorderFill fill,
                     const std::uint8_t* in_plane, std::ptrdiff_t in_stride, bool by_fields, int f, int j,
                     const std::uint8_t* in_row, std::uint8_t* out_row, int w, Pairs pairs) {
    const PlaneMove* const m[2] = {&cb, &cr};
    const std::uint8_t* src[2];
    int cuts[8];
    int count = 0;
    cuts[count++] = w;
    for (int c = 0; c < 2; ++c) {
        const AxisSource down = SourceAt(m[c]->down, fill, j);
        src[c] = in_plane + (by_fields ? 2 * down.first + f : down.first) * in_stride;
        for (int k = 0; k < m[c]->run_count; ++k) {
            cuts[count++] = m[c]->runs[k].x0;
        }
    }
    for (int i = 1; i < count; ++i) {
        for (int k = i; k > 0 && cuts[k - 1] > cuts[k]; --k) {
            std::swap(cuts[k - 1], cuts[k]);
        }
    }
    const std::size_t step = static_cast<std::size_t>(pairs.step);
    const int at[2] = {pairs.cb, pairs.cr};
    for (int i = 0; i < count; ++i) {
        const int x0 = cuts[i], x1 = i + 1 < count ? cuts[i + 1] : w;
        if (x1 <= x0) {
            continue;
        }
        // Each component's run over [x0, x1): its first source group, and whether it advances.
        int first[2];
        bool moves[2];
        for (int c = 0; c < 2; ++c) {
            const Run* run = &m[c]->runs[0];
            for (int k = 1; k < m[c]->run_count; ++k) {
                if (m[c]->runs[k].x0 <= x0) {
                    run = &m[c]->runs[k];
                }
            }
            moves[c] = run->col.moves;
            first[c] = run->col.first + (moves[c] ? x0 - run->x0 : 0);
        }
        const std::size_t n = static_cast<std::size_t>(x1 - x0);
        std::uint8_t* const out = out_row + static_cast<std::size_t>(x0) * step;
        const std::uint8_t* const luma = in_row + static_cast<std::size_t>(x0) * step;
        if (moves[0] && moves[1]) {
            rows.blend(luma, src[0] + static_cast<std::size_t>(first[0]) * step,
                       src[1] + static_cast<std::size_t>(first[1]) * step, out, n, pairs);
            continue;
        }
        // An edge strip, a few samples wide: group by group.
        std::memcpy(out, luma, n * step);
        for (int c = 0; c < 2; ++c) {
            for (std::size_t g = 0; g < n; ++g) {
                const std::size_t from = static_cast<std::size_t>(first[c]) + (moves[c] ? g : 0);
                out[g * step + static_cast<std::size_t>(at[c])] = src[c][from * step + static_cast<std::size_t>(at[c])];
            }
        }
    }
}

/// A piece of an output row in which neither component's run changes: [x0, x1), and each
/// component's run there.
struct Piece {
    int x0;
    int x1;
    const Run* run[2];
};

/// The pieces an output row of both planes' moves cuts into, at most five, in order.
int CutRow(const PlaneMove& cb, const PlaneMove& cr, int w, Piece* pieces) {
    const PlaneMove* const m[2] = {&cb, &cr};
    int cuts[6];
    int count = 0;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < m[c]->run_count; ++k) {
            cuts[count++] = m[c]->runs[k].x0;
        }
    }
    for (int i = 1; i < count; ++i) {
        for (int k = i; k > 0 && cuts[k - 1] > cuts[k]; --k) {
            std::swap(cuts[k - 1], cuts[k]);
        }
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int x0 = cuts[i], x1 = i + 1 < count ? cuts[i + 1] : w;
        if (x1 <= x0) {
            continue;
        }
        Piece& p = pieces[n++];
        p = {x0, x1, {nullptr, nullptr}};
        for (int c = 0; c < 2; ++c) {
            p.run[c] = &m[c]->runs[0];
            for (int k = 1; k < m[c]->run_count; ++k) {
                if (m[c]->runs[k].x0 <= x0) {
                    p.run[c] = &m[c]->runs[k];
                }
            }
        }
    }
    return n;
}

/// Pieces of a packed row narrower than this are weighed group by group.
constexpr int kFewGroups = 4;

/// A packed output row in one pass (InterleavedRowKernels::move): each component weighed
/// straight from its source rows' groups, the luma taken from the input row. Where both
/// components move along their body one call covers the piece.
void MovePackedRow(const InterleavedRowKernels& rows, const PlaneMove& cb, const PlaneMove& cr, const Piece* pieces,
                   int piece_count, BorderFill fill, const std::uint8_t* in_plane, std::ptrdiff_t in_stride,
                   bool by_fields, int f, int j, const std::uint8_t* in_row, std::uint8_t* out_row, Pairs pairs) {
    const PlaneMove* const m[2] = {&cb, &cr};
    AxisSource down[2];
    const std::uint8_t* src_a[2];
    const std::uint8_t* src_b[2];
    for (int c = 0; c < 2; ++c) {
        down[c] = SourceAt(m[c]->down, fill, j);
        const int r0 = by_fields ? 2 * down[c].first + f : down[c].first;
        src_a[c] = in_plane + r0 * in_stride;
        src_b[c] = down[c].w_second != 0 ? src_a[c] + (by_fields ? 2 : 1) * in_stride : src_a[c];
    }
    const std::size_t step = static_cast<std::size_t>(pairs.step);
    const std::size_t at_c[2] = {static_cast<std::size_t>(pairs.cb), static_cast<std::size_t>(pairs.cr)};
    const int divisor = cb.divisor;
    for (int i = 0; i < piece_count; ++i) {
        const Piece& p = pieces[i];
        GroupTaps taps[2];
        for (int c = 0; c < 2; ++c) {
            const AxisSource& col = p.run[c]->col;
            const std::size_t first = static_cast<std::size_t>(col.first + (col.moves ? p.x0 - p.run[c]->x0 : 0)) * step;
            taps[c] = {src_a[c] + first,
                       src_b[c] + first,
                       col.w_second != 0 ? 1 : 0,
                       down[c].w_first * col.w_first,
                       down[c].w_first * col.w_second,
                       down[c].w_second * col.w_first,
                       down[c].w_second * col.w_second};
        }
        const bool advances[2] = {p.run[0]->col.moves, p.run[1]->col.moves};
        const std::size_t at = static_cast<std::size_t>(p.x0) * step;
        const int n = p.x1 - p.x0;
        if (advances[0] && advances[1] && n >= kFewGroups) {
            rows.move(taps[0], taps[1], divisor, in_row + at, out_row + at, static_cast<std::size_t>(n), pairs);
            continue;
        }
        // An edge strip, or a piece a few groups wide: the plain 8-bit row straight over the
        // groups' bytes, a few at a time. A vector call for each one-group edge of a row took a
        // sixth of the frame's time.
        for (int g0 = 0; g0 < n; g0 += kFewGroups) {
            const int count = std::min(kFewGroups, n - g0);
            const std::size_t by = static_cast<std::size_t>(g0) * step;
            std::uint8_t moved[2][kFewGroups];
            for (int c = 0; c < 2; ++c) {
                const GroupTaps& t = taps[c];
                const std::size_t along = advances[c] ? by : 0;
                const PlaneRowTaps8 r{t.a + along + at_c[c], t.b + along + at_c[c], advances[c] ? pairs.step : 0,
                                      t.tap * pairs.step, t.wa0, t.wa1, t.wb0, t.wb1, divisor};
                PlaneRow8Plain(moved[c], r, count);
            }
            rows.scatter(moved[0], moved[1], in_row + at + by, out_row + at + by, static_cast<std::size_t>(count),
                         pairs);
        }
    }
}

/// The luma plane of a planar or semi-planar frame, copied with rep movsb: one block when both
/// frames' rows lie the same distance apart, else row by row. gst_video_frame_copy_plane (glibc's
/// memcpy) measured a third slower on 1080p frames from memory, the whole element's time.
void CopyLumaPlane(const GstVideoFrame& in, GstVideoFrame& out, guint plane) {
    const std::ptrdiff_t in_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, plane);
    const std::ptrdiff_t out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, plane);
    const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, plane));
    auto* to = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, plane));
    const std::size_t row_bytes =
        static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&in, 0)) * GST_VIDEO_FRAME_COMP_PSTRIDE(&in, 0);
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&in, 0);
    if (rows <= 0 || row_bytes == 0) {
        return;
    }
    if (in_stride == out_stride && in_stride >= static_cast<std::ptrdiff_t>(row_bytes)) {
        // The padding between rows comes along; it is the output's own padding.
        CopyBytes(to, from, static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(in_stride) + row_bytes);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        CopyBytes(to + r * out_stride, from + r * in_stride, row_bytes);
    }
}

// Source rows held per component. An output row reads at most two source rows, neighbours
// (by fields, two apart); eight slots indexed by the row's low bits keep both of each field's
// pair, never one in the other's slot, while the rows after them reuse them.
constexpr int kSlots = 8;
constexpr int kAhead = 4;

}  // namespace

void ComponentToWorking(const GstVideoFrame& frame, int comp, std::vector<short>& out) {
    const Component y(frame, comp);
    const std::size_t w = static_cast<std::size_t>(y.width);
    out.resize(w * static_cast<std::size_t>(y.height));
    const bool v210 = GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_v210;
    std::vector<std::uint8_t> plain;
    if (v210) {
        plain.resize(2 * w);
    } else if (y.step != y.Bytes()) {
        plain.resize(w);
    }
    for (int r = 0; r < y.height; ++r) {
        const std::uint8_t* row = y.Row(r);
        if (v210) {
            V210Unpack(row, comp == 0 ? V210Sample::Y : comp == 1 ? V210Sample::Cb : V210Sample::Cr, plain.data(), w);
            row = plain.data();
        } else if (!plain.empty()) {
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
                       PlaneRowKernel row, PlaneRowKernel8 row8) {
    if (row8 == nullptr) {
        row8 = ActivePlanarRowKernel8();
    }
    const GstVideoFormatInfo* info = in.info.finfo;
    const Component from[2] = {Component(in, 1), Component(in, 2)};
    const Component to[2] = {Component(out, 1), Component(out, 2)};
    const int w = from[0].width, h = from[0].height;
    const guint luma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 0), chroma_plane = GST_VIDEO_FORMAT_INFO_PLANE(info, 1);
    // v210 packs 10-bit samples three to a word: each row's Cb and Cr are unpacked to 16-bit
    // containers, moved as the 10-bit planar rows are, and packed back into a copy of the row.
    const bool v210 = GST_VIDEO_FORMAT_INFO_FORMAT(info) == GST_VIDEO_FORMAT_v210;
    // Cb and Cr interleaved in one plane (semi-planar, or packed with luma), 8 bits each.
    const bool paired = !v210 && chroma_plane == GST_VIDEO_FORMAT_INFO_PLANE(info, 2);
    const Pairs pairs{from[0].step, static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 1)),
                      static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(info, 2))};
    if (paired ? from[0].Bytes() != 1 || from[1].step != pairs.step || (pairs.step != 2 && pairs.step != 4)
           : !v210 && (from[0].step != from[0].Bytes() || from[1].step != from[1].Bytes())) {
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
    if (!packed) {
        CopyLumaPlane(in, out, luma_plane);
    }
    if (w <= 0 || h <= 0) {
        return true;
    }
    // A field of a plane is every other row: the even rows belong to the top field, the odd
    // ones to the bottom, whatever the vertical subsampling.
    const bool by_fields = settings.by_fields;
    // The plane pass takes rows that follow each other down the buffer; a stride below the
    // width (negative, were a meta to give one) takes the rows one at a time further down.
    const bool forward = from[0].row_stride >= w && from[1].row_stride >= w && to[0].row_stride >= w &&
                         to[1].row_stride >= w;
    if (!paired && !v210 && from[0].Bytes() == 1 && forward) {
        // Planar 8-bit chroma is moved as it is stored, plane by plane (a field being a plane
        // of every other row), with the 8-bit rows: the same bytes as through the working range.
        for (int c = 0; c < 2; ++c) {
            for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
                const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
                const PlaneShift shift{c == 0 ? o.cb_h : o.cr_h, c == 0 ? o.cb_v : o.cr_v, fx[c], fy[c], settings.fill};
                const int pitch = by_fields ? 2 : 1;
                const PlaneBuffers8 planes{from[c].Row(f), pitch * from[c].row_stride, to[c].Row(f),
                                           pitch * to[c].row_stride, w, by_fields ? FieldRows(h, f) : h};
                if (!ShiftPlane8(shift, planes, row8)) {
                    return false;
                }
            }
        }
        return true;
    }
    PlaneMove moves[2][2];
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
            const FieldOffsets& o = f == 0 ? settings.top : settings.bottom;
            moves[c][f] = PlanMove(c == 0 ? o.cb_h : o.cr_h, c == 0 ? o.cb_v : o.cr_v, fx[c], fy[c], settings.fill, w,
                                   by_fields ? FieldRows(h, f) : h);
        }
    }

    const std::size_t n = static_cast<std::size_t>(w);
    tags_.assign(2 * kSlots, -1);
    const std::ptrdiff_t in_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, chroma_plane);
    const std::ptrdiff_t out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, chroma_plane);
    const auto* in_plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, chroma_plane));
    auto* out_plane = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, chroma_plane));
    // Asks for the input row a few ahead of row r, so that it has arrived by its turn.
    auto fetch_ahead = [&](int r, const std::uint8_t* row_of_r, std::size_t bytes) {
        if (r + kAhead < h) {
            const std::uint8_t* next = row_of_r + kAhead * in_stride;
            for (std::size_t k = 0; k < bytes; k += 64) {
                __builtin_prefetch(next + k);
            }
        }
    };

    if (paired) {
        // The source rows' components are gathered into rows of their own, as stored, moved
        // with the 8-bit rows and scattered back with the luma into the output row.
        const InterleavedRowKernels& rows = ActiveInterleavedRows();
        const std::size_t row_bytes = n * static_cast<std::size_t>(pairs.step);
        // Packed 4:2:2 rows that move by fractions are written in one pass from the input rows
        // (their divisor is 32); semi-planar ones, whose two components share each 16-bit word,
        // go through rows of their own.
        const bool one_pass = pairs.step == 4 && moves[0][0].divisor <= 64;
        int reach = 0;
        Piece pieces[2][5];
        int piece_count[2] = {0, 0};
        for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
            for (int c = 0; c < 2; ++c) {
                const AxisPlan& down = moves[c][f].down;
                reach = std::max(reach, (by_fields ? 2 : 1) * (down.first_shift + (down.w_second != 0 ? 1 : 0)));
            }
            piece_count[f] = CutRow(moves[0][f], moves[1][f], w, pieces[f]);
        }
        // Rows 64 bytes apart and the first on a 64-byte line, so that the row kernel's loads at
        // the rows' own columns and its stores split no line.
        const std::size_t pitch = (n + 63) / 64 * 64;
        bytes_.resize((2 * kSlots + 2) * pitch + 63);
        std::uint8_t* const base =
            bytes_.data() + ((64 - (reinterpret_cast<std::uintptr_t>(bytes_.data()) & 63)) & 63);
        // A source row is gathered whole, both components at once, into the slot its low bits
        // name: one pass over each input row. Within an output row the moving components are
        // taken first: a row one of them gathers may take the slot of a row a component before
        // it read, never of one still to be read.
        auto source = [&](int c, int r) -> const std::uint8_t* {
            const int slot = r & (kSlots - 1);
            std::uint8_t* s = base + static_cast<std::size_t>(2 * slot) * pitch;
            if (tags_[slot] != r) {
                const std::uint8_t* in_row = in_plane + r * in_stride;
                fetch_ahead(r, in_row, row_bytes);
                rows.gather(in_row, s, s + pitch, n, pairs);
                tags_[slot] = r;
            }
            return s + static_cast<std::size_t>(c) * pitch;
        };
        for (int y = 0; y < h; ++y) {
            const int f = by_fields ? y & 1 : 0;
            const int j = by_fields ? y >> 1 : y;
            const std::uint8_t* in_row = in_plane + y * in_stride;
            std::uint8_t* out_row = out_plane + y * out_stride;
            if (moves[0][f].still && moves[1][f].still) {
                // Neither component moves: the row's bytes, luma and all, are the output's.
                fetch_ahead(y, in_row, row_bytes);
                CopyBytes(out_row, in_row, row_bytes);
                continue;
            }
            if (moves[0][f].whole && moves[1][f].whole) {
                fetch_ahead(y, in_row, row_bytes);
                MoveWholeGroups(rows, moves[0][f], moves[1][f], settings.fill, in_plane, in_stride, by_fields, f, j,
                                in_row, out_row, w, pairs);
                continue;
            }
            if (one_pass) {
                // The input rows are read straight from the frame, the lowest of them `reach` rows
                // below the output's; the one kAhead below that is asked for now. (Through
                // fetch_ahead, the same addresses measured 1.4 times as slow from memory, for a
                // reason not found in the generated code.)
                const int ahead = std::min(h - 1, y + reach + kAhead);
                const std::uint8_t* const next = in_plane + ahead * in_stride;
                for (std::size_t k = 0; k < row_bytes; k += 64) {
                    __builtin_prefetch(next + k);
                }
                MovePackedRow(rows, moves[0][f], moves[1][f], pieces[f], piece_count[f], settings.fill, in_plane,
                              in_stride, by_fields, f, j, in_row, out_row, pairs);
                continue;
            }
            const std::uint8_t* moved[2];
            for (int c = 0; c < 2; ++c) {
                const PlaneMove& m = moves[c][f];
                if (m.still) {
                    continue;
                }
                std::uint8_t* const dst = base + (2 * kSlots + static_cast<std::size_t>(c)) * pitch;
                const AxisSource down = SourceAt(m.down, settings.fill, j);
                const int r0 = by_fields ? 2 * down.first + f : down.first;
                const std::uint8_t* a = source(c, r0);
                const std::uint8_t* b = down.w_second != 0 ? source(c, r0 + (by_fields ? 2 : 1)) : a;
                for (int k = 0; k < m.run_count; ++k) {
                    const Run& run = m.runs[k];
                    row8(dst + run.x0, RowTaps<PlaneRowTaps8>(a, b, down, run, m.divisor), run.n);
                }
                moved[c] = dst;
            }
            for (int c = 0; c < 2; ++c) {
                if (moves[c][f].still) {
                    moved[c] = source(c, y);
                }
            }
        rows.scatter(moved[0], moved[1], in_row, out_row, n, pairs);
        }
        return true;
    }

    // Deep planar samples and v210 (and 8-bit planes whose strides the plane pass does not
    // take): moved through the working range.
    if (row == nullptr) {
        row = ActivePlanarRowKernel();
    }
    slots_.resize(2 * kSlots * n);
    moved_.resize(2 * n);
    const std::size_t row_bytes = n * static_cast<std::size_t>(from[0].Bytes());
    // A v210 row: its groups, and the padding after them, which is kept too.
    std::size_t v210_row = 0;
    if (v210) {
        const std::size_t groups = (static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&in)) + 5) / 6;
        const std::size_t padded = (groups * kV210Group + 127) / 128 * 128;
        v210_row = std::min({padded, static_cast<std::size_t>(std::max<std::ptrdiff_t>(in_stride, 0)),
                             static_cast<std::size_t>(std::max<std::ptrdiff_t>(out_stride, 0))});
        if (v210_row < groups * kV210Group) {
            return false;
        }
    }

    // Row r of component c in the working range, converted on first use: a v210 row's two
    // components at once, into the slot its low bits name (each component's rows are taken
    // before the next component's, so a slot is never taken while a row in it is still to be
    // read); planar components each into slots of their own.
    const InterleavedRowKernels& rows = ActiveInterleavedRows();
    auto source = [&](int c, int r) -> const short* {
        if (v210) {
            const int slot = r & (kSlots - 1);
            short* s = slots_.data() + static_cast<std::size_t>(2 * slot) * n;
            if (tags_[slot] != r) {
                const std::uint8_t* in_row = in_plane + r * in_stride;
                fetch_ahead(r, in_row, v210_row);
                rows.v210_to_working(in_row, s, s + n, n);
                tags_[slot] = r;
            }
            return s + static_cast<std::size_t>(c) * n;
        }
        const int slot = c * kSlots + (r & (kSlots - 1));
        short* s = slots_.data() + static_cast<std::size_t>(slot) * n;
        if (tags_[slot] != r) {
            fetch_ahead(r, from[c].Row(r), row_bytes);
            ToWorking(from[c], from[c].Row(r), s);
            tags_[slot] = r;
        }
        return s;
    };

    for (int y = 0; y < h; ++y) {
        const int f = by_fields ? y & 1 : 0;
        const int j = by_fields ? y >> 1 : y;
        const std::uint8_t* in_row = in_plane + y * in_stride;
        std::uint8_t* out_row = out_plane + y * out_stride;
        if (v210) {
            // The row's luma, unused bits and padding are the input's; the chroma is written
            // over them below.
            CopyBytes(out_row, in_row, v210_row);
            if (moves[0][f].still && moves[1][f].still) {
                continue;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const PlaneMove& m = moves[c][f];
            short* const dst = moved_.data() + static_cast<std::size_t>(c) * n;
            const AxisSource down = SourceAt(m.down, settings.fill, j);
            const int r0 = by_fields ? 2 * down.first + f : down.first;
            const short* a = source(c, r0);
            const short* b = down.w_second != 0 ? source(c, r0 + (by_fields ? 2 : 1)) : a;
            for (int k = 0; k < m.run_count; ++k) {
                const Run& run = m.runs[k];
                row(dst + run.x0, RowTaps<PlaneRowTaps>(a, b, down, run, m.divisor), run.n);
            }
            if (!v210) {
                FromWorking(to[c], dst, to[c].Row(y));
            }
        }
        if (v210) {
            rows.v210_from_working(moved_.data(), moved_.data() + n, out_row, n);
        }
    }
    return true;
}

}  // namespace tav::gst
