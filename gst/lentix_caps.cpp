// lentixsrc: image formats to caps.
//
// Monochrome: GRAY8, or GRAY16 in the byte order of the samples. Raw sensor
// data: video/x-bayer in the sensor's pattern where it is known (bayer2rgb
// demosaics 8-bit data), else gray. RGB and YUV: the 2-byte formats RGB16
// (RGB 5:6:5) and YUY2. JPEG: image/jpeg. The doubled formats carry two
// images of the configured geometry one after the other: the caps of the
// single format with twice the height.
#include "lentix_caps.h"

namespace {

// Null means that no pattern is known, for LENTIX_BAYER_NONE as well as for a value outside the
// enum; the caller then falls back to gray.
const char* bayerName(LentixBayerPattern p) {
    switch (p) {
        case LENTIX_BAYER_BGGR:
            return "bggr";
        case LENTIX_BAYER_GBRG:
            return "gbrg";
        case LENTIX_BAYER_GRBG:
            return "grbg";
        case LENTIX_BAYER_RGGB:
            return "rggb";
        case LENTIX_BAYER_NONE:
            break;
    }
    return nullptr;
}

const char* grayName(const LentixStreamShape& s) {
    if (s.pixelBytes == 1) return "GRAY8";
    return s.byteOrder == LENTIX_BYTE_ORDER_BIG ? "GRAY16_BE" : "GRAY16_LE";
}

bool doubled(format_mode f) {
    return f == FORMAT_MODE_RAW_D || f == FORMAT_MODE_MON_D;
}

GstCaps* withGeometry(GstCaps* caps, const LentixStreamShape& s) {
    // Two images of 640x480 stacked in one buffer become caps of 640x960. The frame rate stays
    // that of the shape, since both images travel in one buffer.
    const Uint32 height = doubled(s.format) ? s.height * 2 : s.height;
    // The caps are changed in place, which needs them writable: the caller has just made them and
    // holds the only reference. The casts matter because the variadic call reads each G_TYPE_INT
    // value as a gint.
    gst_caps_set_simple(caps, "width", G_TYPE_INT, (gint)s.width, "height", G_TYPE_INT,
                        (gint)height, "framerate", GST_TYPE_FRACTION, s.fpsNum, s.fpsDen, nullptr);
    return caps;
}

}  // namespace

GstCaps* lentix_caps_for_shape(const LentixStreamShape& s) {
    // Half of G_MAXINT is the limit so that a doubled height still fits a gint: 1073741823 * 2 =
    // 2147483646. The sample size is checked for every format, also for those whose caps do not
    // depend on it.
    if (s.width == 0 || s.height == 0 || s.width > G_MAXINT / 2 || s.height > G_MAXINT / 2 ||
        (s.pixelBytes != 1 && s.pixelBytes != 2)) {
        return nullptr;
    }
    GstCaps* caps = nullptr;
    switch (s.format) {
        case FORMAT_MODE_MON:
        case FORMAT_MODE_MON_D:
            caps =
                gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, grayName(s), nullptr);
            break;
        case FORMAT_MODE_RAW:
        case FORMAT_MODE_RAW_D: {
            const char* pattern = bayerName(s.bayer);
            if (pattern == nullptr) {
                caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, grayName(s),
                                           nullptr);
            } else if (s.pixelBytes == 1) {
                caps =
                    gst_caps_new_simple("video/x-bayer", "format", G_TYPE_STRING, pattern, nullptr);
            } else {
                // Samples of two bytes carry depth and byte order in the format name, so rggb in
                // little endian becomes "rggb16le". The caps copy the string, so it can be freed
                // right after.
                gchar* name = g_strdup_printf("%s16%s", pattern,
                                              s.byteOrder == LENTIX_BYTE_ORDER_BIG ? "be" : "le");
                caps = gst_caps_new_simple("video/x-bayer", "format", G_TYPE_STRING, name, nullptr);
                g_free(name);
            }
            break;
        }
        case FORMAT_MODE_RGB:
            caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB16", nullptr);
            break;
        case FORMAT_MODE_YUV:
            caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", nullptr);
            break;
        case FORMAT_MODE_JPG:
            caps = gst_caps_new_empty_simple("image/jpeg");
            break;
        default:
            // No caps have been created yet on this path, so nothing is left to release.
            return nullptr;
    }
    return withGeometry(caps, s);
}

gsize lentix_frame_bytes(const LentixStreamShape& s) {
    // Widening the width first makes the product a gsize instead of a 32-bit value that could
    // wrap.
    const gsize pixels = (gsize)s.width * s.height;
    switch (s.format) {
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
            // Both formats have a fixed two bytes per pixel, whatever pixelBytes says: 640x480
            // gives 614400.
            return pixels * 2;
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            // The last factor is for the second image: 640x480 at two bytes per sample gives
            // 307200 * 2 * 2 = 1228800.
            return pixels * s.pixelBytes * 2;
        case FORMAT_MODE_JPG:
            // A compressed frame has no fixed length, so 0 tells the caller that there is no size
            // to compare with.
            return 0;
        default:
            return pixels * s.pixelBytes;
    }
}

gsize lentix_frame_capacity(const LentixStreamShape& s) {
    // For JPEG the buffer room is that of the uncompressed image, 307200 bytes for 640x480 at one
    // byte, because lentix_frame_bytes gives 0 there.
    if (s.format == FORMAT_MODE_JPG) return (gsize)s.width * s.height * s.pixelBytes;
    return lentix_frame_bytes(s);
}

// The raw and bayer heights reach 131070, twice 65535, to leave room for the doubled formats; JPEG
// has no doubled form and stops at 65535. A format name that lentix_caps_for_shape can produce has
// to be listed here too.
GstCaps* lentix_template_caps() {
    return gst_caps_from_string(
        "video/x-raw, format = (string) { GRAY8, GRAY16_LE, GRAY16_BE, RGB16, YUY2 }, "
        "width = (int) [ 1, 65535 ], height = (int) [ 1, 131070 ], "
        "framerate = (fraction) [ 0/1, MAX ]; "
        "video/x-bayer, format = (string) { bggr, gbrg, grbg, rggb, bggr16le, gbrg16le, "
        "grbg16le, rggb16le, bggr16be, gbrg16be, grbg16be, rggb16be }, "
        "width = (int) [ 1, 65535 ], height = (int) [ 1, 131070 ], "
        "framerate = (fraction) [ 0/1, MAX ]; "
        "image/jpeg, width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ], "
        "framerate = (fraction) [ 0/1, MAX ]");
}
