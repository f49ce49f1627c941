/*
 * Makes the element loadable as a GStreamer plug-in: the loader calls PluginInit, whose FALSE
 * return makes the load fail.
 */
#include <gst/gst.h>

#include "gst/element.h"

#ifndef PACKAGE
#define PACKAGE "tavrelin"
#endif

namespace {

gboolean PluginInit(GstPlugin* plugin) { return tav_gst_register_element(plugin); }

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tavrelin, "Chroma realignment by fractions of a pixel",
                  PluginInit, TAVRELIN_VERSION, "LGPL", "tavrelin", "Tavrelin")
