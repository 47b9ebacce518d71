// VxUsbCameraLib: the board listing and the vendor listing.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::scan(LentixIndexinfo*) { return 0; }
Uint32 VxUsbCameraLib::scan(Uint32*, Uint16) { return 0; }
