/*
 * Which geometry a frame of a given length fits: the answer to "the board
 * sends frames of n bytes, what is it?". The common sensor sizes come first,
 * at the configured bytes a pixel and then the other; then the configured
 * width or height with the other side free.
 */
#ifndef LENTIX_GEOMETRY_FIT_H
#define LENTIX_GEOMETRY_FIT_H

#include "common.h"

namespace lentix {

struct Geometry {
    Uint32 width = 0;
    Uint32 height = 0;
    Uint32 pixelBytes = 0; /* 0: nothing fits */
};

Geometry fitGeometry(Uint32 u32Length, Uint32 u32Width, Uint32 u32Height, Uint32 u32PixelBytes);

}  // namespace lentix

#endif
