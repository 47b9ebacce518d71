// VxUsbCameraLib: the marker-framed stream decoder.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::DecodeFrameUseMarker(Uint8*, Int32, Uint32&, Uint8& n) { n = 0; return 0; }
BOOL VxUsbCameraLib::IsMarker(Uint8*) { return FALSE; }
Uint32 VxUsbCameraLib::checkJPG(const Uint32&, Uint8*) { return 0xFFFFFFFF; }
void VxUsbCameraLib::FillImagePara(LentixCfg*, Uint8*) {}
Uint32 VxUsbCameraLib::expectedFrameLength(bool& b) const { b = false; return 0; }
bool VxUsbCameraLib::usesMarkerStream() const { return false; }
