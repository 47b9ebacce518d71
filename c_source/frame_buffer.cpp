#include "frame_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "transfer_buffer.h"

namespace {

/* The header sits just before the data, at the end of a lead of
 * kBufferAlignment bytes that puts the data on a page boundary (see
 * transfer_buffer.h for why). */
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
    // Where size_t is 32 bits, a size within the lead of 2^32 would wrap the
    // block's size into a few bytes.
    if (static_cast<size_t>(size) > SIZE_MAX - kBufferAlignment) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, kBufferAlignment, kBufferAlignment + static_cast<size_t>(size)) != 0)
        return nullptr;
    Uint8* data = static_cast<Uint8*>(block) + kBufferAlignment;
    BufferHeader* header = new (data - sizeof(BufferHeader)) BufferHeader;
    header->refs.store(1, std::memory_order_relaxed);
    header->size = size;
    return data;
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
        std::free(data - kBufferAlignment);
    }
}
