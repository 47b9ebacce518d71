// The device node's ioctls, answered as the kernel's usbfs answers them.
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "board_impl.hpp"
#include "client_hello.h"

namespace vboard {

using detail::Clock;
using detail::DataRef;
using detail::resolve;

namespace {

// Reaping after a disconnect works because handleIoctl calls reap before it looks at unplugged.
constexpr uint32_t kCaps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                           USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                           USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// What the kernel charges a synchronous control transfer while it runs.
constexpr uint64_t kSyncControlCharge = 4096 + detail::UsbfsMemory::kUrbOverhead;

}  // namespace

// The buffer starts with the 8-byte setup packet, and the data follows it. submitUrb has checked
// that the length is at least 8; a shorter one would make room wrap around to a huge number.
void Board::Impl::submitControl(UrbPtr u) {
    const uint8_t* b = u->buffer.bytes();
    detail::Setup s;
    s.bmRequestType = b[0];
    s.bRequest = b[1];
    // The 16-bit setup fields are little-endian: bytes 0x34, 0x12 give 0x1234.
    s.wValue = static_cast<uint16_t>(b[2] | b[3] << 8);
    s.wIndex = static_cast<uint16_t>(b[4] | b[5] << 8);
    s.wLength = static_cast<uint16_t>(b[6] | b[7] << 8);
    const bool in = s.bmRequestType & 0x80;
    const size_t room = static_cast<size_t>(u->length) - 8;
    // The shorter of the two wins: wLength 64 in a 40-byte URB leaves room for 32, so 32 bytes go
    // out.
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
    // The URB and the log share one record, so a request that hangs shows as pending in the log
    // and is completed there by finishRecord.
    u->record = rec;
    records.push_back(rec);

    const detail::ControlAnswer a = model.control(s, b + 8, outLen);
    cv.notify_all();  // the request may have started, stopped or triggered the stream
    switch (a.outcome) {
        case detail::ControlOutcome::Hung:
            hung.push_back(std::move(u));
            break;
        case detail::ControlOutcome::Stalled:
            u->status = -EPIPE;
            u->actual = 0;
            makeReapable(std::move(u));
            break;
        case detail::ControlOutcome::Answered: {
            // An answer longer than the buffer is cut: 18 bytes for a 16-byte URB leave n at 8.
            // The length reported counts the data only, not the setup packet.
            const size_t n = in ? std::min(a.dataIn.size(), room) : outLen;
            if (in && n > 0) {
                std::memcpy(u->buffer.bytes() + 8, a.dataIn.data(), n);
                u->record->dataIn.assign(a.dataIn.begin(), a.dataIn.begin() + static_cast<long>(n));
            }
            u->status = 0;
            u->actual = static_cast<int>(n);
            makeReapable(std::move(u));
            break;
        }
    }
}

// Runs the whole transfer inside the ioctl, without a URB or a queue. Once the model has been
// asked, the request is logged whatever the outcome, and logged before the client gets its answer.
void Board::Impl::syncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
    DataRef keep = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!keep) return done(-1, EFAULT);
    const auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(keep.bytes());
    if (!core.usbfs.charge(kSyncControlCharge)) return done(-1, ENOMEM);
    // Only takes over the bytes charged in the line above, 4096 + 384 = 4480, and gives them back
    // at whichever return is taken.
    const detail::UsbfsCharge charge(&core.usbfs, kSyncControlCharge);
    DataRef data;
    // With wLength 0 there is no data stage: data stays empty and the model gets a null pointer.
    if (ct->wLength) {
        data = resolve(keep.get(), offsetof(usbdevfs_ctrltransfer, data), ct->wLength);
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
    const auto a = model.control(s, in || !data ? nullptr : data.bytes(), in ? 0 : s.wLength);
    cv.notify_all();
    rec.completed = Clock::now();
    long res = 0;
    int err = 0;
    if (a.outcome == detail::ControlOutcome::Answered) {
        if (in && data && !a.dataIn.empty()) {
            std::memcpy(data.bytes(), a.dataIn.data(), a.dataIn.size());
            rec.dataIn = a.dataIn;
        }
        // Success returns a byte count: what the model answered for IN, the full wLength for OUT.
        res = in ? static_cast<long>(a.dataIn.size()) : s.wLength;
    } else {
        // The synchronous path cannot wait: a hung request times out at once.
        err = a.outcome == detail::ControlOutcome::Stalled ? EPIPE : ETIMEDOUT;
        res = -1;
        // Records hold negative errno values, as URBs do, while the completion call takes the
        // positive one.
        rec.status = -err;
    }
    records.push_back(std::make_shared<ControlRecord>(std::move(rec)));
    done(res, err);
}

// A bulk URB of a client whose memory is reached directly: the URB record is
// read from the client, and only the result goes back over umockdev's socket.
// False if the URB is not one for this path (nothing was answered then).
bool Board::Impl::submitDirect(UMockdevIoctlClient* client, pid_t pid, uintptr_t clientAddr) {
    usbdevfs_urb k;
    // Returning false before any answer lets submitUrb try the same URB through umockdev. After an
    // answer the result must be true, or the client would be answered twice.
    if (!detail::readClient(pid, clientAddr, &k, sizeof k)) return false;
    if (k.type != USBDEVFS_URB_TYPE_BULK) return false;
    auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
    // 0x82 is endpoint 2 with the IN bit 0x80 set, the one bulk endpoint accepted.
    if (k.endpoint != 0x82 || k.buffer_length < 0) {
        done(-1, ENOENT);
        return true;
    }
    // A 16384-byte buffer costs 384 + 16384 = 16768. The length is known not to be negative here,
    // so the cast cannot blow it up.
    const uint64_t cost =
        detail::UsbfsMemory::kUrbOverhead + static_cast<uint64_t>(k.buffer_length);
    if (!core.usbfs.charge(cost)) {
        done(-1, ENOMEM);
        return true;
    }
    queueDirect(client, pid, clientAddr, reinterpret_cast<uintptr_t>(k.buffer), k.buffer_length,
                cost);
    done(0, 0);
    return true;
}

// The cost must already have been charged; the URB takes it over and releases it when destroyed.
// No data is copied, only the address of the client's buffer is kept. The caller still has to
// answer the ioctl.
void Board::Impl::queueDirect(UMockdevIoctlClient* client, pid_t pid, uintptr_t clientAddr,
                              uintptr_t buffer, int length, uint64_t cost) {
    auto u = std::make_unique<Urb>();
    u->client = client;
    u->clientAddr = clientAddr;
    u->length = length;
    u->charge = detail::UsbfsCharge(&core.usbfs, cost);
    u->pid = pid;
    u->remoteBuffer = buffer;
    bulk.push_back(std::move(u));
    cv.notify_all();
}

void Board::Impl::submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
    // Resolving replaces the pointer in the argument by a local one: take the
    // client's address first, DISCARDURB names the URB by it.
    const uintptr_t clientAddr = detail::clientPointer(arg);
    // The pid comes from an earlier VBOARD_IOCTL_HELLO and is 0 for a client that reaches the
    // board only through umockdev.
    if (const pid_t pid = clients[client].pid; pid != 0 && submitDirect(client, pid, clientAddr))
        return;
    DataRef urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urbData) return done(-1, EFAULT);
    const auto* k = reinterpret_cast<const usbdevfs_urb*>(urbData.bytes());
    auto u = std::make_unique<Urb>();
    u->client = client;
    u->clientAddr = clientAddr;
    u->length = k->buffer_length;
    if (k->type == USBDEVFS_URB_TYPE_CONTROL) {
        // The mask drops the direction bit, so 0x00 and 0x80 both name endpoint 0. The length must
        // at least hold the setup packet that submitControl reads.
        if ((k->endpoint & 0x7F) != 0 || k->buffer_length < 8) return done(-1, EINVAL);
        u->control = true;
    } else if (k->type == USBDEVFS_URB_TYPE_BULK) {
        if (k->endpoint != 0x82 || k->buffer_length < 0) return done(-1, ENOENT);
    } else {
        return done(-1, EINVAL);
    }
    // The kernel charges the URB before it copies anything.
    const uint64_t cost =
        detail::UsbfsMemory::kUrbOverhead + static_cast<uint64_t>(std::max(0, u->length));
    if (!core.usbfs.charge(cost)) return done(-1, ENOMEM);
    // From here the URB owns the charge, so the EFAULT return below gives it back by destroying u.
    u->charge = detail::UsbfsCharge(&core.usbfs, cost);
    if (u->length > 0) {
        u->buffer = resolve(urbData.get(), offsetof(usbdevfs_urb, buffer),
                            static_cast<size_t>(u->length));
        if (!u->buffer) return done(-1, EFAULT);
    }
    // Moved only now, because the buffer had to be resolved relative to it. reap needs it later to
    // write back the status and length.
    u->urb = std::move(urbData);
    if (u->control) {
        // This may make the URB reapable before the submission is answered. handleIoctl holds mu
        // throughout, so no reap ioctl can get in between.
        submitControl(std::move(u));
    } else {
        bulk.push_back(std::move(u));
        cv.notify_all();
    }
    done(0, 0);
}

// Answers one ioctl, with mu held from the checks to the completion except while discard waits.
// The order of the checks matters: reaping comes first, then stale clients are refused, then the
// hello is answered, and only then does an unplugged board refuse the rest. Each path must
// complete the client exactly once.
void Board::Impl::handleIoctl(UMockdevIoctlClient* client) {
    const unsigned long req = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
    // The pointer returned lies inside keep's data, so keep is declared outside the switch and
    // lives until the answer has been sent.
    auto argU32 = [arg](DataRef& keep) -> uint32_t* {
        keep = resolve(arg, 0, sizeof(uint32_t));
        return keep ? reinterpret_cast<uint32_t*>(keep.bytes()) : nullptr;
    };

    std::unique_lock<std::mutex> lk(mu);
    auto& cs = clients[client];
    // A client of a node from before the board was plugged in again knows a
    // device that is gone.
    if (!cs.stale && devnode != umockdev_ioctl_client_get_devnode(client)) cs.stale = true;
    // Before the ENODEV checks, so that a client can still collect its finished URBs from a device
    // that is gone.
    if (req == USBDEVFS_REAPURBNDELAY || req == USBDEVFS_REAPURB) {
        reap(client, arg);
        return;
    }
    if (cs.stale) return done(-1, ENODEV);
    if (req == VBOARD_IOCTL_HELLO) {
        // The answer is the number of the board's bulk channel, for a client
        // whose memory the board reaches; 0 otherwise.
        vboard_hello hello{};
        cs.pid = core.directBulk.load(std::memory_order_relaxed) ? detail::verifyHello(arg, &hello)
                                                                 : 0;
        cs.cookie = hello.cookie;
        // Each hello gets a new number, also a repeated one from the same client.
        cs.id = ++nextClientId;
        if (cs.pid != 0 && channelNo != 0) offerInProcess(client, cs, hello.answer);
        return done(cs.pid != 0 ? channelNo : 0, 0);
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
            // The board has interface 0 only. The argument of USBDEVFS_DISCONNECT_CLAIM is a
            // larger struct, but it starts with the interface number, so reading its first four
            // bytes is enough.
            if (*ifno != 0) return done(-1, req == USBDEVFS_RELEASEINTERFACE ? EINVAL : ENOENT);
            if (req == USBDEVFS_RELEASEINTERFACE) {
                if (claimer != client) return done(-1, EINVAL);
                claimer = nullptr;
                model.released();
            } else {
                // A client that already holds the interface may claim it again; only another
                // client gets EBUSY.
                if (claimer && claimer != client) return done(-1, EBUSY);
                claimer = client;
                model.claimed();
            }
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
            // The signed view turns 0xFFFFFFFF into -1, which usbfs takes as a request to
            // unconfigure the device. The accepted values change nothing here.
            const int v = static_cast<int>(*cfg);
            return v == 1 || v == 0 || v == -1 ? done(0, 0) : done(-1, EINVAL);
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            // The argument is read only to report a bad pointer; its value is not checked and no
            // state changes.
            return argU32(keep) ? done(0, 0) : done(-1, EFAULT);
        case USBDEVFS_RESET:
            return done(0, 0);
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // ENODATA is what usbfs says when no kernel driver is bound to the interface.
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
            // The speed is the ioctl's return value and is not written through the argument. Any
            // speed other than Super is reported as high speed.
            return done(model.config().speed == Speed::Super ? USB_SPEED_SUPER : USB_SPEED_HIGH, 0);
        case USBDEVFS_CONTROL:
            return syncControl(client, arg);
        case USBDEVFS_SUBMITURB:
            return submitUrb(client, arg);
        case USBDEVFS_DISCARDURB: {
            // The argument is itself the URB's address in the client, the value submitUrb stored,
            // so it is compared and not resolved. lk goes along because discard may have to wait
            // on it.
            const int err = discard(lk, client, detail::clientPointer(arg));
            return err ? done(-1, err) : done(0, 0);
        }
        default:
            return done(-1, ENOTTY);
    }
}

}  // namespace vboard
