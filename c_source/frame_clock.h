/*
 * FrameClock: the time of every frame on the host's clocks, kept per slot of
 * the frame store beside the slot.
 *
 * The capture side notes what it learns of the frame in progress (when it
 * began, the board's stamp and frame counter, when the transfer that ended
 * it arrived) and writes the frame's record into the work slot's place when
 * the frame is committed, before the store's write index publishes the slot
 * (release); the reading side reads a finished slot's record after it read
 * that index (acquire), as it reads the slot itself. Transfer arrival times
 * are taken in the transfer callback and published with the completion
 * ring's length code.
 *
 * Owned by one camera object; nothing is allocated after construction.
 */
#ifndef LENTIX_FRAME_CLOCK_H
#define LENTIX_FRAME_CLOCK_H

#include <atomic>

#include "VxUsbCameraLib.h"
#include "clock_recovery.h"
#include "lentix_frame_time.h"

namespace lentix {

/* CLOCK_REALTIME and CLOCK_MONOTONIC in nanoseconds, read together. */
struct HostInstant {
    Int64 realtimeNs = 0;
    Int64 monotonicNs = 0;
};
HostInstant readHostClocks();
Int64 readMonotonicNs();

/* Frames lost between two frames in a row, from their 16-bit counters: the
 * counter's forward distance less one, across its wrap from 65535 to 0. A
 * counter that did not move on, went back (by up to half its range, 32768),
 * or went to 0 from anything but 65535 was restarted (or repeated) by the
 * board: no frames count as lost, and the count goes on from it. */
Uint32 framesLostBetween(Uint16 u16Previous, Uint16 u16Counter);

}  // namespace lentix

class FrameClock {
public:
    FrameClock();

    /* A new open: the fit, the sequence and the counters start afresh. */
    void resetForOpen();
    /* The store was emptied by a rebuild of its buffers. */
    void resetSlots();
    /* A new stream on the same open: its first frame has no predecessor to
     * count lost frames from. The fit and the sequence go on. */
    void beginStream();

    /* Transfer ring: the callback notes when entry completed; capture()
     * takes it before the entry's bytes are decoded. */
    void noteArrival(Uint32 u32Entry);
    void takeArrival(Uint32 u32Entry);

    /* Decoders, for the frame in progress. noteFrameBegin returns its
     * CLOCK_REALTIME reading in ns, so that the decoder's raw frame time
     * comes from the same reading. */
    Int64 noteFrameBegin();
    void noteBoardStamp(Uint64 u64Stamp);
    void noteCounter(Uint16 u16Counter);
    void dropFrame();
    /* The frame in progress is committed into u32Slot; bVisible: the store
     * was not full, so the write index moves on and the reader will see it. */
    void commit(Uint32 u32Slot, bool bVisible);

    /* The host has sent the board its time (timer synchronisation). */
    void noteSync();

    const LentixFrameTime& slot(Uint32 u32Slot) const { return m_slots[u32Slot]; }
    void clockState(LentixClockState* pstState) const;

private:
    void publishState();

    LentixFrameTime m_slots[LENTIX_FRAME_SLOTS];
    std::atomic<Int64> m_entryArrival[LENTIX_TRANSFER_COUNT];

    /* Capture side: the frame in progress. */
    Int64 m_s64ArrivalNs = 0; /* CLOCK_MONOTONIC of the transfer being decoded */
    bool m_bHaveBegin = false;
    lentix::HostInstant m_begin;
    bool m_bHaveStamp = false;
    Uint64 m_u64Stamp = 0;
    bool m_bHaveCounter = false;
    Uint16 m_u16Counter = 0;

    /* Capture side: the stream so far. */
    Uint64 m_u64Sequence = 0;
    bool m_bHavePrevCounter = false;
    Uint16 m_u16PrevCounter = 0;
    Int64 m_s64LastMonotonicNs = 0;
    bool m_bHaveLast = false;
    lentix::ClockRecovery m_fit;

    /* The fit's state for other threads; each field on its own. */
    std::atomic<Uint32> m_u32Settled{0};
    std::atomic<Uint32> m_u32Points{0};
    std::atomic<Uint32> m_u32Steps{0};
    std::atomic<Uint32> m_u32Outliers{0};
    std::atomic<double> m_f64Drift{0.0};
    std::atomic<double> m_f64TicksPerSecond{0.0};
};

#endif
