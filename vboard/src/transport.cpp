// The transport: serves board models through umockdev as USB devices.
//
// Each board is a sysfs device (descriptors, speed, bus and device number)
// with a device node under /dev/bus/usb whose ioctls are answered here as the
// kernel's usbfs would answer them. Control URBs go to the board model at
// once; bulk IN URBs queue up and the board's stream thread fills them.
//
// Reaping. libusb polls the device node for POLLOUT and reaps with
// REAPURBNDELAY until EAGAIN. umockdev's node is a plain file and so always
// "writable", which would make libusb spin. The node is therefore a FIFO with
// a one-page pipe buffer that this side keeps full (not writable) while no URB
// is reapable and empty (writable) while one is: idle clients sleep in poll,
// and libusb's own timers (transfer time-outs) stay exact.
//
// Bulk IN semantics follow the bus: a URB completes when it is full, at a
// short packet (a piece whose length is not a multiple of wMaxPacketSize) or
// at a zero-length packet. The board ends every frame with one or the other,
// so the end of a frame never waits for the next frame.
//
// Threads: umockdev calls the ioctl handlers on its worker thread; the stream
// thread of each board fills bulk URBs; the test's own threads read and
// change board state. One std::mutex per board guards the model and all URB
// queues.
#include "transport.hpp"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "board_model.hpp"

namespace vboard {

using detail::Clock;

namespace {

// What GET_CAPABILITIES reports. Reaping after a disconnect is among them, and handleIoctl keeps
// that promise by serving reaps before it looks at unplugged.
constexpr uint32_t kCaps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                           USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                           USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Resolved client memory, released when it goes out of scope.
struct DataRef {
    UMockdevIoctlData* d = nullptr;
    DataRef() = default;
    explicit DataRef(UMockdevIoctlData* p) : d(p) {}
    // The source is emptied, so the reference is dropped exactly once.
    DataRef(DataRef&& o) noexcept : d(o.d) { o.d = nullptr; }
    // Swapping leaves the old reference in the source, whose destructor releases it.
    DataRef& operator=(DataRef&& o) noexcept {
        std::swap(d, o.d);
        return *this;
    }
    ~DataRef() {
        if (d) g_object_unref(d);
    }
    explicit operator bool() const { return d != nullptr; }
    uint8_t* bytes() const { return d->data; }
};

// Follows the pointer at offset in parent to len bytes of client memory. Failure gives an empty
// DataRef, which callers turn into EFAULT; the error text is not needed and is freed.
DataRef resolve(UMockdevIoctlData* parent, size_t offset, size_t len) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, len, &err);
    if (err) g_error_free(err);
    return DataRef(d);
}

// One submitted transfer. It holds the client's URB structure and data buffer resolved until it is
// reaped or dropped. status is 0 or a negative errno as in usbfs, and actual counts data bytes
// only, without the 8 setup bytes of a control URB.
struct Urb {
    UMockdevIoctlClient* client = nullptr;
    uintptr_t clientAddr = 0;  // the client's struct usbdevfs_urb
    DataRef urb;
    DataRef buffer;
    bool control = false;
    int length = 0;
    int actual = 0;
    int status = 0;
    std::shared_ptr<ControlRecord> record;  // control URBs: what the record shows of it
};
using UrbPtr = std::unique_ptr<Urb>;

// Completed URBs of one client, oldest first. They are kept per client so that no program reaps
// another's.
struct ClientState {
    std::deque<UrbPtr> reapable;
};

std::chrono::nanoseconds linkTime(size_t bytes, Speed speed) {
    // About 40 MB/s on a high-speed link and 400 MB/s at SuperSpeed.
    const double rate = speed == Speed::Super ? 400e6 : 40e6;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / rate));
}

}  // namespace

// Lets umockdev's callbacks find a board that may be going away.
struct HandlerLink {
    // Held for the whole of a callback, so once the destructor has taken it and cleared impl, no
    // callback can still be using the board.
    std::mutex m;
    Board::Impl* impl = nullptr;
};

// State of one board, shared by umockdev's worker, the stream thread and the test's threads. URBs
// wait in bulk or hung, move to their client's reapable queue through makeReapable, and leave in
// reap. Where mu and link->m are both needed, link->m is taken first; core.mu is not taken while
// mu is held.
struct Board::Impl {
    Impl(TestbedCore& core, const BoardConfig& boardCfg, uint8_t bus, uint8_t dev, std::string syspath);
    ~Impl();

    void start();
    void handleIoctl(UMockdevIoctlClient* client);
    void clientVanished(UMockdevIoctlClient* client);
    void unplug();
    void setAccessDenied(bool denied);

    // With mu held:
    void makeReapable(UrbPtr u);
    void updateFifo();
    void submitControl(UMockdevIoctlClient* client, UrbPtr u);
    int discard(UMockdevIoctlClient* client, uintptr_t addr);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void finishRecord(const Urb& u);

    // The stream thread.
    void streamLoop();
    // Tells the stream thread to drop the step it is on: the board is going away, or the model's
    // epoch has moved on since the step began.
    bool aborted(uint64_t epoch) const { return stopping || unplugged || model.epoch() != epoch; }
    bool waitBulk(std::unique_lock<std::mutex>& lk, uint64_t epoch);
    void completeFront(int status);
    void sendFrame(std::unique_lock<std::mutex>& lk, const detail::StreamStep& step,
                   uint64_t epoch);

    TestbedCore& core;
    detail::BoardModel model;
    const uint8_t bus, dev;
    const std::string syspath;  // as umockdev names it, /sys/devices/...
    std::string devnode;        // /dev/bus/usb/BBB/DDD
    std::string nodePath;       // the FIFO in umockdev's tree
    int fifo = -1;
    // Starts true because a new pipe is empty; updateFifo relies on this matching the real state
    // of the pipe.
    bool fifoWritable = true;
    UMockdevIoctlBase* handler = nullptr;
    HandlerLink* link = nullptr;

    // Mutable, like cv, so that the const getters of Board can lock and wait.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<UMockdevIoctlClient*, ClientState> clients;
    // The total over all clients, as they share one FIFO. The FIFO is therefore writable for every
    // client as long as one of them has something to reap.
    size_t reapableCount = 0;
    // Bulk IN URBs in the order they were submitted, whichever client they came from. The stream
    // thread fills only the front one.
    std::deque<UrbPtr> bulk;
    // Control URBs the model does not answer. They leave by a discard, by unplugging or when their
    // client goes.
    std::vector<UrbPtr> hung;
    // Shared with the URBs still in progress, so a completion updates the entry here, and clearing
    // the list does not invalidate an URB's pointer.
    std::vector<std::shared_ptr<ControlRecord>> records;
    // The client that holds interface 0, or null.
    UMockdevIoctlClient* claimer = nullptr;
    bool unplugged = false;
    bool stopping = false;
    uint64_t bytesSent = 0;
    // When the link will have carried all bytes handed out so far.
    Clock::time_point linkFree{};
    std::thread streamer;
};

// ------------------------------------------------------------ umockdev glue

namespace {

// umockdev's entry for every ioctl on the node. A client that still has the node open after the
// board object is gone gets ENODEV. TRUE tells umockdev that the request was dealt with.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer p) {
    auto* link = static_cast<HandlerLink*>(p);
    std::lock_guard<std::mutex> g(link->m);
    if (link->impl)
        link->impl->handleIoctl(client);
    else
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
}

void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer p) {
    auto* link = static_cast<HandlerLink*>(p);
    std::lock_guard<std::mutex> g(link->m);
    if (link->impl) link->impl->clientVanished(client);
}

// Registered with one of the two signal connections only, so the link they share is deleted once,
// when the handler drops that connection.
void freeLink(gpointer p, GClosure*) {
    delete static_cast<HandlerLink*>(p);
}

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

}  // namespace

Board::Impl::Impl(TestbedCore& c, const BoardConfig& boardCfg, uint8_t b, uint8_t d, std::string path)
    : core(c), model(boardCfg), bus(b), dev(d), syspath(std::move(path)) {
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, dev);
    devnode = node;
    // devnode starts with a slash, so plain concatenation yields the path inside umockdev's tree.
    nodePath = core.root + devnode;
}

// Sets up in order of dependence: the FIFO, then the ioctl handler that changes it, then the
// thread that completes URBs. Until this has run, the destructor finds no handler, link or thread
// to clean up.
void Board::Impl::start() {
    // Creates each parent directory below the root in turn: dev, dev/bus, dev/bus/usb and the bus.
    // Those that already exist make mkdir fail, which does no harm.
    for (size_t slash = core.root.size() + 1;
         (slash = nodePath.find('/', slash)) != std::string::npos; ++slash)
        mkdir(nodePath.substr(0, slash).c_str(), 0755);
    // mkfifo fails on an existing name, so whatever stands there goes first.
    unlink(nodePath.c_str());
    mkfifo(nodePath.c_str(), 0666);
    // Set explicitly because mkfifo's mode is cut down by the umask. Mode 0000 is what the preload
    // reads as a refusal.
    chmod(nodePath.c_str(), model.config().accessDenied ? 0000 : 0666);
    // Opening for both reading and writing keeps the pipe alive without any client, and lets this
    // side both fill and drain it.
    fifo = open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // One page means a single buffer slot, so one byte in it already makes poll report the pipe as
    // not writable.
    fcntl(fifo, F_SETPIPE_SZ, 4096);
    updateFifo();

    handler = umockdev_ioctl_base_new();
    link = new HandlerLink;
    // Set before the signals are connected, so the first callback already finds the board.
    link->impl = this;
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(onIoctl), link, freeLink,
                          GConnectFlags(0));
    g_signal_connect(handler, "client-vanished", G_CALLBACK(onVanished), link);
    {
        // core.mu serialises calls on the umockdev testbed, which all boards share.
        std::lock_guard<std::mutex> g(core.mu);
        GError* err = nullptr;
        umockdev_testbed_attach_ioctl(core.tb, devnode.c_str(), handler, &err);
        if (err) g_error_free(err);
    }
    streamer = std::thread([this] { streamLoop(); });
}

// The order matters. The stream thread is joined first, as it uses nearly every member. Then the
// link is cut, which waits for a running callback, and only then is the node detached and the
// handler released. The mutex mu is let go before the join, since the thread needs it to see
// stopping.
Board::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lk(mu);
        stopping = true;
    }
    cv.notify_all();
    if (streamer.joinable()) streamer.join();
    if (link) {
        std::lock_guard<std::mutex> g(link->m);
        link->impl = nullptr;
    }
    if (handler) {
        {
            std::lock_guard<std::mutex> g(core.mu);
            GError* err = nullptr;
            umockdev_testbed_detach_ioctl(core.tb, devnode.c_str(), &err);
            if (err) g_error_free(err);
        }
        g_object_unref(handler);
    }
    if (fifo >= 0) close(fifo);
}

// Takes no lock: nodePath does not change after construction. Only later opens are affected; a
// client with the node open keeps it.
void Board::Impl::setAccessDenied(bool denied) {
    chmod(nodePath.c_str(), denied ? 0000 : 0666);
}

// ------------------------------------------------------------------ reaping

void Board::Impl::updateFifo() {
    // Acts only on a change, so the pipe is touched when the count leaves or reaches zero and not
    // for every URB.
    const bool want = reapableCount > 0;
    if (want == fifoWritable || fifo < 0) return;
    if (want) {
        char buf[64];
        // Drains until the non-blocking read fails, which leaves the pipe empty and thus writable.
        while (read(fifo, buf, sizeof buf) > 0) {
        }
    } else {
        const char b = 0;
        if (write(fifo, &b, 1) < 0) {
            // A full pipe is just as good.
        }
    }
    fifoWritable = want;
}

// The one way into a reapable queue, so that the count, the FIFO and the control record stay in
// step. The caller sets status and actual beforehand, and must wake cv itself where others wait on
// the change.
void Board::Impl::makeReapable(UrbPtr u) {
    if (u->control) finishRecord(*u);
    auto& cs = clients[u->client];
    cs.reapable.push_back(std::move(u));
    ++reapableCount;
    updateFifo();
}

// A second reference to the record sits in records, so tests see the result at once, even before
// the client reaps.
void Board::Impl::finishRecord(const Urb& u) {
    if (!u.record) return;
    ControlRecord& r = *u.record;
    r.pending = false;
    r.status = u.status;
    r.completed = Clock::now();
}

// Hands the client its oldest finished URB. An empty queue answers EAGAIN, or ENODEV once
// unplugged, so a client collects every URB it is owed before it learns that the device is gone.
void Board::Impl::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto& cs = clients[client];
    if (cs.reapable.empty()) {
        umockdev_ioctl_client_complete(client, -1, unplugged ? ENODEV : EAGAIN);
        return;
    }
    UrbPtr u = std::move(cs.reapable.front());
    cs.reapable.pop_front();
    --reapableCount;
    // Before the answer goes out, so a client that polls again right after it sees the new state.
    updateFifo();
    auto* k = reinterpret_cast<usbdevfs_urb*>(u->urb.bytes());
    k->status = u->status;
    k->actual_length = u->control ? std::max(0, u->actual) : u->actual;
    DataRef slot = resolve(arg, 0, sizeof(void*));
    if (!slot) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // Stores the URB as a umockdev reference and not as a local address, because the client must
    // get back its own pointer.
    umockdev_ioctl_data_set_ptr(slot.d, 0, u->urb.d);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Cancels an URB by its client address and returns 0 or an errno. The URB is not dropped but
// becomes reapable with -ENOENT, as usbfs does. One that has already completed is in neither queue
// and gives EINVAL. The client is compared too, since two processes may use the same address.
int Board::Impl::discard(UMockdevIoctlClient* client, uintptr_t addr) {
    for (auto it = bulk.begin(); it != bulk.end(); ++it) {
        if ((*it)->client == client && (*it)->clientAddr == addr) {
            UrbPtr u = std::move(*it);
            bulk.erase(it);
            // actual is left alone: a partly filled URB still reports the bytes it received.
            u->status = -ENOENT;
            makeReapable(std::move(u));
            model.bulkDiscarded();
            // The stream thread may be waiting on link time for this very URB and must look at the
            // queue again.
            cv.notify_all();
            return 0;
        }
    }
    for (auto it = hung.begin(); it != hung.end(); ++it) {
        if ((*it)->client == client && (*it)->clientAddr == addr) {
            UrbPtr u = std::move(*it);
            hung.erase(it);
            u->status = -ENOENT;
            u->actual = 0;
            makeReapable(std::move(u));
            return 0;
        }
    }
    return EINVAL;
}

// ---------------------------------------------------------------- control

void Board::Impl::submitControl(UMockdevIoctlClient* client, UrbPtr u) {
    const uint8_t* b = u->buffer.bytes();
    detail::Setup s;
    s.bmRequestType = b[0];
    s.bRequest = b[1];
    // USB sends 16-bit fields low byte first: bytes 0x34, 0x12 give 0x1234.
    s.wValue = static_cast<uint16_t>(b[2] | b[3] << 8);
    s.wIndex = static_cast<uint16_t>(b[4] | b[5] << 8);
    s.wLength = static_cast<uint16_t>(b[6] | b[7] << 8);
    const bool in = s.bmRequestType & 0x80;
    const size_t room = static_cast<size_t>(u->length) - 8;
    // Bounded by both the request and the buffer: wLength 64 in a 40-byte buffer leaves 32 bytes.
    // For IN requests nothing is sent.
    const size_t outLen = in ? 0 : std::min<size_t>(s.wLength, room);

    auto rec = std::make_shared<ControlRecord>();
    rec->bmRequestType = s.bmRequestType;
    rec->bRequest = s.bRequest;
    rec->wValue = s.wValue;
    rec->wIndex = s.wIndex;
    rec->wLength = s.wLength;
    rec->dataOut.assign(b + 8, b + 8 + outLen);
    rec->submitted = Clock::now();
    rec->pending = true;
    u->record = rec;
    // Listed before the model is asked, so a request that hangs shows up as pending.
    records.push_back(rec);

    const detail::ControlAnswer a = model.control(s, b + 8, outLen);
    cv.notify_all();  // the request may have started, stopped or triggered the stream
    switch (a.outcome) {
        case detail::ControlOutcome::Hung:
            // No completion happens now; the URB stays until something takes it out of hung.
            hung.push_back(std::move(u));
            break;
        case detail::ControlOutcome::Stalled:
            u->status = -EPIPE;
            u->actual = 0;
            makeReapable(std::move(u));
            break;
        case detail::ControlOutcome::Answered: {
            // An answer longer than the client's room is cut: 18 bytes into a 16-byte buffer
            // delivers 16 - 8 = 8, and the record holds the same 8.
            const size_t n = in ? std::min(a.dataIn.size(), room) : outLen;
            if (in && n > 0) {
                // Data goes behind the setup packet, which stays in place.
                std::memcpy(u->buffer.bytes() + 8, a.dataIn.data(), n);
                u->record->dataIn.assign(a.dataIn.begin(), a.dataIn.begin() + static_cast<long>(n));
            }
            u->status = 0;
            u->actual = static_cast<int>(n);
            makeReapable(std::move(u));
            break;
        }
    }
    (void)client;
}

// ------------------------------------------------------------------ ioctls

void Board::Impl::handleIoctl(UMockdevIoctlClient* client) {
    const unsigned long req = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
    // Resolves the argument as a 32-bit value, or gives null. The pointer leads into keep, so the
    // caller's keep has to outlive it.
    auto argU32 = [arg](DataRef& keep) -> uint32_t* {
        keep = resolve(arg, 0, sizeof(uint32_t));
        return keep ? reinterpret_cast<uint32_t*>(keep.bytes()) : nullptr;
    };

    std::unique_lock<std::mutex> lk(mu);
    clients[client];
    // Comes before the unplugged test so that URBs failed by unplugging can still be collected.
    if (req == USBDEVFS_REAPURBNDELAY || req == USBDEVFS_REAPURB) {
        reap(client, arg);
        return;
    }
    if (unplugged) {
        done(-1, ENODEV);
        return;
    }
    DataRef keep;
    switch (req) {
        case USBDEVFS_GET_CAPABILITIES: {
            uint32_t* caps = argU32(keep);
            if (!caps) return done(-1, EFAULT);
            *caps = kCaps;
            return done(0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            uint32_t* ifno = argU32(keep);
            if (!ifno) return done(-1, EFAULT);
            // Boards have interface 0 only. The error differs by request: EINVAL for a release,
            // ENOENT for a claim.
            if (*ifno != 0) return done(-1, req == USBDEVFS_RELEASEINTERFACE ? EINVAL : ENOENT);
            if (req == USBDEVFS_RELEASEINTERFACE) {
                // Only the holder may release; another client, or a second release, gets EINVAL.
                if (claimer != client) return done(-1, EINVAL);
                claimer = nullptr;
                model.released();
            } else {
                // Claiming again by the holder succeeds; a different client gets EBUSY.
                if (claimer && claimer != client) return done(-1, EBUSY);
                claimer = client;
                model.claimed();
            }
            // The claim may have changed whether the model streams, which the stream thread
            // decides anew when woken.
            cv.notify_all();
            return done(0, 0);
        }
        case USBDEVFS_SETINTERFACE: {
            keep = resolve(arg, 0, sizeof(usbdevfs_setinterface));
            if (!keep) return done(-1, EFAULT);
            const auto* si = reinterpret_cast<usbdevfs_setinterface*>(keep.bytes());
            return si->interface == 0 && si->altsetting == 0 ? done(0, 0) : done(-1, EINVAL);
        }
        case USBDEVFS_SETCONFIGURATION: {
            uint32_t* cfg = argU32(keep);
            if (!cfg) return done(-1, EFAULT);
            // The client passes an int; the cast turns 0xFFFFFFFF back into -1, which usbfs
            // accepts for "unconfigured".
            const int v = static_cast<int>(*cfg);
            return v == 1 || v == 0 || v == -1 ? done(0, 0) : done(-1, EINVAL);
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return argU32(keep) ? done(0, 0) : done(-1, EFAULT);
        case USBDEVFS_RESET:
            return done(0, 0);
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // ENODATA says that no kernel driver is bound to the interface, so a client has
            // nothing to detach.
            return done(-1, ENODATA);
        case USBDEVFS_CONNECTINFO: {
            keep = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!keep) return done(-1, EFAULT);
            auto* ci = reinterpret_cast<usbdevfs_connectinfo*>(keep.bytes());
            ci->devnum = dev;
            ci->slow = 0;
            return done(0, 0);
        }
        case USBDEVFS_GET_SPEED:
            // The speed is the ioctl's return value and not written through the argument.
            return done(model.config().speed == Speed::Super ? USB_SPEED_SUPER : USB_SPEED_HIGH, 0);
        case USBDEVFS_CONTROL: {
            keep = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
            if (!keep) return done(-1, EFAULT);
            const auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(keep.bytes());
            DataRef data;
            // With no data stage the data pointer may be anything, so it is not followed.
            if (ct->wLength) {
                data = resolve(keep.d, offsetof(usbdevfs_ctrltransfer, data), ct->wLength);
                if (!data) return done(-1, EFAULT);
            }
            detail::Setup s{ct->bRequestType, ct->bRequest, ct->wValue, ct->wIndex, ct->wLength};
            const bool in = s.bmRequestType & 0x80;
            ControlRecord rec;
            rec.bmRequestType = s.bmRequestType;
            rec.bRequest = s.bRequest;
            rec.wValue = s.wValue;
            rec.wIndex = s.wIndex;
            rec.wLength = s.wLength;
            if (!in && data) rec.dataOut.assign(data.bytes(), data.bytes() + s.wLength);
            rec.submitted = Clock::now();
            const auto a =
                model.control(s, in || !data ? nullptr : data.bytes(), in ? 0 : s.wLength);
            cv.notify_all();
            rec.completed = Clock::now();
            long res = 0;
            int err = 0;
            if (a.outcome == detail::ControlOutcome::Answered) {
                if (in && data && !a.dataIn.empty()) {
                    std::memcpy(data.bytes(), a.dataIn.data(), a.dataIn.size());
                    rec.dataIn = a.dataIn;
                }
                // A successful control ioctl returns the number of data bytes moved.
                res = in ? static_cast<long>(a.dataIn.size()) : s.wLength;
            } else {
                // The synchronous path cannot wait: a hung request times out at once.
                err = a.outcome == detail::ControlOutcome::Stalled ? EPIPE : ETIMEDOUT;
                res = -1;
                // Records hold the negative form, as for URBs, while the ioctl itself reports the
                // positive errno.
                rec.status = -err;
            }
            records.push_back(std::make_shared<ControlRecord>(std::move(rec)));
            return done(res, err);
        }
        case USBDEVFS_SUBMITURB: {
            // Resolving replaces the pointer in the argument by a local one: take
            // the client's address first, DISCARDURB names the URB by it.
            uintptr_t clientAddr = 0;
            std::memcpy(&clientAddr, arg->data, sizeof clientAddr);
            DataRef urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
            if (!urbData) return done(-1, EFAULT);
            const auto* k = reinterpret_cast<const usbdevfs_urb*>(urbData.bytes());
            auto u = std::make_unique<Urb>();
            u->client = client;
            u->clientAddr = clientAddr;
            u->length = k->buffer_length;
            if (k->type == USBDEVFS_URB_TYPE_CONTROL) {
                // The mask ignores the direction bit, so 0x00 and 0x80 both name endpoint 0. The
                // direction is taken from the setup packet instead.
                if ((k->endpoint & 0x7F) != 0 || k->buffer_length < 8) return done(-1, EINVAL);
                u->control = true;
            } else if (k->type == USBDEVFS_URB_TYPE_BULK) {
                // The only bulk endpoint is IN endpoint 2, address 0x82.
                if (k->endpoint != 0x82 || k->buffer_length < 0) return done(-1, ENOENT);
            } else {
                return done(-1, EINVAL);
            }
            // A zero-length bulk URB is valid and has no buffer to resolve.
            if (u->length > 0) {
                u->buffer = resolve(urbData.d, offsetof(usbdevfs_urb, buffer),
                                    static_cast<size_t>(u->length));
                if (!u->buffer) return done(-1, EFAULT);
            }
            // Moved only after the buffer was resolved through it, and after the last use of k,
            // which points into its memory.
            u->urb = std::move(urbData);
            if (u->control) {
                submitControl(client, std::move(u));
            } else {
                bulk.push_back(std::move(u));
                // Wakes a stream thread that has data to send but no URB to put it in.
                cv.notify_all();
            }
            return done(0, 0);
        }
        case USBDEVFS_DISCARDURB: {
            uintptr_t addr = 0;
            // The raw pointer value is read without following it, to be compared with the
            // clientAddr kept at submission.
            std::memcpy(&addr, arg->data, sizeof addr);
            const int err = discard(client, addr);
            return err ? done(-1, err) : done(0, 0);
        }
        default:
            return done(-1, ENOTTY);
    }
}

// Removes everything a closed or dead client left behind: finished URBs, waiting ones and its
// claim. Nobody is left to reap, so these do not pass through makeReapable, and the count and the
// FIFO are corrected by hand.
void Board::Impl::clientVanished(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = clients.find(client);
    if (it != clients.end()) {
        // Has to precede the erase, which destroys the queue being counted.
        reapableCount -= it->second.reapable.size();
        clients.erase(it);
    }
    const auto mine = [client](const UrbPtr& u) { return u->client == client; };
    const size_t before = bulk.size();
    bulk.erase(std::remove_if(bulk.begin(), bulk.end(), mine), bulk.end());
    // The model hears of it only if this client really had bulk URBs waiting.
    if (bulk.size() != before) model.bulkDiscarded();
    for (auto& u : hung)
        if (u->client == client) {
            // Ends the record so it does not stay pending for good. This comes before remove_if,
            // which moves the pointers about.
            u->status = -ENOENT;
            finishRecord(*u);
        }
    hung.erase(std::remove_if(hung.begin(), hung.end(), mine), hung.end());
    if (claimer == client) {
        claimer = nullptr;
        model.released();
    }
    updateFifo();
    cv.notify_all();
}

// ------------------------------------------------------------------- unplug

void Board::Impl::unplug() {
    {
        std::lock_guard<std::mutex> lk(mu);
        if (unplugged) return;
        unplugged = true;
        while (!bulk.empty()) {
            UrbPtr u = std::move(bulk.front());
            bulk.pop_front();
            // As with a discard, a bulk URB keeps its count of bytes already received.
            u->status = -ENODEV;
            makeReapable(std::move(u));
        }
        for (auto& u : hung) {
            u->status = -ENODEV;
            u->actual = 0;
            makeReapable(std::move(u));
        }
        hung.clear();
        cv.notify_all();
    }
    // Taken after mu has been released, so the two are not nested.
    std::lock_guard<std::mutex> g(core.mu);
    // Announced while the device is still in the tree, and removed after that.
    umockdev_testbed_uevent(core.tb, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(core.tb, syspath.c_str());
}

// ------------------------------------------------------------------- stream

bool Board::Impl::waitBulk(std::unique_lock<std::mutex>& lk, uint64_t epoch) {
    cv.wait(lk, [&] { return aborted(epoch) || !bulk.empty(); });
    return !aborted(epoch);
}

// Needs a non-empty bulk queue; callers check or come straight from waitBulk.
void Board::Impl::completeFront(int status) {
    UrbPtr u = std::move(bulk.front());
    bulk.pop_front();
    u->status = status;
    makeReapable(std::move(u));
}

// Spreads one frame over as many URBs as it takes. A frame of 100000 bytes into 65536-byte URBs
// fills the first, then ends the second at 34464 bytes. Any early return abandons the rest of the
// frame, and it is then not counted as sent.
void Board::Impl::sendFrame(std::unique_lock<std::mutex>& lk, const detail::StreamStep& step,
                            uint64_t epoch) {
    const size_t total = step.wireSize();
    const size_t mps = model.maxPacketSize();
    size_t off = 0;
    while (off < total) {
        if (!waitBulk(lk, epoch)) return;
        Urb* u = bulk.front().get();
        size_t n = std::min(static_cast<size_t>(u->length - u->actual), total - off);
        // Stops the piece exactly at the unplug point so that the equality test below is met. With
        // unplugAfter 1000 and a 16384-byte URB, 1000 bytes are copied and the URB comes back with
        // -ENODEV and a length of 1000.
        if (off < step.unplugAfter) n = std::min<size_t>(n, step.unplugAfter - off);
        step.wireBytes(off, u->buffer.bytes() + u->actual, n);
        u->actual += static_cast<int>(n);
        off += n;
        bytesSent += n;
        // An idle link starts now; a busy one queues this piece behind the last. 16384 bytes at
        // high speed add 409.6 microseconds.
        linkFree = std::max(linkFree, Clock::now()) + linkTime(n, model.config().speed);
        if (off == step.unplugAfter) {
            // unplug() takes mu, which is not recursive.
            lk.unlock();
            unplug();
            lk.lock();
            return;
        }
        const bool frameEnd = off == total;
        if (u->actual < u->length && !frameEnd) continue;
        const bool full = u->actual == u->length;
        // Holds the full or final URB back until the link could have carried it. Ordinary wake-ups
        // do not shorten the wait, only an abort does.
        cv.wait_until(lk, linkFree, [&] { return aborted(epoch); });
        // A discard during the wait may have removed the URB, so u is compared by address and not
        // followed. If it is gone, so is the frame's place in the stream.
        if (aborted(epoch) || bulk.empty() || bulk.front().get() != u) return;
        completeFront(0);
        // A frame that ends exactly where a URB filled up, and whose length is
        // a multiple of the packet size, still ends with a zero-length packet:
        // it completes the next URB with no data.
        if (frameEnd && full && total % mps == 0) {
            if (!waitBulk(lk, epoch)) return;
            completeFront(0);
        }
    }
    // Reached only when every byte was delivered; the notification then wakes waitFramesSent.
    model.frameDone(step);
    cv.notify_all();
}

// Runs the board's output until it is stopped or unplugged. mu is held except while waiting. The
// inner loop decides when a step is due, the switch carries it out, and the model alone decides
// what the step is.
void Board::Impl::streamLoop() {
    std::unique_lock<std::mutex> lk(mu);
    Clock::time_point nextFrame{};
    bool wasStreaming = false;
    for (;;) {
        for (;;) {
            if (stopping || unplugged) return;
            const bool s = model.streaming();
            // A stream that has just started sends at once and does not follow a schedule left
            // over from before.
            if (s && !wasStreaming) nextFrame = Clock::now();
            wasStreaming = s;
            // A pending step does not wait for the frame clock.
            if (model.stepPending() || (s && Clock::now() >= nextFrame)) break;
            if (s)
                cv.wait_until(lk, nextFrame);
            else
                cv.wait(lk);
        }
        // Read before nextStep(), since taking the step may clear the pending state.
        const bool triggered = model.stepPending();
        // Taken under the same lock as the step, so a later change of epoch marks exactly this
        // step as outdated.
        const uint64_t epoch = model.epoch();
        const detail::StreamStep step = model.nextStep(Clock::now());
        switch (step.kind) {
            case detail::StreamStep::Kind::Pause: {
                const auto until = Clock::now() + std::chrono::milliseconds(step.param);
                cv.wait_until(lk, until, [&] { return stopping || unplugged; });
                // Frames that fell due during the pause are skipped and not sent in a burst after
                // it.
                nextFrame = std::max(nextFrame, Clock::now());
                break;
            }
            case detail::StreamStep::Kind::ZeroLength:
                // Each round completes one waiting URB with no new data, so a client sees param
                // empty transfers.
                for (uint32_t i = 0; i < step.param && waitBulk(lk, epoch); ++i) completeFront(0);
                break;
            case detail::StreamStep::Kind::Frame:
                sendFrame(lk, step, epoch);
                if (step.image && !triggered) {
                    // A rate of zero or less counts as one frame a second, which avoids a division
                    // by zero.
                    const double fps = model.stream().fps > 0 ? model.stream().fps : 1;
                    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps));
                    // Adding to the planned time and not to the present keeps the average rate
                    // free of drift. Triggered frames stay outside this schedule.
                    nextFrame += period;
                    // Small delays are caught up, large ones forgiven. With a 100 ms period and a
                    // frame planned for 0, finishing at 150 ms leaves the next at 100, due at
                    // once; finishing at 250 ms restarts the schedule from there.
                    if (nextFrame + period < Clock::now()) nextFrame = Clock::now();
                }
                break;
        }
    }
}

// ------------------------------------------------------------- Board API

Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Board::~Board() = default;

// For methods that touch the model or the queues. setAccessDenied() and unplug() go without it:
// the first needs no lock, and the second takes mu itself and would deadlock.
#define LOCKED std::lock_guard<std::mutex> lock_(impl_->mu)

const BoardConfig& Board::config() const {
    return impl_->model.config();
}
std::string Board::sysfsPath() const {
    return impl_->syspath;
}
std::string Board::devnode() const {
    return impl_->devnode;
}
uint8_t Board::busnum() const {
    return impl_->bus;
}
uint8_t Board::devnum() const {
    return impl_->dev;
}

uint8_t Board::cpldReg(uint8_t reg) const {
    LOCKED;
    return impl_->model.cpldReg(reg);
}
void Board::setCpldReg(uint8_t reg, uint8_t value) {
    LOCKED;
    impl_->model.setCpldReg(reg, value);
}
std::vector<uint8_t> Board::cpldWrites(uint8_t reg) const {
    LOCKED;
    return impl_->model.cpldWrites(reg);
}
void Board::clearCpldWrites() {
    LOCKED;
    impl_->model.clearCpldWrites();
}
uint32_t Board::sensorReg(uint16_t reg) const {
    LOCKED;
    return impl_->model.sensorReg(reg);
}
void Board::setSensorReg(uint16_t reg, uint32_t value) {
    LOCKED;
    impl_->model.setSensorReg(reg, value);
}
void Board::setI2cStatus(uint8_t status) {
    LOCKED;
    impl_->model.setI2cStatus(status);
}
std::vector<uint8_t> Board::userData(uint16_t addr, uint16_t len) const {
    LOCKED;
    const auto& u = impl_->model.userData();
    // Both ends are clamped, so a range past the end comes back shorter or empty. With 1024 bytes,
    // address 1020 and length 16 give 4 bytes. The sums are in size_t and do not wrap at 65536.
    const size_t from = std::min<size_t>(addr, u.size());
    const size_t to = std::min<size_t>(from + len, u.size());
    return std::vector<uint8_t>(u.begin() + from, u.begin() + to);
}
void Board::setUserData(uint16_t addr, const std::vector<uint8_t>& bytes) {
    LOCKED;
    auto& u = impl_->model.userData();
    // Bytes that would land beyond the user data are dropped without an error.
    for (size_t i = 0; i < bytes.size() && addr + i < u.size(); ++i) u[addr + i] = bytes[i];
}
std::array<uint8_t, 16> Board::serial() const {
    LOCKED;
    std::array<uint8_t, 16> s;
    // The serial number is the 16 bytes at offset 1008 of the user data, so setUserData can change
    // it. The data must be at least 1024 bytes long.
    std::copy_n(impl_->model.userData().begin() + 1008, 16, s.begin());
    return s;
}
void Board::setFirmware(uint16_t version) {
    LOCKED;
    impl_->model.setFirmware(version);
}
uint16_t Board::firmware() const {
    LOCKED;
    return impl_->model.config().firmware;
}
std::vector<std::array<uint8_t, 16>> Board::timerWrites() const {
    LOCKED;
    return impl_->model.timerWrites();
}
void Board::setVendorReply(uint8_t bRequest, const std::vector<uint8_t>& bytes) {
    LOCKED;
    impl_->model.setVendorReply(bRequest, bytes);
}

// Copies the records under the lock, so the result is a snapshot: a request still pending in it
// stays so even when the board completes it later.
std::vector<ControlRecord> Board::controls() const {
    LOCKED;
    std::vector<ControlRecord> v;
    for (const auto& r : impl_->records) v.push_back(*r);
    return v;
}
std::vector<ControlRecord> Board::vendorControls() const {
    LOCKED;
    std::vector<ControlRecord> v;
    for (const auto& r : impl_->records)
        if (r->isVendor()) v.push_back(*r);
    return v;
}
std::vector<ControlRecord> Board::vendorControls(uint8_t bRequest) const {
    LOCKED;
    std::vector<ControlRecord> v;
    for (const auto& r : impl_->records)
        if (r->isVendor() && r->bRequest == bRequest) v.push_back(*r);
    return v;
}
void Board::clearControls() {
    LOCKED;
    impl_->records.clear();
}

void Board::stallRequest(uint8_t bRequest) {
    LOCKED;
    impl_->model.stallRequest(bRequest);
}
void Board::hangRequest(uint8_t bRequest) {
    LOCKED;
    impl_->model.hangRequest(bRequest);
}
void Board::clearFaults() {
    LOCKED;
    impl_->model.clearFaults();
}
void Board::setAccessDenied(bool denied) {
    impl_->setAccessDenied(denied);
}
void Board::unplug() {
    impl_->unplug();
}
bool Board::plugged() const {
    LOCKED;
    return !impl_->unplugged;
}

void Board::setStream(const StreamConfig& stream) {
    LOCKED;
    impl_->model.setStream(stream);
    // The stream thread may be asleep on the old settings' schedule, or without any, and must work
    // it out again.
    impl_->cv.notify_all();
}
StreamConfig Board::stream() const {
    LOCKED;
    return impl_->model.stream();
}
void Board::externalTrigger() {
    LOCKED;
    impl_->model.externalTrigger();
    impl_->cv.notify_all();
}
void Board::injectStreamFault(StreamFault fault, uint32_t param) {
    LOCKED;
    impl_->model.injectFault(fault, param);
    impl_->cv.notify_all();
}
uint64_t Board::framesSent() const {
    LOCKED;
    return impl_->model.framesSent();
}
uint64_t Board::bytesSent() const {
    LOCKED;
    return impl_->bytesSent;
}
bool Board::streaming() const {
    LOCKED;
    return impl_->model.streaming();
}
bool Board::claimed() const {
    LOCKED;
    return impl_->claimer != nullptr;
}
// Returns true once the count has reached n, at once if it already has, and false at the time
// limit. It needs a lock that can be released while waiting, so it does not use LOCKED.
bool Board::waitFramesSent(uint64_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, limit, [&] { return impl_->model.framesSent() >= n; });
}

#undef LOCKED

// ----------------------------------------------------------------- Testbed

namespace {

// A root hub per bus, so that the device tree looks like a host's.
std::vector<uint8_t> hubDescriptors(bool super) {
    // Two bytes low first give the USB version, 2.00 or 3.00. The same 9 that would be a plain
    // size at high speed is the exponent of 512 here.
    std::vector<uint8_t> d = {18,
                              1,
                              0x00,
                              static_cast<uint8_t>(super ? 0x03 : 0x02),
                              0x09,
                              0x00,
                              static_cast<uint8_t>(super ? 3 : 1),
                              static_cast<uint8_t>(super ? 9 : 64),
                              0x6B,
                              0x1D,
                              static_cast<uint8_t>(super ? 3 : 2),
                              0x00,
                              0x06,
                              0x06,
                              3,
                              2,
                              1,
                              1};
    // Bytes 2 and 3 hold the length of the whole set, 25 or 31, so a descriptor added below has to
    // be counted here.
    d.insert(d.end(), {9, 2, static_cast<uint8_t>(super ? 31 : 25), 0, 1, 1, 0, 0xE0, 0});
    d.insert(d.end(), {9, 4, 0, 0, 1, 9, 0, 0, 0});
    d.insert(d.end(), {7, 5, 0x81, 0x03, 4, 0, static_cast<uint8_t>(super ? 12 : 12)});
    if (super) d.insert(d.end(), {6, 0x30, 0, 0, 2, 0});
    return d;
}

// Keys and values lie alternately in items. get() has to come after the last add(), because a
// growing vector may move the strings its pointers lead to.
struct StrList {
    std::vector<std::string> items;
    std::vector<gchar*> ptrs;
    void add(const std::string& k, const std::string& v) {
        items.push_back(k);
        items.push_back(v);
    }
    gchar** get() {
        ptrs.clear();
        for (auto& s : items) ptrs.push_back(const_cast<gchar*>(s.c_str()));
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

}  // namespace

struct Testbed::Impl {
    TestbedCore core;
    std::vector<std::unique_ptr<Board>> boards;
    bool hub[3] = {false, false, false};
    // Next device number by bus. Number 1 belongs to the root hub, so boards start at 2.
    uint8_t nextDev[3] = {0, 2, 2};

    // Adds the device first, since the binary descriptors attribute is written to the path
    // umockdev returns for it. Bus 1, device 2 gets the node /dev/bus/usb/001/002, the same name
    // Board::Impl builds for its FIFO.
    std::string addUsbDevice(const std::string& name, uint8_t bus, uint8_t dev, Speed speed,
                             uint16_t vid, uint16_t pid, const std::string& product,
                             const std::string& serial, const std::vector<uint8_t>& descriptors) {
        char node[64], busS[8], devS[8];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, dev);
        std::snprintf(busS, sizeof busS, "%03u", bus);
        std::snprintf(devS, sizeof devS, "%03u", dev);
        StrList attrs, props;
        attrs.add("busnum", std::to_string(bus));
        attrs.add("devnum", std::to_string(dev));
        attrs.add("speed", speed == Speed::Super ? "5000" : "480");
        attrs.add("bConfigurationValue", "1");
        attrs.add("bNumConfigurations", "1");
        attrs.add("idVendor", hex4(vid));
        attrs.add("idProduct", hex4(pid));
        attrs.add("product", product);
        if (!serial.empty()) attrs.add("serial", serial);
        props.add("DEVNAME", node);
        props.add("DEVTYPE", "usb_device");
        props.add("BUSNUM", busS);
        props.add("DEVNUM", devS);
        char prod[32];
        std::snprintf(prod, sizeof prod, "%x/%x/100", vid, pid);
        props.add("PRODUCT", prod);
        std::lock_guard<std::mutex> g(core.mu);
        gchar* path = umockdev_testbed_add_devicev(core.tb, "usb", name.c_str(), nullptr,
                                                   attrs.get(), props.get());
        std::string syspath = path ? path : "";
        g_free(path);
        // A copy, because umockdev's function takes a pointer to data that is not const.
        std::vector<uint8_t> desc = descriptors;
        umockdev_testbed_set_attribute_binary(core.tb, syspath.c_str(), "descriptors", desc.data(),
                                              static_cast<gint>(desc.size()));
        return syspath;
    }

    // The flag is set before the device is added, and each bus gets its hub only when a board
    // first needs it.
    void ensureHub(uint8_t bus) {
        if (hub[bus]) return;
        hub[bus] = true;
        const bool super = bus == 2;
        addUsbDevice("pci0000:00/0000:00:14.0/usb" + std::to_string(bus), bus, 1,
                     super ? Speed::Super : Speed::High, 0x1D6B, super ? 0x0003 : 0x0002,
                     super ? "xHCI Host Controller" : "EHCI Host Controller", "",
                     hubDescriptors(super));
    }
};

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {
    impl_->core.tb = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->core.tb);
    impl_->core.root = root;
    g_free(root);
}

Testbed::~Testbed() {
    // A board's destructor detaches its node through core.tb, so all boards must be gone before
    // the last line releases it.
    impl_->boards.clear();
    g_object_unref(impl_->core.tb);
}

Board& Testbed::add(const BoardConfig& boardCfg) {
    const uint8_t bus = boardCfg.speed == Speed::Super ? 2 : 1;
    impl_->ensureHub(bus);
    const uint8_t dev = impl_->nextDev[bus]++;
    // The hub takes device number 1, so device 2 sits on port 1 and is named "1-1" on bus 1.
    const uint8_t port = static_cast<uint8_t>(dev - 1);
    const std::string name = "pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" +
                             std::to_string(bus) + "-" + std::to_string(port);
    // A throwaway model, used only to describe the device; the board builds its own from the same
    // configuration.
    detail::BoardModel probe(boardCfg);
    const std::string syspath =
        impl_->addUsbDevice(name, bus, dev, boardCfg.speed, boardCfg.vid, boardCfg.pid, probe.productName(),
                            probe.serialString(), probe.sysfsDescriptors());
    auto impl = std::make_unique<Board::Impl>(impl_->core, boardCfg, bus, dev, syspath);
    // Started before it is listed and returned, so the caller gets a board whose node already
    // answers.
    impl->start();
    impl_->boards.push_back(std::unique_ptr<Board>(new Board(std::move(impl))));
    return *impl_->boards.back();
}

std::vector<Board*> Testbed::boards() const {
    std::vector<Board*> v;
    for (auto& b : impl_->boards) v.push_back(b.get());
    return v;
}

std::string Testbed::rootDir() const {
    return impl_->core.root;
}

}  // namespace vboard
