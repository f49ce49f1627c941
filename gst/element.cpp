#include "gst/element.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "estimate/cuts.h"
#include "estimate/decide.h"
#include "gst/auto_measure.h"
#include "gst/chroma_move.h"
#include "gst/v210.h"
#include "shift/params.h"

GST_DEBUG_CATEGORY_STATIC(tav_gst_debug);
#define GST_CAT_DEFAULT tav_gst_debug

namespace {

#define TAV_GST_FORMATS \
    "{ I420, YV12, Y42B, Y41B, Y444, NV12, NV21, NV16, YUY2, UYVY, YVYU, I420_10LE, I422_10LE, " \
    "Y444_10LE, I420_12LE, I422_12LE, Y444_12LE, Y444_16LE, v210 }"

enum Property {
    PROP_0,
    PROP_CB_H,
    PROP_CB_V,
    PROP_CR_H,
    PROP_CR_V,
    PROP_OWN_BOTTOM,
    PROP_CB_BOTTOM_H,
    PROP_CB_BOTTOM_V,
    PROP_CR_BOTTOM_H,
    PROP_CR_BOTTOM_V,
    PROP_EDGE_FILL,
    PROP_FIELDS,
    PROP_AUTO,
    PROP_AUTO_FRAMES,
    PROP_SITING,
};

constexpr int kDefaultAutoFrames = 60;
constexpr int kMaxAutoFrames = 100000;

/// The offset properties, in the order of FieldOffsets' members, top field then bottom.
struct OffsetProperty {
    Property id;
    const char* name;
    const char* blurb;
};

constexpr OffsetProperty kOffsets[2][4] = {
    {{PROP_CB_H, "cb-h", "Cb offset, quarter pixels of luma, positive to the right"},
     {PROP_CB_V, "cb-v", "Cb offset, quarter pixels of luma, positive downward"},
     {PROP_CR_H, "cr-h", "Cr offset, quarter pixels of luma, positive to the right"},
     {PROP_CR_V, "cr-v", "Cr offset, quarter pixels of luma, positive downward"}},
    {{PROP_CB_BOTTOM_H, "cb-bottom-h", "The bottom field's Cb offset to the right, when own-bottom is set"},
     {PROP_CB_BOTTOM_V, "cb-bottom-v", "The bottom field's Cb offset downward, when own-bottom is set"},
     {PROP_CR_BOTTOM_H, "cr-bottom-h", "The bottom field's Cr offset to the right, when own-bottom is set"},
     {PROP_CR_BOTTOM_V, "cr-bottom-v", "The bottom field's Cr offset downward, when own-bottom is set"}},
};

int& OffsetOf(tav::gst::FieldOffsets& o, int i) {
    int* const members[4] = {&o.cb_h, &o.cb_v, &o.cr_h, &o.cr_v};
    return *members[i];
}

GType FieldsType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {TAV_GST_FIELDS_AUTO, "Follow the caps' interlace-mode and, for mixed, each buffer's flags", "auto"},
            {TAV_GST_FIELDS_FRAME, "Move whole frames", "frame"},
            {TAV_GST_FIELDS_TFF, "Move each field, top field first", "tff"},
            {TAV_GST_FIELDS_BFF, "Move each field, bottom field first", "bff"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("TavGstFields", values));
    }
    return type;
}

// The offsets' GParamSpec: a GParamSpecInt whose validation also logs what it holds back. With
// lax validation GObject then sets the held value where it would otherwise drop the call.
gboolean (*int_validate)(GParamSpec*, GValue*) = nullptr;

gboolean ValidateOffset(GParamSpec* pspec, GValue* value) {
    const int asked = g_value_get_int(value);
    const gboolean changed = int_validate(pspec, value);
    if (changed) {
        GST_CAT_WARNING(tav_gst_debug, "%s = %d is out of range: held to %d", g_param_spec_get_name(pspec), asked,
                        g_value_get_int(value));
    }
    return changed;
}

void OffsetSpecClassInit(gpointer klass, gpointer) {
    GParamSpecClass* pspec = G_PARAM_SPEC_CLASS(klass);
    int_validate = pspec->value_validate;
    pspec->value_validate = ValidateOffset;
}

GType OffsetSpecType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        GTypeInfo info{};
        info.class_size = sizeof(GParamSpecClass);
        info.class_init = OffsetSpecClassInit;
        info.instance_size = sizeof(GParamSpecInt);
        g_once_init_leave(&type, g_type_register_static(G_TYPE_PARAM_INT, "TavGstOffsetSpec", &info,
                                                        static_cast<GTypeFlags>(0)));
    }
    return type;
}

GParamSpec* OffsetSpec(const char* name, const char* blurb, GParamFlags flags) {
    auto* pspec = static_cast<GParamSpecInt*>(g_param_spec_internal(
        OffsetSpecType(), name, name, blurb, static_cast<GParamFlags>(flags | G_PARAM_LAX_VALIDATION)));
    pspec->minimum = kOffsetMin;
    pspec->maximum = kOffsetMax;
    pspec->default_value = 0;
    return G_PARAM_SPEC(pspec);
}

GType AutoType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {TAV_GST_AUTO_OFF, "Offsets as set", "off"},
            {TAV_GST_AUTO_ONCE, "Measure auto-frames frames, set the offsets, stop", "once"},
            {TAV_GST_AUTO_CONTINUOUS, "Measure every auto-frames frames and follow confident changes", "continuous"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("TavGstAuto", values));
    }
    return type;
}

GType SitingType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {TAV_GST_SITING_AUTO, "Follow the caps' chroma-site", "auto"},
            {TAV_GST_SITING_CENTRE, "Each chroma sample centred among its luma samples", "centre"},
            {TAV_GST_SITING_COSITED, "Cosited with the first luma sample across, centred down", "cosited"},
            {TAV_GST_SITING_TOPLEFT, "Cosited with the first luma sample both ways", "topleft"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("TavGstSiting", values));
    }
    return type;
}

}  // namespace

struct _TavGstTavrelin {
    GstVideoFilter parent;

    // Guarded by the object lock: the properties as last set.
    tav::gst::FieldOffsets offsets[2];
    gboolean own_bottom;
    gboolean edge_fill;
    TavGstFields fields;
    TavGstAuto auto_mode;
    int auto_frames;
    TavGstSiting siting;
    bool auto_restart;  ///< the measuring starts anew with the next frame

    // The streaming thread's alone (`measure` set and cleared under the object lock, which
    // a state change takes to read it).
    tav::gst::ChromaMover* mover;
    tav::gst::AutoMeasure* measure;  ///< made on the first frame measured
    tav::estimate::CutFinder* cuts;  ///< over every frame while measuring, since the last restart
    int shot;                        ///< cuts found since then
    std::vector<std::uint8_t>* luma_rows;  ///< v210's luma, unpacked for the cut finder
};

G_DEFINE_TYPE(TavGstTavrelin, tav_gst_tavrelin, GST_TYPE_VIDEO_FILTER)

namespace {

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(object);
    GST_OBJECT_LOCK(self);
    bool known = false;
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 4; ++i) {
            if (kOffsets[f][i].id == static_cast<Property>(id)) {
                OffsetOf(self->offsets[f], i) = g_value_get_int(value);
                known = true;
            }
        }
    }
    switch (id) {
        case PROP_OWN_BOTTOM:
            self->own_bottom = g_value_get_boolean(value);
            break;
        case PROP_EDGE_FILL:
            self->edge_fill = g_value_get_boolean(value);
            break;
        case PROP_FIELDS:
            self->fields = static_cast<TavGstFields>(g_value_get_enum(value));
            break;
        case PROP_AUTO:
            self->auto_mode = static_cast<TavGstAuto>(g_value_get_enum(value));
            self->auto_restart = true;
            break;
        case PROP_AUTO_FRAMES:
            self->auto_frames = g_value_get_int(value);
            self->auto_restart = true;
            break;
        case PROP_SITING:
            // Frames pooled on another grid would mislead the new one: the measuring starts anew.
            self->siting = static_cast<TavGstSiting>(g_value_get_enum(value));
            self->auto_restart = true;
            break;
        default:
            if (!known) {
                G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            }
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(object);
    GST_OBJECT_LOCK(self);
    bool known = false;
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 4; ++i) {
            if (kOffsets[f][i].id == static_cast<Property>(id)) {
                g_value_set_int(value, OffsetOf(self->offsets[f], i));
                known = true;
            }
        }
    }
    switch (id) {
        case PROP_OWN_BOTTOM:
            g_value_set_boolean(value, self->own_bottom);
            break;
        case PROP_EDGE_FILL:
            g_value_set_boolean(value, self->edge_fill);
            break;
        case PROP_FIELDS:
            g_value_set_enum(value, self->fields);
            break;
        case PROP_AUTO:
            g_value_set_enum(value, self->auto_mode);
            break;
        case PROP_AUTO_FRAMES:
            g_value_set_int(value, self->auto_frames);
            break;
        case PROP_SITING:
            g_value_set_enum(value, self->siting);
            break;
        default:
            if (!known) {
                G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            }
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(object);
    delete self->measure;  // joins the measuring thread
    self->measure = nullptr;
    delete self->mover;
    self->mover = nullptr;
    delete self->cuts;
    self->cuts = nullptr;
    delete self->luma_rows;
    self->luma_rows = nullptr;
    G_OBJECT_CLASS(tav_gst_tavrelin_parent_class)->finalize(object);
}

/// The settings of the next frame, taken whole under the lock so that a property set while
/// playing never lands halfway through a frame.
tav::gst::MoveSettings Snapshot(TavGstTavrelin* self, const GstVideoFrame& frame) {
    tav::gst::MoveSettings s;
    GST_OBJECT_LOCK(self);
    s.top = self->offsets[0];
    s.bottom = self->own_bottom ? self->offsets[1] : self->offsets[0];
    s.fill = self->edge_fill ? BorderFill::Edge : BorderFill::Keep;
    switch (self->fields) {
        case TAV_GST_FIELDS_AUTO:
            // Set for interleaved caps, and for mixed ones when the buffer says so.
            s.by_fields = GST_VIDEO_FRAME_IS_INTERLACED(&frame);
            break;
        case TAV_GST_FIELDS_FRAME:
            s.by_fields = false;
            break;
        case TAV_GST_FIELDS_TFF:
        case TAV_GST_FIELDS_BFF:
            s.by_fields = true;
            break;
    }
    GST_OBJECT_UNLOCK(self);
    return s;
}

/// Brings controlled properties to the buffer's time, before its settings are taken.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
    const GstClockTime time = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(time)) {
        gst_object_sync_values(GST_OBJECT(trans), time);
    }
}

GstFlowReturn (*video_filter_transform)(GstBaseTransform*, GstBuffer*, GstBuffer*) = nullptr;

/// The base class takes a buffer it cannot map for a warning and passes on an output buffer
/// never written. Here that is an error of the stream, caught before any row is read.
GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
    GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
    if (filter->negotiated) {
        GstVideoFrame in;
        if (!gst_video_frame_map(&in, &filter->in_info, inbuf, GST_MAP_READ)) {
            GST_ELEMENT_ERROR(trans, STREAM, FORMAT, ("The input buffer is smaller than its caps say."),
                              ("%" G_GSIZE_FORMAT " bytes where %" G_GSIZE_FORMAT " are needed for %dx%d %s",
                               gst_buffer_get_size(inbuf), GST_VIDEO_INFO_SIZE(&filter->in_info),
                               GST_VIDEO_INFO_WIDTH(&filter->in_info), GST_VIDEO_INFO_HEIGHT(&filter->in_info),
                               GST_VIDEO_INFO_NAME(&filter->in_info)));
            return GST_FLOW_ERROR;
        }
        gst_video_frame_unmap(&in);
        GstVideoFrame out;
        if (!gst_video_frame_map(&out, &filter->out_info, outbuf, GST_MAP_WRITE)) {
            GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("The output buffer is smaller than its caps say."),
                              ("%" G_GSIZE_FORMAT " bytes where %" G_GSIZE_FORMAT " are needed",
                               gst_buffer_get_size(outbuf), GST_VIDEO_INFO_SIZE(&filter->out_info)));
            return GST_FLOW_ERROR;
        }
        gst_video_frame_unmap(&out);
    }
    return video_filter_transform(trans, inbuf, outbuf);
}

/// Where the chroma grid lies on the luma's: as `siting` names it, or for `auto` from the caps'
/// chroma-site (centred where the caps say nothing).
tav::estimate::ChromaGrid GridOf(const GstVideoInfo& info, TavGstSiting siting) {
    const GstVideoFormatInfo* f = info.finfo;
    tav::estimate::ChromaGrid grid{1 << GST_VIDEO_FORMAT_INFO_W_SUB(f, 1), 1 << GST_VIDEO_FORMAT_INFO_H_SUB(f, 1), 0.0,
                                   0.0};
    bool across = siting == TAV_GST_SITING_COSITED || siting == TAV_GST_SITING_TOPLEFT;
    bool down = siting == TAV_GST_SITING_TOPLEFT;
    if (siting == TAV_GST_SITING_AUTO) {
        const unsigned site = GST_VIDEO_INFO_CHROMA_SITE(&info);
        across = site != GST_VIDEO_CHROMA_SITE_UNKNOWN && (site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
        down = site != GST_VIDEO_CHROMA_SITE_UNKNOWN && (site & GST_VIDEO_CHROMA_SITE_V_COSITED) != 0;
    }
    // A sample cosited with the first luma sample of its group sits half the group less one
    // pixel left of (or above) the group's centre.
    if (across) {
        grid.site_x = -0.5 * (grid.sub_x - 1);
    }
    if (down) {
        grid.site_y = -0.5 * (grid.sub_y - 1);
    }
    return grid;
}

void Posted(TavGstTavrelin* self, const tav::gst::Measured& m, tav::gst::FieldOffsets (&now)[2], bool changed);

/// On the measuring thread: a pool's result into the offsets, and a message for each field.
/// Returns whether the measuring goes on.
bool Measured(TavGstTavrelin* self, const tav::gst::Measured& m) {
    GST_OBJECT_LOCK(self);
    // `auto`, `auto-frames`, `siting` or the caps changed since these frames were pooled (the
    // measuring starts anew with the next frame, or has already, under this lock): their result
    // no longer answers what is asked, and with `auto` off nothing is to move the offsets.
    if (self->auto_restart || self->auto_mode == TAV_GST_AUTO_OFF || !m.Current()) {
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "a pool of %d frames closed after its settings changed: not used", m.field[0].frames);
        return true;
    }
    const bool once = self->auto_mode == TAV_GST_AUTO_ONCE;
    bool changed = false;
    tav::gst::FieldOffsets now[2];
    const int fields = m.by_fields ? 2 : 1;
    std::array<tav::estimate::Decision, 4> decisions[2];
    bool declined = false;
    for (int f = 0; f < fields; ++f) {
        decisions[f] = tav::estimate::Decide(m.field[f]);
        for (const tav::estimate::Decision& d : decisions[f]) {
            declined = declined || d.correction != d.proposed;
        }
    }
    // A shot that ended before its pool was full settles `once` only where it speaks for every
    // axis; otherwise the measuring goes on with the next shot.
    if (m.cut && (!once || declined)) {
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "the %d frames of shot %d measured before its cut leave an axis undecided", m.field[0].frames,
                         m.shot);
        return true;
    }
    for (int f = 0; f < fields; ++f) {
        const std::array<tav::estimate::Decision, 4>& decided = decisions[f];
        for (int i = 0; i < 4; ++i) {
            int& offset = OffsetOf(self->offsets[f], i);
            // Only where the correction is expected to help, as `apply --auto` decides; an axis
            // it declines keeps the offset in force. Continuous measuring then moves an offset
            // only by a step or more.
            const tav::estimate::Decision& d = decided[i];
            const int v = d.correction;
            if (v == d.proposed && v != offset) {
                offset = v;
                changed = true;
            }
        }
        now[f] = self->offsets[f];
    }
    if (m.by_fields && changed) {
        self->own_bottom = TRUE;
    }
    GST_OBJECT_UNLOCK(self);
    if (once || changed) {
        // An application may stop the element from the messages' sync handler, on this thread,
        // and let go of it as soon as that returns: it is held until the last notification.
        gst_object_ref(self);
        Posted(self, m, now, changed);
        gst_object_unref(self);
    }
    return !once;
}

/// The messages of a pool's result, and the offsets' notifications where they changed.
void Posted(TavGstTavrelin* self, const tav::gst::Measured& m, tav::gst::FieldOffsets (&now)[2], bool changed) {
    const char* const names[4] = {"cb-h", "cb-v", "cr-h", "cr-v"};
    const int fields = m.by_fields ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
        const tav::estimate::Result& r = m.field[f];
        const tav::estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
        GstStructure* s = gst_structure_new("tavrelin-estimate", "field", G_TYPE_STRING,
                                            m.by_fields ? (f == 0 ? "top" : "bottom") : "frame", "frames", G_TYPE_INT,
                                            r.frames, "shot", G_TYPE_INT, m.shot, nullptr);
        for (int i = 0; i < 4; ++i) {
            const std::string name = names[i];
            gst_structure_set(s, name.c_str(), G_TYPE_INT, OffsetOf(now[f], i), (name + "-shift").c_str(), G_TYPE_DOUBLE,
                              axes[i]->shift, (name + "-confidence").c_str(), G_TYPE_DOUBLE, axes[i]->confidence,
                              nullptr);
        }
        GST_INFO_OBJECT(self, "measured %" GST_PTR_FORMAT, static_cast<void*>(s));
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
    }
    if (changed) {
        for (int f = 0; f < fields; ++f) {
            for (int i = 0; i < 4; ++i) {
                g_object_notify(G_OBJECT(self), kOffsets[f][i].name);
            }
        }
    }
}

/// The frame's luma as the cut finder reads it: in place where its samples are bytes or 16-bit
/// words, for v210 the rows the finder looks at unpacked into `rows`.
tav::estimate::LumaView LumaOf(const GstVideoFrame& in, std::vector<std::uint8_t>& rows) {
    tav::estimate::LumaView v;
    const GstVideoFormatInfo* f = in.info.finfo;
    const int depth = GST_VIDEO_FORMAT_INFO_DEPTH(f, 0);
    const int bytes = depth > 8 ? 2 : 1;
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&in, 0);
    v.width = GST_VIDEO_FRAME_COMP_WIDTH(&in, 0);
    v.height = GST_VIDEO_FRAME_COMP_HEIGHT(&in, 0);
    v.white = (1 << depth) - 1;
    if (GST_VIDEO_FRAME_FORMAT(&in) != GST_VIDEO_FORMAT_v210) {
        v.data = GST_VIDEO_FRAME_COMP_DATA(&in, 0);
        v.kind = bytes == 2 ? tav::estimate::LumaView::Kind::U16 : tav::estimate::LumaView::Kind::U8;
        v.pitch = stride / bytes;
        v.step = GST_VIDEO_FRAME_COMP_PSTRIDE(&in, 0) / bytes;
        return v;
    }
    // The finder reads every (height / 256)th row at most: only those are unpacked, as a
    // picture of fewer rows.
    const int every = std::max(1, v.height / (16 * tav::estimate::kCutGrid));
    const int kept = (v.height + every - 1) / every;
    rows.resize(static_cast<std::size_t>(kept) * v.width * 2);
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
    for (int r = 0; r < kept; ++r) {
        tav::gst::V210Unpack(data + static_cast<std::ptrdiff_t>(r) * every * stride, tav::gst::V210Sample::Y,
                             rows.data() + static_cast<std::size_t>(r) * v.width * 2, static_cast<std::size_t>(v.width));
    }
    v.data = rows.data();
    v.kind = tav::estimate::LumaView::Kind::U16;
    v.height = kept;
    v.pitch = v.width;
    v.white = 1023;
    return v;
}

/// Hands the input frame to the measuring thread when it is free to take it; never waits.
void OfferToMeasure(TavGstTavrelin* self, const GstVideoFrame& in, bool by_fields) {
    GST_OBJECT_LOCK(self);
    const TavGstAuto mode = self->auto_mode;
    const bool restart = self->auto_restart;
    const int frames = self->auto_frames;
    if (mode != TAV_GST_AUTO_OFF && self->measure == nullptr) {
        self->measure = new tav::gst::AutoMeasure([self](const tav::gst::Measured& m) { return Measured(self, m); });
    }
    // Restarted under the lock a pool's result is put in force under: a pool closing meanwhile
    // is either in force before the restart or seen to be out of date, never in force after it.
    if (restart && self->measure != nullptr) {
        if (mode == TAV_GST_AUTO_OFF) {
            self->measure->Stop();
        } else {
            self->measure->Restart(GridOf(in.info, self->siting), frames);
        }
    }
    self->auto_restart = false;
    GST_OBJECT_UNLOCK(self);
    if (mode == TAV_GST_AUTO_OFF) {
        return;
    }
    if (restart) {
        *self->cuts = tav::estimate::CutFinder();
        self->shot = 0;
    }
    if (!self->measure->Active()) {
        return;  // once, done
    }
    // Every frame goes through the cut finder, measured or not: a frame the measuring drops
    // can still be the first of a new shot, and the pool of the old one must end there.
    const bool cut = self->cuts->Add(LumaOf(in, *self->luma_rows));
    GST_LOG_OBJECT(self, "luma change %.4f against %.4f", self->cuts->LastChange(), self->cuts->LastThreshold());
    if (cut) {
        ++self->shot;
        GST_DEBUG_OBJECT(self, "a cut: shot %d starts at %" GST_TIME_FORMAT ", its pool anew", self->shot,
                         GST_TIME_ARGS(GST_BUFFER_PTS(in.buffer)));
        // With `once`, a shot of half a pool or more measured may settle it (a live capture
        // whose every shot is shorter than a pool would otherwise settle only at its end).
        self->measure->Cut(mode == TAV_GST_AUTO_ONCE ? (frames + 1) / 2 : 0);
    }
    self->measure->Offer([&](tav::gst::WorkingPlanes& p) {
        p.w = GST_VIDEO_FRAME_COMP_WIDTH(&in, 0);
        p.h = GST_VIDEO_FRAME_COMP_HEIGHT(&in, 0);
        p.cw = GST_VIDEO_FRAME_COMP_WIDTH(&in, 1);
        p.ch = GST_VIDEO_FRAME_COMP_HEIGHT(&in, 1);
        p.by_fields = by_fields;
        p.shot = self->shot;
        tav::gst::ComponentToWorking(in, 0, p.y);
        tav::gst::ComponentToWorking(in, 1, p.cb);
        tav::gst::ComponentToWorking(in, 2, p.cr);
    });
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(filter);
    const tav::gst::MoveSettings settings = Snapshot(self, *in);
    if (!self->mover->Move(*in, *out, settings)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (nullptr),
                          ("the chroma of %s cannot be moved", GST_VIDEO_INFO_NAME(&filter->in_info)));
        return GST_FLOW_ERROR;
    }
    OfferToMeasure(self, *in, settings.by_fields);
    return GST_FLOW_OK;
}

gboolean (*base_stop)(GstBaseTransform*) = nullptr;

/// Streaming has stopped: the measuring thread is joined while the element is whole, and a
/// new stream measures afresh.
gboolean Stop(GstBaseTransform* trans) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(trans);
    GST_OBJECT_LOCK(self);
    tav::gst::AutoMeasure* measure = self->measure;
    self->measure = nullptr;
    self->auto_restart = true;
    GST_OBJECT_UNLOCK(self);
    // Without the lock: the thread may be putting a result in force. Called on that thread (a
    // state changed from a message it posted), the thread is left to end by itself.
    delete measure;
    return base_stop != nullptr ? base_stop(trans) : TRUE;
}

GstStateChangeReturn (*element_change_state)(GstElement*, GstStateChange) = nullptr;

/// Leaving PAUSED, the pads wait for the streaming thread, which may be waiting at the end of
/// the stream for the measuring thread, which may be the one changing the state (from a
/// message it posted): that wait is let go first.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(element);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        GST_OBJECT_LOCK(self);
        if (self->measure != nullptr) {
            self->measure->Interrupt();
        }
        GST_OBJECT_UNLOCK(self);
    }
    return element_change_state(element, transition);
}

gboolean (*base_sink_event)(GstBaseTransform*, GstEvent*) = nullptr;

/// At the end of a stream the frame under measurement is finished first, so that its result
/// (and message) comes before the end. No frame waits for it.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
    TavGstTavrelin* self = TAV_GST_TAVRELIN(trans);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->measure != nullptr) {
        self->measure->Finish();
    }
    return base_sink_event(trans, event);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*, GstVideoInfo* out_info) {
    // The templates admit the same formats both ways and the base class keeps sizes; this
    // holds against a peer that forces something else on one side.
    if (GST_VIDEO_INFO_FORMAT(in_info) != GST_VIDEO_INFO_FORMAT(out_info) ||
        GST_VIDEO_INFO_WIDTH(in_info) != GST_VIDEO_INFO_WIDTH(out_info) ||
        GST_VIDEO_INFO_HEIGHT(in_info) != GST_VIDEO_INFO_HEIGHT(out_info) ||
        !tav::gst::Supported(GST_VIDEO_INFO_FORMAT(in_info))) {
        GST_WARNING_OBJECT(filter, "cannot move %s %dx%d into %s %dx%d", GST_VIDEO_INFO_NAME(in_info),
                           GST_VIDEO_INFO_WIDTH(in_info), GST_VIDEO_INFO_HEIGHT(in_info),
                           GST_VIDEO_INFO_NAME(out_info), GST_VIDEO_INFO_WIDTH(out_info),
                           GST_VIDEO_INFO_HEIGHT(out_info));
        return FALSE;
    }
    // New geometry: what was pooled on the old one is dropped.
    TavGstTavrelin* self = TAV_GST_TAVRELIN(filter);
    GST_OBJECT_LOCK(self);
    self->auto_restart = true;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(filter, "moving %s %dx%d, interlace mode %s", GST_VIDEO_INFO_NAME(in_info),
                     GST_VIDEO_INFO_WIDTH(in_info), GST_VIDEO_INFO_HEIGHT(in_info),
                     gst_video_interlace_mode_to_string(GST_VIDEO_INFO_INTERLACE_MODE(in_info)));
    return TRUE;
}

}  // namespace

static void tav_gst_tavrelin_class_init(TavGstTavrelinClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);

    gobject->set_property = SetProperty;
    gobject->get_property = GetProperty;
    gobject->finalize = Finalize;

    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const auto controllable = static_cast<GParamFlags>(rw | GST_PARAM_CONTROLLABLE);
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 4; ++i) {
            const OffsetProperty& p = kOffsets[f][i];
            g_object_class_install_property(
                gobject, p.id, OffsetSpec(p.name, p.blurb, controllable));
        }
        if (f == 0) {
            g_object_class_install_property(
                gobject, PROP_OWN_BOTTOM,
                g_param_spec_boolean("own-bottom", "own-bottom",
                                     "The bottom field has offsets of its own (cb-bottom-h ... cr-bottom-v)", FALSE, rw));
        }
    }
    g_object_class_install_property(
        gobject, PROP_EDGE_FILL,
        g_param_spec_boolean("edge-fill", "edge-fill",
                             "Fill the strip a move uncovers with the nearest edge sample, not the plane's own",
                             FALSE, rw));
    g_object_class_install_property(gobject, PROP_FIELDS,
                                    g_param_spec_enum("fields", "fields",
                                                      "Move whole frames or each field of an interlaced frame",
                                                      FieldsType(), TAV_GST_FIELDS_AUTO, rw));
    g_object_class_install_property(
        gobject, PROP_AUTO,
        g_param_spec_enum("auto", "auto",
                          "Measure the offsets from the stream, beside the pass: off, once or continuous",
                          AutoType(), TAV_GST_AUTO_OFF, rw));
    g_object_class_install_property(
        gobject, PROP_AUTO_FRAMES,
        g_param_spec_int("auto-frames", "auto-frames", "Frames a measurement pools", 1, kMaxAutoFrames,
                         kDefaultAutoFrames, rw));
    g_object_class_install_property(
        gobject, PROP_SITING,
        g_param_spec_enum("siting", "siting",
                          "Where the measuring takes each chroma sample to sit: auto (the caps' chroma-site), "
                          "centre, cosited or topleft",
                          SitingType(), TAV_GST_SITING_AUTO, rw));

    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(TAV_GST_FORMATS));
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    element_change_state = element->change_state;
    element->change_state = ChangeState;
    gst_element_class_set_static_metadata(element, "Chroma realignment", "Filter/Effect/Video",
                                          "Moves the Cb and Cr planes by fractions of a pixel into register with luma",
                                          "Tavrelin developers");

    video_filter_transform = trans->transform;
    trans->transform = Transform;
    trans->before_transform = BeforeTransform;
    base_sink_event = trans->sink_event;
    base_stop = trans->stop;
    trans->stop = Stop;
    trans->sink_event = SinkEvent;
    trans->passthrough_on_same_caps = FALSE;
    filter->set_info = SetInfo;
    filter->transform_frame = TransformFrame;
    gst_type_mark_as_plugin_api(FieldsType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(AutoType(), static_cast<GstPluginAPIFlags>(0));
}

static void tav_gst_tavrelin_init(TavGstTavrelin* self) {
    self->offsets[0] = {};
    self->offsets[1] = {};
    self->own_bottom = FALSE;
    self->edge_fill = FALSE;
    self->fields = TAV_GST_FIELDS_AUTO;
    self->auto_mode = TAV_GST_AUTO_OFF;
    self->auto_frames = kDefaultAutoFrames;
    self->siting = TAV_GST_SITING_AUTO;
    self->auto_restart = true;
    self->mover = new tav::gst::ChromaMover();
    self->measure = nullptr;
    self->cuts = new tav::estimate::CutFinder();
    self->shot = 0;
    self->luma_rows = new std::vector<std::uint8_t>();
}

gboolean tav_gst_register_element(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(tav_gst_debug, "tavrelin", 0, "chroma realignment");
    return gst_element_register(plugin, "tavrelin", GST_RANK_NONE, TAV_TYPE_GST_TAVRELIN);
}
