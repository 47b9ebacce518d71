// VxUsbCameraLib: the header-framed stream decoder.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::DecodeFrameUseUVC(Uint8*, Int32, Uint32&, Uint8& n) { n = 0; return 0; }
