// The wake-up node: the device node that a client polls.
//
// libusb polls the device node for POLLOUT and reaps with REAPURBNDELAY until
// EAGAIN. umockdev's node is a plain file and so always "writable", which
// would make libusb spin. The node is therefore a FIFO with a one-page pipe
// buffer that is kept full (not writable) while no URB is reapable and empty
// (writable) while one is: idle clients sleep in poll, and libusb's own timers
// (transfer time-outs) stay exact.
#ifndef VBOARD_WAKE_NODE_HPP
#define VBOARD_WAKE_NODE_HPP

#include <string>

namespace vboard::detail {

class WakeNode {
public:
    WakeNode() = default;
    WakeNode(const WakeNode&) = delete;
    WakeNode& operator=(const WakeNode&) = delete;
    ~WakeNode();

    // Makes the FIFO at path (and its directories below root), mode 0666 or
    // 0000 when access is denied, not writable.
    void create(const std::string& root, const std::string& path, bool denied);
    void setDenied(bool denied);
    // Writable (POLLOUT) exactly while reapable is true.
    void setReapable(bool reapable);

private:
    std::string path_;
    int fd_ = -1;
    bool writable_ = true;
};

}  // namespace vboard::detail

#endif
