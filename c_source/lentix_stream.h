/*
 * Streaming with a capture thread that the library owns.
 *
 * Lentix_streamStart begins the capture and starts the thread, which calls
 * the capture step over and over and wakes the waiting readers each time a
 * frame is committed to the frame store. Lentix_streamWait hands out the
 * next frame, oldest first, each frame exactly once, with its times
 * (lentix_frame_time.h); any number of threads may wait at once, and a frame
 * may be released from any thread, in any order: the store gets each slot
 * back as soon as every frame before it has been released. A frame's bytes
 * stay valid and unchanged until its release, also after Lentix_streamStop;
 * Lentix_close and Lentix_setCamCfg end that.
 *
 * While frames are held the store has fewer slots to fill: with every slot
 * held, new frames overwrite each other in the work slot and are lost
 * (counted in u64Overwritten, and in u64Lost with every other frame that did
 * not come out).
 *
 * The stream tells why no frame comes: it halts when the board is unplugged
 * or its transfers fail, and it ends on its own when, for the idle time, only
 * frames of a wrong length arrived (a configuration that does not match the
 * board). Lentix_streamStats says what arrived and what fits;
 * Lentix_streamReason puts it in a sentence.
 *
 * These functions are additions beside the C interface of LentixLib.h; they
 * change none of its functions. While a stream runs, the program leaves
 * Lentix_captureImage, Lentix_readImage, Lentix_del, Lentix_flush and the
 * begin and end calls to the stream; once it is stopped, it may drive them
 * itself again.
 */
#ifndef LENTIX_STREAM_H
#define LENTIX_STREAM_H

#include "LentixLib.h"
#include "lentix_frame_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where a stream stands. */
typedef enum {
    LENTIX_STREAM_IDLE = 0,         /* never started on this open */
    LENTIX_STREAM_RUNNING = 1,      /* capturing */
    LENTIX_STREAM_STOPPED = 2,      /* Lentix_streamStop */
    LENTIX_STREAM_UNPLUGGED = 3,    /* the board went away */
    LENTIX_STREAM_USB_MEMORY = 4,   /* the kernel refused the transfers' memory at the start */
    LENTIX_STREAM_FAILED = 5,       /* the transfers failed; the board still answers */
    LENTIX_STREAM_WRONG_LENGTH = 6, /* only frames of a wrong length for the idle time */
    LENTIX_STREAM_NOT_STARTED = 7   /* the capture did not begin (no board, no buffers) */
} LentixStreamState;

/* What Lentix_streamWait returns. */
typedef enum {
    LENTIX_WAIT_FRAME = 0,       /* *pstFrame holds the next frame */
    LENTIX_WAIT_TIMEOUT = 1,     /* none came in time; the stream runs on */
    LENTIX_WAIT_INTERRUPTED = 2, /* Lentix_streamInterrupt */
    LENTIX_WAIT_ENDED = 3,       /* the stream has ended and every frame was handed out */
    LENTIX_WAIT_INVALID = 4      /* no handle, no frame record, or no stream on this open */
} LentixWaitResult;

/* Lentix_streamStart's options; a null pointer or zeros mean the defaults. */
typedef struct {
    Uint32 u32IdleMs; /* how long only wrong lengths may arrive before the stream ends;
                         0: LENTIX_STREAM_DEFAULT_IDLE_MS, LENTIX_STREAM_NO_IDLE: never */
    Uint32 u32Flags;  /* LENTIX_STREAM_* flags below */
} LentixStreamOptions;

#define LENTIX_STREAM_DEFAULT_IDLE_MS 3000u
#define LENTIX_STREAM_NO_IDLE 0xFFFFFFFFu
/* Statistics frames (format FORMAT_MODE_STATS) are handed out too; without
 * it they are released unseen and counted in u64Skipped. */
#define LENTIX_STREAM_STATISTICS_FRAMES 0x1u

/* One frame handed out. */
typedef struct {
    LentixOutData* pstFrame; /* the frame's record and bytes in the store */
    LentixFrameTime stTime;  /* its times and counter */
    Uint64 u64Ticket;        /* what Lentix_streamRelease takes */
} LentixStreamFrame;

typedef struct {
    Uint32 u32Code; /* a result code of LentixLib.h */
    Uint32 u32Reserved;
    Uint64 u64Count;
} LentixCodeCount;

#define LENTIX_STREAM_ERROR_KINDS 12

/* The counts of the stream since its start, and why it stopped. */
typedef struct {
    Uint32 u32State;           /* LentixStreamState */
    Uint32 u32HaltCode;        /* the result code that ended it; 0 when none */
    Uint64 u64Frames;          /* frames handed out */
    Uint64 u64Bytes;           /* their bytes */
    Uint64 u64Lost;            /* frames that did not come out: by the board's counter, or on
                                  a stream without one the library's frame-index errors and
                                  the frames overwritten */
    Uint64 u64Overwritten;     /* of those, the frames that found every slot held and were
                                  overwritten unseen */
    Uint64 u64Skipped;         /* statistics frames, and frames from before the start,
                                  released without being handed out */
    Uint64 u64WrongLengths;    /* frames dropped for a wrong length */
    Uint32 u32LastWrongLength; /* bytes of the last of them */
    Uint32 u32ExpectedLength;  /* bytes the configuration expects; 0 for frames of any length */
    Uint32 u32FitWidth;        /* a geometry that fits u32LastWrongLength, the common */
    Uint32 u32FitHeight;       /* sensor sizes first; zeros when none fits */
    Uint32 u32FitPixelBytes;
    Uint32 u32Held;            /* frames handed out and not yet released */
    Int64 s64SinceFrameNs;     /* since the last frame was committed (or the start) */
    Uint32 u32ErrorKinds;      /* entries of astErrors in use */
    Uint32 u32Reserved;
    LentixCodeCount astErrors[LENTIX_STREAM_ERROR_KINDS]; /* failed capture steps by code */
} LentixStreamStats;

/* Begins the capture and starts the capture thread. USB_CAMERA_NO_ERROR (also
 * when the stream runs already), or the code of the begin that failed; the
 * state then says why (LENTIX_STREAM_USB_MEMORY, LENTIX_STREAM_NOT_STARTED).
 * Frames left in the store from before are not handed out. */
LENTIX_API Uint32 Lentix_streamStart(LentixHandle useHandle, const LentixStreamOptions* pstOptions);

/* The next frame, waiting up to s32TimeoutMs milliseconds for it (0: only
 * look; below 0: wait without limit). Frames committed before the stream
 * ended are handed out before LENTIX_WAIT_ENDED. Returns LentixWaitResult. */
LENTIX_API Uint32 Lentix_streamWait(LentixHandle useHandle, Int32 s32TimeoutMs,
                                    LentixStreamFrame* pstFrame);

/* Gives a frame back. USB_CAMERA_NO_ERROR, or USB_CAMERA_DEL_EMPTY_ERROR for
 * a ticket that is not held (released already, or never handed out). */
LENTIX_API Uint32 Lentix_streamRelease(LentixHandle useHandle, Uint64 u64Ticket);

/* u32On 1: every wait, now and until it is called with 0, returns
 * LENTIX_WAIT_INTERRUPTED at once. */
LENTIX_API Uint32 Lentix_streamInterrupt(LentixHandle useHandle, Uint32 u32On);

/* Ends the capture and joins the capture thread; frames still held stay
 * valid until they are released. Idempotent. */
LENTIX_API Uint32 Lentix_streamStop(LentixHandle useHandle);

LENTIX_API Uint32 Lentix_streamStats(LentixHandle useHandle, LentixStreamStats* pstStats);

/* Why no frame comes, as a sentence (empty while frames come): the state and,
 * for wrong lengths, what arrived, what the configuration expects and which
 * geometry fits; for a running stream that got nothing at all for a second
 * or more, how long. Writes at most u32Size bytes, terminated; returns the
 * length of the whole sentence. */
LENTIX_API Uint32 Lentix_streamReason(LentixHandle useHandle, char* pszText, Uint32 u32Size);

/* The decoders print a line "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:<n>"
 * on standard output for every frame of a wrong length; u32On 0 turns that
 * off for this handle (the stream's statistics count them either way). */
LENTIX_API Uint32 Lentix_setLengthReports(LentixHandle useHandle, Uint32 u32On);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LENTIX_STREAM_H */
