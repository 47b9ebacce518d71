// The URB queues of a board: bulk URBs waiting for data, control URBs that
// hang, finished URBs waiting per client to be reaped; discarding and a
// client's going away.
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "board_impl.hpp"

namespace vboard {

using detail::Clock;

// Gives up lk while it waits, so iterators and references into the queues taken before this call
// may be out of date after it. discard and clientVanished wait here before they take anything out
// of bulk.
void Board::Impl::waitNotFilling(std::unique_lock<std::mutex>& lk) {
    cv.wait(lk, [this] { return filling == nullptr; });
}

// The URB's status must be set before this call, because a control URB's record copies it here.
void Board::Impl::makeReapable(UrbPtr u) {
    if (u->control) finishRecord(*u);
    auto& cs = clients[u->client];
    cs.reapable.push_back(std::move(u));
    // A stale client's URBs are queued but not counted; reap and clientVanished make the same test
    // before they subtract.
    if (!cs.stale) {
        ++reapableCount;
        updateWake();
    }
}

// The record is shared with the log in records, so this changes the entry a later reader of the
// log sees.
void Board::Impl::finishRecord(const Urb& u) {
    if (!u.record) return;
    ControlRecord& r = *u.record;
    r.pending = false;
    r.status = u.status;
    r.completed = Clock::now();
}

// Hands out the oldest finished URB and never waits: with nothing finished, even USBDEVFS_REAPURB
// gets EAGAIN. ENODEV comes only once the queue is empty, so URBs that finished before the device
// went can still be reaped.
void Board::Impl::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto& cs = clients[client];
    if (cs.reapable.empty()) {
        umockdev_ioctl_client_complete(client, -1, unplugged || cs.stale ? ENODEV : EAGAIN);
        return;
    }
    // From here the local pointer owns the URB, and its memory charge is given back on return,
    // also when the answer is EFAULT.
    UrbPtr u = std::move(cs.reapable.front());
    cs.reapable.pop_front();
    if (!cs.stale) {
        --reapableCount;
        updateWake();
    }
    // A URB from queueDirect has a pid but no local copy in urb, so its result must go into the
    // client's memory.
    if (u->pid != 0) {
        if (!reapDirect(client, arg, *u)) umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* k = reinterpret_cast<usbdevfs_urb*>(u->urb.bytes());
    k->status = u->status;
    k->actual_length = u->control ? std::max(0, u->actual) : u->actual;
    detail::DataRef slot = detail::resolve(arg, 0, sizeof(void*));
    if (!slot) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot.get(), 0, u->urb.get());
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Writes the URB's status and length and the reaped URB's address straight
// into the client, as the kernel does.
bool Board::Impl::reapDirect(UMockdevIoctlClient* client, UMockdevIoctlData* arg, Urb& u) {
    if (!writeReaped(u, detail::clientPointer(arg))) return false;
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

// slot: where the client wants the reaped URB's address.
bool Board::Impl::writeReaped(const Urb& u, uintptr_t slot) {
    const int status = u.status;
    const int actual = u.actual;
    const void* urbAddr = reinterpret_cast<const void*>(u.clientAddr);
    // The entries point at the locals above, which must live until the write is done.
    const detail::ClientValue values[] = {
        {u.clientAddr + offsetof(usbdevfs_urb, status), &status, sizeof status},
        {u.clientAddr + offsetof(usbdevfs_urb, actual_length), &actual, sizeof actual},
        {slot, &urbAddr, sizeof urbAddr},
    };
    return detail::writeClientValues(u.pid, values, 3);
}

// Does the work of writeReaped with plain stores, so it may run only where clientAddr and slot are
// valid addresses in the calling process.
void Board::Impl::writeReapedHere(const Urb& u, uintptr_t slot) {
    auto* k = reinterpret_cast<usbdevfs_urb*>(u.clientAddr);
    k->status = u.status;
    k->actual_length = u.actual;
    void* const urbAddr = k;
    std::memcpy(reinterpret_cast<void*>(slot), &urbAddr, sizeof urbAddr);
}

// Returns 0 or a positive errno. A URB that has already finished is in neither list, so discarding
// it gives EINVAL; a discarded one must still be reaped.
int Board::Impl::discard(std::unique_lock<std::mutex>& lk, UMockdevIoctlClient* client,
                         uintptr_t addr) {
    waitNotFilling(lk);
    for (auto it = bulk.begin(); it != bulk.end(); ++it) {
        if ((*it)->client == client && (*it)->clientAddr == addr) {
            UrbPtr u = std::move(*it);
            bulk.erase(it);
            u->status = -ENOENT;
            makeReapable(std::move(u));
            model.bulkDiscarded();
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

// Takes mu itself, so the caller must not hold it.
void Board::Impl::clientVanished(UMockdevIoctlClient* client) {
    std::unique_lock<std::mutex> lk(mu);
    waitNotFilling(lk);
    auto it = clients.find(client);
    if (it != clients.end()) {
        if (!it->second.stale) reapableCount -= it->second.reapable.size();
        clients.erase(it);
    }
    const auto mine = [client](const UrbPtr& u) { return u->client == client; };
    const size_t before = bulk.size();
    bulk.erase(std::remove_if(bulk.begin(), bulk.end(), mine), bulk.end());
    if (bulk.size() != before) model.bulkDiscarded();
    for (auto& u : hung)
        if (u->client == client) {
            // Without this the log entry would stay pending after its URB is erased.
            u->status = -ENOENT;
            finishRecord(*u);
        }
    hung.erase(std::remove_if(hung.begin(), hung.end(), mine), hung.end());
    if (claimer == client) {
        claimer = nullptr;
        model.released();
    }
    updateWake();
    cv.notify_all();
}

}  // namespace vboard
