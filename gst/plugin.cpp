// gstlentix: the plugin that holds lentixsrc.
#include <gst/gst.h>

#include "lentix_src.h"

#ifndef PACKAGE
#define PACKAGE "lentix"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
    // Rank NONE keeps autoplugging from choosing the element, so a pipeline has to name it; a
    // FALSE result here makes the plugin fail to load.
    return gst_element_register(plugin, "lentixsrc", GST_RANK_NONE, GST_TYPE_LENTIX_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lentix,
                  "Lentix USB camera boards as a live video source", plugin_init, LENTIX_VERSION,
                  "MIT/X11", "Lentix", "Lentix camera library")
