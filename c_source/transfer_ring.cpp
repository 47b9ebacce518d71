// VxUsbCameraLib: the bulk transfer ring, the completion ring and the capture
// loop.
//
// 32 bulk IN transfers stay queued on endpoint 0x82. Each completion is
// recorded by read_callback in the 32-entry completion ring (buffer pointer
// and transfer, then length code with release ordering); capture() takes the
// entries in the same order (length code with acquire ordering), hands each
// transfer's bytes to the decoder that suits the board and queues the
// transfer again. The other 31 transfers stay queued meanwhile.
//
// A transfer is queued again only once its bytes have been taken: libusb
// reaps every finished transfer in one go, so a transfer queued again from its
// callback can finish again, over its undecoded bytes, before capture() is
// back (a fast board, or a control transfer in another thread handling
// events, is enough). With the transfer waiting in its ring entry, an entry is
// never overwritten before it was taken.
//
// A transfer that finishes with an error waits in its entry too (length code
// kEntryFailed): the ring stays in step with the callback's index, and a
// capture that goes on after the error (shot clears the end flag) queues it
// again. While the end flag is set, capture() leaves finished entries where
// they are.
//
// beginCapture queues all 32 transfers or none: the kernel's usbfs memory
// limit refuses the transfers past it, and a ring short of transfers loses
// frames while it holds memory that other cameras need.
//
// Lifetime: m_s32TransfersInFlight counts the transfers handed to libusb whose
// callback has not yet run. Nothing is freed while it is above 0. After an unplug libusb may refuse
// to cancel a transfer that it has not reaped yet, but the transfer's callback still comes once
// events are handled, so stopping always waits for the count, never for the result of the
// cancellation.
#include <libusb.h>

#include <chrono>
#include <new>
#include <thread>

#include "VxUsbCameraLib.h"
#include "cpld_registers.h"
#include "frame_clock.h"
#include "stream_engine.h"
#include "transfer_buffer.h"

namespace {

constexpr unsigned char kBulkInEndpoint = 0x82;
constexpr unsigned int kTransferTimeoutMs = 5000;
constexpr Uint32 kTransferLevelUnit = 2048;

constexpr Uint8 kReqStreamStart = 0xA1;
constexpr Uint8 kReqStreamStop = 0xA2;

/* Length codes of the completion ring besides a byte count. */
constexpr Int32 kEntryEmpty = 0;
constexpr Int32 kEntryTimedOut = -1;
constexpr Int32 kEntryNoData = -2;
constexpr Int32 kEntryFailed = -3; /* finished with an error status */

/* One event-handling call while stopping, and how long stopping waits without
 * any transfer finishing before it gives up (longer than a transfer's own
 * time-out, after which libusb finishes it in any case). */
constexpr std::chrono::milliseconds kStopPoll{100};
constexpr std::chrono::milliseconds kStopQuietLimit{kTransferTimeoutMs + 2000};

Uint32 nextEntry(Uint32 u32Index) {
    return (u32Index + 1) % LENTIX_TRANSFER_COUNT;
}

}  // namespace

Uint32 VxUsbCameraLib::beginCapture() {
    if (begin_capture_Flag) return USB_CAMERA_NO_ERROR;
    libusb_device_handle* handle = deviceHandle();
    if (handle == nullptr || !frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;

    if (m_u32TransLvl != 0) m_u32MaxTransferSize = m_u32TransLvl * kTransferLevelUnit;
    end_capture_Flag.store(FALSE, std::memory_order_release);
    begin_capture_Flag = TRUE;
    libusb_claim_interface(handle, 0);

    // A single-frame set left from trigger mode is no longer in flight; its
    // buffers may have another size.
    freeTransfers();
    begin_capture_one_shot_Flag = FALSE;
    resetCompletionRing();
    // A new stream: the frames that came after the last capture() were thrown
    // away with the transfers, and the bytes of a frame cut off when the last
    // stream ended belong to no frame of this one. Its first frame's counter
    // is therefore checked against nothing, and no frames count as lost before it.
    m_u32WriteDataAcc = 0;
    m_bStreamStart = true;
    m_u32MarkersAtTransferEnd = 0;
    if (m_pFrameClock != nullptr) m_pFrameClock->beginStream();

    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
        context[i] = transfer_buffer_alloc(m_u32MaxTransferSize);
        transfer[i] = libusb_alloc_transfer(0);
        // Nothing is submitted with a set that is not whole; endCapture
        // releases what was made.
        if (context[i] == nullptr || transfer[i] == nullptr) return USB_CAMERA_USB_TASK_ERROR;
    }
    const Uint32 u32Result = submitTransfers(kTransferTimeoutMs);
    if (u32Result != USB_CAMERA_NO_ERROR) {
        // Not every transfer could be queued (the usbfs memory limit, most
        // often) and none is left in flight: the capture does not start, so
        // that the code tells the caller, and a later begin tries again.
        end_capture_Flag.store(TRUE, std::memory_order_release);
        begin_capture_Flag = FALSE;
        freeTransfers();
        resetCompletionRing();
        return u32Result;
    }

    if (m_u8DevUsbType == LENTIX_USB_TYPE_3 || m_u8DevUsbType == LENTIX_USB_TYPE_3_2) {
        Uint32 u32Count = 0;
        SendVRCommand(kReqStreamStart, 0x00, 0, 0, 0, nullptr, &u32Count);
    }
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0xC0);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x00);
    return USB_CAMERA_NO_ERROR;
}

/* Queues every transfer, or none: when one is refused (the kernel's usbfs
 * memory limit refuses the transfers past it), those already queued are
 * cancelled and waited for, so that a ring short of transfers never runs and
 * holds no memory that other cameras need. */
Uint32 VxUsbCameraLib::submitTransfers(unsigned int u32TimeoutMs) {
    libusb_device_handle* handle = deviceHandle();
    if (handle == nullptr) return USB_CAMERA_USB_TASK_ERROR;
    bool bAllSubmitted = true;
    for (int i = 0; i < LENTIX_TRANSFER_COUNT && bAllSubmitted; ++i) {
        if (transfer[i] == nullptr || context[i] == nullptr) {
            bAllSubmitted = false;
            break;
        }
        libusb_fill_bulk_transfer(transfer[i], handle, kBulkInEndpoint, context[i],
                                  static_cast<int>(m_u32MaxTransferSize), read_callback, this,
                                  u32TimeoutMs);
        // Counted before it is handed over: its callback may run in another
        // thread's event handling before libusb_submit_transfer returns.
        m_s32TransfersInFlight.fetch_add(1, std::memory_order_relaxed);
        const int iSubmitted = libusb_submit_transfer(transfer[i]);
        if (iSubmitted != 0) {
            m_s32TransfersInFlight.fetch_sub(1, std::memory_order_release);
            // The stream tells a refusal of usbfs memory from other failures.
            if (m_pStream != nullptr) m_pStream->noteSubmitFailure(iSubmitted);
            bAllSubmitted = false;
        }
    }
    if (bAllSubmitted) return USB_CAMERA_NO_ERROR;
    cancelAndWaitForTransfers();
    resetCompletionRing();
    return USB_CAMERA_USB_TASK_ERROR;
}

void VxUsbCameraLib::read_callback(libusb_transfer* xfer) {
    VxUsbCameraLib* self = static_cast<VxUsbCameraLib*>(xfer->user_data);
    const Uint8 u8Entry = self->transfer_index.load(std::memory_order_relaxed);
    self->contextOutput[u8Entry].store(xfer->buffer, std::memory_order_relaxed);

    Int32 s32Code = kEntryEmpty;
    bool bPark = true; /* waits in its entry until capture() takes it */
    bool bAdvance = true;
    switch (xfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            s32Code = xfer->actual_length > 0 ? xfer->actual_length : kEntryNoData;
            self->read_ready_Flag.store(TRUE, std::memory_order_relaxed);
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            s32Code = kEntryTimedOut;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            bPark = false;
            bAdvance = false;
            self->end_capture_Flag.store(TRUE, std::memory_order_release);
            break;
        default:  // error, stall, no device, overflow: the capture halts
            // The transfer waits in its entry like any other, so that the
            // ring stays in step and a capture that goes on (shot) queues it
            // again.
            s32Code = kEntryFailed;
            if (self->m_pStream != nullptr) self->m_pStream->noteTransferFailure(xfer->status);
            self->end_capture_Flag.store(TRUE, std::memory_order_release);
            self->read_ready_Flag.store(FALSE, std::memory_order_relaxed);
            break;
    }
    if (self->m_bStopping.load(std::memory_order_acquire)) bPark = false;
    // When the transfer arrived: published with the length code below.
    if (s32Code > 0 && self->m_pFrameClock != nullptr) self->m_pFrameClock->noteArrival(u8Entry);
    self->m_pEntryTransfer[u8Entry].store(bPark ? xfer : nullptr, std::memory_order_relaxed);
    self->contextSize[u8Entry].store(s32Code, std::memory_order_release);
    if (bAdvance) {
        self->transfer_index.store(static_cast<Uint8>(nextEntry(u8Entry)),
                                   std::memory_order_relaxed);
    }
    // No longer libusb's: waiting in its entry, or done until the next begin.
    self->m_s32TransfersInFlight.fetch_sub(1, std::memory_order_release);
    self->read_callback_Flag.store(TRUE, std::memory_order_relaxed);
}

void VxUsbCameraLib::resubmitTransfer(libusb_transfer* xfer) {
    m_s32TransfersInFlight.fetch_add(1, std::memory_order_relaxed);
    if (libusb_submit_transfer(xfer) != 0) {
        m_s32TransfersInFlight.fetch_sub(1, std::memory_order_release);
    }
}

Uint32 VxUsbCameraLib::decodeEntry(Uint8* pu8Data, Int32 s32DataLen, Uint8& u8FrameFinishFlag) {
    u8FrameFinishFlag = 0;
    if (usesMarkerStream()) {
        return DecodeFrameUseMarker(pu8Data, s32DataLen, m_u32WriteDataAcc, u8FrameFinishFlag);
    }
    if (m_u8DevUsbType == LENTIX_USB_TYPE_3 || m_u8DevUsbType == LENTIX_USB_TYPE_3_2) {
        return DecodeFrameUseUVC(pu8Data, s32DataLen, m_u32WriteDataAcc, u8FrameFinishFlag);
    }
    return 0;
}

Uint32 VxUsbCameraLib::capture() {
    if (end_capture_Flag.load(std::memory_order_acquire)) return USB_CAMERA_USB_TASK_ERROR;
    // Without a begun capture (or single-frame set) there are no transfers to
    // wait for: the camera is not open, has no frame buffers, or never began.
    if (deviceHandle() == nullptr || (!begin_capture_Flag && !begin_capture_one_shot_Flag)) {
        return USB_CAMERA_USB_TASK_ERROR;
    }
    syncTimer(false);
    if (m_u32MarkerSize == 0) return 0;

    // Empties the entry and queues its transfer again, unless the capture
    // has ended meanwhile.
    auto takeEntry = [this]() {
        const Int32 s32Entry = m_u32UsbTaskIndex;
        libusb_transfer* xfer =
            m_pEntryTransfer[s32Entry].exchange(nullptr, std::memory_order_relaxed);
        contextSize[s32Entry].store(kEntryEmpty, std::memory_order_relaxed);
        m_u32UsbTaskIndex = static_cast<Int32>(nextEntry(static_cast<Uint32>(s32Entry)));
        if (xfer != nullptr && !end_capture_Flag.load(std::memory_order_acquire)) {
            resubmitTransfer(xfer);
        }
    };

    Uint32 u32Result = 0;
    Uint8 u8FrameEnds = 0;
    while (u8FrameEnds == 0 && !end_capture_Flag.load(std::memory_order_acquire)) {
        Int32 s32Code = contextSize[m_u32UsbTaskIndex].load(std::memory_order_acquire);
        bool bEnded = false;
        while (s32Code <= 0) {
            if (s32Code == kEntryTimedOut) {
                takeEntry();
                return USB_CAMERA_USB_TIMEOUT_ERROR;
            }
            if (end_capture_Flag.load(std::memory_order_acquire)) {
                // A finished entry stays for the capture that goes on after
                // the end flag is cleared: taking it now would lose its
                // transfer from the ring.
                bEnded = true;
                break;
            }
            if (s32Code == kEntryNoData || s32Code == kEntryFailed) {
                // Finished entries may follow: look at them before waiting.
                takeEntry();
                s32Code = contextSize[m_u32UsbTaskIndex].load(std::memory_order_acquire);
                continue;
            }
            if (m_s32TransfersInFlight.load(std::memory_order_acquire) == 0) {
                // Nothing is queued, so nothing will finish: the capture has
                // halted (every transfer failed and could not be resubmitted).
                s32Code = contextSize[m_u32UsbTaskIndex].load(std::memory_order_acquire);
                if (s32Code != kEntryEmpty) continue;
                end_capture_Flag.store(TRUE, std::memory_order_release);
                bEnded = true;
                break;
            }
            libusb_handle_events_completed(nullptr, nullptr);
            s32Code = contextSize[m_u32UsbTaskIndex].load(std::memory_order_acquire);
            if (s32Code > 0) break;
            if (end_capture_Flag.load(std::memory_order_acquire)) {
                bEnded = true;
                break;
            }
        }
        if (bEnded) break;

        // setCamCfg sets drop_data and then waits while m_bDecoding is set:
        // either it sees this decode and waits for it, or this pass sees
        // drop_data and leaves the entry for later.
        m_bDecoding.store(true, std::memory_order_seq_cst);
        if (drop_data.load(std::memory_order_seq_cst)) {
            m_bDecoding.store(false, std::memory_order_seq_cst);
            std::this_thread::yield();
            continue;
        }
        read_callback_Flag.store(FALSE, std::memory_order_relaxed);
        read_ready_Flag.store(TRUE, std::memory_order_relaxed);
        Uint8* pu8Data = contextOutput[m_u32UsbTaskIndex].load(std::memory_order_relaxed);
        if (m_pFrameClock != nullptr) {
            m_pFrameClock->takeArrival(static_cast<Uint32>(m_u32UsbTaskIndex));
        }
        u32Result = decodeEntry(pu8Data, s32Code, u8FrameEnds);
        m_bDecoding.store(false, std::memory_order_release);
        takeEntry();
        if (u32Result > 0xFE) return u32Result;
    }
    return u32Result;
}

Uint32 VxUsbCameraLib::endCapture() {
    if (m_u8DevUsbType == LENTIX_USB_TYPE_3) {
        Uint32 u32Count = 0;
        SendVRCommand(kReqStreamStop, 0x00, 0, 0, 0, nullptr, &u32Count);
    }
    end_capture_Flag.store(TRUE, std::memory_order_release);
    begin_capture_Flag = FALSE;
    begin_capture_one_shot_Flag = FALSE;
    cancel_libusb_transfer();
    freeTransfers();
    resetCompletionRing();
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0xC0);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    return USB_CAMERA_NO_ERROR;
}

/* The stream's stop, from its own thread: the capture step returns once the
 * end flag is set and a transfer finishes, which cancelling makes happen at
 * once; libusb wakes an event handler that waits meanwhile. The transfers
 * themselves are cancelled and freed by endCapture, after the capture thread
 * has gone. */
void VxUsbCameraLib::wakeCapture() {
    end_capture_Flag.store(TRUE, std::memory_order_release);
    for (libusb_transfer* xfer : transfer) {
        if (xfer != nullptr) libusb_cancel_transfer(xfer);
    }
    libusb_interrupt_event_handler(nullptr);
}

void VxUsbCameraLib::cancel_libusb_transfer() {
    cancelAndWaitForTransfers();
    transfer_index.store(0, std::memory_order_relaxed);
}

/* Cancels every transfer still in flight and handles events until each one's
 * callback has run. Returns false if transfers were still in flight when no
 * callback had come for kStopQuietLimit. */
bool VxUsbCameraLib::cancelAndWaitForTransfers() {
    Int32 s32Flying = m_s32TransfersInFlight.load(std::memory_order_acquire);
    if (s32Flying <= 0) return true;

    m_bStopping.store(true, std::memory_order_release);
    auto lastProgress = std::chrono::steady_clock::now();
    while (s32Flying > 0) {
        // Cancelling again is harmless, and catches a transfer that a callback
        // in another thread resubmitted just before stopping began.
        for (libusb_transfer* xfer : transfer) {
            if (xfer != nullptr) libusb_cancel_transfer(xfer);
        }
        timeval tv{0,
                   static_cast<suseconds_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(kStopPoll).count())};
        libusb_handle_events_timeout_completed(nullptr, &tv, nullptr);

        const Int32 s32Now = m_s32TransfersInFlight.load(std::memory_order_acquire);
        const auto now = std::chrono::steady_clock::now();
        if (s32Now != s32Flying) {
            lastProgress = now;
        } else if (now - lastProgress > kStopQuietLimit) {
            break;
        }
        s32Flying = s32Now;
    }
    m_bStopping.store(false, std::memory_order_release);
    return s32Flying <= 0;
}

void VxUsbCameraLib::freeTransfers() {
    // A transfer libusb still holds is left allocated rather than freed under
    // it; that only happens when libusb never finished it.
    const bool bIdle = cancelAndWaitForTransfers();
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
        if (bIdle) {
            if (transfer[i] != nullptr) libusb_free_transfer(transfer[i]);
            transfer_buffer_free(context[i]);
        }
        transfer[i] = nullptr;
        context[i] = nullptr;
        m_pEntryTransfer[i].store(nullptr, std::memory_order_relaxed);
    }
}

void VxUsbCameraLib::resetCompletionRing() {
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
        contextSize[i].store(kEntryEmpty, std::memory_order_relaxed);
        contextOutput[i].store(nullptr, std::memory_order_relaxed);
        m_pEntryTransfer[i].store(nullptr, std::memory_order_relaxed);
    }
    transfer_index.store(0, std::memory_order_relaxed);
    m_u32UsbTaskIndex = 0;
}
