/*
 * StreamEngine: the capture thread that the library owns for one camera, and
 * the ledger of the frames it hands out (lentix_stream.h).
 *
 * The frame store gives slots back oldest first (del); readers release their
 * frames in any order. The ledger keeps one entry per frame taken from the
 * store, oldest first, and gives the store the front entries back as soon as
 * they are released. Handing out, releasing and the store's reading side all
 * happen under one mutex, so a frame's position in the store never changes
 * between finding it and taking it.
 *
 * The capture thread calls VxUsbCameraLib::capture() over and over; after
 * each step it counts the step's result under the mutex and wakes the
 * waiting readers when a frame was committed. It is the store's only
 * producer, as before; the readers under the mutex are its one consumer.
 *
 * Threads: start, stop and the store rebuild come from the controlling
 * thread(s), serialised by their own mutex; wait, release, interrupt, stats
 * and reason from any thread. The decoders' notes are atomics.
 */
#ifndef LENTIX_STREAM_ENGINE_H
#define LENTIX_STREAM_ENGINE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VxUsbCameraLib.h"
#include "lentix_stream.h"

class StreamEngine {
public:
    explicit StreamEngine(VxUsbCameraLib& camera);
    ~StreamEngine();

    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    Uint32 start(const LentixStreamOptions* pstOptions);
    Uint32 wait(Int32 s32TimeoutMs, LentixStreamFrame* pstFrame);
    Uint32 release(Uint64 u64Ticket);
    void interrupt(bool bOn);
    void stop();
    void stats(LentixStreamStats* pstStats);
    Uint32 reason(char* pszText, Uint32 u32Size);

    /* The store is about to be rebuilt (setCamCfg): held frames are gone.
     * Returns with the ledger's mutex held; storeRebuilt() lets it go. */
    void lockForRebuild();
    void storeRebuilt();

    /* Capture side: notes of the decoders, the store and the transfers. */
    /* A frame of u64Length bytes was refused (or, with force read, cut) for
     * its length. */
    void noteWrongLength(Uint64 u64Length) {
        m_u32LastWrongLength.store(u64Length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<Uint32>(u64Length),
                                   std::memory_order_relaxed);
        m_bLastWrongNoPicture.store(false, std::memory_order_relaxed);
        m_u64WrongFrames.fetch_add(1, std::memory_order_relaxed);
    }
    /* A frame of u64Length bytes (0: not known) came where JPEG frames are
     * expected, and held no JPEG picture. Counted with the wrong lengths. */
    void noteNoPicture(Uint64 u64Length) {
        noteWrongLength(u64Length);
        m_bLastWrongNoPicture.store(true, std::memory_order_relaxed);
    }
    /* Whether a stream runs: its decoders hand frames to the engine, which
     * hands out none without a picture. Capture thread. */
    bool streaming() const { return m_bStreaming.load(std::memory_order_relaxed); }
    /* Bytes of the frame in progress that did not fit the slot: the decoders
     * drop them, and the frame's true length is told at its end. Capture
     * thread only. */
    void noteOverflow(Uint64 u64Bytes) { m_u64Overflow += u64Bytes; }
    Uint64 takeOverflow() {
        const Uint64 u64Bytes = m_u64Overflow;
        m_u64Overflow = 0;
        return u64Bytes;
    }
    void noteOverwritten() { m_u64Overwritten.fetch_add(1, std::memory_order_relaxed); }
    void noteTransferFailure(int iStatus) {
        m_iLastFailure.store(iStatus, std::memory_order_relaxed);
    }
    void noteSubmitFailure(int iError) {
        m_iSubmitFailure.store(iError, std::memory_order_relaxed);
    }
    bool lengthReports() const { return m_bLengthReports.load(std::memory_order_relaxed); }
    void setLengthReports(bool bOn) { m_bLengthReports.store(bOn, std::memory_order_relaxed); }

private:
    void captureLoop();
    /* Under m_mutex: counts one capture step; false when the stream ends. */
    bool countStep(Uint32 u32Result, bool bCommitted, Int64 s64NowNs);
    void countError(Uint32 u32Code);
    void statsLocked(LentixStreamStats* pstStats, Int64 s64NowNs) const;
    Uint32 haltState(Uint32 u32Result);
    void stopLocked(); /* under m_control */
    /* Under m_mutex: a ledger entry for the next frame of the store. */
    Uint64 pushEntry(bool bReleased);
    void giveBackReleased();
    bool committedSince(Uint32& u32LastWrite, Uint64& u64LastOverwritten) const;

    VxUsbCameraLib& m_camera;

    std::mutex m_control; /* start, stop, rebuild */
    std::thread m_thread;
    bool m_bCapturing = false; /* begun, not yet ended */
    std::atomic<bool> m_bStopRequested{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_frames;
    Uint32 m_u32Waiters = 0;
    bool m_bInterrupted = false;
    bool m_bEverStarted = false;
    Uint32 m_u32State = LENTIX_STREAM_IDLE;
    Uint32 m_u32HaltCode = 0;
    Uint32 m_u32IdleMs = LENTIX_STREAM_DEFAULT_IDLE_MS;
    bool m_bStatisticsFrames = false;

    /* The ledger: a ring of the frames taken from the store, oldest first.
     * The store never holds more than its slots, so neither does the ring. */
    bool m_abReleased[LENTIX_FRAME_SLOTS] = {};
    Uint32 m_u32LedgerFront = 0;
    Uint32 m_u32LedgerSize = 0;
    Uint64 m_u64FrontTicket = 1; /* ticket of the front entry; 0 is no ticket */
    Uint32 m_u32SkipBefore = 0;  /* frames in the store from before the start */

    /* Counts of this stream, under m_mutex. */
    Uint64 m_u64Frames = 0;
    Uint64 m_u64Bytes = 0;
    Uint64 m_u64CounterLost = 0;
    bool m_bCounterSeen = false;
    Uint64 m_u64IndexErrors = 0;
    Uint64 m_u64Skipped = 0;
    Uint64 m_u64WrongSinceFrame = 0;
    Int64 m_s64LastFrameNs = 0;
    Uint32 m_u32ErrorKinds = 0;
    LentixCodeCount m_astErrors[LENTIX_STREAM_ERROR_KINDS] = {};
    Uint64 m_u64OverwrittenAtStart = 0;

    /* Capture side, read by anyone. */
    std::atomic<Uint32> m_u32LastWrongLength{0};
    std::atomic<bool> m_bLastWrongNoPicture{false};
    std::atomic<bool> m_bStreaming{false};
    std::atomic<Uint64> m_u64WrongFrames{0};
    Uint64 m_u64WrongFramesAtStart = 0; /* under m_mutex */
    Uint64 m_u64Overflow = 0;           /* capture thread */
    std::atomic<Uint64> m_u64Overwritten{0};
    std::atomic<int> m_iLastFailure{0};
    std::atomic<int> m_iSubmitFailure{0};
    std::atomic<bool> m_bLengthReports{true};
};

#endif
