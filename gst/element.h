// The `tavrelin` element: chroma realignment on raw video, a GstVideoFilter over the planar
// pass.
#pragma once

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define TAV_TYPE_GST_TAVRELIN (tav_gst_tavrelin_get_type())
G_DECLARE_FINAL_TYPE(TavGstTavrelin, tav_gst_tavrelin, TAV, GST_TAVRELIN, GstVideoFilter)

/// How the element decides between moving whole frames and moving each field.
typedef enum {
    TAV_GST_FIELDS_AUTO,
    TAV_GST_FIELDS_FRAME,
    TAV_GST_FIELDS_TFF,
    TAV_GST_FIELDS_BFF,
} TavGstFields;

/// Whether the element measures the offsets from the stream.
typedef enum {
    TAV_GST_AUTO_OFF,
    TAV_GST_AUTO_ONCE,
    TAV_GST_AUTO_CONTINUOUS,
} TavGstAuto;

/// The chroma grid the measuring (`auto`) assumes: where each chroma sample sits on the luma.
typedef enum {
    TAV_GST_SITING_AUTO,     ///< from the caps' chroma-site
    TAV_GST_SITING_CENTRE,   ///< centred in its group of luma samples, both ways
    TAV_GST_SITING_COSITED,  ///< on the first luma sample of its group across, centred down
    TAV_GST_SITING_TOPLEFT,  ///< on the first luma sample of its group, both ways
} TavGstSiting;

/// Registers the element with a plug-in (nullptr: statically, for tests and benches).
gboolean tav_gst_register_element(GstPlugin* plugin);

G_END_DECLS
