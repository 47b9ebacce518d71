// Which geometry a frame of a given length fits (geometry_fit.h).
#include "geometry_fit.h"

namespace lentix {

namespace {

struct Size {
    Uint32 width;
    Uint32 height;
};

/* Sensor sizes these boards carry, the most common first. */
constexpr Size kCommonSizes[] = {
    {640, 480},   {1280, 720},  {1920, 1080}, {1280, 960},  {1280, 1024}, {752, 480},
    {800, 600},   {1024, 768},  {1600, 1200}, {2048, 1536}, {2592, 1944}, {3264, 2448},
    {3840, 2160}, {4208, 3120}, {4096, 3072}, {4000, 3000}, {2560, 1440}, {3280, 2464},
    {1440, 1080}, {1456, 1088}, {2464, 2056}, {320, 240},   {160, 120},
};

/* The bytes a pixel to try: the configured ones, then the other. */
void pixelBytesToTry(Uint32 u32Configured, Uint32 out[2]) {
    out[0] = u32Configured == 2 ? 2 : 1;
    out[1] = out[0] == 2 ? 1 : 2;
}

}  // namespace

Geometry fitGeometry(Uint32 u32Length, Uint32 u32Width, Uint32 u32Height, Uint32 u32PixelBytes) {
    Geometry fit;
    if (u32Length == 0) return fit;
    Uint32 bytes[2];
    pixelBytesToTry(u32PixelBytes, bytes);
    for (Uint32 b : bytes) {
        for (const Size& s : kCommonSizes) {
            if (Uint64{s.width} * s.height * b == u32Length) return Geometry{s.width, s.height, b};
        }
    }
    // The configured width (the board's line length is the likelier one to
    // be right), then the configured height, with the other side free.
    for (Uint32 b : bytes) {
        const Uint64 line = Uint64{u32Width} * b;
        if (line != 0 && u32Length % line == 0)
            return Geometry{u32Width, static_cast<Uint32>(u32Length / line), b};
        const Uint64 column = Uint64{u32Height} * b;
        if (column != 0 && u32Length % column == 0)
            return Geometry{static_cast<Uint32>(u32Length / column), u32Height, b};
    }
    return fit;
}

}  // namespace lentix
