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
};

}  // namespace vboard

#endif
