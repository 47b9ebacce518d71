/* lentixsrc: one open board, its stream (the library's capture thread) and
 * the frames wrapped in place for downstream. */
#ifndef GST_LENTIX_CAMERA_SESSION_H
#define GST_LENTIX_CAMERA_SESSION_H

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "LentixLib.h"
#include "lentix_frame_time.h"
#include "lentix_stream.h"

enum LentixTriggerMode { LENTIX_TRIGGER_NONE = 0, LENTIX_TRIGGER_SOFT, LENTIX_TRIGGER_EXTERNAL };

struct SessionConfig {
    guint index = 0;
    std::string serial; /* hex; when set, chooses the board instead of index */
    LentixCfg cfg{};
    LentixTriggerMode trigger = LENTIX_TRIGGER_NONE;
};

/* Why an operation failed: the code of the library (0 where none) and a
 * sentence naming the board and what to do. */
struct SessionError {
    Uint32 code = 0;
    bool noBoard = false;
    std::string message;
    std::string remedy; /* what to do, where known */
};

/*
 * Reference counted: the element holds one reference while it runs, every
 * memory that wraps a slot one more. The board is closed when the element has
 * stopped and the last wrapped frame is gone, so a buffer that outlives the
 * element's run still points at the board's memory, never at freed memory.
 *
 * Continuous mode streams through the library's stream (lentix_stream.h):
 * its capture thread fills the frame store, each waitFrame hands out the next
 * frame once, and every frame handed out is given back by its ticket, from
 * any thread: at once when it was copied or dropped, when its memory goes
 * (or is moved off the slot) when it was wrapped. The session keeps the
 * wrapped ones, so that it can move idle ones off their slots.
 *
 * Threads: waitFrame from the streaming thread; release, frameFreed and the
 * ledger's questions from any thread; start and stop from the element's
 * state changes, with no waitFrame running.
 */
class CameraSession {
public:
    /* Opens and configures the board; null with *error on failure. */
    static CameraSession* open(const SessionConfig& config, SessionError* error);

    void ref();
    void unref();

    /* Continuous mode: starts the library's stream, its length reports off
     * (the element reports lengths from the stream's counts), ending by
     * itself after idleMs with only wrong lengths (LENTIX_STREAM_NO_IDLE:
     * never). Trigger modes: sets the board's trigger mode. */
    bool start(Uint32 idleMs, SessionError* error);
    /* Stops the stream (at once, also on a board that sends nothing) and
     * moves idle wrapped frames off their slots; frames still mapped by
     * downstream stay valid until their memories go. */
    void stop();

    /* The next frame, waiting up to waitMs for it: LENTIX_WAIT_FRAME with
     * *frame, or LENTIX_WAIT_TIMEOUT, _INTERRUPTED (interrupt()), _ENDED (the
     * stream ended: stats() and reason() say why). Each frame handed out is
     * given back once: release(), or by the memory that wraps it. */
    Uint32 waitFrame(Int32 waitMs, LentixStreamFrame* frame);
    /* Every wait returns at once until clearInterrupt() (the element is
     * flushing). */
    void interrupt();
    void clearInterrupt();
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

    /* A frame handed out that was copied or dropped. */
    void release(Uint64 ticket);
    /* The frame of `ticket` is now wrapped by mem (lentix_frame_memory_new);
     * false when the ledger has no room (the caller copies it instead). */
    bool holdWrapped(GstMemory* mem, Uint64 ticket);
    /* A wrapped frame's memory went: its frame goes back unless it was
     * moved off its slot before. */
    void frameFreed(Uint64 ticket);
    /* Moves wrapped frames that nobody maps off their slots (one copy
     * each) and gives their frames back; how many moved. */
    guint reclaimIdle();
    /* Wrapped frames still on their slots. */
    Uint32 heldOnSlots();
    /* The store's slots from the oldest wrapped frame on to the newest frame
     * handed out (frames released behind a held one keep their slots). */
    Uint32 span();

    /* The stream's counts (once stopped: as they were then) and its account
     * of why no frame comes. */
    void stats(LentixStreamStats* out) const;
    std::string reason() const;
    /* The link the board runs at is USB 3 (from what open learnt). */
    bool linkIsUsb3() const;

    /* Trigger modes: one frame within timeoutMs, copied into dst of dstSize
     * bytes (the frame's length into *len). Soft: triggers first. */
    Uint32 takeTriggered(guint timeoutMs, guint8* dst, gsize dstSize, gsize* len,
                         LentixFrameTime* time);

    LentixHandle handle() const { return handle_; }
    const std::string& describe() const { return described_; }
    const LentixCfg& config() const { return cfg_; }

private:
    CameraSession() = default;
    ~CameraSession();
    guint reclaimIdleLocked(); /* under lock_ */
    void forget(std::size_t at); /* under lock_: drops wrapped_[at] */
    void closeIfDone();          /* under lock_ */

    struct Wrapped {
        GstMemory* mem;
        Uint64 ticket;
    };
    /* No more frames are ever handed out and unreleased than the store has
     * slots (six). */
    static constexpr std::size_t kLedgerRoom = 6;

    std::atomic<int> refs_{1};
    LentixHandle handle_ = nullptr;
    LentixCfg cfg_{};
    LentixTriggerMode trigger_ = LENTIX_TRIGGER_NONE;
    std::string described_;
    bool streaming_ = false;
    std::atomic<bool> interrupted_{false};

    mutable std::mutex lock_;
    std::array<Wrapped, kLedgerRoom> wrapped_{}; /* oldest first */
    std::size_t wrappedCount_ = 0;
    Uint64 nextTicket_ = 0; /* one past the newest frame handed out */
    bool stopped_ = false;
    LentixStreamStats lastStats_{}; /* the stream's counts when it stopped */

    std::mutex single_; /* the single-frame calls of the trigger modes */
};

#endif
