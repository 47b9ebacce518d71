/* lentixsrc: the caps that each image format of the board gives. */
#ifndef GST_LENTIX_CAPS_H
#define GST_LENTIX_CAPS_H

#include <gst/gst.h>

#include "common.h"

enum LentixByteOrder { LENTIX_BYTE_ORDER_LITTLE = 0, LENTIX_BYTE_ORDER_BIG = 1 };

enum LentixBayerPattern {
    LENTIX_BAYER_NONE = 0,
    LENTIX_BAYER_BGGR,
    LENTIX_BAYER_GBRG,
    LENTIX_BAYER_GRBG,
    LENTIX_BAYER_RGGB
};

/* What the caps follow from: the board's configuration and the element's
 * description of its samples. */
struct LentixStreamShape {
    Uint32 width;
    Uint32 height;
    Uint8 pixelBytes;
    format_mode format;
    LentixByteOrder byteOrder;
    LentixBayerPattern bayer;
    gint fpsNum; /* 0/1: variable */
    gint fpsDen;
};

/* The fixed caps of the stream; NULL for a format the element cannot
 * describe. */
GstCaps* lentix_caps_for_shape(const LentixStreamShape& shape);

/* Bytes of one frame as the board sends it; 0 for JPEG (any length up to
 * lentix_frame_capacity). */
gsize lentix_frame_bytes(const LentixStreamShape& shape);
/* The largest frame of the shape (JPEG: the raw size, which the library's
 * slots hold). */
gsize lentix_frame_capacity(const LentixStreamShape& shape);

/* Every caps the element can produce, for its pad template. */
GstCaps* lentix_template_caps();

#endif
