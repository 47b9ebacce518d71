/*
 * Reference-counted frame buffers. The frame store owns one reference to
 * each slot's buffer; a Python view over a frame takes another, so that a
 * view kept past setCamCfg or close still shows memory that is alive (the
 * store has moved on to new buffers by then).
 */
#ifndef LENTIX_FRAME_BUFFER_H
#define LENTIX_FRAME_BUFFER_H

#include "common.h"

/* A new buffer of size bytes with one reference, or null. */
Uint8* frame_buffer_alloc(Uint32 size);
/* Another reference to a buffer from frame_buffer_alloc. */
void frame_buffer_retain(Uint8* data);
/* The size the buffer was allocated with; 0 for null. */
Uint32 frame_buffer_size(const Uint8* data);
/* Drops one reference; the last one frees the buffer. Null is ignored. */
void frame_buffer_release(Uint8* data);

#endif
