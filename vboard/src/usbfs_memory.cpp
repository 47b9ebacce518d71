/*
 * Adds to a shared count atomically, trying again when another thread changed it; limit 0 means no
 * limit.
 */
#include "usbfs_memory.hpp"

namespace vboard::detail {

bool UsbfsMemory::charge(uint64_t n) {
    const uint64_t lim = limit();
    uint64_t cur = used_.load(std::memory_order_relaxed);
    do {
        if (lim > 0 && cur + n > lim) return false;
    } while (!used_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
}

}  // namespace vboard::detail
