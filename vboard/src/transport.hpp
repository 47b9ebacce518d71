// What the boards of one testbed share in the transport layer.
#ifndef VBOARD_TRANSPORT_HPP
#define VBOARD_TRANSPORT_HPP

#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vboard {

struct TestbedCore {
    UMockdevTestbed* tb = nullptr;
    std::string root;  // umockdev's root directory
    std::mutex mu;     // serialises calls into the umockdev testbed
};

}  // namespace vboard

#endif
