// lentixsrc: the memory that wraps a frame store slot.
//
// A buffer of the zero-copy path holds one such memory. The slot stays in
// the frame store (not released to the library) for as long as the memory
// lives, so downstream never sees the slot reused; the memory's free hands
// the frame's ticket back to the session, which releases it to the stream.
//
// The session may reclaim a memory that downstream holds without reading it
// just then (mapped by nobody): the bytes move into a block of the memory's
// own and the slot is released at once. A later map sees the same bytes at
// the new place. A mapped memory is never moved.
#include "frame_memory.h"

#include <cstring>
#include <mutex>
#include <new>

#include "camera_session.h"

namespace {

/* The memory's own state is guarded by a std::mutex (not a GMutex), so that
 * ThreadSanitizer sees the hand-over between a reclaim and a map. */
struct FrameMemory {
    GstMemory mem;
    std::mutex lock;
    gint maps;    /* maps of this memory and its shares */
    guint8* data; /* the slot, or own after a reclaim */
    gboolean own; /* data is ours to free */
    CameraSession* session;
    Uint64 ticket; /* the stream's, for the frame on the slot */
};

struct LentixFrameAllocator {
    GstAllocator parent;
};

struct LentixFrameAllocatorClass {
    GstAllocatorClass parent_class;
};

GType lentix_frame_allocator_get_type();
G_DEFINE_TYPE(LentixFrameAllocator, lentix_frame_allocator, GST_TYPE_ALLOCATOR)

FrameMemory* newFrameMemory() {
    void* block = g_malloc0(sizeof(FrameMemory));
    return new (block) FrameMemory();
}

/* Shares are memories with a parent: they map and count through the root. */
FrameMemory* rootOf(GstMemory* mem) {
    while (mem->parent != nullptr) mem = mem->parent;
    return reinterpret_cast<FrameMemory*>(mem);
}

gpointer frameMap(GstMemory* mem, gsize, GstMapFlags flags) {
    if (flags & GST_MAP_WRITE) return nullptr;
    FrameMemory* root = rootOf(mem);
    std::lock_guard<std::mutex> l(root->lock);
    ++root->maps;
    guint8* data = root->data;
    /* gst_memory_map adds the memory's own offset; a share's offset already
     * counts from the root's data. */
    return data;
}

void frameUnmap(GstMemory* mem) {
    FrameMemory* root = rootOf(mem);
    std::lock_guard<std::mutex> l(root->lock);
    --root->maps;
}

GstMemory* frameShare(GstMemory* mem, gssize offset, gssize size) {
    if (size == -1) size = (gssize)mem->size - offset;
    GstMemory* parent = mem->parent != nullptr ? mem->parent : mem;
    FrameMemory* share = newFrameMemory();
    gst_memory_init(
        &share->mem,
        (GstMemoryFlags)(GST_MINI_OBJECT_FLAGS(parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
        mem->allocator, parent, mem->maxsize, mem->align, mem->offset + offset, (gsize)size);
    return &share->mem;
}

GstMemory* frameCopy(GstMemory* mem, gssize offset, gssize size) {
    if (size == -1) size = (gssize)mem->size - offset;
    GstMemory* copy = gst_allocator_alloc(nullptr, (gsize)size, nullptr);
    GstMapInfo in, out;
    if (!gst_memory_map(mem, &in, GST_MAP_READ)) {
        gst_memory_unref(copy);
        return nullptr;
    }
    if (gst_memory_map(copy, &out, GST_MAP_WRITE)) {
        memcpy(out.data, in.data + offset, (gsize)size);
        gst_memory_unmap(copy, &out);
    }
    gst_memory_unmap(mem, &in);
    return copy;
}

GstMemory* frameAlloc(GstAllocator*, gsize, GstAllocationParams*) {
    return nullptr;
}

void frameFree(GstAllocator*, GstMemory* mem) {
    FrameMemory* fm = reinterpret_cast<FrameMemory*>(mem);
    if (mem->parent == nullptr) {
        /* The session forgets the memory before it goes (under its own lock,
         * so that a reclaim never meets a freed memory). */
        fm->session->frameFreed(fm->ticket);
        fm->session->unref();
        if (fm->own) g_free(fm->data);
    }
    fm->~FrameMemory();
    g_free(fm);
}

void lentix_frame_allocator_class_init(LentixFrameAllocatorClass* klass) {
    GstAllocatorClass* alloc = GST_ALLOCATOR_CLASS(klass);
    alloc->alloc = frameAlloc;
    alloc->free = frameFree;
}

void lentix_frame_allocator_init(LentixFrameAllocator* self) {
    GstAllocator* alloc = GST_ALLOCATOR(self);
    alloc->mem_type = "LentixFrame";
    alloc->mem_map = frameMap;
    alloc->mem_unmap = frameUnmap;
    alloc->mem_share = frameShare;
    alloc->mem_copy = frameCopy;
    GST_OBJECT_FLAG_SET(self, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

}  // namespace

GstAllocator* lentix_frame_allocator_get() {
    static GstAllocator* allocator = nullptr;
    static gsize once = 0;
    if (g_once_init_enter(&once)) {
        allocator = GST_ALLOCATOR(g_object_new(lentix_frame_allocator_get_type(), nullptr));
        /* Lives as long as the process, as GStreamer's own allocators do. */
        GST_OBJECT_FLAG_SET(allocator, GST_OBJECT_FLAG_MAY_BE_LEAKED);
        g_once_init_leave(&once, 1);
    }
    return allocator;
}

GstMemory* lentix_frame_memory_new(CameraSession* session, Uint64 ticket, guint8* data,
                                   gsize len) {
    FrameMemory* fm = newFrameMemory();
    gst_memory_init(&fm->mem, GST_MEMORY_FLAG_READONLY, lentix_frame_allocator_get(), nullptr, len,
                    0, 0, len);
    fm->data = data;
    fm->session = session;
    fm->ticket = ticket;
    session->ref();
    return &fm->mem;
}

gboolean lentix_frame_memory_reclaim(GstMemory* mem) {
    FrameMemory* fm = reinterpret_cast<FrameMemory*>(mem);
    gboolean moved = FALSE;
    std::lock_guard<std::mutex> l(fm->lock);
    if (fm->maps == 0 && !fm->own) {
        guint8* copy = static_cast<guint8*>(g_malloc(mem->maxsize));
        memcpy(copy, fm->data, mem->maxsize);
        fm->data = copy;
        fm->own = TRUE;
        moved = TRUE;
    }
    return moved;
}

gboolean lentix_frame_memory_on_slot(GstMemory* mem) {
    if (mem->allocator != lentix_frame_allocator_get()) return FALSE;
    FrameMemory* root = rootOf(mem);
    std::lock_guard<std::mutex> l(root->lock);
    return !root->own;
}
