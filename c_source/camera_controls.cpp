// VxUsbCameraLib: the control-script side of the camera.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Int32 VxUsbCameraLib::registerCtrls(Control*, Uint32) { return -1; }
Int32 VxUsbCameraLib::setCtrl(const char*, Int64, void*) { return -1; }
Uint32 VxUsbCameraLib::InitController() { return 0; }
int VxUsbCameraLib::writeRegStub(Uint32, Uint32, void*) { return 0; }
int VxUsbCameraLib::readRegStub(Uint32, Uint32*, void*) { return 0; }
int VxUsbCameraLib::sendVRStub(Uint8, Uint16, Uint16, Uint32, Uint8*, void*) { return 0; }
int VxUsbCameraLib::getVRStub(Uint8, Uint16, Uint16, Uint32, Uint8*, void*) { return 0; }
void VxUsbCameraLib::printError(const char*) {}
