// VxUsbCameraLib: the control-script side of the camera.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Int32 VxUsbCameraLib::registerCtrls(Control*, Uint32) { return -1; }
Int32 VxUsbCameraLib::setCtrl(const char*, Int64, void*) { return -1; }
