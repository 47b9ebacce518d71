// VxUsbCameraLib: bulk transfers, completion ring, capture loop.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::beginCapture() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 VxUsbCameraLib::endCapture() { return 0; }
Uint32 VxUsbCameraLib::capture() { return USB_CAMERA_USB_TASK_ERROR; }
