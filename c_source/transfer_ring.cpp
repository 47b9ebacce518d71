// VxUsbCameraLib: bulk transfers, completion ring, capture loop.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::beginCapture() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::endCapture() { return 0; }
Uint32 VxUsbCameraLib::capture() { return USB_CAMERA_USB_TASK_ERROR; }
void VxUsbCameraLib::read_callback(libusb_transfer*) {}
void VxUsbCameraLib::cancel_libusb_transfer() {}
void VxUsbCameraLib::freeTransfers() {}
void VxUsbCameraLib::resetCompletionRing() {}
Uint32 VxUsbCameraLib::submitTransfers(unsigned int) { return USB_CAMERA_USB_TASK_ERROR; }
