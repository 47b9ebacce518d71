// A board's stream thread: takes the model's stream steps and fills the bulk
// IN URBs that the host submitted.
//
// Bulk IN semantics follow the bus: a URB completes when it is full, at a
// short packet (a piece whose length is not a multiple of wMaxPacketSize) or
// at a zero-length packet. The board ends every frame with one or the other,
// so the end of a frame never waits for the next frame. A URB completes no
// sooner than the link could have carried its bytes (link_pacer.cpp).
#include <cerrno>

#include "board_impl.hpp"

namespace vboard {

using detail::Clock;

bool Board::Impl::waitBulk(std::unique_lock<std::mutex>& lk, uint64_t epoch) {
    cv.wait(lk, [&] { return aborted(epoch) || !bulk.empty(); });
    return !aborted(epoch);
}

void Board::Impl::completeFront(int status) {
    UrbPtr u = std::move(bulk.front());
    bulk.pop_front();
    u->status = status;
    makeReapable(std::move(u));
}

bool Board::Impl::fill(Urb& u, const detail::StreamStep& step, size_t off, size_t n) {
    if (u.pid == 0) {
        step.wireBytes(off, u.buffer.bytes() + u.actual, n);
        return true;
    }
    if (staging.size() < n) staging.resize(n);  // once, to the largest transfer
    step.wireBytes(off, staging.data(), n);
    const uintptr_t to = u.remoteBuffer + static_cast<uintptr_t>(u.actual);
    if (u.pid == ownPid) {
        // A client in this process: its buffer stays alive while its URB is
        // queued (it is discarded, or the client goes away, only once this
        // write is over), and the bytes go there without a system call.
        detail::writeOwn(to, staging.data(), n);
        return true;
    }
    return detail::writeClient(u.pid, to, staging.data(), n);
}

void Board::Impl::sendFrame(std::unique_lock<std::mutex>& lk, const detail::StreamStep& step,
                            uint64_t epoch) {
    const size_t total = step.wireSize();
    const size_t mps = model.maxPacketSize();
    size_t off = 0;
    while (off < total) {
        if (!waitBulk(lk, epoch)) return;
        Urb* u = bulk.front().get();
        size_t n = std::min(static_cast<size_t>(u->length - u->actual), total - off);
        if (off < step.unplugAfter) n = std::min<size_t>(n, step.unplugAfter - off);
        // The bytes are written with the mutex released: the host's ioctls
        // go on meanwhile, and nothing completes or destroys this URB.
        filling = u;
        const Clock::time_point ready = pacer.paced() ? Clock::now() : Clock::time_point{};
        lk.unlock();
        const bool written = fill(*u, step, off, n);
        lk.lock();
        filling = nullptr;
        cv.notify_all();
        if (!written) {
            // The client's memory is gone (it is going away): the URB fails.
            completeFront(-EFAULT);
            continue;
        }
        u->actual += static_cast<int>(n);
        off += n;
        bytesSent += n;
        if (u->pid != 0) fastBytes += n;
        const Clock::time_point due = pacer.carry(n, ready);
        if (off == step.unplugAfter) {
            lk.unlock();
            unplug();
            lk.lock();
            return;
        }
        const bool frameEnd = off == total;
        if (u->actual < u->length && !frameEnd) continue;
        const bool full = u->actual == u->length;
        if (pacer.paced()) cv.wait_until(lk, due, [&] { return aborted(epoch); });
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
    model.frameDone(step);
    cv.notify_all();
}

void Board::Impl::streamLoop() {
    std::unique_lock<std::mutex> lk(mu);
    Clock::time_point nextFrame{};
    bool wasStreaming = false;
    for (;;) {
        for (;;) {
            if (stopping || unplugged) return;
            const bool s = model.streaming();
            if (s && !wasStreaming) nextFrame = Clock::now();
            wasStreaming = s;
            if (model.stepPending() || (s && Clock::now() >= nextFrame)) break;
            if (s)
                cv.wait_until(lk, nextFrame);
            else
                cv.wait(lk);
        }
        const bool triggered = model.stepPending();
        const uint64_t epoch = model.epoch();
        const detail::StreamStep step = model.nextStep(Clock::now());
        switch (step.kind) {
            case detail::StreamStep::Kind::Pause: {
                const auto until = Clock::now() + std::chrono::milliseconds(step.param);
                cv.wait_until(lk, until, [&] { return stopping || unplugged; });
                nextFrame = std::max(nextFrame, Clock::now());
                break;
            }
            case detail::StreamStep::Kind::ZeroLength:
                for (uint32_t i = 0; i < step.param && waitBulk(lk, epoch); ++i) completeFront(0);
                break;
            case detail::StreamStep::Kind::FailTransfer:
                // A bus error (the host controller gave up on a packet): the
                // URB ends with -EPROTO and no data; the frame that follows
                // is whole.
                for (uint32_t i = 0; i < step.param && waitBulk(lk, epoch); ++i)
                    completeFront(-EPROTO);
                break;
            case detail::StreamStep::Kind::Frame:
                sendFrame(lk, step, epoch);
                if (step.image && !triggered) {
                    const double fps = model.stream().fps > 0 ? model.stream().fps : 1;
                    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps));
                    nextFrame += period;
                    if (nextFrame + period < Clock::now()) nextFrame = Clock::now();
                }
                break;
        }
    }
}

}  // namespace vboard
