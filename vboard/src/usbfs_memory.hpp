// The usbfs memory limit: Linux caps the memory that all programs together
// hold in submitted URBs at usbfs_memory_mb (16 MiB by default); a submission
// past it fails with ENOMEM. One account per testbed, shared by its boards,
// charged at submission and released when the URB is reaped or its client
// goes away, as the kernel does.
#ifndef VBOARD_USBFS_MEMORY_HPP
#define VBOARD_USBFS_MEMORY_HPP

#include <atomic>
#include <cstdint>
#include <utility>

namespace vboard::detail {

class UsbfsMemory {
public:
    // What the kernel counts for one URB besides its buffer (its own URB and
    // request records), about.
    static constexpr uint64_t kUrbOverhead = 384;
    static constexpr uint64_t kDefaultLimit = 16u << 20;

    void setLimit(uint64_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }
    uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
    uint64_t used() const { return used_.load(std::memory_order_relaxed); }

    // Takes n bytes; false (and nothing taken) if that would pass the limit.
    bool charge(uint64_t n);
    void release(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> limit_{kDefaultLimit};
    std::atomic<uint64_t> used_{0};
};

// The charge of one URB, given back when it is destroyed.
class UsbfsCharge {
public:
    UsbfsCharge() = default;
    UsbfsCharge(UsbfsMemory* account, uint64_t n) : account_(account), n_(n) {}
    UsbfsCharge(UsbfsCharge&& o) noexcept : account_(o.account_), n_(o.n_) { o.account_ = nullptr; }
    UsbfsCharge& operator=(UsbfsCharge&& o) noexcept {
        std::swap(account_, o.account_);
        std::swap(n_, o.n_);
        return *this;
    }
    UsbfsCharge(const UsbfsCharge&) = delete;
    ~UsbfsCharge() {
        if (account_) account_->release(n_);
    }

private:
    UsbfsMemory* account_ = nullptr;
    uint64_t n_ = 0;
};

}  // namespace vboard::detail

#endif
