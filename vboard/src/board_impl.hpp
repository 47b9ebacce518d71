// A board in the transport: the board model served as a USB device.
//
// Each board is a sysfs device (descriptors, speed, bus and device number)
// with a device node under /dev/bus/usb whose ioctls are answered as the
// kernel's usbfs answers them (usbfs_ioctls.cpp). Control URBs go to the board
// model at once; bulk IN URBs queue up and the board's stream thread fills
// them (bulk_stream.cpp); finished URBs wait per client to be reaped
// (urb_queues.cpp), which the wake-up node signals (wake_node.cpp).
//
// Threads: the board's ioctl thread (ioctl_service.cpp) calls the ioctl
// handlers; the board's stream thread fills bulk URBs; the test's own threads
// read and change board state. One std::mutex per board guards the model and
// all URB queues. The stream thread writes a URB's bytes with the mutex
// released; while it does, that URB (`filling`) is neither completed nor
// destroyed by anyone else.
#ifndef VBOARD_BOARD_IMPL_HPP
#define VBOARD_BOARD_IMPL_HPP

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_model.hpp"
#include "client_channel.hpp"
#include "client_memory.hpp"
#include "ioctl_service.hpp"
#include "link_pacer.hpp"
#include "transport.hpp"
#include "usbfs_memory.hpp"
#include "vboard/vboard.hpp"
#include "wake_node.hpp"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vboard {

namespace detail {

struct Urb {
    UMockdevIoctlClient* client = nullptr;
    uintptr_t clientAddr = 0;  // the client's struct usbdevfs_urb
    DataRef urb;               // the URB resolved through umockdev (not on the fast path)
    DataRef buffer;            // its buffer, likewise
    pid_t pid = 0;             // fast path: the client process the URB and buffer are in
    uintptr_t remoteBuffer = 0;  // fast path: the buffer's address there
    bool control = false;
    int length = 0;
    int actual = 0;
    int status = 0;
    std::shared_ptr<ControlRecord> record;  // control URBs: what the record shows of it
    UsbfsCharge charge;
};
using UrbPtr = std::unique_ptr<Urb>;

struct ClientState {
    std::deque<UrbPtr> reapable;
    bool stale = false;  // opened the board before it was last plugged in: not counted in reapableCount
    pid_t pid = 0;  // verified by the client's greeting: bulk data may go straight there
    uint64_t cookie = 0;  // the greeting's, which the client's bulk channel shows again
    uint64_t id = 0;      // names the client on the bulk channel, never reused
};

// Lets a client in the board's own process call the bulk channel's service
// directly (bulk_channel.cpp) while the board exists; kept for the life of the
// process, since a client may hold its node open past the board.
struct ChannelGate {
    std::mutex m;
    Board::Impl* impl = nullptr;
};

// Lets umockdev's callbacks find a board that may be going away.
struct HandlerLink {
    std::mutex m;
    Board::Impl* impl = nullptr;
};

// Adds the board's sysfs device below port (emitting its add event once its
// descriptors are there); returns the sysfs path.
std::string addBoardDevice(TestbedCore& core, const std::string& port, uint8_t bus, uint8_t dev,
                           const BoardConfig& cfg);

}  // namespace detail

struct Board::Impl {
    using Urb = detail::Urb;
    using UrbPtr = detail::UrbPtr;

    Impl(TestbedCore& core, const BoardConfig& boardCfg, uint8_t bus, uint8_t dev,
         std::string port, std::string syspath);
    ~Impl();

    void start();
    void handleIoctl(UMockdevIoctlClient* client);
    void clientVanished(UMockdevIoctlClient* client);
    void unplug();
    void plug();
    void setAccessDenied(bool denied);

    // With mu held:
    void waitNotFilling(std::unique_lock<std::mutex>& lk);
    void makeReapable(UrbPtr u);
    void updateWake() { nodes.back()->setReapable(reapableCount > 0); }
    void submitControl(UrbPtr u);
    void submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool submitDirect(UMockdevIoctlClient* client, pid_t pid, uintptr_t clientAddr);
    bool reapDirect(UMockdevIoctlClient* client, UMockdevIoctlData* arg, Urb& u);
    static bool writeReaped(const Urb& u, uintptr_t slot);
    // The same from the client's own thread in this process.
    static void writeReapedHere(const Urb& u, uintptr_t slot);
    void queueDirect(UMockdevIoctlClient* client, pid_t pid, uintptr_t clientAddr,
                     uintptr_t buffer, int length, uint64_t cost);

    // The bulk channel (bulk_channel.cpp), on the channel's thread; they take mu.
    void startChannel();
    void stopChannel();
    // A client in this process gets the in-process call in its answer.
    void offerInProcess(UMockdevIoctlClient* client, const detail::ClientState& cs,
                        uint64_t answer);
    bool channelBind(pid_t pid, uint64_t cookie, detail::ChannelClient* out);
    // clientThread: called in the client's own ioctl (the in-process call),
    // so that its memory is this thread's to write.
    vboard_channel_reply channelServe(const detail::ChannelClient& c,
                                      const vboard_channel_request& req, bool clientThread);
    void syncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int discard(std::unique_lock<std::mutex>& lk, UMockdevIoctlClient* client, uintptr_t addr);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    static void finishRecord(const Urb& u);

    // The stream thread.
    void streamLoop();
    bool aborted(uint64_t epoch) const { return stopping || unplugged || model.epoch() != epoch; }
    bool waitBulk(std::unique_lock<std::mutex>& lk, uint64_t epoch);
    void completeFront(int status);
    void sendFrame(std::unique_lock<std::mutex>& lk, const detail::StreamStep& step,
                   uint64_t epoch);
    // Writes the frame's bytes [off, off + n) at u's actual length; mu not held.
    bool fill(Urb& u, const detail::StreamStep& step, size_t off, size_t n);

    TestbedCore& core;
    detail::BoardModel model;
    detail::LinkPacer pacer;
    const uint8_t bus;
    const std::string port;  // the sysfs name of the port, the same at every plug
    // Of the latest plug (mu guards them once the board runs):
    uint8_t dev;
    std::string syspath;  // as umockdev names it, /sys/devices/...
    std::string devnode;  // /dev/bus/usb/BBB/DDD
    // One node and one ioctl service per plug, the latest last: a client
    // that opened an earlier node is answered ENODEV there.
    std::vector<std::unique_ptr<detail::WakeNode>> nodes;
    std::vector<std::unique_ptr<detail::IoctlService>> services;
    UMockdevIoctlBase* handler = nullptr;
    detail::HandlerLink* link = nullptr;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<UMockdevIoctlClient*, detail::ClientState> clients;
    size_t reapableCount = 0;
    std::deque<UrbPtr> bulk;
    std::vector<UrbPtr> hung;
    std::vector<std::shared_ptr<ControlRecord>> records;
    UMockdevIoctlClient* claimer = nullptr;
    Urb* filling = nullptr;
    bool unplugged = false;
    bool unplugging = false;  // the remove event is on its way
    bool stopping = false;
    uint64_t bytesSent = 0;
    uint64_t fastBytes = 0;      // of bytesSent, written straight into the client
    std::vector<uint8_t> staging;  // the stream thread's: bytes on their way to a client
    const pid_t ownPid = getpid();  // a fast-path client with this pid is in the board's process
    uint64_t nextClientId = 0;
    uint64_t channelRequests = 0;  // served on the bulk channel
    long channelNo = 0;            // 0: no bulk channel
    detail::ClientChannel channel;
    detail::ChannelGate* gate = nullptr;
    std::thread streamer;
};

}  // namespace vboard

#endif
