// A board's side of the bulk channel (client_channel.hpp): bulk URBs of a
// verified client submitted, reaped and discarded as on umockdev's socket,
// with the same answers (usbfs_ioctls.cpp, urb_queues.cpp).
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "board_impl.hpp"

namespace vboard {

namespace {

// Mirrors an ioctl's outcome: a result and the errno that goes with it, 0 on success. The other
// fields are zeroed, so pass stays off unless a caller sets it.
vboard_channel_reply answer(int res, int err) {
    vboard_channel_reply r{};
    r.res = res;
    r.err = err;
    return r;
}

// The in-process call (client_hello.h), on the client's own thread.
void callInProcess(uint64_t gate, uint64_t client, uint64_t id, const vboard_channel_request* req,
                   vboard_channel_reply* reply) {
    // The addresses travel as plain integers and are turned back into pointers here. The gate's
    // lock is held for the whole call, so stopChannel cannot detach the board while it is being
    // served. Lock order is the gate first, then the board's mutex inside channelServe.
    auto* g = reinterpret_cast<detail::ChannelGate*>(static_cast<uintptr_t>(gate));
    std::lock_guard<std::mutex> lk(g->m);
    if (!g->impl) {
        *reply = answer(-1, ENODEV);  // the board is gone
        return;
    }
    const detail::ChannelClient c{reinterpret_cast<void*>(static_cast<uintptr_t>(client)), id};
    *reply = g->impl->channelServe(c, *req, true);
}

// Gates stay reachable here for the life of the process.
detail::ChannelGate* newGate() {
    // Held by pointer, so a growing vector does not move a gate whose address a client already
    // has. A late call then finds the gate without a board and gets ENODEV.
    static std::mutex m;
    static std::vector<std::unique_ptr<detail::ChannelGate>> gates;
    std::lock_guard<std::mutex> g(m);
    gates.push_back(std::make_unique<detail::ChannelGate>());
    return gates.back().get();
}

}  // namespace

void Board::Impl::offerInProcess(UMockdevIoctlClient* client, const detail::ClientState& cs,
                                 uint64_t addr) {
    // The answer holds a function address, which means something only inside this process, so a
    // client with another pid is left to the socket channel. An address of 0 gives nowhere to
    // write the answer.
    if (cs.pid != getpid() || addr == 0 || !gate) return;
    const vboard_channel_call call = callInProcess;
    const vboard_hello_answer a{reinterpret_cast<uintptr_t>(call), reinterpret_cast<uintptr_t>(gate),
                                reinterpret_cast<uintptr_t>(client), cs.id};
    detail::writeClient(cs.pid, static_cast<uintptr_t>(addr), reinterpret_cast<const uint8_t*>(&a),
                        sizeof a);
}

void Board::Impl::stopChannel() {
    // Taking the lock waits for an in-process call that is still running; later ones see the null
    // pointer. Only then is the socket side stopped.
    if (gate) {
        std::lock_guard<std::mutex> g(gate->m);
        gate->impl = nullptr;
    }
    channel.stop();
}

void Board::Impl::startChannel() {
    gate = newGate();
    {
        std::lock_guard<std::mutex> g(gate->m);
        gate->impl = this;
    }
    // The shared counter gives each channel its own path under the root. The board's mutex is not
    // held during start, because both handlers take it themselves; it is taken afterwards just to
    // publish the number, with 0 meaning that no channel is running.
    const long n = core.nextChannel.fetch_add(1, std::memory_order_relaxed);
    const bool ok = channel.start(
        core.root + "/vboard-channel-" + std::to_string(n),
        [this](pid_t pid, uint64_t cookie, detail::ChannelClient* out) {
            return channelBind(pid, cookie, out);
        },
        [this](const detail::ChannelClient& c, const vboard_channel_request& req) {
            return channelServe(c, req, false);
        });
    std::lock_guard<std::mutex> lk(mu);
    channelNo = ok ? n : 0;
}

bool Board::Impl::channelBind(pid_t pid, uint64_t cookie, detail::ChannelClient* out) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto& [client, cs] : clients) {
        // Both pid and cookie have to match, and stale clients are passed over. The id handed out
        // is checked again on each later request.
        if (cs.pid == pid && cs.cookie == cookie && !cs.stale) {
            out->client = client;
            out->id = cs.id;
            return true;
        }
    }
    return false;
}

vboard_channel_reply Board::Impl::channelServe(const detail::ChannelClient& c,
                                               const vboard_channel_request& req,
                                               bool clientThread) {
    std::unique_lock<std::mutex> lk(mu);
    auto* client = static_cast<UMockdevIoctlClient*>(c.client);
    const auto it = clients.find(client);
    // The client went away on umockdev's socket (its node was closed).
    if (it == clients.end() || it->second.id != c.id) return answer(-1, ENODEV);
    detail::ClientState& cs = it->second;
    ++channelRequests;
    switch (req.op) {
        case VBOARD_CHANNEL_REAP: {
            // Emptiness is tested first, so finished URBs can still be reaped after an unplug;
            // ENODEV appears only once the queue is drained.
            if (cs.reapable.empty()) return answer(-1, unplugged || cs.stale ? ENODEV : EAGAIN);
            // A URB that came through umockdev's socket is reaped there.
            if (cs.reapable.front()->pid == 0) {
                // The URB stays at the front, which keeps completion order across both routes;
                // pass tells this refusal apart from an ordinary empty queue.
                vboard_channel_reply r = answer(-1, EAGAIN);
                r.pass = 1;
                return r;
            }
            // The URB leaves the queue before its result is written, so an EFAULT answer does not
            // put it back. The count and the wake state are touched only for clients that are not
            // stale.
            UrbPtr u = std::move(cs.reapable.front());
            cs.reapable.pop_front();
            if (!cs.stale) {
                --reapableCount;
                updateWake();
            }
            if (clientThread) {
                // The client's own ioctl, in this process: no system call.
                writeReapedHere(*u, static_cast<uintptr_t>(req.slot));
                return answer(0, 0);
            }
            return writeReaped(*u, static_cast<uintptr_t>(req.slot)) ? answer(0, 0)
                                                                      : answer(-1, EFAULT);
        }
        case VBOARD_CHANNEL_SUBMIT: {
            if (cs.stale || unplugged) return answer(-1, ENODEV);
            // 0x82 is the single bulk endpoint in the configuration descriptor. A negative length
            // must be refused before the cast below, which would turn -1 into a huge cost.
            if (req.endpoint != 0x82 || req.length < 0) return answer(-1, ENOENT);
            const uint64_t cost =
                detail::UsbfsMemory::kUrbOverhead + static_cast<uint64_t>(req.length);
            // Charged before queueing, so ENOMEM leaves nothing behind. The cost is handed on with
            // the URB: a 16384-byte request is charged that plus the fixed overhead.
            if (!core.usbfs.charge(cost)) return answer(-1, ENOMEM);
            queueDirect(client, cs.pid, static_cast<uintptr_t>(req.urb),
                        static_cast<uintptr_t>(req.buffer), req.length, cost);
            return answer(0, 0);
        }
        case VBOARD_CHANNEL_DISCARD: {
            if (cs.stale || unplugged) return answer(-1, ENODEV);
            // Receives the held lock along with the URB's address and returns 0 or an errno, which
            // is passed on as the answer.
            const int err = discard(lk, client, static_cast<uintptr_t>(req.urb));
            return err ? answer(-1, err) : answer(0, 0);
        }
        default:
            return answer(-1, ENOTTY);
    }
}

}  // namespace vboard
