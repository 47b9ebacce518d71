// lentixsrc: a GstBufferPool that counts the buffers out of it, so that the
// element sees how many frames downstream keeps.
#include "copy_pool.h"

namespace {

// The parent struct has to stay the first member: the functions below cast a GstBufferPool pointer
// straight to this type.
struct LentixCopyPool {
    GstBufferPool parent;
    gint outstanding; /* atomic */
};

struct LentixCopyPoolClass {
    GstBufferPoolClass parent_class;
};

GType lentix_copy_pool_get_type();
G_DEFINE_TYPE(LentixCopyPool, lentix_copy_pool, GST_TYPE_BUFFER_POOL)

GstFlowReturn acquireBuffer(GstBufferPool* pool, GstBuffer** buffer,
                            GstBufferPoolAcquireParams* params) {
    const GstFlowReturn ret =
        GST_BUFFER_POOL_CLASS(lentix_copy_pool_parent_class)->acquire_buffer(pool, buffer, params);
    // Only a successful acquire counts; a flushing or failed one hands out no buffer, so no
    // release would later balance it.
    if (ret == GST_FLOW_OK) g_atomic_int_inc(&reinterpret_cast<LentixCopyPool*>(pool)->outstanding);
    return ret;
}

void releaseBuffer(GstBufferPool* pool, GstBuffer* buffer) {
    // Count down before the parent takes the buffer back. In the other order another thread could
    // acquire the same buffer in between and the count would briefly be one too high.
    g_atomic_int_add(&reinterpret_cast<LentixCopyPool*>(pool)->outstanding, -1);
    GST_BUFFER_POOL_CLASS(lentix_copy_pool_parent_class)->release_buffer(pool, buffer);
}

void lentix_copy_pool_class_init(LentixCopyPoolClass* klass) {
    GstBufferPoolClass* pool = GST_BUFFER_POOL_CLASS(klass);
    pool->acquire_buffer = acquireBuffer;
    pool->release_buffer = releaseBuffer;
}

void lentix_copy_pool_init(LentixCopyPool*) {}

}  // namespace

GstBufferPool* lentix_copy_pool_new(gsize size) {
    GstBufferPool* pool = GST_BUFFER_POOL(g_object_new(lentix_copy_pool_get_type(), nullptr));
    gst_object_ref_sink(pool);
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // No caps, two buffers allocated at start and no upper limit (0), so an acquire allocates
    // another buffer instead of waiting when downstream keeps many.
    gst_buffer_pool_config_set_params(config, nullptr, (guint)size, 2, 0);
    // set_config takes ownership of the structure, so it is not freed here on either path.
    // Activating allocates the two buffers, which leaves the counter at -2 until it is reset
    // below.
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return nullptr;
    }
    /* Starting the pool put its first buffers in through release_buffer. */
    g_atomic_int_set(&reinterpret_cast<LentixCopyPool*>(pool)->outstanding, 0);
    return pool;
}

guint lentix_copy_pool_outstanding(GstBufferPool* pool) {
    return (guint)g_atomic_int_get(&reinterpret_cast<LentixCopyPool*>(pool)->outstanding);
}
