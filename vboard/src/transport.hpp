// What the boards of one testbed share in the transport layer.
#ifndef VBOARD_TRANSPORT_HPP
#define VBOARD_TRANSPORT_HPP

#include <atomic>
#include <mutex>
#include <string>

#include "usbfs_memory.hpp"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vboard {

struct TestbedCore {
    UMockdevTestbed* tb = nullptr;
    std::string root;  // umockdev's root directory
    std::mutex mu;     // serialises calls into the umockdev testbed
    detail::UsbfsMemory usbfs;
    std::atomic<bool> directBulk{true};  // clients may get bulk data straight into their buffers
    std::atomic<long> nextChannel{1};    // the number of the next board's bulk channel

    // Device numbers as the kernel gives them: each device that appears on a
    // bus, a board plugged in again too, gets the next (1 is the root hub).
    uint8_t nextDevnum(uint8_t bus) {
        std::lock_guard<std::mutex> g(devnumMu);
        return devnums[bus]++;
    }
    std::mutex devnumMu;
    uint8_t devnums[3] = {0, 2, 2};
};

}  // namespace vboard

#endif
