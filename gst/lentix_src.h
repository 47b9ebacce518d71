/* lentixsrc: the live source element and its streaming task. */
#ifndef GST_LENTIX_SRC_H
#define GST_LENTIX_SRC_H

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_LENTIX_SRC (gst_lentix_src_get_type())
G_DECLARE_FINAL_TYPE(GstLentixSrc, gst_lentix_src, GST, LENTIX_SRC, GstPushSrc)

G_END_DECLS

#endif
