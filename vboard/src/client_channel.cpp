/*
 * One thread polls a wake pipe, the listening socket and the open connections, and answers one
 * request at a time. A connection's first message must be a greeting that bind_ accepts; the
 * client which that call fills in then goes with each later request to serve_. Both callbacks run
 * on this thread, so a slow one holds up the other connections.
 */
#include "client_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vboard::detail {

namespace {

struct Connection {
    int fd;
    bool bound;
    ChannelClient client;
};

// The pid of the process at the other end of a connection.
pid_t peerPid(int fd) {
    // The kernel fills in these credentials, so the pid does not rest on what the greeting claims.
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

}  // namespace

bool ClientChannel::start(const std::string& path, Bind onBind, Serve serve) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with a 108-byte sun_path, the longest path is 107
    // characters.
    if (path.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 16) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        close(s);
        unlink(path.c_str());
        return false;
    }
    path_ = path;
    listen_ = s;
    bind_ = std::move(onBind);
    serve_ = std::move(serve);
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ClientChannel::stop() {
    // listen_ doubles as the running flag, so a repeated stop, or one after a failed start, does
    // nothing.
    if (listen_ < 0) return;
    const char b = 0;
    if (write(wake_[1], &b, 1) < 0) {
        // The pipe is new and empty: a write cannot fail here.
    }
    // The thread polls these descriptors, so it must end before they are closed.
    if (thread_.joinable()) thread_.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
    unlink(path_.c_str());
    listen_ = -1;
}

void ClientChannel::loop() {
    std::vector<Connection> conns;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listen_, POLLIN, 0});
        for (const Connection& c : conns) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // Connections first: their indices match fds from 2 on.
        for (size_t i = conns.size(); i-- > 0;) {
            const short ev = fds[i + 2].revents;
            if (!ev) continue;
            Connection& c = conns[i];
            // A hang-up without data, a message of the wrong size or a failed reply leaves this
            // false, and the connection is closed.
            bool keep = false;
            if (ev & POLLIN) {
                if (!c.bound) {
                    vboard_hello hello{};
                    const ssize_t n = recv(c.fd, &hello, sizeof hello, 0);
                    vboard_channel_reply reply{};
                    reply.res = -1;
                    if (n == static_cast<ssize_t>(sizeof hello) &&
                        hello.magic == VBOARD_HELLO_MAGIC && hello.pid == peerPid(c.fd) &&
                        bind_(hello.pid, hello.cookie, &c.client)) {
                        c.bound = true;
                        reply.res = 0;
                    }
                    // A refused greeting still gets its -1 reply before the close. MSG_NOSIGNAL
                    // turns a vanished peer into an error instead of a SIGPIPE.
                    keep = send(c.fd, &reply, sizeof reply, MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(sizeof reply) &&
                           c.bound;
                } else {
                    vboard_channel_request req{};
                    const ssize_t n = recv(c.fd, &req, sizeof req, 0);
                    if (n == static_cast<ssize_t>(sizeof req)) {
                        const vboard_channel_reply reply = serve_(c.client, req);
                        keep = send(c.fd, &reply, sizeof reply, MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(sizeof reply);
                    }
                }
            }
            if (!keep) {
                close(c.fd);
                // Going backwards, an erase moves only connections already handled: dropping 1 of
                // 0..2 leaves 0 still matching fds[2].
                conns.erase(conns.begin() + static_cast<long>(i));
            }
        }
        // Accepting last keeps new connections, which have no entry in fds yet, out of the pass
        // above.
        if (fds[1].revents & POLLIN) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) conns.push_back({c, false, {}});
        }
    }
    for (const Connection& c : conns) close(c.fd);
}

}  // namespace vboard::detail
