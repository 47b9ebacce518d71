// VxUsbCameraLib: vendor requests, register access, user data, getSensorCfg.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::SendVRCommand(Uint8, Uint8, Uint16, Uint16, Uint32, Uint8*, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeReg_8_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readReg_8_8(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeReg_8_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readReg_8_16(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeReg_16_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readReg_16_8(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeReg_16_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readReg_16_16(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeReg_16_32(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readReg_16_32(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeSensorReg(Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::readSensorReg(Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::getSensorCfg(LentixCfg*) { return 0; }
Uint32 VxUsbCameraLib::readUserData(Uint16, Uint8, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::writeUserData(Uint16, Uint8, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
