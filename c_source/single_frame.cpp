// VxUsbCameraLib: trigger mode, single frames, shot and force read.
//
// In trigger mode the board sends one frame per trigger (its trigger input or
// softTrigger) and reports it in the CPLD's frame-ready register; getSingleFrame
// then keeps one set of 32 transfers between calls and only resubmits it, each
// time with the time-out of the call (libusb takes a transfer's time-out when
// it is submitted, so the held set waits as long as this call asks). In
// continuous mode getSingleFrame begins a capture, waits for the first frame
// within a time-out and ends the capture again.
#include <libusb.h>

#include <chrono>
#include <new>

#include "VxUsbCameraLib.h"
#include "cpld_registers.h"
#include "transfer_buffer.h"

namespace {

/* The trigger features need a USB 2.0 board whose CPLD is newer than these. */
constexpr Uint32 kTriggerCpldVersion = 22;
constexpr Uint32 kTriggerCpldDate = 18816; /* year x 1000 + month x 100 + day */

constexpr int kExternalTriggerMode = 1;

/* A single frame's time-out as a transfer takes it: 0 or less waits without
 * limit, as libusb's 0 does. */
unsigned int transferTimeout(int time_out) {
    return time_out > 0 ? static_cast<unsigned int>(time_out) : 0;
}

}  // namespace

Uint32 VxUsbCameraLib::supportSingleMode() {
    if (m_u32UsbVersion != LENTIX_USB_TYPE_2) return 0;
    // Without a CPLD nothing answers at its address and a USB 2.0 board reads
    // 0xFF, which would pass every test below; a read that failed proves
    // nothing either.
    if (!device_info.hasCpld) return 0;
    Uint32 u32Version = 0;
    if (readReg_8_8(cpld::kAddr, cpld::kRegVersion, &u32Version) != USB_CAMERA_NO_ERROR) return 0;
    if (u32Version <= kTriggerCpldVersion) return 0;
    Uint32 u32Year = 0;
    Uint32 u32Month = 0;
    Uint32 u32Day = 0;
    if (readReg_8_8(cpld::kAddr, cpld::kRegYear, &u32Year) != USB_CAMERA_NO_ERROR ||
        readReg_8_8(cpld::kAddr, cpld::kRegMonth, &u32Month) != USB_CAMERA_NO_ERROR ||
        readReg_8_8(cpld::kAddr, cpld::kRegDay, &u32Day) != USB_CAMERA_NO_ERROR)
        return 0;
    return u32Year * 1000 + u32Month * 100 + u32Day > kTriggerCpldDate ? 1 : 0;
}

Uint32 VxUsbCameraLib::softTrigger() {
    if (!supportSingleMode()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x60);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::isFrameReady() {
    if (!supportSingleMode()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    Uint32 u32Ready = 0;
    const Uint32 u32Code = readReg_8_8(cpld::kAddr, cpld::kRegFrameReady, &u32Ready);
    return u32Code != 0 ? u32Code : u32Ready;
}

Uint32 VxUsbCameraLib::clearImageFlag() {
    writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x81);
    writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x80);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0xC0);
    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::setMode(int mode) {
    Uint32 u32Code = writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0xC0);
    if (u32Code != 0) return u32Code;
    u32Code = writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    if (u32Code != 0) return u32Code;
    if (mode == kExternalTriggerMode) {
        m_u32ShotFlag.store(1, std::memory_order_relaxed);
        if (!supportSingleMode()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
        u32Code = writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x81);
        if (u32Code != 0) return u32Code;
        return writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x80);
    }
    m_u32ShotFlag.store(0, std::memory_order_relaxed);
    return writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x00);
}

Uint32 VxUsbCameraLib::beginCaptureOneShot(int time_out) {
    if (begin_capture_one_shot_Flag) return USB_CAMERA_USB_TASK_ERROR;
    libusb_device_handle* handle = deviceHandle();
    if (handle == nullptr || !frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;
    end_capture_Flag.store(FALSE, std::memory_order_release);
    begin_capture_one_shot_Flag = TRUE;
    libusb_claim_interface(handle, 0);
    resetCompletionRing();
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
        if (context[i] == nullptr) context[i] = transfer_buffer_alloc(m_u32MaxTransferSize);
        if (transfer[i] == nullptr) transfer[i] = libusb_alloc_transfer(0);
        if (context[i] == nullptr || transfer[i] == nullptr) return USB_CAMERA_USB_TASK_ERROR;
    }
    return submitTransfers(transferTimeout(time_out));
}

Uint32 VxUsbCameraLib::getSingleFrame(LentixOutData*& pstFrameData, int time_out) {
    pstFrameData = nullptr;
    if (deviceHandle() == nullptr || !frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;
    if (begin_capture_Flag) endCapture();
    if (m_u32ShotFlag.load(std::memory_order_relaxed) == 0) {
        return getSingleFrame2(pstFrameData, time_out);
    }

    end_capture_Flag.store(FALSE, std::memory_order_release);
    if (begin_capture_one_shot_Flag) {
        // The held set waits with this call's time-out, not the one it was
        // made with; the resubmissions inside capture() keep it too.
        resetCompletionRing();
        const unsigned int u32TimeoutMs = transferTimeout(time_out);
        for (libusb_transfer* xfer : transfer) {
            if (xfer == nullptr) continue;
            xfer->timeout = u32TimeoutMs;
            resubmitTransfer(xfer);
        }
    } else {
        beginCaptureOneShot(time_out);
    }
    m_u32UsbTaskIndex = 0;
    flush();
    writeReg_8_8(cpld::kAddr, cpld::kRegTrigger, 0x00);

    const Uint32 u32Captured = capture();
    if (isFrameReady() != 0) clearImageFlag();

    end_capture_Flag.store(TRUE, std::memory_order_release);
    cancel_libusb_transfer();
    if (u32Captured > 0xFF) return u32Captured;
    return read(pstFrameData);
}

Uint32 VxUsbCameraLib::getSingleFrame2(LentixOutData*& pstFrameData, int time_out) {
    pstFrameData = nullptr;
    m_u32ShotFlag.store(1, std::memory_order_relaxed);
    if (begin_capture_Flag) endCapture();
    flush();
    beginCapture();

    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds limit(time_out > 0 ? time_out : 0);
    for (;;) {
        if (available() != 0) break;
        if (time_out > 0 && std::chrono::steady_clock::now() - start >= limit) break;
        if (capture() == USB_CAMERA_USB_TASK_ERROR) {
            m_u32ShotFlag.store(0, std::memory_order_relaxed);
            return USB_CAMERA_USB_TASK_ERROR;
        }
    }
    endCapture();
    m_u32ShotFlag.store(0, std::memory_order_relaxed);
    return read(pstFrameData);
}

Uint32 VxUsbCameraLib::shot() {
    if (!begin_capture_Flag) beginCapture();
    end_capture_Flag.store(FALSE, std::memory_order_release);
    const Uint32 u32Result = capture();
    end_capture_Flag.store(TRUE, std::memory_order_release);
    return u32Result;
}

void VxUsbCameraLib::enableForceRead() {
    m_u32ForceReadFlag.store(1, std::memory_order_relaxed);
}

void VxUsbCameraLib::disableForceRead() {
    m_u32ForceReadFlag.store(0, std::memory_order_relaxed);
}
