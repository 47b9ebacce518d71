// VxUsbCameraLib: trigger mode, single frames, shot, force read.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::shot() { return USB_CAMERA_USB_TASK_ERROR; }
void VxUsbCameraLib::enableForceRead() {}
void VxUsbCameraLib::disableForceRead() {}
Uint32 VxUsbCameraLib::softTrigger() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::isFrameReady() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::getSingleFrame(LentixOutData*& f, int) { f = nullptr; return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::setMode(int) { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::supportSingleMode() { return 0; }
Uint32 VxUsbCameraLib::clearImageFlag() { return 0; }
Uint32 VxUsbCameraLib::beginCaptureOneShot(int) { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::getSingleFrame2(LentixOutData*& f, int) { f = nullptr; return USB_CAMERA_USB_TASK_ERROR; }
