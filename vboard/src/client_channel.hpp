// A board's bulk channel: a socket of the board's own beside umockdev's,
// served by a thread of its own, on which the preload of a verified client
// submits, reaps and discards bulk URBs (the protocol is in client_hello.h).
// umockdev's preload serialises every emulated ioctl of a process; this
// socket does not, so boards in one program are served side by side.
//
// The channel knows nothing of URBs: it binds each connection to a client
// through `bind` and hands each request to `serve`, on its thread.
#ifndef VBOARD_CLIENT_CHANNEL_HPP
#define VBOARD_CLIENT_CHANNEL_HPP

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "client_hello.h"

namespace vboard::detail {

// The client a connection speaks for, as the board names it.
struct ChannelClient {
    void* client = nullptr;
    uint64_t id = 0;
};

class ClientChannel {
public:
    // The client that greeted with pid and cookie, or false.
    using Bind = std::function<bool(pid_t pid, uint64_t cookie, ChannelClient* out)>;
    using Serve = std::function<vboard_channel_reply(const ChannelClient&,
                                                     const vboard_channel_request&)>;

    ClientChannel() = default;
    ClientChannel(const ClientChannel&) = delete;
    ClientChannel& operator=(const ClientChannel&) = delete;
    ~ClientChannel() { stop(); }

    // Listens at path; false (and no channel) if the socket cannot be made.
    bool start(const std::string& path, Bind onBind, Serve serve);
    // Closes every connection and the socket; no call runs when this returns.
    void stop();

private:
    void loop();

    std::string path_;
    Bind bind_;
    Serve serve_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};  // a byte here ends the thread
    std::thread thread_;
};

}  // namespace vboard::detail

#endif
