// StreamEngine: the library's capture thread and the ledger of the frames it
// hands out (stream_engine.h).
#include "stream_engine.h"

#include <libusb.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "frame_clock.h"
#include "geometry_fit.h"

namespace {

constexpr Uint8 kReqFirmwareVersion = 0x80;
/* A running stream without a frame for this long says so. */
constexpr Int64 kSilentNs = 1000000000;

Int64 nowNs() {
    return lentix::readMonotonicNs();
}

/* The capture thread takes no signal meant for the process: a program's
 * Ctrl-C goes to the program's own threads. */
void blockProcessSignals() {
    sigset_t set;
    sigfillset(&set);
    // These six are left unblocked because a thread raises them itself through a fault or abort().
    // Blocked, a fault would kill the process without running a handler the program may have
    // installed.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Every value but 2 counts as one byte a pixel, so a 0 never reaches the geometry arithmetic.
Uint32 bytesOfPixel(Uint8 u8PixelBytes) {
    return u8PixelBytes == 2 ? 2 : 1;
}

/* How a format lays out its pixels: RGB and YUV take two bytes each, the
 * two-image formats carry two images of the configured geometry. */
struct PixelLayout {
    Uint32 bytes;
    // 1 or 2, never 0: statsLocked divides a frame's length by it.
    Uint32 images;
};

// RGB and YUV ignore u8PixelBytes; the other formats follow it. FORMAT_MODE_RAW_D with 2 gives {2,
// 2}, an unlisted format with 1 gives {1, 1}.
PixelLayout layoutOf(Uint32 u32Format, Uint8 u8PixelBytes) {
    switch (u32Format) {
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
            return {2, 1};
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            return {bytesOfPixel(u8PixelBytes), 2};
        default:
            return {bytesOfPixel(u8PixelBytes), 1};
    }
}

}  // namespace

StreamEngine::StreamEngine(VxUsbCameraLib& camera) : m_camera(camera) {}

// The thread runs on this object and on m_camera, so it is joined before the members go, and the
// camera must still exist here. A std::thread destroyed while joinable would terminate the
// program.
StreamEngine::~StreamEngine() {
    stop();
}

/* ---- start and stop ----------------------------------------------------- */

Uint32 StreamEngine::start(const LentixStreamOptions* pstOptions) {
    // m_control is taken before m_mutex wherever both are held, in lockForRebuild() too; the
    // reverse order could deadlock.
    std::lock_guard<std::mutex> control(m_control);
    // A thread that halted on its own stays joinable until it is joined, so the state decides
    // whether a stream really runs. Starting a running stream succeeds but leaves its options and
    // counts as they are.
    if (m_thread.joinable() && !m_bStopRequested.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_u32State == LENTIX_STREAM_RUNNING) return USB_CAMERA_NO_ERROR;
    }
    // A stream that halted on its own is ended properly before the next.
    stopLocked();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set even if the begin below fails: wait() then answers LENTIX_WAIT_ENDED, and
        // LENTIX_WAIT_INVALID is kept for a stream that nobody ever started.
        m_bEverStarted = true;
        m_u32IdleMs = LENTIX_STREAM_DEFAULT_IDLE_MS;
        m_bStatisticsFrames = false;
        if (pstOptions != nullptr) {
            // 0 keeps the default; LENTIX_STREAM_NO_IDLE switches the limit off in countStep().
            if (pstOptions->u32IdleMs != 0) m_u32IdleMs = pstOptions->u32IdleMs;
            m_bStatisticsFrames = (pstOptions->u32Flags & LENTIX_STREAM_STATISTICS_FRAMES) != 0;
        }
        m_u64Frames = m_u64Bytes = m_u64CounterLost = m_u64IndexErrors = 0;
        m_u64Skipped = m_u64WrongSinceFrame = 0;
        // The capture side's counters are never reset, only added to. Their values here are the
        // baseline that statsLocked() subtracts: 12 now and 15 later is reported as 3.
        m_u64WrongFramesAtStart = m_u64WrongFrames.load(std::memory_order_relaxed);
        m_bCounterSeen = false;
        m_u32ErrorKinds = 0;
        m_u32HaltCode = 0;
        m_u64OverwrittenAtStart = m_u64Overwritten.load(std::memory_order_relaxed);
        m_u32LastWrongLength.store(0, std::memory_order_relaxed);
        m_bLastWrongNoPicture.store(false, std::memory_order_relaxed);
        // Both failure notes are cleared before the begin, because haltState() and the failed
        // begin below read them as this stream's cause. A leftover "no device" would report an
        // unplug that did not happen.
        m_iLastFailure.store(0, std::memory_order_relaxed);
        m_iSubmitFailure.store(0, std::memory_order_relaxed);
        // Frames of an earlier capture are not this stream's: with none held
        // the store is emptied; behind held ones they are skipped unseen.
        if (m_u32LedgerSize == 0) {
            m_camera.flush();
            m_u32SkipBefore = 0;
        } else {
            // The frames in the ledger are still in the store, at its front. With 5 available and
            // 2 in the ledger, the 3 behind them belong to the earlier capture, and wait() skips
            // that many.
            m_u32SkipBefore = m_camera.available() - m_u32LedgerSize;
        }
    }

    // m_mutex is free during the begin, so readers and stats() are not held up by it.
    const Uint32 u32Result = m_camera.beginCapture();
    if (u32Result != USB_CAMERA_NO_ERROR) {
        // A begin that failed half-way (a transfer or its buffer could not
        // be allocated) leaves what it made for the end to release.
        if (m_camera.begin_capture_Flag) m_camera.endCapture();
        std::lock_guard<std::mutex> lock(m_mutex);
        // The halt code keeps what beginCapture() returned; the state comes from the libusb error
        // noted while submitting, which tells missing kernel memory from a missing board.
        m_u32HaltCode = u32Result;
        const int iSubmit = m_iSubmitFailure.load(std::memory_order_relaxed);
        m_u32State = iSubmit == LIBUSB_ERROR_NO_MEM      ? LENTIX_STREAM_USB_MEMORY
                     : iSubmit == LIBUSB_ERROR_NO_DEVICE ? LENTIX_STREAM_UNPLUGGED
                                                         : LENTIX_STREAM_NOT_STARTED;
        m_frames.notify_all();
        return u32Result;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCapturing = true;
    m_bStreaming.store(true, std::memory_order_relaxed);
    // stopLocked() may have left this true, so it is cleared before the thread exists; otherwise
    // captureLoop() would return at once. m_mutex is held until start() returns, so the thread's
    // first step is counted only after the state and the clock are set.
    m_bStopRequested.store(false, std::memory_order_release);
    m_u32State = LENTIX_STREAM_RUNNING;
    // Until the first frame comes, the idle limit and the reported silence are measured from the
    // start.
    m_s64LastFrameNs = nowNs();
    try {
        m_thread = std::thread([this] { captureLoop(); });
    } catch (const std::system_error&) {
        // The failed start is undone here in full. With m_bCapturing false, a later stopLocked()
        // does not end the capture a second time.
        m_u32State = LENTIX_STREAM_NOT_STARTED;
        m_u32HaltCode = USB_CAMERA_USB_TASK_ERROR;
        m_bCapturing = false;
        m_bStreaming.store(false, std::memory_order_relaxed);
        m_camera.endCapture();
        return USB_CAMERA_USB_TASK_ERROR;
    }
    // Named for tools that list threads (top -H).
    pthread_setname_np(m_thread.native_handle(), "lentix-capture");
    return USB_CAMERA_NO_ERROR;
}

void StreamEngine::stop() {
    std::lock_guard<std::mutex> control(m_control);
    stopLocked();
}

// The flag is set before the wake, so the woken step finds it when the loop tests again. The join
// comes before endCapture(), so that the capture is not ended under a running step. m_mutex must
// not be held during the join: the thread needs it to count its last step, and both would wait
// forever.
void StreamEngine::stopLocked() {
    if (m_thread.joinable()) {
        m_bStopRequested.store(true, std::memory_order_release);
        // A capture step waiting for transfers on an idle board would wait
        // out their time-out: it is woken instead.
        m_camera.wakeCapture();
        m_thread.join();
    }
    // Tested apart from the thread: a capture that halted by itself has left its loop, but its
    // transfers are still to be ended, and that happens here.
    if (m_bCapturing) {
        m_camera.endCapture();
        m_bCapturing = false;
    }
    m_bStreaming.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a running stream becomes stopped. One that halted keeps its state, so stats() and
    // reason() can still tell the cause after a stop().
    if (m_u32State == LENTIX_STREAM_RUNNING) m_u32State = LENTIX_STREAM_STOPPED;
    m_frames.notify_all();
}

/* ---- the capture thread ------------------------------------------------- */

bool StreamEngine::committedSince(Uint32& u32LastWrite, Uint64& u64LastOverwritten) const {
    // Either value moving counts as a commit: with the write index unchanged and the overwritten
    // count going from 7 to 8 the answer is true. Both references are brought up to date, so a
    // commit is reported for one step only.
    const Uint32 u32Write = m_camera.m_u32WriteIndex.load(std::memory_order_acquire);
    const Uint64 u64Overwritten = m_u64Overwritten.load(std::memory_order_relaxed);
    const bool bCommitted = u32Write != u32LastWrite || u64Overwritten != u64LastOverwritten;
    u32LastWrite = u32Write;
    u64LastOverwritten = u64Overwritten;
    return bCommitted;
}

void StreamEngine::captureLoop() {
    // The mask belongs to the calling thread, so this has to run on the capture thread itself.
    blockProcessSignals();
    // Taken before the first step, so that frames already in the store do not pass for a commit of
    // this loop.
    Uint32 u32LastWrite = m_camera.m_u32WriteIndex.load(std::memory_order_acquire);
    Uint64 u64LastOverwritten = m_u64Overwritten.load(std::memory_order_relaxed);
    while (!m_bStopRequested.load(std::memory_order_acquire)) {
        const Uint32 u32Result = m_camera.capture();
        const bool bCommitted = committedSince(u32LastWrite, u64LastOverwritten);
        const Int64 s64Now = nowNs();
        if (u32Result == USB_CAMERA_USB_TASK_ERROR) {
            // A step that fails while a stop is under way is no halt: the state stays running, and
            // stopLocked() turns it into stopped.
            if (m_bStopRequested.load(std::memory_order_acquire)) break;
            // Asked outside the mutex: a vendor request to a board that went
            // away can take a while.
            const Uint32 u32State = haltState(u32Result);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_u32State = u32State;
            m_u32HaltCode = u32Result;
            m_frames.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool bGoesOn = countStep(u32Result, bCommitted, s64Now);
        // m_u32Waiters changes only under this mutex, and a reader gives the mutex up only by
        // going to sleep, so no wake-up is lost when the notify is left out at 0. The end of the
        // stream wakes the readers too, or those without a time-out would sleep on.
        if ((bCommitted || !bGoesOn) && m_u32Waiters != 0) m_frames.notify_all();
        if (!bGoesOn) return;
    }
}

// Results up to 0xFF are not counted as errors. The stream ends here only when frames of the wrong
// kind came since the last good one and the idle limit has passed; a board that sends nothing at
// all never ends it.
bool StreamEngine::countStep(Uint32 u32Result, bool bCommitted, Int64 s64NowNs) {
    if (u32Result > 0xFF) countError(u32Result);
    if (u32Result == USB_CAMERA_FRAME_INDEX_ERROR) ++m_u64IndexErrors;
    // Frames of a wrong length, and frames with no JPEG picture where JPEG
    // is expected: frames came, none of them fit.
    if (u32Result == USB_CAMERA_DATA_LEN_ERROR || u32Result == USB_CAMERA_DATA_LACK_ERROR)
        ++m_u64WrongSinceFrame;
    if (bCommitted) {
        m_s64LastFrameNs = s64NowNs;
        m_u64WrongSinceFrame = 0;
        return true;
    }
    if (m_u64WrongSinceFrame == 0 || m_u32IdleMs == LENTIX_STREAM_NO_IDLE) return true;
    // The product is made in 64 bits: 5000 ms is 5,000,000,000 ns, which no longer fits in 32.
    if (s64NowNs - m_s64LastFrameNs < Int64{m_u32IdleMs} * 1000000) return true;
    m_u32State = LENTIX_STREAM_WRONG_LENGTH;
    // Frames without a JPEG picture end the stream with this code as well; m_bLastWrongNoPicture
    // lets reason() tell the two apart.
    m_u32HaltCode = USB_CAMERA_DATA_LEN_ERROR;
    return false;
}

void StreamEngine::countError(Uint32 u32Code) {
    for (Uint32 i = 0; i < m_u32ErrorKinds; ++i) {
        if (m_astErrors[i].u32Code == u32Code) {
            ++m_astErrors[i].u64Count;
            return;
        }
    }
    // With the table full, a new code is dropped, while the codes already listed go on counting.
    if (m_u32ErrorKinds == LENTIX_STREAM_ERROR_KINDS) return;
    m_astErrors[m_u32ErrorKinds] = LentixCodeCount{u32Code, 0, 1};
    ++m_u32ErrorKinds;
}

/* Why the capture halted: a transfer that found no device, or a board that
 * no longer answers, is an unplug; a board that answers had failing
 * transfers. */
Uint32 StreamEngine::haltState(Uint32 u32Result) {
    (void)u32Result;
    // A noted "no device" settles it without sending a request to a board that is gone.
    if (m_iLastFailure.load(std::memory_order_relaxed) == LIBUSB_TRANSFER_NO_DEVICE)
        return LENTIX_STREAM_UNPLUGGED;
    // Only the success of the request matters; the bytes read are not looked at.
    Uint8 fw[2] = {0, 0};
    Uint32 u32Count = 0;
    const Uint32 u32Asked =
        m_camera.SendVRCommand(kReqFirmwareVersion, 0x80, 0, 0, sizeof fw, fw, &u32Count);
    return u32Asked == USB_CAMERA_NO_ERROR ? LENTIX_STREAM_FAILED : LENTIX_STREAM_UNPLUGGED;
}

/* ---- the readers -------------------------------------------------------- */

Uint64 StreamEngine::pushEntry(bool bReleased) {
    // The caller makes sure that the ring has room, as wait() does in its loop condition; a push
    // into a full ring would overwrite the front entry.
    const Uint32 u32At = (m_u32LedgerFront + m_u32LedgerSize) % LENTIX_FRAME_SLOTS;
    m_abReleased[u32At] = bReleased;
    // Tickets are consecutive, so one is the front ticket plus the position: front 7 with 2
    // entries gives the new frame 9. release() turns this round to find the entry.
    const Uint64 u64Ticket = m_u64FrontTicket + m_u32LedgerSize;
    ++m_u32LedgerSize;
    return u64Ticket;
}

// The store takes back only its oldest frame, so this stops at the first one still held. With 5
// held and 6 and 7 released nothing moves; releasing 5 gives back all three, and the front ticket
// becomes 8. Store, front and ticket advance together, which keeps an entry's position equal to
// its frame's position in the store.
void StreamEngine::giveBackReleased() {
    while (m_u32LedgerSize != 0 && m_abReleased[m_u32LedgerFront]) {
        m_camera.del();
        m_u32LedgerFront = (m_u32LedgerFront + 1) % LENTIX_FRAME_SLOTS;
        --m_u32LedgerSize;
        ++m_u64FrontTicket;
    }
}

Uint32 StreamEngine::wait(Int32 s32TimeoutMs, LentixStreamFrame* pstFrame) {
    if (pstFrame == nullptr) return LENTIX_WAIT_INVALID;
    *pstFrame = LentixStreamFrame{};
    // Fixed once, before the loop, so that wake-ups that bring this reader no frame do not
    // lengthen its time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(s32TimeoutMs > 0 ? s32TimeoutMs : 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Tested ahead of the store, so an interrupt wins over a waiting frame. The flag stays
        // set, and later calls return the same until interrupt(false).
        if (m_bInterrupted) return LENTIX_WAIT_INTERRUPTED;
        if (!m_bEverStarted) return LENTIX_WAIT_INVALID;
        LentixOutData* pstData = nullptr;
        // The ledger covers the store's first m_u32LedgerSize frames, so the next one not yet
        // handed out sits at exactly that index.
        while (m_u32LedgerSize < LENTIX_FRAME_SLOTS &&
               m_camera.peek(m_u32LedgerSize, pstData) == USB_CAMERA_NO_ERROR) {
            const bool bStatistics = pstData->stImagePara.emImageFmtMode == FORMAT_MODE_STATS;
            if (m_u32SkipBefore != 0 || (bStatistics && !m_bStatisticsFrames)) {
                if (m_u32SkipBefore != 0) --m_u32SkipBefore;
                ++m_u64Skipped;
                // A skipped frame still needs an entry, or the positions behind it would shift. It
                // is entered as released and leaves at once, or, behind a held frame, when that
                // one is given back.
                pushEntry(true);
                giveBackReleased();
                continue;
            }
            // The reader gets the pointer that peek() returned and must be done with it before
            // releasing the ticket, since the slot may then be used again.
            pstFrame->pstFrame = pstData;
            m_camera.getFrameTime(pstData, &pstFrame->stTime);
            pstFrame->u64Ticket = pushEntry(false);
            ++m_u64Frames;
            m_u64Bytes += pstData->stImagePara.u32Size;
            if (pstFrame->stTime.u32HasCounter) {
                m_bCounterSeen = true;
                m_u64CounterLost += pstFrame->stTime.u32Lost;
            }
            return LENTIX_WAIT_FRAME;
        }
        // Reached only when the store has nothing left to hand out, so frames captured before a
        // halt or a stop are still delivered.
        if (m_u32State != LENTIX_STREAM_RUNNING) return LENTIX_WAIT_ENDED;
        // A time-out of 0 looks at the store once and returns; a wait that ran out ends here as
        // well, after its last look.
        if (s32TimeoutMs == 0) return LENTIX_WAIT_TIMEOUT;
        ++m_u32Waiters;
        if (s32TimeoutMs < 0) {
            m_frames.wait(lock);
        } else if (m_frames.wait_until(lock, deadline) == std::cv_status::timeout) {
            --m_u32Waiters;
            // A frame committed at the last moment is still handed out.
            s32TimeoutMs = 0;
            continue;
        }
        --m_u32Waiters;
    }
}

Uint32 StreamEngine::release(Uint64 u64Ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first comparison keeps the unsigned subtraction from wrapping. With front ticket 10 and
    // 3 entries, 10 to 12 pass, 9 has already been given back, and 13 was never handed out.
    if (u64Ticket < m_u64FrontTicket || u64Ticket - m_u64FrontTicket >= m_u32LedgerSize)
        return USB_CAMERA_DEL_EMPTY_ERROR;
    const Uint32 u32At =
        (m_u32LedgerFront + static_cast<Uint32>(u64Ticket - m_u64FrontTicket)) % LENTIX_FRAME_SLOTS;
    // A frame released behind a held one is still in the ledger; this turns a second release of it
    // down.
    if (m_abReleased[u32At]) return USB_CAMERA_DEL_EMPTY_ERROR;
    m_abReleased[u32At] = true;
    giveBackReleased();
    return USB_CAMERA_NO_ERROR;
}

void StreamEngine::interrupt(bool bOn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInterrupted = bOn;
    if (bOn) m_frames.notify_all();
}

// Both mutexes stay locked on return, so storeRebuilt() must follow on the same thread. Until then
// wait(), release(), stop() and the capture thread's counting all block.
void StreamEngine::lockForRebuild() {
    m_control.lock();
    m_mutex.lock();
}

void StreamEngine::storeRebuilt() {
    // The store starts empty with new buffers: every held frame is gone.
    m_u64FrontTicket += m_u32LedgerSize;
    // The front ticket has moved past the dropped frames: front 10 with 3 entries becomes 13. A
    // late release of 10 to 12 is therefore refused and cannot give back a frame of the new store.
    m_u32LedgerFront = 0;
    m_u32LedgerSize = 0;
    m_u32SkipBefore = 0;
    m_mutex.unlock();
    m_control.unlock();
}

/* ---- what the stream tells ---------------------------------------------- */

void StreamEngine::stats(LentixStreamStats* pstStats) {
    if (pstStats == nullptr) return;
    const Int64 s64Now = nowNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    statsLocked(pstStats, s64Now);
}

void StreamEngine::statsLocked(LentixStreamStats* pstStats, Int64 s64NowNs) const {
    *pstStats = LentixStreamStats{};
    pstStats->u32State = m_u32State;
    pstStats->u32HaltCode = m_u32HaltCode;
    pstStats->u64Frames = m_u64Frames;
    pstStats->u64Bytes = m_u64Bytes;
    pstStats->u64Overwritten =
        m_u64Overwritten.load(std::memory_order_relaxed) - m_u64OverwrittenAtStart;
    // The board's counter shows every frame that did not come out, those
    // overwritten in a full store too; without a counter the two are added.
    pstStats->u64Lost = m_bCounterSeen ? m_u64CounterLost : m_u64IndexErrors + pstStats->u64Overwritten;
    pstStats->u64Skipped = m_u64Skipped;
    pstStats->u64WrongLengths =
        m_u64WrongFrames.load(std::memory_order_relaxed) - m_u64WrongFramesAtStart;
    pstStats->u32LastWrongLength = m_u32LastWrongLength.load(std::memory_order_relaxed);
    bool bHasExpected = false;
    pstStats->u32ExpectedLength = m_camera.expectedFrameLength(bHasExpected);
    const PixelLayout layout = layoutOf(m_camera.m_emImageFmtMode, m_camera.m_u8PixelBytes);
    // 0 means that no length was noted. A length that does not divide by the number of images is
    // not fitted either; the fit fields then stay zero, which reason() words as no common
    // geometry.
    const Uint32 u32Wrong = pstStats->u32LastWrongLength;
    // A frame with no JPEG picture has no geometry of the configuration to
    // fit: the reason says which raw one fits.
    if (u32Wrong != 0 && u32Wrong % layout.images == 0 &&
        !m_bLastWrongNoPicture.load(std::memory_order_relaxed)) {
        // A two-image format's frame is fitted one image at a time.
        const lentix::Geometry fit = lentix::fitGeometry(
            u32Wrong / layout.images, m_camera.m_u32Width, m_camera.m_u32Height, layout.bytes);
        pstStats->u32FitWidth = fit.width;
        pstStats->u32FitHeight = fit.height;
        pstStats->u32FitPixelBytes = fit.pixelBytes;
    }
    // Entries released but stuck behind a held frame are not counted: held, released, held gives
    // 2.
    Uint32 u32Held = 0;
    for (Uint32 i = 0; i < m_u32LedgerSize; ++i)
        u32Held += m_abReleased[(m_u32LedgerFront + i) % LENTIX_FRAME_SLOTS] ? 0 : 1;
    pstStats->u32Held = u32Held;
    pstStats->s64SinceFrameNs = m_bEverStarted ? s64NowNs - m_s64LastFrameNs : 0;
    pstStats->u32ErrorKinds = m_u32ErrorKinds;
    for (Uint32 i = 0; i < m_u32ErrorKinds; ++i) pstStats->astErrors[i] = m_astErrors[i];
}

Uint32 StreamEngine::reason(char* pszText, Uint32 u32Size) {
    LentixStreamStats st;
    bool bWrongLately = false;
    Uint32 u32Width = 0;
    Uint32 u32Height = 0;
    PixelLayout layout{1, 1};
    bool bNoPicture = false;
    {
        // Everything the text needs is copied under one lock, so its numbers belong together; the
        // formatting below runs without the mutex and does not delay the capture thread.
        const Int64 s64Now = nowNs();
        std::lock_guard<std::mutex> lock(m_mutex);
        statsLocked(&st, s64Now);
        bNoPicture = m_bLastWrongNoPicture.load(std::memory_order_relaxed);
        // While the stream runs, wrong frames count only if no good one came since, so a stream
        // that recovered is not described by old trouble.
        bWrongLately = (st.u32LastWrongLength != 0 || bNoPicture) && st.u64WrongLengths != 0 &&
                       (st.u32State == LENTIX_STREAM_WRONG_LENGTH ||
                        (st.u32State == LENTIX_STREAM_RUNNING && m_u64WrongSinceFrame != 0));
        u32Width = m_camera.m_u32Width;
        u32Height = m_camera.m_u32Height;
        layout = layoutOf(m_camera.m_emImageFmtMode, m_camera.m_u8PixelBytes);
    }
    const char* images = layout.images == 2 ? " in two images" : "";
    std::string text;
    switch (st.u32State) {
        case LENTIX_STREAM_IDLE:
            text = "the stream has not been started";
            break;
        case LENTIX_STREAM_STOPPED:
            text = "the stream was stopped";
            break;
        case LENTIX_STREAM_UNPLUGGED:
            text = "the board was unplugged, or its cable, hub or power failed";
            break;
        case LENTIX_STREAM_USB_MEMORY:
            text =
                "the kernel refused the memory for the transfers (usbfs_memory_mb); raise "
                "/sys/module/usbcore/parameters/usbfs_memory_mb or stream fewer boards at once";
            break;
        case LENTIX_STREAM_FAILED:
            text = "the transfers failed and the capture halted; the board still answers";
            break;
        case LENTIX_STREAM_NOT_STARTED:
            text = "the capture could not begin";
            break;
        // Running and wrong-length streams get their text below. A running stream with recent
        // frames gets none, so the result is empty and the return value 0.
        default:
            break;
    }
    // Tested first, because noteNoPicture() also goes through noteWrongLength(), and its length
    // may be 0 for not known.
    if (bWrongLately && bNoPicture) {
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "no frame for %.1f s: %llu frames arrived with no JPEG picture in them "
                      "where jpg frames are expected: the board sends another format",
                      static_cast<double>(st.s64SinceFrameNs) / 1e9,
                      static_cast<unsigned long long>(st.u64WrongLengths));
        text = buf;
        // Worked out here because statsLocked() leaves the fit empty for frames without a picture.
        // An unknown length is not fitted.
        const lentix::Geometry fit =
            st.u32LastWrongLength == 0
                ? lentix::Geometry{}
                : lentix::fitGeometry(st.u32LastWrongLength, u32Width, u32Height, layout.bytes);
        if (fit.pixelBytes != 0) {
            std::snprintf(buf, sizeof buf, "; their %u bytes fit %ux%u at %u byte%s a pixel",
                          st.u32LastWrongLength, fit.width, fit.height, fit.pixelBytes,
                          fit.pixelBytes == 1 ? "" : "s");
            text += buf;
        }
    } else if (bWrongLately) {
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "no frame for %.1f s: %llu frames of %u bytes arrived where %ux%u at %u "
                      "byte%s a pixel%s expects %u",
                      static_cast<double>(st.s64SinceFrameNs) / 1e9,
                      static_cast<unsigned long long>(st.u64WrongLengths), st.u32LastWrongLength,
                      u32Width, u32Height, layout.bytes, layout.bytes == 1 ? "" : "s", images,
                      st.u32ExpectedLength);
        text = buf;
        if (st.u32FitPixelBytes != 0) {
            // The buffer can be used again, since text already holds its own copy of the first
            // part.
            std::snprintf(buf, sizeof buf, "; %ux%u at %u byte%s a pixel%s fits", st.u32FitWidth,
                          st.u32FitHeight, st.u32FitPixelBytes,
                          st.u32FitPixelBytes == 1 ? "" : "s", images);
        } else {
            std::snprintf(buf, sizeof buf, "; no common geometry fits %u bytes",
                          st.u32LastWrongLength);
        }
        text += buf;
    }
    // Silence below one second is not mentioned: at 0.9 s the text stays empty.
    if (!bWrongLately && st.u32State == LENTIX_STREAM_RUNNING && st.s64SinceFrameNs >= kSilentNs) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "no frame for %.1f s: nothing arrived from the board (a sensor that does "
                      "not stream, trigger mode, or a stalled link)",
                      static_cast<double>(st.s64SinceFrameNs) / 1e9);
        text = buf;
    }
    if (pszText != nullptr && u32Size != 0) {
        // One byte is kept for the terminator. "the stream was stopped" into 10 bytes gives "the
        // strea" and the zero. A null pointer or a size of 0 skips the copy, so a caller can ask
        // for the length first.
        const size_t n = text.size() < u32Size - 1 ? text.size() : u32Size - 1;
        text.copy(pszText, n);
        pszText[n] = '\0';
    }
    // The full length without the terminator, even when the copy was cut: 22 in that example. A
    // result of u32Size or more tells the caller that the text did not fit.
    return static_cast<Uint32>(text.size());
}
