// VxUsbCameraLib: host clock, timer synchronisation, frame times.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Int64 VxUsbCameraLib::gettimestamp() { return -1; }
Int64 VxUsbCameraLib::func_Filetime() { return 0; }
void VxUsbCameraLib::syncTimer(bool) {}
void VxUsbCameraLib::AssignTimeStamp(Uint8*) {}
bool VxUsbCameraLib::timestampGateOpen() const { return false; }
