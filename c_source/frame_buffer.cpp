#include "frame_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

/* The header sits just before the data and keeps the data 16-byte aligned. */
struct alignas(16) BufferHeader {
    std::atomic<Uint32> refs;
    Uint32 size;
};

BufferHeader* headerOf(Uint8* data) {
    return reinterpret_cast<BufferHeader*>(data - sizeof(BufferHeader));
}

const BufferHeader* headerOf(const Uint8* data) {
    return reinterpret_cast<const BufferHeader*>(data - sizeof(BufferHeader));
}

}  // namespace

Uint8* frame_buffer_alloc(Uint32 size) {
    // Where size_t is 32 bits, a size within a header of 2^32 would wrap the
    // block's size into a few bytes.
    if (static_cast<size_t>(size) > SIZE_MAX - sizeof(BufferHeader)) return nullptr;
    void* block = std::malloc(sizeof(BufferHeader) + static_cast<size_t>(size));
    if (block == nullptr) return nullptr;
    BufferHeader* header = new (block) BufferHeader;
    header->refs.store(1, std::memory_order_relaxed);
    header->size = size;
    return reinterpret_cast<Uint8*>(block) + sizeof(BufferHeader);
}

void frame_buffer_retain(Uint8* data) {
    if (data == nullptr) return;
    headerOf(data)->refs.fetch_add(1, std::memory_order_relaxed);
}

Uint32 frame_buffer_size(const Uint8* data) {
    return data == nullptr ? 0 : headerOf(data)->size;
}

void frame_buffer_release(Uint8* data) {
    if (data == nullptr) return;
    BufferHeader* header = headerOf(data);
    if (header->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        header->~BufferHeader();
        std::free(header);
    }
}
