// VxUsbCameraLib: the life of a camera object. Construction, the two opens,
// device set-up, taking over a camera configuration, the device information
// (CPLD detection, CPLD build date, firmware version), the firmware gate of
// 32-bit registers, the six frame buffers, setCamCfg, getUsbType, close and
// destruction.
//
// libusb's default context is shared by every camera object: each open
// initialises it once and the matching close exits it once, and only an
// object whose open initialised it exits it (m_bContextHeld).
#include "VxUsbCameraLib.h"

#include <libusb.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <thread>

#include "config_modes.h"
#include "cpld_registers.h"
#include "frame_buffer.h"
#include "frame_clock.h"
#include "stream_engine.h"
#include "lentix_controller/src/lentix_controller.h"
#include "lentix_usb_ids.h"
#include "usb_device_list.h"

namespace {

/* CPLDs of later versions carry their build date. */
constexpr Uint32 kCpldFirstDatedVersion = 35;

constexpr Uint8 kReqFirmwareVersion = 0x80;

constexpr Uint32 kMaxPacketSize = 1024;
constexpr Uint32 kDefaultTransferSize = 0x20000;
constexpr Uint32 kMarkerPacketSize = 512;
constexpr Uint32 kMarkerSize = 10;
constexpr Uint8 kMarkerBytes[kMarkerSize] = {0x01, 0x02, 0x03, 0x04, 0x05,
                                             0x06, 0x07, 0x08, 0x09, 0xAA};

constexpr int kTimerSyncCount = 3;
constexpr useconds_t kTimerSyncPauseUs = 100000;

constexpr Uint32 kMaxImageSide = 65535;
constexpr Uint32 kMaxTransLvl = 128;

bool matchesBoard(const libusb_device_descriptor& desc, Uint16 u16Vid) {
    if (u16Vid == 0) return lentix_is_supported_board(desc.idVendor, desc.idProduct);
    return desc.idVendor == u16Vid;
}

bool configInRange(const LentixCfg& cfg) {
    return cfg.u32Width >= 1 && cfg.u32Width <= kMaxImageSide && cfg.u32Height >= 1 &&
           cfg.u32Height <= kMaxImageSide && (cfg.u8PixelBytes == 1 || cfg.u8PixelBytes == 2) &&
           cfg.u32TransLvl <= kMaxTransLvl;
}

}  // namespace

/* ---- construction and destruction --------------------------------------- */

VxUsbCameraLib::VxUsbCameraLib()
    : device_open_Flag(false),
      m_vdDriverInfo(nullptr),
      m_u32VendorID(0),
      m_u32ProductID(0),
      m_u8DevUsbType(0),
      m_u32UsbVersion(0),
      device_info(),
      m_controllerHandle(nullptr),
      m_bContextHeld(false),
      m_u32CameraType(0),
      m_u32Width(0),
      m_u32Height(0),
      m_u8PixelBytes(0),
      m_u8PixelBits(0),
      m_emI2cMode(I2C_MODE_8_8),
      m_emImageFmtMode(FORMAT_MODE_RAW),
      m_u32SensorShipAddr(0),
      m_u16Vid(0),
      m_u32TransLvl(0),
      m_u32MaxPacketSize(0),
      m_u32MaxTransferSize(0),
      transfer(),
      context(),
      transfer_index(0),
      m_s32CaptureFlag(0),
      m_s32PacketTransFlag(0),
      m_u32UsbTaskIndex(0),
      read_callback_Flag(FALSE),
      read_ready_Flag(FALSE),
      end_capture_Flag(TRUE),
      begin_capture_Flag(FALSE),
      begin_capture_one_shot_Flag(FALSE),
      m_s32TransfersInFlight(0),
      m_bDecoding(false),
      m_u32MarkerPacketSize(0),
      m_u32MarkerSize(0),
      m_u8Marker(),
      m_u16FrameCnt(0),
      m_u8FramePolar(0),
      drop_data(false),
      m_u32ForceReadFlag(0),
      m_u32ShotFlag(0),
      m_pu8VideoDataFifo(),
      m_u32FrameSize(0),
      m_u32BufferSize(0),
      m_u32ReadIndex(0),
      m_u32WriteIndex(0),
      m_u32WriteDataAcc(0),
      m_bLockFlag(FALSE),
      last_sync_time(0),
      m_pFrameClock(new (std::nothrow) FrameClock()),
      m_pStream(nullptr) {
    m_pStream = new (std::nothrow) StreamEngine(*this);
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
        contextOutput[i].store(nullptr, std::memory_order_relaxed);
        contextSize[i].store(0, std::memory_order_relaxed);
    }
    for (Uint32 i = 0; i < kMarkerSize; ++i) m_u8Marker[i] = kMarkerBytes[i];
    InitController();
}

VxUsbCameraLib::~VxUsbCameraLib() {
    // An object destroyed while it still holds a board (or libusb's context)
    // gives both back as close would, so that nothing in flight outlives it.
    if (m_vdDriverInfo != nullptr || m_bContextHeld) close();
    freeFrameBuffers();
    deinit_controller(m_controllerHandle);
    m_controllerHandle = nullptr;
    delete m_pStream;
    m_pStream = nullptr;
    delete m_pFrameClock;
    m_pFrameClock = nullptr;
}

/* ---- open --------------------------------------------------------------- */

Uint32 VxUsbCameraLib::open(LentixCfg* pstUseCfg, Uint32 u32UsbIndex) {
    // Opening again gives back what the earlier open took first.
    if (m_bContextHeld) close();

    if (libusb_init(nullptr) != LIBUSB_SUCCESS) return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;
    m_bContextHeld = true;
    UsbDeviceList devices;
    if (!devices.valid()) return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;

    libusb_device* board = nullptr;
    libusb_device_descriptor desc{};
    Uint32 position = 0;
    for (ssize_t i = 0; i < devices.size() && board == nullptr; ++i) {
        if (libusb_get_device_descriptor(devices[i], &desc) != LIBUSB_SUCCESS)
            return USB_CAMERA_USB_CREATE_ERROR;
        if (!matchesBoard(desc, pstUseCfg->u16Vid)) continue;
        if (position++ == u32UsbIndex) board = devices[i];
    }
    libusb_device_handle* handle = nullptr;
    if (board == nullptr || libusb_open(board, &handle) != LIBUSB_SUCCESS)
        return USB_CAMERA_USB_CREATE_ERROR;

    pstUseCfg->u16Vid = desc.idVendor;
    device_open_Flag = true;
    // From here on the board stays open whatever fails: close releases it.
    Uint32 rc = setupDevice(handle, static_cast<Uint8>(u32UsbIndex), &pstUseCfg->usbType);
    if (rc == USB_CAMERA_NO_ERROR) rc = setCameraParams(pstUseCfg);
    if (rc == USB_CAMERA_NO_ERROR) rc = allocFrameBuffers();
    return rc;
}

Uint32 VxUsbCameraLib::open(LentixCfg* pstUseCfg) {
    if (m_bContextHeld) close();

    if (libusb_init(nullptr) != LIBUSB_SUCCESS) return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;
    m_bContextHeld = true;
    UsbDeviceList devices;
    if (!devices.valid()) return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;

    Uint32 result = USB_CAMERA_USB_CREATE_ERROR;
    for (ssize_t i = 0; i < devices.size(); ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(devices[i], &desc) != LIBUSB_SUCCESS)
            return USB_CAMERA_USB_CREATE_ERROR;
        // u16Vid is read afresh: after a board failed its set-up it holds that
        // board's vendor id, and later boards are matched by it alone.
        if (!matchesBoard(desc, pstUseCfg->u16Vid)) continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(devices[i], &handle) != LIBUSB_SUCCESS) continue;

        pstUseCfg->u16Vid = desc.idVendor;
        device_open_Flag = true;
        Uint32 rc = setupDevice(handle, 0, &pstUseCfg->usbType);
        if (rc == USB_CAMERA_NO_ERROR) rc = setCameraParams(pstUseCfg);
        if (rc == USB_CAMERA_NO_ERROR) rc = allocFrameBuffers();
        if (rc == USB_CAMERA_NO_ERROR) return USB_CAMERA_NO_ERROR;

        result = rc;
        releaseDevice();
    }
    return result;
}

/* ---- device set-up ------------------------------------------------------ */

Uint32 VxUsbCameraLib::setupDevice(libusb_device_handle* handle, Uint8 u8BoardIndex,
                                   Uint8* pu8UsbType) {
    m_u32MaxPacketSize = kMaxPacketSize;
    m_u32MaxTransferSize = kDefaultTransferSize;
    m_u32MarkerPacketSize = kMarkerPacketSize;
    m_u32MarkerSize = kMarkerSize;

    delete m_vdDriverInfo;
    m_vdDriverInfo = new USB2DriverInfo{};
    m_vdDriverInfo->USB_handle = handle;
    m_vdDriverInfo->u8DeviceNum = u8BoardIndex;
    m_vdDriverInfo->iHWnd = 0;

    libusb_device* device = libusb_get_device(handle);
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != LIBUSB_SUCCESS)
        return USB_CAMERA_USB_CREATE_ERROR;
    m_u32VendorID = desc.idVendor;
    m_u32ProductID = desc.idProduct;

    const bool superSpeed = libusb_get_device_speed(device) >= LIBUSB_SPEED_SUPER;
    m_u8DevUsbType = lentix_usb_type_code(m_u32ProductID, superSpeed);
    m_u32UsbVersion = m_u8DevUsbType;
    *pu8UsbType = m_u8DevUsbType;

    if (m_pFrameClock != nullptr) m_pFrameClock->resetForOpen();
    for (int i = 0; i < kTimerSyncCount; ++i) {
        if (i > 0) usleep(kTimerSyncPauseUs);
        syncTimer(true);
    }
    return USB_CAMERA_NO_ERROR;
}

libusb_device_handle* VxUsbCameraLib::deviceHandle() const {
    if (m_vdDriverInfo == nullptr) return nullptr;
    return static_cast<libusb_device_handle*>(m_vdDriverInfo->USB_handle);
}

void VxUsbCameraLib::releaseDevice() {
    libusb_device_handle* handle = deviceHandle();
    if (handle != nullptr) {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    delete m_vdDriverInfo;
    m_vdDriverInfo = nullptr;
    device_open_Flag = false;
}

/* ---- camera parameters and device information --------------------------- */

Uint32 VxUsbCameraLib::setCameraParams(const LentixCfg* pstUseCfg) {
    if (!configInRange(*pstUseCfg)) return USB_CAMERA_SIZE_EXCEED_ERROR;

    m_u32CameraType = pstUseCfg->u32CameraType;
    m_u32Width = pstUseCfg->u32Width;
    m_u32Height = pstUseCfg->u32Height;
    m_u8PixelBytes = pstUseCfg->u8PixelBytes;
    m_u8PixelBits = pstUseCfg->u8PixelBits;
    m_emI2cMode = lentix_cfg_i2c_mode(*pstUseCfg);
    m_emImageFmtMode = lentix_cfg_format_mode(*pstUseCfg);
    m_u32SensorShipAddr = pstUseCfg->u32I2cAddr;
    m_u16Vid = pstUseCfg->u16Vid;
    m_u32TransLvl = pstUseCfg->u32TransLvl;

    readDeviceInfo();

    if (m_emI2cMode == I2C_MODE_16_32 && !firmwareSupports32BitRegisters())
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    return USB_CAMERA_NO_ERROR;
}

void VxUsbCameraLib::readDeviceInfo() {
    device_info = device_info_t{};
    device_info.hasCpld = detectCpld();

    if (device_info.hasCpld) {
        cpld_info_t& cpld = device_info.cpld_info;
        readReg_8_8(cpld::kAddr, cpld::kRegVersion, &cpld.version);
        if (cpld.version >= kCpldFirstDatedVersion) {
            readReg_8_8(cpld::kAddr, cpld::kRegYear, &cpld.year);
            readReg_8_8(cpld::kAddr, cpld::kRegMonth, &cpld.mouth);
            readReg_8_8(cpld::kAddr, cpld::kRegDay, &cpld.day);
        }
    }

    // A board that does not answer has version 0, which fails every firmware
    // check.
    Uint8 fw[2] = {0, 0};
    Uint32 count = 0;
    if (SendVRCommand(kReqFirmwareVersion, 0x80, 0, 0, sizeof fw, fw, &count) ==
        USB_CAMERA_NO_ERROR)
        device_info.usb_info.usb_fw_version = (static_cast<Uint32>(fw[0]) << 8) | fw[1];

    Uint8 deviceType = 0;
    Uint8 interfaceType = 0;
    if (getUsbType(&deviceType, &interfaceType) == USB_CAMERA_NO_ERROR) {
        device_info.usb_info.device_type = deviceType;
        device_info.usb_info.interface_type = interfaceType;
    }
    device_info.usb_info.vendor_id = m_u32VendorID;
    device_info.usb_info.product_id = m_u32ProductID;
}

bool VxUsbCameraLib::detectCpld() {
    // Register 4 of the CPLD reads back what was written; write a value that
    // differs from its current one, read it back, then restore the old value.
    Uint32 saved = 0;
    readReg_8_8(cpld::kAddr, cpld::kRegScratch, &saved);

    srand(static_cast<unsigned int>(time(nullptr)));
    Uint32 probe;
    do {
        probe = static_cast<Uint32>(rand() % 255);
    } while (probe == saved);

    writeReg_8_8(cpld::kAddr, cpld::kRegScratch, probe);
    Uint32 readBack = 0;
    // A read-back that did not reach the board proves nothing.
    if (readReg_8_8(cpld::kAddr, cpld::kRegScratch, &readBack) != USB_CAMERA_NO_ERROR) return false;
    if (readBack != probe) return false;

    writeReg_8_8(cpld::kAddr, cpld::kRegScratch, saved);
    return true;
}

bool VxUsbCameraLib::firmwareSupports32BitRegisters() const {
    const Uint32 fw = device_info.usb_info.usb_fw_version;
    return ((fw >> 8) & 0xFF) == 3 && (fw & 0xFF) >= 20;
}

Uint32 VxUsbCameraLib::getUsbType(Uint8* pu8DevUsbType, Uint8* pu8InfUsbType) {
    // The link speed is a property of the open device.
    libusb_device_handle* handle = deviceHandle();
    if (handle == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    *pu8DevUsbType = lentix_board_generation(m_u32ProductID);
    const bool superSpeed =
        libusb_get_device_speed(libusb_get_device(handle)) >= LIBUSB_SPEED_SUPER;
    *pu8InfUsbType = superSpeed ? 3 : 2;
    return USB_CAMERA_NO_ERROR;
}

/* ---- frame buffers ------------------------------------------------------ */

Uint32 VxUsbCameraLib::allocFrameBuffers() {
    const Uint64 pixels = static_cast<Uint64>(m_u32Width) * m_u32Height;
    m_u32FrameSize = static_cast<Uint32>(pixels * m_u8PixelBytes);

    Uint64 payload;
    switch (m_emImageFmtMode) {
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
            payload = pixels * 2;
            break;
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            payload = pixels * 2 * m_u8PixelBytes;
            break;
        default:
            payload = pixels * m_u8PixelBytes;
            break;
    }
    const Uint64 packet = m_u32MaxPacketSize != 0 ? m_u32MaxPacketSize : kMaxPacketSize;
    const Uint64 rounded = (payload + packet - 1) / packet * packet;

    m_u32ReadIndex.store(0, std::memory_order_relaxed);
    m_u32WriteIndex.store(0, std::memory_order_relaxed);
    m_u32WriteDataAcc = 0;
    m_u32MarkersAtTransferEnd = 0;
    m_bLockFlag = FALSE;
    if (m_pFrameClock != nullptr) m_pFrameClock->resetSlots();

    freeFrameBuffers();
    // A buffer whose size a Uint32 cannot hold would be sized wrongly
    // everywhere the size is used: refuse it as an allocation failure.
    if (rounded > 0xFFFFFFFFull) {
        m_u32BufferSize = 0;
        return USB_CAMERA_BUFFER_ERROR;
    }
    m_u32BufferSize = static_cast<Uint32>(rounded);
    for (LentixOutData& slot : m_pu8VideoDataFifo) {
        slot.pu8ImageData = frame_buffer_alloc(m_u32BufferSize);
        if (slot.pu8ImageData == nullptr) {
            // No slot may keep a buffer of another size: the store holds none.
            freeFrameBuffers();
            return USB_CAMERA_BUFFER_ERROR;
        }
    }
    return USB_CAMERA_NO_ERROR;
}

void VxUsbCameraLib::freeFrameBuffers() {
    for (LentixOutData& slot : m_pu8VideoDataFifo) {
        frame_buffer_release(slot.pu8ImageData);
        slot.pu8ImageData = nullptr;
    }
}

/* ---- reconfiguration ---------------------------------------------------- */

Uint32 VxUsbCameraLib::setCamCfg(LentixCfg* pstUseCfg) {
    // A capture loop in another thread holds off decoding from here on; one
    // that is already decoding an entry is let finish it first.
    drop_data.store(true, std::memory_order_seq_cst);
    while (m_bDecoding.load(std::memory_order_seq_cst)) std::this_thread::yield();
    // The stream's readers keep off the store while it is rebuilt; the
    // frames they hold are gone with it.
    if (m_pStream != nullptr) m_pStream->lockForRebuild();

    writeReg_8_8(cpld::kAddr, cpld::kRegControl, 0x40);
    Uint32 rc = setCameraParams(pstUseCfg);
    if (rc == USB_CAMERA_NO_ERROR) rc = allocFrameBuffers();

    if (m_pStream != nullptr) m_pStream->storeRebuilt();
    drop_data.store(false, std::memory_order_seq_cst);
    return rc;
}

/* ---- close -------------------------------------------------------------- */

Uint32 VxUsbCameraLib::close() {
    // The library's own capture thread ends before anything it uses goes.
    if (m_pStream != nullptr) m_pStream->stop();
    if (m_vdDriverInfo != nullptr) {
        // No transfer may be in flight when the transfers are freed.
        if (begin_capture_Flag || begin_capture_one_shot_Flag) endCapture();
        writeReg_8_8(cpld::kAddr, cpld::kRegPower, 0x0F);
        // Every transfer has completed and is freed before the handle closes.
        freeTransfers();
        releaseDevice();
    }
    freeFrameBuffers();
    begin_capture_Flag = FALSE;
    if (m_bContextHeld) {
        m_bContextHeld = false;
        libusb_exit(nullptr);
    }
    return USB_CAMERA_NO_ERROR;
}
