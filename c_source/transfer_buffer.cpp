/*
 * Pairs posix_memalign with free.
 */
#include "transfer_buffer.h"

#include <cstdlib>

Uint8* transfer_buffer_alloc(Uint32 size) {
    void* block = nullptr;
    // Size 0 becomes 1, so null can only mean failure.
    if (posix_memalign(&block, kBufferAlignment, size == 0 ? 1 : size) != 0) return nullptr;
    return static_cast<Uint8*>(block);
}

void transfer_buffer_free(Uint8* data) {
    std::free(data);
}
