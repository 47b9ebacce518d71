/* lentixsrc: the pool of buffers that copied frames go into, counting the
 * buffers downstream holds. */
#ifndef GST_LENTIX_COPY_POOL_H
#define GST_LENTIX_COPY_POOL_H

#include <gst/gst.h>

/* A started pool of buffers of `size` bytes (recycled, never freed per
 * frame); NULL if it cannot start. */
GstBufferPool* lentix_copy_pool_new(gsize size);
/* Buffers of the pool that are out (downstream holds them). */
guint lentix_copy_pool_outstanding(GstBufferPool* pool);

#endif
