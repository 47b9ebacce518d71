// Where a board's ioctls are answered: a thread of the board's own, so that
// boards never wait on each other, or umockdev's one worker thread for the
// whole testbed where umockdev offers no way to serve a node from another
// main context.
#ifndef VBOARD_IOCTL_SERVICE_HPP
#define VBOARD_IOCTL_SERVICE_HPP

#include <atomic>
#include <string>
#include <thread>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _GMainContext GMainContext;

namespace vboard {
struct TestbedCore;
}

namespace vboard::detail {

class IoctlService {
public:
    IoctlService() = default;
    IoctlService(const IoctlService&) = delete;
    IoctlService& operator=(const IoctlService&) = delete;
    ~IoctlService() { stop(); }

    // Serves handler's ioctls on devnode (/dev/bus/usb/BBB/DDD).
    void start(TestbedCore& core, UMockdevIoctlBase* handler, const std::string& devnode);
    // Stops serving; the node's socket is gone when this returns.
    void stop();
    bool ownThread() const { return ctx_ != nullptr; }

private:
    TestbedCore* core_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::string devnode_;
    GMainContext* ctx_ = nullptr;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace vboard::detail

#endif
