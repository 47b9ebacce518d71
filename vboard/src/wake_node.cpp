#include "wake_node.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vboard::detail {

namespace {

// The FIFO is the board's own: its reads and writes go straight to the
// kernel. Through libc they would pass umockdev's preload, which wraps read
// and write for the nodes it emulates and changes the signal mask twice per
// call, once or twice for every URB that becomes reapable or is reaped.
long fifoRead(int fd, char* buf, size_t len) {
    return ::syscall(SYS_read, fd, buf, len);
}

long fifoWrite(int fd, const char* buf, size_t len) {
    return ::syscall(SYS_write, fd, buf, len);
}

}  // namespace

WakeNode::~WakeNode() {
    if (fd_ >= 0) close(fd_);
}

void WakeNode::create(const std::string& root, const std::string& path, bool denied) {
    path_ = path;
    for (size_t slash = root.size() + 1; (slash = path.find('/', slash)) != std::string::npos;
         ++slash)
        mkdir(path.substr(0, slash).c_str(), 0755);
    unlink(path.c_str());
    mkfifo(path.c_str(), 0666);
    setDenied(denied);
    if (fd_ >= 0) close(fd_);
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    writable_ = true;
    setReapable(false);
}

void WakeNode::setDenied(bool denied) {
    chmod(path_.c_str(), denied ? 0000 : 0666);
}

void WakeNode::setReapable(bool reapable) {
    if (reapable == writable_ || fd_ < 0) return;
    if (reapable) {
        char buf[64];
        while (fifoRead(fd_, buf, sizeof buf) > 0) {
        }
    } else {
        const char b = 0;
        if (fifoWrite(fd_, &b, 1) < 0) {
            // A full pipe is just as good.
        }
    }
    writable_ = reapable;
}

}  // namespace vboard::detail
