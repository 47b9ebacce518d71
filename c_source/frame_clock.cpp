// FrameClock: each frame's time on the host's clocks, its source, its frame
// counter and sequence number, written per frame-store slot at commit.
//
// Where a frame's time comes from:
//   a board stamp that the fit can turn into host time: that time (board);
//   a board stamp the fit cannot place yet, or no stamp at all on the
//   marker-framed stream (old firmware, or the board wrote 0): the arrival
//   of the transfer that ended the frame (host);
//   the header-framed stream: the host clock read when the frame began,
//   where u64Time is read too (host).
// The fit runs on CLOCK_MONOTONIC, which no one sets; the realtime value is
// the monotonic one moved by the two clocks' difference at commit. Times
// never go back within an open: a time at or before the previous frame's is
// moved just past it, and a board time moved so by more than the fit's
// tolerance is reported as host time, which it then is.
//
// The clocks are read with 64-bit seconds also where time_t is 32 bits
// (armhf); no time type leaves this file.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include "frame_clock.h"

#include <time.h>

namespace lentix {

namespace {

constexpr Int64 kNsPerSecond = 1000000000;

bool readNs(clockid_t clock, Int64* ns) {
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0) return false;
    *ns = static_cast<Int64>(ts.tv_sec) * kNsPerSecond + static_cast<Int64>(ts.tv_nsec);
    return true;
}

}  // namespace

HostInstant readHostClocks() {
    HostInstant t;
    if (!readNs(CLOCK_MONOTONIC, &t.monotonicNs)) t.monotonicNs = 0;
    if (!readNs(CLOCK_REALTIME, &t.realtimeNs)) t.realtimeNs = -1;
    return t;
}

Int64 readMonotonicNs() {
    Int64 ns = 0;
    return readNs(CLOCK_MONOTONIC, &ns) ? ns : 0;
}

Uint32 framesLostBetween(Uint16 u16Previous, Uint16 u16Counter) {
    const Uint16 u16Ahead = static_cast<Uint16>(u16Counter - u16Previous);
    // Not ahead at all, or back by up to half the counter's range: restarted.
    if (u16Ahead == 0 || u16Ahead >= 0x8000) return 0;
    // 0 after anything but 65535 is the count starting again, not its wrap.
    if (u16Counter == 0 && u16Previous != 0xFFFF) return 0;
    return u16Ahead - 1u;
}

}  // namespace lentix

FrameClock::FrameClock() : m_slots() {
    for (auto& arrival : m_entryArrival) arrival.store(0, std::memory_order_relaxed);
    resetForOpen();
}

void FrameClock::resetForOpen() {
    resetSlots();
    m_s64ArrivalNs = 0;
    m_bHaveBegin = false;
    m_bHaveStamp = false;
    m_bHaveCounter = false;
    m_u64Sequence = 0;
    m_bHavePrevCounter = false;
    m_u16PrevCounter = 0;
    m_s64LastMonotonicNs = 0;
    m_bHaveLast = false;
    m_fit.reset();
    publishState();
}

void FrameClock::resetSlots() {
    for (LentixFrameTime& t : m_slots) t = LentixFrameTime{};
}

void FrameClock::beginStream() {
    m_bHavePrevCounter = false;
}

void FrameClock::noteArrival(Uint32 u32Entry) {
    m_entryArrival[u32Entry].store(lentix::readMonotonicNs(), std::memory_order_relaxed);
}

void FrameClock::takeArrival(Uint32 u32Entry) {
    m_s64ArrivalNs = m_entryArrival[u32Entry].load(std::memory_order_relaxed);
}

Int64 FrameClock::noteFrameBegin() {
    m_begin = lentix::readHostClocks();
    m_bHaveBegin = true;
    return m_begin.realtimeNs;
}

void FrameClock::noteBoardStamp(Uint64 u64Stamp) {
    m_bHaveStamp = u64Stamp != 0;
    m_u64Stamp = u64Stamp;
}

void FrameClock::noteCounter(Uint16 u16Counter) {
    m_bHaveCounter = true;
    m_u16Counter = u16Counter;
}

void FrameClock::dropFrame() {
    m_bHaveStamp = false;
    m_bHaveCounter = false;
}

void FrameClock::noteSync() {
    m_fit.noteSync();
}

void FrameClock::commit(Uint32 u32Slot, bool bVisible) {
    LentixFrameTime t{};
    t.u64Sequence = m_u64Sequence++;
    if (m_bHaveCounter) {
        t.u32HasCounter = 1;
        t.u32Counter = m_u16Counter;
        if (m_bHavePrevCounter) t.u32Lost = lentix::framesLostBetween(m_u16PrevCounter, m_u16Counter);
        // Lost counts from the last frame the reader gets: one overwritten in
        // a full store is lost too.
        if (bVisible) {
            m_u16PrevCounter = m_u16Counter;
            m_bHavePrevCounter = true;
        }
    }

    // A frame timed at its beginning (the header-framed stream) has both
    // clocks' readings already; only the others read the clocks here.
    t.u32Source = LENTIX_TIME_HOST;
    Int64 s64Mono = m_begin.monotonicNs;
    Int64 s64RealMinusMono = m_begin.realtimeNs - m_begin.monotonicNs;
    if (m_bHaveStamp || !m_bHaveBegin) {
        const lentix::HostInstant now = lentix::readHostClocks();
        s64Mono = m_s64ArrivalNs != 0 ? m_s64ArrivalNs : now.monotonicNs;
        s64RealMinusMono = now.realtimeNs - now.monotonicNs;
    }
    if (m_bHaveStamp) {
        const Int64 s64Arrival = s64Mono;
        Int64 s64Recovered = 0;
        if (m_fit.add(m_u64Stamp, s64Arrival, &s64Recovered)) {
            s64Mono = s64Recovered;
            t.u32Source = LENTIX_TIME_BOARD;
        }
        publishState();
    }

    if (m_bHaveLast && s64Mono <= m_s64LastMonotonicNs) {
        const Int64 s64Moved = m_s64LastMonotonicNs + 1 - s64Mono;
        if (s64Moved > lentix::ClockRecovery::kToleranceNs) t.u32Source = LENTIX_TIME_HOST;
        s64Mono = m_s64LastMonotonicNs + 1;
    }
    m_s64LastMonotonicNs = s64Mono;
    m_bHaveLast = true;
    t.s64MonotonicNs = s64Mono;
    t.s64RealtimeNs = s64Mono + s64RealMinusMono;
    m_slots[u32Slot] = t;

    m_bHaveBegin = false;
    m_bHaveStamp = false;
    m_bHaveCounter = false;
}

void FrameClock::publishState() {
    const lentix::ClockFitState s = m_fit.state();
    m_u32Settled.store(s.settled ? 1 : 0, std::memory_order_relaxed);
    m_u32Points.store(s.points, std::memory_order_relaxed);
    m_u32Steps.store(s.steps, std::memory_order_relaxed);
    m_u32Outliers.store(s.outliers, std::memory_order_relaxed);
    m_f64Drift.store(s.drift, std::memory_order_relaxed);
    m_f64TicksPerSecond.store(s.ticksPerSecond, std::memory_order_relaxed);
}

void FrameClock::clockState(LentixClockState* pstState) const {
    pstState->u32Settled = m_u32Settled.load(std::memory_order_relaxed);
    pstState->u32Points = m_u32Points.load(std::memory_order_relaxed);
    pstState->u32Steps = m_u32Steps.load(std::memory_order_relaxed);
    pstState->u32Outliers = m_u32Outliers.load(std::memory_order_relaxed);
    pstState->f64Drift = m_f64Drift.load(std::memory_order_relaxed);
    pstState->f64TicksPerSecond = m_f64TicksPerSecond.load(std::memory_order_relaxed);
}
