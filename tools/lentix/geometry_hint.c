/*
 * Computes the length a configured frame should have and, for another length, searches for a
 * geometry that fits. Both directions share bytes_per_pixel. fitting_geometry first scales the
 * configured aspect ratio, in exact integer arithmetic through same_aspect, then falls back to the
 * configured width with a new height.
 */
#include "geometry_hint.h"

#include <stdio.h>

/* Bytes per pixel of a format at `pixel_bytes` bytes per sample; 0 for JPEG. */
static unsigned long long bytes_per_pixel(format_mode mode, unsigned pixel_bytes) {
    switch (mode) {
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
            return 2;
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            return 2ull * pixel_bytes;
        case FORMAT_MODE_JPG:
            return 0;
        default:
            return pixel_bytes;
    }
}

unsigned long long expected_frame_length(const LentixCfg* cfg) {
    // The cast comes first so that the whole product is computed in the wide type.
    return (unsigned long long)cfg->u32Width * cfg->u32Height *
           bytes_per_pixel(cfg->emImageFmtMode, cfg->u8PixelBytes);
}

static unsigned long long gcd(unsigned long long a, unsigned long long b) {
    while (b != 0) {
        const unsigned long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The largest r with r * r <= n, found by counting up: 6400 takes 80 steps.
static unsigned long long isqrt(unsigned long long n) {
    unsigned long long r = 0;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

/* The width and height of the configured aspect ratio with `pixels` pixels. */
static int same_aspect(const LentixCfg* cfg, unsigned long long pixels, unsigned long long* w,
                       unsigned long long* h) {
    // Width and height must not be zero, since the reduced ratio is used as a divisor.
    const unsigned long long g = gcd(cfg->u32Width, cfg->u32Height);
    const unsigned long long w0 = cfg->u32Width / g, h0 = cfg->u32Height / g;
    if (pixels == 0 || pixels % (w0 * h0) != 0) return 0;
    // A size of this ratio is w0 * k by h0 * k, so the quotient must be a perfect square. For
    // 640x480 the ratio is 4:3; 76800 pixels give k2 = 6400, k = 80 and 320x240.
    const unsigned long long k2 = pixels / (w0 * h0), k = isqrt(k2);
    if (k * k != k2) return 0;
    *w = w0 * k;
    *h = h0 * k;
    return *w <= 65535 && *h <= 65535;
}

int fitting_geometry(const LentixCfg* cfg, unsigned long long length, char* out, size_t size) {
    const int raw_like =
        cfg->emImageFmtMode == FORMAT_MODE_RAW || cfg->emImageFmtMode == FORMAT_MODE_MON;
    // At 640x480 and 1 byte, a length of 614400 fails the first try (51200 is no square); at 2
    // bytes it gives "-W 640 -H 480 -b 2".
    const unsigned tries[2] = {cfg->u8PixelBytes, cfg->u8PixelBytes == 1 ? 2u : 1u};
    for (int t = 0; t < (raw_like ? 2 : 1); ++t) {
        const unsigned long long per_pixel = bytes_per_pixel(cfg->emImageFmtMode, tries[t]);
        if (per_pixel == 0 || length % per_pixel != 0) continue;
        unsigned long long w = 0, h = 0;
        if (!same_aspect(cfg, length / per_pixel, &w, &h)) continue;
        snprintf(out, size, "-W %llu -H %llu -b %u", w, h, tries[t]);
        return 1;
    }
    // Else the configured width with another height.
    const unsigned long long row =
        cfg->u32Width * bytes_per_pixel(cfg->emImageFmtMode, cfg->u8PixelBytes);
    // Only whole rows fit: 256000 bytes at 640 wide and 1 byte make 400 rows.
    if (row == 0 || length % row != 0 || length / row == 0 || length / row > 65535) return 0;
    snprintf(out, size, "-W %u -H %llu -b %u", (unsigned)cfg->u32Width, length / row,
             (unsigned)cfg->u8PixelBytes);
    return 1;
}
