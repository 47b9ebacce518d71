/* lentixsrc: GstMemory over a frame store slot, released when the last
 * buffer holding it goes. */
#ifndef GST_LENTIX_FRAME_MEMORY_H
#define GST_LENTIX_FRAME_MEMORY_H

#include <gst/gst.h>

#include "common.h"

class CameraSession;

/* The allocator of frame memories (a singleton, made on first use). Its
 * memory type is "LentixFrame". */
GstAllocator* lentix_frame_allocator_get();

/* A read-only memory of len bytes laid over a slot's data, holding the
 * session; when it is freed the session gives the frame of `ticket` back
 * (unless it was reclaimed before). */
GstMemory* lentix_frame_memory_new(CameraSession* session, Uint64 ticket, guint8* data,
                                   gsize len);

/* Moves the memory's bytes off the slot into memory of its own, unless the
 * memory is mapped just now. TRUE when the slot is free afterwards (the
 * caller then gives the frame back itself). */
gboolean lentix_frame_memory_reclaim(GstMemory* mem);

/* Whether a memory is one of these, still laid over its slot. */
gboolean lentix_frame_memory_on_slot(GstMemory* mem);

#endif
