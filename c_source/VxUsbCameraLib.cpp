// VxUsbCameraLib: construction, open, device set-up, camera parameters, device information, frame buffers, setCamCfg, getUsbType, close, destruction.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

VxUsbCameraLib::VxUsbCameraLib() {}
VxUsbCameraLib::~VxUsbCameraLib() {}
Uint32 VxUsbCameraLib::open(LentixCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::open(LentixCfg*, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::close() { return 0; }
Uint32 VxUsbCameraLib::setCamCfg(LentixCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::getUsbType(Uint8*, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 VxUsbCameraLib::setupDevice(libusb_device_handle*, Uint8, Uint8*) { return 0; }
Uint32 VxUsbCameraLib::setCameraParams(const LentixCfg*) { return 0; }
void VxUsbCameraLib::readDeviceInfo() {}
bool VxUsbCameraLib::detectCpld() { return false; }
Uint32 VxUsbCameraLib::allocFrameBuffers() { return USB_CAMERA_BUFFER_ERROR; }
void VxUsbCameraLib::freeFrameBuffers() {}
void VxUsbCameraLib::releaseDevice() {}
libusb_device_handle* VxUsbCameraLib::deviceHandle() const { return nullptr; }
bool VxUsbCameraLib::firmwareSupports32BitRegisters() const { return false; }
