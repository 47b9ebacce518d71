/* lentixsrc: one open board, its capture thread and the frames held from its
 * frame store. */
#ifndef GST_LENTIX_CAMERA_SESSION_H
#define GST_LENTIX_CAMERA_SESSION_H

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "LentixLib.h"
#include "lentix_frame_time.h"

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

/* Counters of the capture side, read by anyone. */
struct CaptureCounters {
    std::atomic<guint64> lengthErrors{0}; /* frames dropped for a wrong length */
    std::atomic<guint64> indexErrors{0};  /* counter skips reported by the library */
    std::atomic<guint64> timeouts{0};     /* transfers without data for 5 s */
    std::atomic<guint64> otherErrors{0};
};

/*
 * Reference counted: the element holds one reference while it runs, every
 * memory that wraps a slot one more. The board is closed when the element has
 * stopped and the last wrapped frame is gone, so a buffer that outlives the
 * element's run still points at the board's memory, never at freed memory.
 *
 * Threads: the capture thread alone calls Lentix_captureImage; every reading
 * side call (peek, del, flush, the single-frame calls) happens under lock_.
 */
class CameraSession {
public:
    /* Opens and configures the board; null with *error on failure. */
    static CameraSession* open(const SessionConfig& config, SessionError* error);

    void ref();
    void unref();

    /* Continuous mode: begins the capture and starts the capture thread.
     * Trigger modes: sets the board's trigger mode. */
    bool start(SessionError* error);
    /* Stops the capture thread and ends the capture; frames still held by
     * downstream stay valid (moved off their slots where possible). */
    void stop();

    /* The frame position `position` behind the oldest held one, waiting up
     * to waitMs for it. Returns 0 and the frame, USB_CAMERA_READ_EMPTY_ERROR
     * on no frame in time, USB_CAMERA_USB_TASK_ERROR once the capture halted
     * (board gone), and 0 with a null frame when woken by interrupt(). */
    Uint32 waitFrame(Uint32 position, guint waitMs, LentixOutData** frame);
    /* Wakes a waitFrame (the element is flushing). */
    void interrupt();
    void clearInterrupt();
    bool interrupted();

    /* The reading side's ledger of held frames, oldest first. */
    guint64 nextSeq();                /* sequence of the frame at position held() */
    Uint32 held();                    /* frames taken from the store, not yet released */
    Uint32 heldOnSlots();             /* of these, still wrapped by live memories */
    void holdWrapped(GstMemory* mem); /* the frame at position held() is now wrapped */
    void holdReleased();              /* the frame at position held() was copied */
    void frameFreed(guint64 seq);     /* a wrapped frame's memory went */
    guint reclaimIdle();              /* moves unmapped wrapped frames off their slots */

    /* Trigger modes: one frame within timeoutMs, copied into dst of dstSize
     * bytes (the frame's length into *len). Soft: triggers first. */
    Uint32 takeTriggered(guint timeoutMs, guint8* dst, gsize dstSize, gsize* len,
                         LentixFrameTime* time);

    LentixHandle handle() const { return handle_; }
    const std::string& describe() const { return described_; }
    const LentixCfg& config() const { return cfg_; }
    CaptureCounters& counters() { return counters_; }
    bool halted() const { return halted_.load(std::memory_order_acquire); }

private:
    CameraSession() = default;
    ~CameraSession();
    void captureLoop();
    guint reclaimIdleLocked();
    void releaseFront(); /* under lock_ */
    void closeIfDone();  /* under lock_ */

    struct Held {
        GstMemory* mem; /* null: released (copied, reclaimed or freed) */
    };

    std::atomic<int> refs_{1};
    LentixHandle handle_ = nullptr;
    LentixCfg cfg_{};
    LentixTriggerMode trigger_ = LENTIX_TRIGGER_NONE;
    std::string described_;
    bool capturing_ = false;

    std::mutex lock_;
    std::condition_variable frames_;
    std::deque<Held> held_;
    guint64 firstSeq_ = 0; /* sequence of held_.front() */
    bool interrupted_ = false;
    bool stopped_ = false;

    std::mutex single_; /* the single-frame calls of the trigger modes */
    std::thread capture_;
    std::atomic<bool> stopCapture_{false};
    std::atomic<bool> halted_{false};
    CaptureCounters counters_;
};

#endif
