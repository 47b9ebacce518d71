// VxUsbCameraLib: the vendor-request channel and everything built on it:
// register access in five address/value widths, sensor registers, the
// user-data area and getSensorCfg.
//
// Every request is one synchronous control transfer of the vendor type on the
// open device handle, with a 1000 ms time-out, no retry and no pause. Values in
// the data stage are big-endian.
#include "VxUsbCameraLib.h"
#include "config_modes.h"
#include "control_transfer.h"

namespace {

// OR-ed with a direction in SendVRCommand, this gives the request type byte: 0xC0 for reads, 0x40
// for writes.
constexpr Uint8 kRequestTypeVendor = 0x40; /* vendor type, recipient device */
constexpr Uint8 kDirIn = 0x80;             /* board to host */
constexpr Uint8 kDirOut = 0x00;            /* host to board */
constexpr unsigned int kRequestTimeoutMs = 1000;

// The two numbers in a register request name are the address width and the value width in bits.
// The address width decides between reg8Index and reg16Index, the value width sets the size of the
// data stage, and each code must go out with the direction its name gives.
enum : Uint8 {
    kReqRead_8_16 = 0xD4,
    kReqWrite_8_16 = 0xD5,
    kReqRead_8_8 = 0xD6,
    kReqWrite_8_8 = 0xD7,
    kReqRead_16_8 = 0xDF,
    kReqWrite_16_8 = 0xE0,
    kReqWrite_16_16 = 0xE1,
    kReqRead_16_16 = 0xE2,
    kReqWrite_16_32 = 0xE5,
    kReqRead_16_32 = 0xE6,
    kReqReadUserData = 0xF7,
    kReqWriteUserData = 0xF8,
};

// readUserData and writeUserData check against these limits before anything is sent. An offset is
// added to the base to form wValue, so the highest start that passes, 1024 with length 0, gives
// 0x2000 and still fits 16 bits.
constexpr Uint32 kUserDataSize = 1024;
constexpr Uint32 kUserDataMaxRequest = 32;
constexpr Uint16 kUserDataValueBase = 0x1C00;

/* The board generation whose 8/8 register reads report the I2C status. */
constexpr Uint32 kDeviceTypeWithI2cStatus = 3;

/* wValue of every register request: the I2C device address in the high byte. */
Uint16 chipValue(Uint32 u32ShipAddr) {
    // Address bits above the low eight are dropped: 0x20 gives 0x2000, and so does 0x120.
    return static_cast<Uint16>((u32ShipAddr & 0xFF) << 8);
}
/* wIndex for 8-bit register addresses: the address in the high byte. */
Uint16 reg8Index(Uint32 u32RegAddr) {
    // A register address wider than 8 bits is cut, not rejected: 0x1234 is sent as 0x3400 and so
    // reaches register 0x34.
    return static_cast<Uint16>((u32RegAddr & 0xFF) << 8);
}
/* wIndex for 16-bit register addresses: the address itself. */
Uint16 reg16Index(Uint32 u32RegAddr) {
    return static_cast<Uint16>(u32RegAddr & 0xFFFF);
}

}  // namespace

// Every register and user-data access in this class's vendor channel ends here. The libusb outcome
// is folded into two codes: a negative result becomes USB_CAMERA_VR_COMMAND_ERROR, and anything
// else counts as success. The libusb error itself is not passed on.
Uint32 VxUsbCameraLib::SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value,
                                     Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf,
                                     Uint32* pu32DataNum) {
    // A camera that is not open has no handle to give libusb.
    libusb_device_handle* handle = deviceHandle();
    // Flag and handle must both be set. The board listing depends on this pair: it sets both
    // around its serial read of each board and clears both before closing that handle.
    if (!device_open_Flag || handle == nullptr) return USB_CAMERA_USB_CREATE_ERROR;

    // wLength is a 16-bit field, hence the mask. The callers here stay far below it, at 32 bytes
    // or fewer.
    const int rc = lentix_control_transfer(
        handle, static_cast<uint8_t>(u8Direction | kRequestTypeVendor), u8Command, u16Value,
        u16Index, pu8Buf, static_cast<uint16_t>(u32BufSize & 0xFFFF), kRequestTimeoutMs);
    // Callers get the length they asked for, written on failure as well, so this count says
    // nothing about the outcome; only the return code does.
    if (pu32DataNum != nullptr) *pu32DataNum = u32BufSize;
    return rc < 0 ? USB_CAMERA_VR_COMMAND_ERROR : USB_CAMERA_NO_ERROR;
}

/* ---- registers ---------------------------------------------------------- */

Uint32 VxUsbCameraLib::writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) {
    Uint8 data[1] = {static_cast<Uint8>(u32Val & 0xFF)};
    Uint32 count = 0;
    return SendVRCommand(kReqWrite_8_8, kDirOut, chipValue(u32ShipAddr), reg8Index(u32RegAddr),
                         sizeof data, data, &count);
}

// The return value can come from two places. A failed transfer returns its own code; after a good
// one, boards of device type 3 return the I2C status byte, so a non-zero result there may be the
// sensor bus's answer and not a USB error. Other device types return the transfer's code.
Uint32 VxUsbCameraLib::readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) {
    // Zeroed first, because the value is stored even when the transfer fails: if nothing arrived,
    // the caller reads 0 instead of stack contents.
    Uint8 reply[2] = {0, 0}; /* value, I2C status */
    Uint32 count = 0;
    const Uint32 rc = SendVRCommand(kReqRead_8_8, kDirIn, chipValue(u32ShipAddr),
                                    reg8Index(u32RegAddr), sizeof reply, reply, &count);
    *pu32Val = reply[0];
    if (rc == USB_CAMERA_NO_ERROR && device_info.usb_info.device_type == kDeviceTypeWithI2cStatus)
        return reply[1];
    return rc;
}

Uint32 VxUsbCameraLib::writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) {
    // High byte first: 0x1234 goes out as 0x12, 0x34. Bits above the low 16 are dropped.
    Uint8 data[2] = {static_cast<Uint8>((u32Val >> 8) & 0xFF), static_cast<Uint8>(u32Val & 0xFF)};
    Uint32 count = 0;
    return SendVRCommand(kReqWrite_8_16, kDirOut, chipValue(u32ShipAddr), reg8Index(u32RegAddr),
                         sizeof data, data, &count);
}

Uint32 VxUsbCameraLib::readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) {
    // All three bytes are requested although only two form the value: 0x12, 0x34 becomes 0x1234.
    // As in readReg_8_8, the value is stored whatever the return code, so callers must check the
    // code before using it.
    Uint8 reply[3] = {0, 0, 0}; /* value high, value low, one byte not looked at */
    Uint32 count = 0;
    const Uint32 rc = SendVRCommand(kReqRead_8_16, kDirIn, chipValue(u32ShipAddr),
                                    reg8Index(u32RegAddr), sizeof reply, reply, &count);
    *pu32Val = (static_cast<Uint32>(reply[0]) << 8) | reply[1];
    return rc;
}

Uint32 VxUsbCameraLib::writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) {
    Uint8 data[1] = {static_cast<Uint8>(u32Val & 0xFF)};
    Uint32 count = 0;
    return SendVRCommand(kReqWrite_16_8, kDirOut, chipValue(u32ShipAddr), reg16Index(u32RegAddr),
                         sizeof data, data, &count);
}

Uint32 VxUsbCameraLib::readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) {
    Uint8 reply[2] = {0, 0}; /* value, one byte not looked at */
    Uint32 count = 0;
    const Uint32 rc = SendVRCommand(kReqRead_16_8, kDirIn, chipValue(u32ShipAddr),
                                    reg16Index(u32RegAddr), sizeof reply, reply, &count);
    *pu32Val = reply[0];
    return rc;
}

// Differs from writeReg_8_16 only in the request code and in the index, which carries the full
// 16-bit register address unshifted.
Uint32 VxUsbCameraLib::writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) {
    Uint8 data[2] = {static_cast<Uint8>((u32Val >> 8) & 0xFF), static_cast<Uint8>(u32Val & 0xFF)};
    Uint32 count = 0;
    return SendVRCommand(kReqWrite_16_16, kDirOut, chipValue(u32ShipAddr), reg16Index(u32RegAddr),
                         sizeof data, data, &count);
}

Uint32 VxUsbCameraLib::readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) {
    Uint8 reply[3] = {0, 0, 0}; /* value high, value low, I2C status not looked at */
    Uint32 count = 0;
    const Uint32 rc = SendVRCommand(kReqRead_16_16, kDirIn, chipValue(u32ShipAddr),
                                    reg16Index(u32RegAddr), sizeof reply, reply, &count);
    *pu32Val = (static_cast<Uint32>(reply[0]) << 8) | reply[1];
    return rc;
}

Uint32 VxUsbCameraLib::writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) {
    // Checked before the transfer, so firmware without 32-bit registers is never sent this
    // request.
    if (!firmwareSupports32BitRegisters()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    // The casts keep the low byte of each shift: 0x12345678 is sent as 0x12, 0x34, 0x56, 0x78.
    Uint8 data[4] = {static_cast<Uint8>(u32Val >> 24), static_cast<Uint8>(u32Val >> 16),
                     static_cast<Uint8>(u32Val >> 8), static_cast<Uint8>(u32Val)};
    Uint32 count = 0;
    return SendVRCommand(kReqWrite_16_32, kDirOut, chipValue(u32ShipAddr), reg16Index(u32RegAddr),
                         sizeof data, data, &count);
}

// Unlike the narrower reads, this one leaves *pu32Val untouched when the firmware check or the
// transfer fails.
Uint32 VxUsbCameraLib::readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) {
    if (!firmwareSupports32BitRegisters()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    Uint8 reply[5] = {0, 0, 0, 0, 0}; /* 32-bit value, most significant first, I2C status */
    Uint32 count = 0;
    const Uint32 rc = SendVRCommand(kReqRead_16_32, kDirIn, chipValue(u32ShipAddr),
                                    reg16Index(u32RegAddr), sizeof reply, reply, &count);
    if (rc != USB_CAMERA_NO_ERROR) return rc;
    *pu32Val = (static_cast<Uint32>(reply[0]) << 24) | (static_cast<Uint32>(reply[1]) << 16) |
               (static_cast<Uint32>(reply[2]) << 8) | reply[3];
    // After a good transfer the status byte is the result, whatever the device type. The value has
    // been stored by then, even if the status is non-zero.
    return reply[4];
}

/* ---- sensor registers --------------------------------------------------- */

Uint32 VxUsbCameraLib::writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) {
    // The configured I2C mode picks the address and value widths, so the caller passes plain
    // numbers and the chosen writer cuts them to size. In an 8/8 mode, value 0x1FF is written as
    // 0xFF.
    const Uint32 chip = m_u32SensorShipAddr;
    switch (m_emI2cMode) {
        case I2C_MODE_8_8:
            return writeReg_8_8(chip, u32RegAddr, u32Val);
        case I2C_MODE_8_16:
            return writeReg_8_16(chip, u32RegAddr, u32Val);
        case I2C_MODE_16_8:
            return writeReg_16_8(chip, u32RegAddr, u32Val);
        case I2C_MODE_16_16:
            return writeReg_16_16(chip, u32RegAddr, u32Val);
        case I2C_MODE_16_32:
            return writeReg_16_32(chip, u32RegAddr, u32Val);
    }
    // Reached only when the mode is none of the five above; nothing has been sent to the board.
    return USB_CAMERA_VR_COMMAND_ERROR;
}

// Must cover the same modes as writeSensorReg, or a register could be written but not read back.
// For an unlisted mode *pu32Val is not written.
Uint32 VxUsbCameraLib::readSensorReg(Uint32 u32RegAddr, Uint32* pu32Val) {
    const Uint32 chip = m_u32SensorShipAddr;
    switch (m_emI2cMode) {
        case I2C_MODE_8_8:
            return readReg_8_8(chip, u32RegAddr, pu32Val);
        case I2C_MODE_8_16:
            return readReg_8_16(chip, u32RegAddr, pu32Val);
        case I2C_MODE_16_8:
            return readReg_16_8(chip, u32RegAddr, pu32Val);
        case I2C_MODE_16_16:
            return readReg_16_16(chip, u32RegAddr, pu32Val);
        case I2C_MODE_16_32:
            return readReg_16_32(chip, u32RegAddr, pu32Val);
    }
    return USB_CAMERA_VR_COMMAND_ERROR;
}

/* ---- configuration report ----------------------------------------------- */

Uint32 VxUsbCameraLib::getSensorCfg(LentixCfg* pstUseCfg) {
    // Filled from this object's fields alone, with no request to the board, so it reports what the
    // object holds and not what the sensor registers say. pstUseCfg must not be null.
    pstUseCfg->u16Vid = m_u16Vid;
    pstUseCfg->u32Width = m_u32Width;
    pstUseCfg->u32Height = m_u32Height;
    pstUseCfg->u8PixelBytes = m_u8PixelBytes;
    pstUseCfg->u8PixelBits = m_u8PixelBits;
    pstUseCfg->u32I2cAddr = m_u32SensorShipAddr;
    pstUseCfg->usbType = static_cast<Uint8>(m_u32UsbVersion & 0xFF);
    lentix_cfg_set_i2c_mode(*pstUseCfg, m_emI2cMode);
    lentix_cfg_set_format_mode(*pstUseCfg, m_emImageFmtMode);
    pstUseCfg->u32TransLvl = m_u32TransLvl;
    return USB_CAMERA_NO_ERROR;
}

/* ---- user data ---------------------------------------------------------- */

Uint32 VxUsbCameraLib::readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) {
    // Summed in 32 bits and compared with the end of the area: address 1008 with length 16 ends
    // exactly at 1024 and passes, 1009 with 16 is refused. This test comes first, so a request
    // that breaks both limits gets the address error.
    if (static_cast<Uint32>(u16Addr) + u8Len > kUserDataSize) return USB_USERDATA_ADDR_ERROR;
    if (u8Len > kUserDataMaxRequest) return USB_USERDATA_LEN_ERROR;
    Uint32 count = 0;
    // The length travels twice, in the high byte of wIndex and as the size of the data stage.
    // Reading 16 bytes at 1008 sends wValue 0x1FF0 and wIndex 0x1000.
    return SendVRCommand(kReqReadUserData, kDirIn,
                         static_cast<Uint16>(kUserDataValueBase + u16Addr),
                         static_cast<Uint16>(u8Len << 8), u8Len, pu8Data, &count);
}

// Has the same limits and encoding as readUserData. Data longer than 32 bytes is refused, not
// split, so the caller must write it in pieces and advance the address itself.
Uint32 VxUsbCameraLib::writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) {
    if (static_cast<Uint32>(u16Addr) + u8Len > kUserDataSize) return USB_USERDATA_ADDR_ERROR;
    if (u8Len > kUserDataMaxRequest) return USB_USERDATA_LEN_ERROR;
    Uint32 count = 0;
    return SendVRCommand(kReqWriteUserData, kDirOut,
                         static_cast<Uint16>(kUserDataValueBase + u16Addr),
                         static_cast<Uint16>(u8Len << 8), u8Len, pu8Data, &count);
}
