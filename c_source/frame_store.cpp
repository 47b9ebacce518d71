// VxUsbCameraLib: the six-slot frame store.
// PLACEHOLDER: not yet written.
#include "VxUsbCameraLib.h"

Uint32 VxUsbCameraLib::read(LentixOutData*& f) { f = nullptr; return USB_CAMERA_READ_EMPTY_ERROR; }
Uint32 VxUsbCameraLib::del() { return USB_CAMERA_DEL_EMPTY_ERROR; }
Uint32 VxUsbCameraLib::flush() { return 0; }
Uint32 VxUsbCameraLib::available() { return 0; }
LentixOutData& VxUsbCameraLib::workSlot() { return m_pu8VideoDataFifo[0]; }
bool VxUsbCameraLib::storeFull() const { return false; }
void VxUsbCameraLib::commitFrame() {}
